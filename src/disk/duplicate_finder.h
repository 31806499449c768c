#pragma once
// Duplicate-file finder: files of at least 1 MiB with the same content. Only what decides is
// read: files that share a size are compared by their first 4 KiB, those still alike by a
// sampled XXH3-128 (size and three 64 KiB samples), and every group is then confirmed by a
// hash of the whole content (one pass that also gives the sampled hash text), so files that
// differ only outside the samples are never reported as copies. A file joins a group only when
// its own name reaches it, never through a link (Wine lists a host link to a file as a plain
// file), so no group holds one file twice or reaches outside the chosen folders. Deletion
// re-checks byte for byte against a copy that stays, reached by its own name too, and never
// removes the last copy of a group.

#include "app/app_handle.h"
#include "app/command_table.h"
#include "disk/file_walk.h"
#include "disk/large_files.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::disk {

inline constexpr const char* kDuplicateProgressEvent = "duplicate-scan-progress";
inline constexpr std::uint64_t kDuplicateMinSize = 1024 * 1024;
inline constexpr unsigned kDuplicateMaxDepth = 8;
inline constexpr std::size_t kDuplicatesPerRoot = 30000;
inline constexpr std::size_t kDuplicatesPerScan = 120000;
inline constexpr std::size_t kDuplicateGroupsReturned = 200;

struct DuplicateCandidate {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};

struct DuplicateGroup {
    std::string hash;
    std::uint64_t size_bytes = 0;
    std::vector<LargeFileEntry> files;
};
void to_json(nlohmann::ordered_json& out, const DuplicateGroup& group);

struct DuplicateScanResult {
    std::uint64_t total_groups = 0;
    std::uint64_t total_wasted_bytes = 0;
    std::vector<DuplicateGroup> groups;
};
void to_json(nlohmann::ordered_json& out, const DuplicateScanResult& result);

bool is_skipped_file_name(std::string_view name);

// Lower-case hex of the 128-bit digest (high half first), leading zeros dropped, at least 16 digits.
std::string duplicate_hash_text(std::uint64_t high, std::uint64_t low);

// XXH3-128 of the size (8 bytes LE) and up to three 64 KiB samples; nullopt when the file
// cannot be opened or read.
std::optional<std::string> sample_hash_file(const std::filesystem::path& path, std::uint64_t size);

// Walk of one folder (depth 0 for a root) appending files of at least 1 MiB, up to `limit`.
void collect_duplicate_candidates(const std::filesystem::path& folder, std::vector<DuplicateCandidate>& list,
                                  unsigned depth, std::size_t limit, DirectoryLister& lister = system_lister());

// Groups already confirmed (each inner list holds at least two files of identical content),
// in discovery order: keeps the 200 with most waste, sums the waste of all.
DuplicateScanResult build_duplicate_groups(const std::vector<std::vector<DuplicateCandidate>>& groups,
                                           const std::vector<std::string>& hashes);

// Blocking body of `scan_duplicate_files`; throws app::CommandFailure with SCAN_CANCELLED.
DuplicateScanResult run_duplicate_scan(const std::vector<std::string>& folders, app::AppHandle& app,
                                       DirectoryLister& lister = system_lister());

// Bytes freed. Only members of a group of the last scan are deleted, each only after a copy
// that stays has been compared byte for byte; throws app::CommandFailure with one line per
// path that was not deleted.
std::uint64_t delete_duplicate_files(const std::vector<std::string>& paths);

void register_duplicate_finder_commands(app::CommandTable& table);

}  // namespace vorlent::disk
