/*
 * Finds installed programs that look unneeded by joining the installed-program inventory with
 * Explorer's usage records. Registry values are read raw, their names decoded and cut to a file
 * stem, and their timestamps reduced to days since last use; the report then matches those stems
 * against program names. A program with a usage record is judged by that record alone, and the
 * install date counts only where no record matches. Only the scan and the reading of values touch
 * the registry; the other steps work on their arguments, with the time passed in.
 */
#include "software/software_health.h"

#include "platform/report_text.h"
#include "platform/handles.h"
#include "platform/registry_values.h"
#include "platform/text.h"
#include "software/registry_values.h"

#include <algorithm>
#include <cstring>

namespace vorlent::software {

namespace {

// The smallest timestamp accepted, in units of 100 ns. Divided by 10000000 it gives 11644473601
// seconds, which is 1 after the subtraction of the constant below, so an accepted start time is
// never negative.
constexpr std::uint64_t kFiletimeOneSecondAfter1970 = 116444736010000000ULL;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
// The two limits are compared differently: 179 days still counts as in use and 180 as unused,
// while exactly 365 days since installation already counts as stale.
constexpr std::uint32_t kUnusedAfterDays = 179;
constexpr std::uint32_t kStaleFromDays = 365;

constexpr std::string_view kUserAssistKeys[] = {
    "UserAssist\\{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count",
    "UserAssist\\{F4E57C4B-2036-45F0-A9AB-443BCFE33D9F}\\Count",
};

}  // namespace

// An absent day count becomes null and not 0, because 0 is a real value meaning less than one day.
nlohmann::ordered_json to_json(const SoftwareHealthReport& report) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    const auto optional_number = [](const std::optional<std::uint32_t>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    for (const auto& item : report.items)
        items.push_back({{"name", item.name},
                         {"publisher", item.publisher},
                         {"version", item.version},
                         {"installDate", item.installDate},
                         {"daysSinceUsed", optional_number(item.daysSinceUsed)},
                         {"daysSinceInstall", optional_number(item.daysSinceInstall)},
                         {"health", item.health},
                         {"suggestionKey", item.suggestionKey},
                         {"registryKey", item.registryKey},
                         {"registrySubkey", item.registrySubkey}});
    return {{"items", items}, {"unusedCount", report.unusedCount}, {"staleCount", report.staleCount}};
}

// Rotates ASCII letters only, so digits, braces, backslashes and the bytes of multi-byte
// characters pass through. The letter r has index 17, and (17 + 13) % 26 = 4 gives e, so "rkr"
// becomes "exe". Applying it twice restores the text.
std::string rot13(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
    return out;
}

std::string usage_stem(std::string_view decoded_name) {
    // Lower-casing comes first, so that the ending test below also catches ".EXE".
    // "C:\Apps\Tool.EXE" becomes "tool"; a name that ends in a separator becomes empty and is
    // dropped by build_usage_table.
    std::string lower = platform::unicode_lower(decoded_name);
    if (const auto slash = lower.find_last_of("\\/"); slash != std::string::npos) lower.erase(0, slash + 1);
    while (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
    return lower;
}

std::map<std::string, std::uint32_t> build_usage_table(std::span<const UsageValue> values,
                                                       std::chrono::system_clock::time_point now) {
    std::map<std::string, std::uint32_t> table;
    const std::int64_t now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // With a clock before 1970 no age can be computed, so the table stays empty and programs are
    // judged by install date.
    if (now_seconds < 0) return table;
    for (const UsageValue& value : values) {
        const std::string stem = usage_stem(rot13(value.encoded_name));
        // An empty stem must not enter the table, since it would be found in every program name.
        // The size test covers the eight-byte timestamp at offset 60: 60 + 8 = 68.
        if (stem.empty() || value.type != REG_BINARY || value.data.size() < 68) continue;
        std::uint64_t filetime = 0;
        std::memcpy(&filetime, value.data.data() + 60, sizeof filetime);  // little-endian, as x86 reads it
        // A zero or too early time counts as no record at all, which leaves the program open to
        // the install-date test.
        if (filetime < kFiletimeOneSecondAfter1970) continue;
        const std::int64_t started = static_cast<std::int64_t>(filetime / 10000000ULL) - kSecondsFrom1601To1970;
        // A start time ahead of the clock counts as today; without that test the negative
        // difference would wrap to a huge unsigned number. Days are whole: 86399 seconds give 0
        // and 86400 give 1.
        const std::uint32_t days =
            started > now_seconds ? 0 : static_cast<std::uint32_t>((now_seconds - started) / 86400);
        // emplace leaves an existing entry alone, so a stem seen in both keys or under several
        // paths keeps its most recent use: 40 and then 12 days give 12.
        auto [slot, inserted] = table.emplace(stem, days);
        if (!inserted) slot->second = std::min(slot->second, days);
    }
    return table;
}

std::optional<std::uint32_t> install_age_days(std::string_view install_date, std::chrono::sys_days today) {
    // Exactly eight digits also means that the stoi calls below can neither throw nor overflow.
    if (install_date.size() != 8 || !std::all_of(install_date.begin(), install_date.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int year = std::stoi(std::string(install_date.substr(0, 4)));
    const unsigned month = static_cast<unsigned>(std::stoi(std::string(install_date.substr(4, 2))));
    const unsigned day = static_cast<unsigned>(std::stoi(std::string(install_date.substr(6, 2))));
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    // Rejects dates that are only well formed, such as 20240230, before the conversion to a day
    // count. From 20240301 to 11 March 2024 the result is 10.
    if (!date.ok()) return std::nullopt;
    const auto days = (today - std::chrono::sys_days{date}).count();
    return days < 0 ? 0u : static_cast<std::uint32_t>(days);
}

SoftwareHealthReport build_health_report(std::span<const InstalledProgram> programs,
                                         const std::map<std::string, std::uint32_t>& usage, std::chrono::sys_days today) {
    SoftwareHealthReport report;
    for (const InstalledProgram& program : programs) {
        const std::string lower = platform::unicode_lower(program.name);
        // Names match when either contains the other. For "Vendor Editor", the stems "editor" at
        // 200 days and "vendor editor helper" at 12 both match, and the smaller number, 12, keeps
        // the program out of the report.
        std::optional<std::uint32_t> used;
        for (const auto& [stem, days] : usage)
            if (lower.find(stem) != std::string::npos || stem.find(lower) != std::string::npos)
                used = used ? std::min(*used, days) : days;
        const auto age = install_age_days(program.installDate, today);
        // The install age goes into both kinds of item, but daysSinceUsed is filled only for
        // unused ones; the sort below depends on that.
        SoftwareHealthItem item{program.name, program.publisher, program.version, program.installDate, std::nullopt, age,
                                "", "", program.registryKey, program.registrySubkey};
        if (used) {
            if (*used <= kUnusedAfterDays) continue;
            item.daysSinceUsed = used;
            item.health = "unused";
            item.suggestionKey = "softHealthSugUnused";
            ++report.unusedCount;
        } else {
            // Without a usage record and without a readable install date nothing is known about
            // the program, so it is left out.
            if (!age || *age < kStaleFromDays) continue;
            item.health = "stale";
            item.suggestionKey = "softHealthSugStale";
            ++report.staleCount;
        }
        report.items.push_back(std::move(item));
    }
    // Puts the longest unused first. Stale items count as 0 and unused ones have at least 180, so
    // stale items come last, and the stable sort keeps them in inventory order.
    std::stable_sort(report.items.begin(), report.items.end(), [](const auto& a, const auto& b) {
        return a.daysSinceUsed.value_or(0) > b.daysSinceUsed.value_or(0);
    });
    return report;
}

std::vector<UsageValue> read_usage_values(HKEY hive, std::string_view explorer_key) {
    std::vector<UsageValue> values;
    for (std::string_view count_key : kUserAssistKeys) {
        platform::UniqueRegKey key;
        // A key that cannot be opened is skipped, and the other one is still read.
        if (open_key_for_reading(hive, std::string(explorer_key) + "\\" + std::string(count_key), key) != ERROR_SUCCESS)
            continue;
        for (DWORD index = 0;; ++index) {
            wchar_t name[16384];  // the longest value name the registry allows
            // The call overwrites length with the length of the name it found, so it must be set
            // back to the full buffer size on each pass.
            DWORD length = static_cast<DWORD>(std::size(name));
            const LSTATUS status = RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) continue;
            const std::wstring value_name(name, length);
            // The data is fetched by name in a second step, and a value that can't be read then is
            // left out.
            if (auto raw = platform::read_raw_value(key.get(), value_name))
                values.push_back({platform::narrow(value_name), raw->type, std::move(raw->data)});
        }
    }
    return values;
}

// Two notions of time are needed: usage ages are measured from an instant, install ages between
// calendar dates. Callers should derive both from the same clock reading.
SoftwareHealthReport scan_software_health(std::span<const UninstallRoot> roots, HKEY usage_hive,
                                          std::string_view explorer_key, std::chrono::system_clock::time_point now,
                                          std::chrono::sys_days today_local) {
    const auto programs = enumerate_installed_programs(roots);
    const auto values = read_usage_values(usage_hive, explorer_key);
    return build_health_report(programs, build_usage_table(values, now), today_local);
}

std::chrono::sys_days local_today(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_s(&local, &seconds);
    // tm counts years from 1900 and months from 0, so 125, 0 and 9 mean 9 January 2025.
    return std::chrono::sys_days{std::chrono::year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
}

}  // namespace vorlent::software
