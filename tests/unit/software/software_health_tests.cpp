/*
 * Checks how recorded program starts and install dates turn into a list of unused and stale
 * software. Made-up usage values are decoded into a table of days since last use per program stem,
 * which is then matched against program names to build the report. Most tests pass plain values
 * and a fixed clock, so day counts are exact; the last one runs the whole scan over a scratch
 * registry key.
 */
#include "software/software_health.h"

#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorlent::software {
namespace {

using namespace std::chrono;

constexpr sys_days kToday = sys_days{year{2026} / 6 / 30};
const system_clock::time_point kNow = kToday + hours{12};

// Builds a usage record as the registry holds it: the name in rot13 and the start time as a
// FILETIME, 100-nanosecond ticks since 1601, at byte 60. The other bytes stay zero.
UsageValue usage(std::string_view plain_name, system_clock::time_point started, std::size_t size = 72,
                 DWORD type = REG_BINARY) {
    UsageValue value{rot13(plain_name), type, std::vector<unsigned char>(size, 0)};
    const std::int64_t seconds = duration_cast<std::chrono::seconds>(started.time_since_epoch()).count();
    const std::uint64_t filetime = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    // The 8-byte time ends at byte 68, so a shorter record is left without one rather than written
    // past its end.
    if (size >= 68) std::memcpy(value.data.data() + 60, &filetime, 8);
    return value;
}

InstalledProgram program(std::string name, std::string install_date = "") {
    InstalledProgram p;
    p.name = std::move(name);
    p.installDate = std::move(install_date);
    return p;
}

// Fixed text pins rot13 itself, since the other tests encode their names with the same function. A
// stem drops the folder and even a doubled ".exe", but keeps other dots; a path ending in a
// separator has an empty stem.
TEST(SoftwareHealth, Rot13AndStems) {
    EXPECT_EQ(rot13("Hello, World 42"), "Uryyb, Jbeyq 42");
    EXPECT_EQ(rot13(rot13("C:\\Apps\\x.exe")), "C:\\Apps\\x.exe");
    const std::pair<const char*, const char*> stems[] = {
        {"C:\\Program Files\\Google\\Chrome.EXE", "chrome"},
        {"D:/tools/chrome.exe.exe", "chrome"},
        {"Microsoft.Windows.Explorer", "microsoft.windows.explorer"},
        {"C:\\dir\\", ""},
    };
    for (const auto& [decoded, stem] : stems) EXPECT_EQ(usage_stem(decoded), stem) << decoded;
}

// Both Chrome paths share one stem, so 10 days wins over 200. A start later than now counts as 0
// days, not as a negative age.
TEST(SoftwareHealth, UsageTableKeepsTheMostRecentUseOfAStem) {
    const UsageValue values[] = {
        usage("C:\\a\\Chrome.exe", kNow - days{200}),
        usage("D:\\b\\chrome.exe", kNow - days{10}),
        usage("C:\\short.exe", kNow - days{300}, 67),                   // too short
        usage("C:\\typed.exe", kNow - days{300}, 72, REG_SZ),          // wrong type
        usage("C:\\early.exe", sys_days{year{1970} / 1 / 1} + 0s),     // not after 1970
        usage("C:\\future.exe", kNow + days{3}),
    };
    const auto table = build_usage_table(values, kNow);
    EXPECT_EQ(table, (std::map<std::string, std::uint32_t>{{"chrome", 10}, {"future", 0}}));
}

// Use counts as old from 180 days and an install from 365. "Used180 Tool" matches both "used180"
// and "tool" and takes the smaller 180; "Used179 App" stays off the list despite its install in
// 2000, because its use is recent enough.
TEST(SoftwareHealth, DayBoundaries) {
    const std::map<std::string, std::uint32_t> usage_table = {{"used179", 179}, {"used180", 180}, {"tool", 400}};
    const InstalledProgram programs[] = {
        program("Used179 App", "20000101"),
        program("Used180 Tool"),
        program("Aged364", "20250701"),  // 364 days before the 30th of June 2026
        program("Aged365", "20250630"),
        program("Separated Tool", "2020-01-01"),
        program("Month13 Tool", "20201301"),
        program("Future Tool", "20300101"),
    };
    // "tool" (400 days) matches several programs; of two matches the most recent use counts.
    const auto report = build_health_report(programs, usage_table, kToday);
    // A missing use prints as 0 but a missing install age as "null", which keeps an unreadable
    // date apart from the future date's 0.
    std::vector<std::string> listed;
    for (const auto& item : report.items)
        listed.push_back(item.name + ":" + item.health + ":" + std::to_string(item.daysSinceUsed.value_or(0)) + ":" +
                         (item.daysSinceInstall ? std::to_string(*item.daysSinceInstall) : "null"));
    EXPECT_EQ(listed, (std::vector<std::string>{"Separated Tool:unused:400:null", "Month13 Tool:unused:400:null",
                                                "Future Tool:unused:400:0", "Used180 Tool:unused:180:null",
                                                "Aged365:stale:0:365"}));
    EXPECT_EQ(report.unusedCount, 4u);
    EXPECT_EQ(report.staleCount, 1u);

    // Without usage data only the install age can list a program, so "Used179 App" now turns up as
    // stale, while those with no valid date drop out.
    const std::map<std::string, std::uint32_t> none;
    const auto stale = build_health_report(programs, none, kToday);
    std::vector<std::string> stale_names;
    for (const auto& item : stale.items) stale_names.push_back(item.name);
    EXPECT_EQ(stale_names, (std::vector<std::string>{"Used179 App", "Aged365"}));
    EXPECT_EQ(stale.staleCount, 2u);
    EXPECT_EQ(stale.unusedCount, 0u);
    EXPECT_EQ(to_json(stale)["items"][0]["daysSinceUsed"], nullptr);
    EXPECT_EQ(to_json(stale)["items"][0]["suggestionKey"], "softHealthSugStale");
}

// Dates must be eight digits and exist in the calendar: the 29th of February passes for 2024 but
// not 2023, and a letter O is no zero. A future date gives 0.
TEST(SoftwareHealth, InstallAges) {
    EXPECT_EQ(install_age_days("20250630", kToday), 365u);
    EXPECT_EQ(install_age_days("20240229", kToday), 852u);
    EXPECT_EQ(install_age_days("20230229", kToday), std::nullopt);
    EXPECT_EQ(install_age_days("2025063", kToday), std::nullopt);
    EXPECT_EQ(install_age_days("2025O630", kToday), std::nullopt);
    EXPECT_EQ(install_age_days("20270101", kToday), 0u);
}

// Both keys hold the same stem, used 250 and 200 days ago. The expected 200 comes from the second
// key, so reading only the first would fail.
TEST(SoftwareHealth, ReadsBothUserAssistKeys) {
    testing::ScratchKey scratch;
    const UsageValue first = usage("C:\\x\\Tool.exe", kNow - days{250});
    const UsageValue second = usage("C:\\y\\tool.exe", kNow - days{200});
    testing::RegistryWriter(scratch.hive(), scratch / "UserAssist\\{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count")
        .raw(first.encoded_name, REG_BINARY, first.data.data(), first.data.size());
    testing::RegistryWriter(scratch.hive(), scratch / "UserAssist\\{F4E57C4B-2036-45F0-A9AB-443BCFE33D9F}\\Count")
        .raw(second.encoded_name, REG_BINARY, second.data.data(), second.data.size());
    scratch.writer("Uninstall\\Tool").text("DisplayName", "Tool").text("UninstallString", "x");
    const UninstallRoot roots[] = {{scratch.hive(), scratch / "Uninstall", "HKCU"}};
    const auto report = scan_software_health(roots, scratch.hive(), scratch.path(), kNow, kToday);
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0].daysSinceUsed, 200u);
    EXPECT_EQ(report.items[0].registrySubkey, scratch / "Uninstall\\Tool");
}

}  // namespace
}  // namespace vorlent::software
