/*
 * Checks how a driver health report becomes text, is read back and is kept on disk. The
 * DriverReport tests work on strings and plain numbers: writing in two forms, strict parsing, and
 * the age rule. The SavedReport tests go through a real file under a temporary folder, where
 * reading returns the report as it was stored and loading returns it with its devices scored
 * again. Both groups start from sample_report, so a change to its numbers changes what several
 * tests expect.
 */
#include "drivers/driver_records.h"
#include "drivers/driver_score.h"

#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vorlent::drivers {
namespace {

using json = nlohmann::ordered_json;

// The figures agree with the scoring rules: one failed network device costs 30 points, so 100 - 30
// = 70, with an errorCount of 1. LoadingScoresTheSavedDevicesAnew relies on that 70.
DriverHealthReport sample_report() {
    DriverHealthReport r;
    r.score = 70;
    r.deviceCount = 1;
    r.errorCount = 1;
    DriverDevice d;
    // Angle brackets, an ampersand and quotes here, and backslashes in the id below, have to
    // survive the round trip through text.
    d.name = "Intel(R) Ethernet <I219> & 'Co'";
    d.hardwareId = "PCI\\VEN_8086&DEV_15B8\\3&11583659&0&FE";
    d.driverVersion = "12.19.1.37";
    d.provider = "Intel";
    d.className = "Net";
    d.driverDate = "2021-03-04";
    d.status = "failed";
    d.problemCode = 10;
    d.category = "network";
    d.source = "Intel";
    d.stabilityScore = 40;
    r.devices.push_back(d);
    r.deductions.push_back({"driver_failed", 30, "Intel(R) Ethernet", 1});
    DriverRecommendation rec;
    rec.updateId = "0f0e0d0c-0b0a-0908-0706-050403020100";
    rec.title = "Intel - Net - 12.19.2.45";
    // More than 32 bits can hold (4,294,967,295), so a size narrowed on the way would fail the
    // read-back comparison.
    rec.sizeBytes = 5'000'000'000ULL;
    r.recommendations.push_back(rec);
    r.scannedAt = "2026-12-17 08:00:00";
    r.wuChecked = true;
    r.elapsedMs = 1234;
    return r;
}

TEST(DriverReport, PrettyAndCompactFormsHoldTheSameFieldsAndReadBack) {
    const auto report = sample_report();
    const std::string pretty = pretty_driver_health_report(report);
    const std::string compact = serialize_driver_health_report(report);
    // The first blank of the whole text has to be the one inside the device name, just before
    // "Ethernet". A blank after an earlier colon or comma would be found sooner and give a smaller
    // position.
    EXPECT_EQ(compact.find(' '), compact.find("Ethernet") - 1) << "the compact form has no white space of its own";
    // Fixes the pretty form: two blanks of indent, one key to a line, and bare line feeds. The
    // next check adds that nothing follows the closing brace.
    EXPECT_NE(pretty.find("\n  \"score\": 70,\n"), std::string::npos) << pretty;
    EXPECT_EQ(pretty.back(), '}');
    EXPECT_EQ(json::parse(pretty), json::parse(compact));
    // Keys in the record's order.
    EXPECT_LT(compact.find("\"score\""), compact.find("\"deviceCount\""));
    EXPECT_LT(compact.find("\"recommendations\""), compact.find("\"scannedAt\""));
    EXPECT_EQ(parse_driver_health_report(pretty), report);
    EXPECT_EQ(parse_driver_health_report(compact), report);
}

TEST(DriverReport, StrictReadingRefusesTheWholeFileForAnyFault) {
    const json good = json::parse(serialize_driver_health_report(sample_report()));
    struct Case {
        const char* what;
        std::string text;
    };
    // Gives the change a fresh copy of the good report, so a fault made for one row does not leak
    // into the next. Faults that a json value cannot hold, such as a duplicate key, are made in
    // the dumped text instead.
    auto changed = [&](auto&& change) {
        json copy = good;
        change(copy);
        return copy.dump();
    };
    // One fault to a row. The numbers sit just past their limits: 4294967296 is 2^32, and 256 is
    // one above 255. 70.0 is dumped with its fraction, so it is refused although its value is
    // whole. insert(1, ...) puts a second score right after the opening brace.
    const std::vector<Case> refused = {
        {"missing wuChecked", changed([](json& j) { j.erase("wuChecked"); })},
        {"device without name", changed([](json& j) { j["devices"][0].erase("name"); })},
        {"negative count", changed([](json& j) { j["okCount"] = -1; })},
        {"fraction", changed([](json& j) { j["score"] = 70.0; })},
        {"problem code over 32 bits", changed([](json& j) { j["devices"][0]["problemCode"] = 4294967296ULL; })},
        {"stability over 255", changed([](json& j) { j["devices"][0]["stabilityScore"] = 256; })},
        {"text for a number", changed([](json& j) { j["elapsedMs"] = "1"; })},
        {"duplicate key", good.dump().insert(1, "\"score\":1,")},
        {"byte-order mark", "\xEF\xBB\xBF" + good.dump()},
        {"text after the object", good.dump() + " x"},
        {"an array", "[" + good.dump() + "]"},
        {"half a file", good.dump().substr(0, 40)},
    };
    for (const auto& c : refused) EXPECT_EQ(parse_driver_health_report(c.text), std::nullopt) << c.what;

    // Unknown keys are ignored; optional device and deduction keys take their defaults.
    const std::string lenient = changed([](json& j) {
        // The sample has source "Intel", stabilityScore 40 and count 1, so the empty and zero
        // values expected below can come from the defaults alone. Its recommendedVersion is
        // already empty, so that key merely shows that its absence is accepted.
        j["future"] = {1, 2};
        j["devices"][0].erase("source");
        j["devices"][0].erase("stabilityScore");
        j["devices"][0].erase("recommendedVersion");
        j["deductions"][0].erase("count");
    }) + "\r\n\t ";
    // White space after the object is accepted, unlike the " x" in the table above.
    const auto read = parse_driver_health_report(lenient);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->devices[0].source, "");
    EXPECT_EQ(read->devices[0].stabilityScore, 0);
    EXPECT_EQ(read->devices[0].recommendedVersion, "");
    EXPECT_EQ(read->deductions[0].count, 0u);
}

TEST(DriverReport, FreshnessCountsWholeSecondsAndRefusesTheFuture) {
    // Times are in FILETIME units of 100 nanoseconds, ten million to the second.
    constexpr std::uint64_t second = 10'000'000;
    constexpr std::uint64_t now = 133'000'000'000'000'000ULL;
    EXPECT_TRUE(is_fresh_at(now - 180 * second, now, 180));
    EXPECT_TRUE(is_fresh_at(now - 180 * second - second * 9 / 10, now, 180)) << "180.9 s is 180 whole seconds";
    EXPECT_FALSE(is_fresh_at(now - 181 * second, now, 180));
    // One unit ahead is enough to refuse, although the difference is far below a whole second.
    EXPECT_FALSE(is_fresh_at(now + 1, now, 180));
    // The limit is inclusive: an age of 0 passes a limit of 0, as 180 passes 180 above.
    EXPECT_TRUE(is_fresh_at(now, now, 0));
}

class SavedReport : public ::testing::Test {
protected:
    testing::TempDir local;
    testing::KnownFolderOverride folder{platform::KnownFolder::LocalAppData, local.path()};
};

TEST_F(SavedReport, SaveThenReadAndFreshness) {
    // With no file yet, all three calls give a plain negative answer instead of an error.
    EXPECT_EQ(read_last_driver_health(), std::nullopt);
    EXPECT_FALSE(is_last_driver_health_fresh(180));
    EXPECT_EQ(load_last_driver_health(), std::nullopt);

    save_driver_health(sample_report());
    EXPECT_EQ(driver_health_file_path(), local.path() / L"vorlent" / L"driver_health_last.json");
    EXPECT_EQ(read_last_driver_health(), sample_report());
    EXPECT_TRUE(is_last_driver_health_fresh(180));
    EXPECT_FALSE(std::filesystem::exists(driver_health_file_path().native() + L".tmp"));

    // A last write in the future is not fresh.
    {
        HANDLE file = CreateFileW(driver_health_file_path().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        // A FILETIME is two 32-bit halves. Joining them lets the addition carry into the upper
        // half, which the hour needs: 3600 * 10,000,000 = 36,000,000,000 does not fit in the lower
        // one.
        ULARGE_INTEGER later{{now.dwLowDateTime, now.dwHighDateTime}};
        later.QuadPart += 3600ULL * 10'000'000ULL;
        FILETIME future{later.LowPart, later.HighPart};
        // The null arguments leave the creation and access times alone; the last write time is the
        // one that freshness looks at.
        SetFileTime(file, nullptr, nullptr, &future);
        CloseHandle(file);
    }
    EXPECT_FALSE(is_last_driver_health_fresh(180));
}

TEST_F(SavedReport, LoadingScoresTheSavedDevicesAnew) {
    DriverHealthReport stale = sample_report();
    // These totals contradict the two devices on purpose. If loading passed them through, 55, 9
    // and 7 would appear in place of 70, 2 and 1.
    stale.score = 55;
    stale.deviceCount = 9;
    stale.okCount = 7;
    DriverDevice xtu;
    xtu.name = "Intel(R) XTU Component Device";
    xtu.hardwareId = "ROOT\\XTUCOMPONENT\\0000";
    xtu.className = "SoftwareComponent";
    // Saved as ok; the status becomes optional on loading because of the name, and still counts
    // towards okCount.
    xtu.status = "ok";
    xtu.category = "chipset";
    stale.devices.push_back(xtu);
    save_driver_health(stale);

    const auto loaded = load_last_driver_health();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->deviceCount, 2u);
    EXPECT_EQ(loaded->devices[1].status, "optional");
    EXPECT_EQ(loaded->score, 70) << "one failed network device";
    EXPECT_EQ(loaded->okCount, 1u);
    EXPECT_EQ(loaded->errorCount, 1u);
    EXPECT_EQ(loaded->devices[1].stabilityScore, 95);
    // The devices cannot supply the scan time, the duration or the recommendations, so these come
    // over from the file unchanged.
    EXPECT_EQ(loaded->scannedAt, stale.scannedAt);
    EXPECT_EQ(loaded->elapsedMs, stale.elapsedMs);
    EXPECT_EQ(loaded->recommendations, stale.recommendations);
    EXPECT_EQ(read_last_driver_health(), stale) << "loading writes nothing";
}

TEST_F(SavedReport, AnUnwritableFileKeepsTheEarlierReport) {
    save_driver_health(sample_report());
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directories(driver_health_file_path().native() + L".tmp");
    DriverHealthReport other = sample_report();
    other.score = 12;
    // The call must return without throwing, and the file must still hold the score of 70, not 12.
    save_driver_health(other);
    EXPECT_EQ(read_last_driver_health(), sample_report());
}

}  // namespace
}  // namespace vorlent::drivers
