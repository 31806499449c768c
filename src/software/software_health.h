#pragma once
// Installed programs the user seems not to need any more: unused (last started more than 179
// days ago, by Explorer's UserAssist records) or stale (no record, installed 365 days ago or
// more). The clock is a parameter, so the day boundaries can be tested.

#include "software/installed_programs.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

struct SoftwareHealthItem {
    std::string name;
    std::string publisher;
    std::string version;
    std::string installDate;
    std::optional<std::uint32_t> daysSinceUsed;
    std::optional<std::uint32_t> daysSinceInstall;
    std::string health;         // "unused" or "stale"
    std::string suggestionKey;  // text key of the advice
    std::string registryKey;
    std::string registrySubkey;

    bool operator==(const SoftwareHealthItem&) const = default;
};

struct SoftwareHealthReport {
    std::vector<SoftwareHealthItem> items;
    std::uint32_t unusedCount = 0;
    std::uint32_t staleCount = 0;
};
nlohmann::ordered_json to_json(const SoftwareHealthReport& report);

std::string rot13(std::string_view text);
// The lower-cased file name of a decoded UserAssist value name, without any ".exe" endings.
std::string usage_stem(std::string_view decoded_name);

// One UserAssist value as read: its name (still ROT13) and its data.
struct UsageValue {
    std::string encoded_name;
    DWORD type = 0;
    std::vector<unsigned char> data;
};
// Stem -> fewest days since last use, over every readable record.
std::map<std::string, std::uint32_t> build_usage_table(std::span<const UsageValue> values,
                                                       std::chrono::system_clock::time_point now);

// Whole days from a YYYYMMDD date to `today` (both civil dates); 0 for a future date; none
// when the text is not eight digits forming a real date.
std::optional<std::uint32_t> install_age_days(std::string_view install_date, std::chrono::sys_days today);

// The report from the inventory and the usage table. Of several matching stems the most
// recent use counts.
SoftwareHealthReport build_health_report(std::span<const InstalledProgram> programs,
                                         const std::map<std::string, std::uint32_t>& usage, std::chrono::sys_days today);

// The current user's UserAssist values of both keys, under `hive\base` (the user's hive and
// Explorer's key in the program).
std::vector<UsageValue> read_usage_values(HKEY hive, std::string_view explorer_key);

SoftwareHealthReport scan_software_health(std::span<const UninstallRoot> roots, HKEY usage_hive,
                                          std::string_view explorer_key, std::chrono::system_clock::time_point now,
                                          std::chrono::sys_days today_local);

// Today's date on the local clock.
std::chrono::sys_days local_today(std::chrono::system_clock::time_point now);

}  // namespace vorlent::software
