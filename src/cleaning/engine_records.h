#pragma once
// The engine's final records, read with strict rules (duplicate keys, exact integer widths,
// the positional array form) and written back compactly when two runs are merged.
// A failed read throws RecordError whose text ends "… at line L column C".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::cleaning {

class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SidecarItem {
    std::string id;
    std::string cleaner;
    std::string cleaner_name;
    std::string option;
    std::string option_name;
    std::int64_t size_bytes = 0;
    std::string description;
};

struct ScanResponse {
    bool ok = false;
    std::string error;
    std::uint64_t total_bytes = 0;
    std::vector<SidecarItem> items;
};

struct CleanResponse {
    bool ok = false;
    std::string error;
    std::uint64_t bytes_cleaned = 0;
    std::vector<std::string> errors;
};

struct SidecarCleanerOption {
    std::string id;
    std::string name;
};

struct SidecarCleaner {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::vector<SidecarCleanerOption> options;
};

struct CleanersListResponse {
    bool ok = false;
    std::string error;
    std::vector<SidecarCleaner> cleaners;
};

struct ScanSizeItem {
    std::string id;
    std::int64_t size_bytes = 0;
};

struct ScanSizeResponse {
    bool ok = false;
    std::string error;
    std::vector<ScanSizeItem> sizes;
};

struct RunningAppSidecar {
    std::string id;
    std::string name;
};

struct RunningCheckResponse {
    bool ok = false;
    std::string error;
    std::vector<RunningAppSidecar> running;
};

struct MigrateItemResult {
    std::string src;
    std::string dst;
    bool ok = false;
    std::string error;
    std::string code;
    std::uint64_t bytes_moved = 0;
};

struct MigrateResult {
    bool ok = false;
    std::uint64_t bytes_moved = 0;
    std::vector<std::string> errors;
    std::vector<MigrateItemResult> results;
};

ScanResponse read_scan_response(std::string_view text);
CleanResponse read_clean_response(std::string_view text);
CleanersListResponse read_cleaners_list_response(std::string_view text);
ScanSizeResponse read_scan_size_response(std::string_view text);
RunningCheckResponse read_running_check_response(std::string_view text);
MigrateResult read_migrate_result(std::string_view text);

// Engine form: compact, keys in declared order, every key written.
std::string write_scan_response(const ScanResponse& record);
std::string write_clean_response(const CleanResponse& record);
std::string write_migrate_result(const MigrateResult& record);

// Reply forms for the page (camelCase).
nlohmann::ordered_json scan_cleaner_entry(const SidecarItem& item);
nlohmann::ordered_json cleaner_entries(const std::vector<SidecarCleaner>& cleaners);
nlohmann::ordered_json size_entries(const std::vector<ScanSizeItem>& sizes);
nlohmann::ordered_json running_entries(const std::vector<RunningAppSidecar>& running);

// Merges of a run through the service with a local run.
ScanResponse merge_scan_responses(const ScanResponse& system, const ScanResponse& user);

}  // namespace vorlent::cleaning
