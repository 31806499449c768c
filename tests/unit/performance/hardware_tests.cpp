// The hardware snapshot: reading the disk script's output, the alert rule, the temperature
// bounds, the 90-second cache, and the PowerShell runner against the stand-in.

#include "performance/hardware.h"
#include "standin.h"

#include <gtest/gtest.h>

namespace vorlent::performance {
namespace {

// The parser takes a JSON array or a lone object and answers with an empty list when the text does
// not fit, so a caller needs no error path. Unknown keys such as "extra" are passed over.
TEST(HardwareText, DiskScriptOutput) {
    // The two literals join into one array. Both sizes are above 4294967295, so they would not
    // survive a 32-bit field.
    const auto disks = parse_raw_disks(
        R"([{"name":"Samsung SSD","mediaType":"SSD","healthStatus":"Healthy","operationalStatus":"OK","sizeBytes":512110190592},)"
        R"({"name":"Old HDD","mediaType":"HDD","healthStatus":"Warning","operationalStatus":"Degraded,Predictive Failure","sizeBytes":1000204886016,"extra":1}])");
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[1].operational_status, "Degraded,Predictive Failure");
    EXPECT_EQ(disks[0].size_bytes, 512110190592u);

    struct Case {
        const char* output;
        std::size_t disks;
    };
    // A lone object counts as a list of one, and blanks around the array are allowed, but text
    // after it is not. A size must be a whole, non-negative JSON number: -1, 1.5 and the string
    // "12" each give no disks.
    const Case cases[] = {
        {R"({"name":"Only disk","healthStatus":"Healthy"})", 1},
        {R"(  [{"name":"a"}]  )", 1},
        {R"([{"name":"a","name":"b"}])", 0},        // a key given twice
        {R"([{"name":"a","sizeBytes":-1}])", 0},
        {R"([{"name":"a","sizeBytes":1.5}])", 0},
        {R"([{"name":"a","sizeBytes":"12"}])", 0},
        {R"([{"name":"a"}] trailing)", 0},
        {"Get-PhysicalDisk : not recognised", 0},
        {"", 0},
        {"[]", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_raw_disks(c.output).size(), c.disks) << c.output;
}

TEST(HardwareText, DiskHealthAndAlert) {
    // A record with no fields set gets display defaults and raises the alert. An absent health
    // state is thus not the same as an empty one, which the table below expects to stay quiet.
    const DiskHealth bare = disk_health_from_raw({});
    EXPECT_EQ(bare.name, "Disk");
    EXPECT_EQ(bare.media_type, "Unknown");
    EXPECT_EQ(bare.health_status, "Unknown");
    EXPECT_EQ(bare.operational_status, "");
    EXPECT_EQ(bare.size_bytes, 0u);
    EXPECT_TRUE(bare.alert);
    // Letter case does not matter, and only healthy, ok and the empty string are quiet here. The
    // literal text "Unknown" alerts just as an absent state does.
    const std::pair<const char*, bool> states[] = {{"Healthy", false}, {"HEALTHY", false}, {"ok", false}, {"", false},
                                                   {"Warning", true},  {"Unhealthy", true}, {"Unknown", true}};
    for (const auto& [state, alert] : states) {
        RawDisk raw;
        raw.health_status = state;
        EXPECT_EQ(disk_health_from_raw(raw).alert, alert) << state;
    }
}

TEST(HardwareText, TemperatureBounds) {
    // Both bounds are exclusive: 149.9 passes, while 0 and 150 give no value. A decimal comma is
    // refused instead of being read as 41, and so is "nan", which some number parsers accept.
    const std::pair<const char*, std::optional<float>> cases[] = {
        {"41.9", 41.9f}, {" 149.9\r\n", 149.9f}, {"0", std::nullopt},   {"-5", std::nullopt},
        {"150", std::nullopt}, {"41,9", std::nullopt}, {"hot", std::nullopt}, {"", std::nullopt}, {"nan", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_cpu_temperature(text), value) << text;
}

TEST(HardwareCacheRules, RefreshedFromNinetySeconds) {
    using namespace std::chrono;
    // The sources capture these by reference, so the test ages the cache by moving the clock,
    // without sleeping. The clock starts at its zero point, and the first call must still run the
    // scripts.
    steady_clock::time_point now{};
    int runs = 0;
    double memory = 40.0;
    HardwareSources sources;
    sources.now = [&] { return now; };
    sources.memory = [&] { return MemoryStats{100, 0, 0, memory}; };
    // A refresh asks once for the disks and once for the temperature, so each one adds 2 to the
    // count.
    sources.powershell = [&](std::string_view script) -> std::optional<std::string> {
        ++runs;
        if (script == kDiskHealthScript) return R"({"name":"Disk 0","healthStatus":"Warning"})";
        return "41.9";
    };
    HardwareCache cache;
    HardwareSnapshot first = cache.snapshot(sources);
    EXPECT_EQ(runs, 2);
    ASSERT_EQ(first.disks.size(), 1u);
    EXPECT_EQ(first.recovery_hint, std::string(kDataRecoveryHelpAddress));
    EXPECT_EQ(first.cpu_temp_celsius, 41.9f);
    EXPECT_EQ(to_json(first)["cpuUsagePercent"], 0.0);

    // At 89.9 s the scripts' results are reused, yet the memory figure is read afresh and moves
    // from 40 to 55.
    now += milliseconds(89'900);
    memory = 55.0;
    const HardwareSnapshot cached = cache.snapshot(sources);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(cached.memory_used_percent, 55.0);
    EXPECT_EQ(cached.disks.size(), 1u);

    // The age is now exactly 90 s, counted from the first snapshot, and that is enough to refresh.
    // Had the cached read renewed the age, only 0.1 s would have passed.
    now += milliseconds(100);
    sources.powershell = [&](std::string_view) -> std::optional<std::string> {
        ++runs;
        return std::nullopt;
    };
    // A failed refresh replaces the old results instead of keeping them: the disk list empties,
    // and the hint goes with the disk that raised it.
    const HardwareSnapshot refreshed = cache.snapshot(sources);
    EXPECT_EQ(runs, 4);
    EXPECT_TRUE(refreshed.disks.empty());
    EXPECT_FALSE(refreshed.recovery_hint);
    EXPECT_EQ(to_json(refreshed)["recoveryHint"], nullptr);
    EXPECT_EQ(to_json(refreshed)["cpuTempCelsius"], nullptr);
}

TEST(HardwarePowershell, TheSystemsPowershellAnswersOrIsEndedAtTheLimit) {
    testing::StandinScript tools;
    tools.answer("powershell", {{"args", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                          std::string(kCpuTemperatureScript)}},
                                {"stdout", "  41.9\r\n"}});
    tools.answer("powershell", {{"args", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                          std::string(kDiskHealthScript)}},
                                {"delayMs", 60000},
                                {"stdout", "[]"}});
    EXPECT_EQ(run_hidden_powershell(kCpuTemperatureScript, std::chrono::seconds(30)), "41.9");
    // Long enough for the stand-in to start and record its call even on a busy machine.
    EXPECT_EQ(run_hidden_powershell(kDiskHealthScript, std::chrono::seconds(5)), std::nullopt);
    EXPECT_EQ(run_hidden_powershell("Write-Output 1", std::chrono::seconds(30)), std::nullopt);  // no answer: exit 1
    const auto calls = tools.calls("powershell");
    ASSERT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace vorlent::performance
