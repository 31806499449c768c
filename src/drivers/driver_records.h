#pragma once
// The records of driver management, their JSON forms, the saved report
// (%LOCALAPPDATA%\vorlent\driver_health_last.json) and the progress event.
//
// Replies and events use the compact form; the file uses the pretty form (two-space
// indentation). The file is read strictly: an unknown key is ignored, but a duplicated key,
// a missing required key, a wrong type or an out-of-range number makes the whole file count
// as absent.

#include "app/app_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::drivers {

inline constexpr std::string_view driver_progress_event = "driver-health-progress";

struct DriverDevice {
    std::string name;
    std::string hardwareId;  // the PnP device instance id
    std::string driverVersion;
    std::string provider;
    std::string className;
    std::string driverDate;  // yyyy-MM-dd or empty
    std::string status;
    std::uint32_t problemCode = 0;
    bool isSigned = true;
    std::string category;
    std::string source;
    std::uint8_t stabilityScore = 0;
    std::string recommendedVersion;

    bool operator==(const DriverDevice&) const = default;
};

struct DriverDeduction {
    std::string reason;
    std::int32_t points = 0;
    std::string deviceName;
    std::uint32_t count = 0;

    bool operator==(const DriverDeduction&) const = default;
};

struct DriverRecommendation {
    std::string updateId;
    std::string title;
    std::string description;
    std::uint64_t sizeBytes = 0;
    std::string deviceName;
    std::string manufacturer;
    std::string driverClass;
    std::string availableVersion;
    std::string currentVersion;
    std::string hardwareId;
    std::string source = "Windows Update";

    bool operator==(const DriverRecommendation&) const = default;
};

struct DriverHealthReport {
    std::int32_t score = 100;
    std::uint64_t deviceCount = 0;
    std::uint64_t okCount = 0;
    std::uint64_t attentionCount = 0;
    std::uint64_t errorCount = 0;
    std::uint64_t disabledCount = 0;
    std::vector<DriverDevice> devices;
    std::vector<DriverDeduction> deductions;
    std::vector<DriverRecommendation> recommendations;
    std::string scannedAt;
    bool wuChecked = false;
    std::uint64_t elapsedMs = 0;

    bool operator==(const DriverHealthReport&) const = default;
};

struct DriverActionResult {
    bool success = false;
    std::string message;
    bool rebootRequired = false;

    bool operator==(const DriverActionResult&) const = default;
};

// Ordered JSON objects (keys in the records' own order).
nlohmann::ordered_json to_json(const DriverDevice& device);
nlohmann::ordered_json to_json(const DriverDeduction& deduction);
nlohmann::ordered_json to_json(const DriverRecommendation& recommendation);
nlohmann::ordered_json to_json(const DriverHealthReport& report);
nlohmann::ordered_json to_json(const DriverActionResult& result);

// Compact form for replies; pretty form (the file's).
std::string serialize_driver_health_report(const DriverHealthReport& report);
std::string pretty_driver_health_report(const DriverHealthReport& report);

// The strict reader of the file's text; none for anything that is not one valid report.
std::optional<DriverHealthReport> parse_driver_health_report(std::string_view text);

// %LOCALAPPDATA%\vorlent\driver_health_last.json (.\vorlent\… when the folder is unknown).
std::filesystem::path driver_health_file_path();
// Best effort; saves are serialised and replace the file in one step.
void save_driver_health(const DriverHealthReport& report);
std::optional<DriverHealthReport> read_last_driver_health();
// Whole seconds since the last write at most `max_age_seconds`; a future time is not fresh.
bool is_last_driver_health_fresh(std::uint64_t max_age_seconds);
// The same rule on given times (100-nanosecond file-time units), for tests.
bool is_fresh_at(std::uint64_t written_filetime, std::uint64_t now_filetime, std::uint64_t max_age_seconds);

// Local time now as "%Y-%m-%d %H:%M:%S".
std::string local_time_text();

void emit_driver_progress(app::AppHandle& app, std::string_view stage, std::uint32_t percent, std::string_view message,
                          bool running, std::string_view category = {});

}  // namespace vorlent::drivers
