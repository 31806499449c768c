// The junk commands' replies and records with their keys in the order the page and the
// history file use.

#include "app/preferences.h"
#include "cleaning/clean_history.h"
#include "cleaning/cleaning_commands.h"
#include "cleaning/engine_records.h"
#include "cleaning/engine_runner.h"
#include "cleaning/junk_scan.h"
#include "cleaning/scheduler.h"
#include "junk_fixtures.h"
#include "key_order.h"

#include <gtest/gtest.h>

namespace vorlent::cleaning {
namespace {

using json = nlohmann::ordered_json;
using namespace junk_testing;

// Goes through the command table as the page does. The replies are held as ordered_json, which
// keeps keys as they were inserted; the default json type sorts them and would hide a wrong order.
TEST(JunkKeyOrder, RepliesOfTheCommandsKeepTheirRecordsInOrder) {
    testing::ElevationOverride not_elevated{false};  // the build tree's engine
    RedirectedAppData data;
    RecordingApp app;
    // Must be in place before the first command runs, since the scan command takes its engine
    // state from the app.
    app.states().manage<SidecarState>(std::make_shared<SidecarState>());
    app::CommandTable table;
    register_cleaning_commands(table);
    register_junk_scan_commands(table);
    register_clean_history_commands(table);
    // The result is empty on success. This one entry, in the redirected data folder, is what
    // history[0] refers to below.
    ASSERT_FALSE(append_clean_history("custom", 5, 2, {"e"}));

    const json history = testing::row_answer(table, app, "get_clean_history", nullptr);
    const json cleaners = testing::row_answer(table, app, "get_cleaners", nullptr);  // the built engine's catalog
    ASSERT_EQ(history.size(), 1u);
    ASSERT_FALSE(cleaners.empty());
    // The scan row runs the engine while this list is being built; its key is a user option, so no
    // service is needed.
    testing::expect_key_orders({
        {"CleanHistoryEntry", history[0], {"timestampMs", "kind", "bytesCleaned", "itemCount", "errors"}},
        {"cleaner entry", cleaners[0], {"id", "name", "description", "options"}},
        {"ScanSummary", testing::row_answer(table, app, "scan_custom", {{"opKeys", {"ai_temp_files.gradio"}}}),
         {"totalBytes", "cleanableBytes", "freeBytes", "cleaners"}},
    });
}

// Needs neither engine nor service: records are built by hand and passed through their writers.
TEST(JunkKeyOrder, RecordsAndEventPayloadsKeepTheirOrder) {
    const json summary = scan_summary(scan_text({{"system.tmp", 9}}), "Failed to parse scan result: ");
    ASSERT_EQ(summary.at("cleaners").size(), 1u);
    // Parsed back from the written text, so the order checked is the one in the output, for the
    // outer record and for the item nested in it.
    const json migrated = json::parse(write_migrate_result(MigrateResult{true, 3, {}, {MigrateItemResult{"C:\\a", "D:\\a", true, "", "", 3}}}));
    // Records for the page use names like bytesCleaned, while the engine's own replies use
    // bytes_cleaned. The two CleanResponse and ScanResponse rows guard the engine's form.
    testing::expect_key_orders({
        {"ScanCleanerEntry", summary["cleaners"][0], {"id", "name", "description", "sizeBytes"}},
        {"ScanItemPayload", item_payload(ScanItemPayload{"system.tmp", "System - Temp", 9, "d"}), {"id", "name", "sizeBytes", "description"}},
        {"ScheduledCleanSummary", summary_json(ScheduledCleanSummary{1, 2, {}}), {"bytesCleaned", "itemsCleaned", "errors"}},
        {"MigrateResult", migrated, {"ok", "bytesMoved", "errors", "results"}},
        {"MigrateItemResult", migrated["results"][0], {"src", "dst", "ok", "error", "code", "bytesMoved"}},
        {"engine ScanResponse", json::parse(write_scan_response(read_scan_response(scan_text({})))), {"ok", "error", "total_bytes", "items"}},
        {"engine CleanResponse", json::parse(write_clean_response(CleanResponse{true, "", 1, {}})), {"ok", "error", "bytes_cleaned", "errors"}},
    });
}

}  // namespace
}  // namespace vorlent::cleaning
