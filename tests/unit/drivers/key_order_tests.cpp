// The driver records as the page and the saved report carry them: every key, in the order of
// the record.

#include "drivers/driver_backup.h"
#include "drivers/driver_commands.h"
#include "drivers/driver_records.h"
#include "key_order.h"
#include "platform/known_folders.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vorlent::drivers {
namespace {

using json = nlohmann::ordered_json;

// Written out by hand, not taken from a record, so a key that is added, renamed or moved in the
// writer has to be changed here as well. The same list serves the reply and the saved file.
const std::vector<std::string> report_keys{"score",      "deviceCount", "okCount",         "attentionCount",
                                           "errorCount", "disabledCount", "devices",       "deductions",
                                           "recommendations", "scannedAt", "wuChecked",    "elapsedMs"};
const std::vector<std::string> device_keys{"name",     "hardwareId", "driverVersion", "provider", "className",
                                           "driverDate", "status",   "problemCode",   "signed",   "category",
                                           "source",   "stabilityScore", "recommendedVersion"};
// Checked against the reply alone. The report is saved without deductions, so the array in the
// file has no first element to compare.
const std::vector<std::string> deduction_keys{"reason", "points", "deviceName", "count"};
const std::vector<std::string> recommendation_keys{"updateId",     "title",        "description",      "sizeBytes",
                                                   "deviceName",   "manufacturer", "driverClass",      "availableVersion",
                                                   "currentVersion", "hardwareId", "source"};

// The deductions stay empty here. The failed storage device earns its deduction when the saved
// report is loaded and scored again.
DriverHealthReport report_with_one_of_each() {
    DriverHealthReport report;
    DriverDevice device;
    device.name = "Disk";
    device.hardwareId = "PCI\\VEN_1";
    device.status = "failed";
    device.problemCode = 10;
    device.category = "storage";
    report.devices.push_back(device);
    report.deviceCount = 1;
    DriverRecommendation recommendation;
    recommendation.updateId = "u1";
    recommendation.deviceName = "Disk";
    recommendation.availableVersion = "2.0";
    report.recommendations.push_back(recommendation);
    report.scannedAt = "2026-01-01 10:00:00";
    return report;
}

class DriverKeyOrder : public ::testing::Test {
protected:
    // Must stand before folder, whose initializer calls local.path(). Members are destroyed in
    // reverse, so the override ends before the directory object goes.
    testing::TempDir local;
    testing::KnownFolderOverride folder{platform::KnownFolder::LocalAppData, local.path()};
    testing::EventRecorder app;
};

TEST_F(DriverKeyOrder, RepliesAndTheSavedReportKeepTheRecordsInOrder) {
    // Has to come before the command is asked, since the command answers from the saved file.
    save_driver_health(report_with_one_of_each());
    app::CommandTable table;
    register_driver_commands(table);
    const json report = testing::row_answer(table, app, "get_last_driver_health");  // scored anew: one deduction
    // ASSERT, because the rows below take element 0 of these arrays, and indexing a const json
    // array past its end is undefined.
    ASSERT_EQ(report.at("devices").size(), 1u);
    ASSERT_FALSE(report.at("deductions").empty());
    ASSERT_EQ(report.at("recommendations").size(), 1u);
    // Parsed from the raw text, because reading it into a DriverHealthReport would lose the order
    // of the keys. An ordered_json keeps the order in which it met them.
    std::ostringstream file_text;
    file_text << std::ifstream(driver_health_file_path(), std::ios::binary).rdbuf();
    const json file = json::parse(file_text.str());
    // Gives the DriverHealthProgress row its payload; at(0) throws when none was sent.
    emit_driver_progress(app, "download", 12, "wu_downloading", true);

    // The empty instanceId in the DriverActionResult row is enough, as the row looks at the keys
    // of the answer and not at whether anything was removed.
    testing::expect_key_orders({
        {"DriverHealthReport", report, report_keys},
        {"DriverDevice", report["devices"][0], device_keys},
        {"DriverDeduction", report["deductions"][0], deduction_keys},
        {"DriverRecommendation", report["recommendations"][0], recommendation_keys},
        {"saved DriverHealthReport", file, report_keys},
        {"saved DriverDevice", file["devices"][0], device_keys},
        {"saved DriverRecommendation", file["recommendations"][0], recommendation_keys},
        {"DriverActionResult", testing::row_answer(table, app, "remove_driver_leftover", {{"instanceId", ""}}),
         {"success", "message", "rebootRequired"}},
        {"DriverHealthProgress", app.payloads("driver-health-progress").at(0), {"stage", "percent", "message", "running", "category"}},
        {"DriverBackupInfo", to_json(DriverBackupInfo{"b", "C:\\b", "2026-01-01 10:00:00", 1, 2}),
         {"id", "path", "createdAt", "driverCount", "sizeBytes"}},
    });
}

}  // namespace
}  // namespace vorlent::drivers
