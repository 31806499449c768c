// The junk commands as the page reaches them: their rows in the command table, the
// arguments and states they read, and the quick commands' answers.

#include "cleaning/clean_selected.h"
#include "cleaning/cleaning_commands.h"
#include "cleaning/folder_migration.h"
#include "cleaning/junk_scan.h"
#include "cleaning/scheduler.h"
#include "app/preferences.h"
#include "cleaning/clean_history.h"
#include "cleaning/engine_runner.h"
#include "junk_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlent::cleaning {
namespace {

using namespace junk_testing;

// Runs command bodies straight from their table rows, without a dispatcher, so exceptions reach
// the test as thrown. The app data folder is redirected, which lets the history commands write a
// real file.
class JunkCommandRows : public ::testing::Test {
protected:
    RedirectedAppData data;
    RecordingApp app;
    app::CommandTable table = cleaning_rows();

    static app::CommandTable cleaning_rows() {
        app::CommandTable table;
        register_cleaning_commands(table);
        register_junk_scan_commands(table);
        register_clean_selected_commands(table);
        register_clean_history_commands(table);
        register_scheduler_commands(table);
        register_folder_migration_commands(table);
        return table;
    }

    // Arguments are built with the row's own parameter list, so a body reads them as its
    // registration declares. The body runs on the calling thread whatever its mode is. A missing
    // row throws, because there is no answer to return.
    nlohmann::ordered_json call(const std::string& name, const nlohmann::ordered_json& payload) {
        const app::CommandRow* row = table.find(name);
        if (!row) throw std::runtime_error("no row " + name);
        app::CommandArgs args(name, payload, row->params);
        app::CommandContext context(app, name);
        return row->body(args, context);
    }
};

TEST_F(JunkCommandRows, EveryCommandHasItsRowAndMode) {
    // The tests that use call() ignore the mode, so a wrong one would be noticed only here.
    const std::vector<std::pair<std::string, app::CommandMode>> rows{
        {"scan_system", app::CommandMode::Async},           {"scan_custom", app::CommandMode::Async},
        {"clean_selected", app::CommandMode::Async},        {"get_clean_history", app::CommandMode::Sync},
        {"clear_clean_history", app::CommandMode::Sync},    {"get_schedule_info", app::CommandMode::Sync},
        {"run_scheduled_clean_now", app::CommandMode::Async}, {"migrate_folders", app::CommandMode::Async},
    };
    for (const auto& [name, mode] : rows) {
        const app::CommandRow* row = table.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->mode, mode) << name;
    }
}

TEST_F(JunkCommandRows, ArgumentsAndStatesAreCheckedBeforeAnythingRuns) {
    // The refusals here are a missing argument, a string where a list is expected, a state that is
    // not registered and a missing folder list.
    EXPECT_THROW(call("scan_custom", nlohmann::ordered_json::object()), app::ArgumentError);
    EXPECT_THROW(call("scan_custom", {{"opKeys", "system.tmp"}}), app::ArgumentError);
    EXPECT_THROW(call("clean_selected", {{"cleanerIds", {"vlc.mru"}}}), app::ArgumentError);  // no states registered
    EXPECT_THROW(call("migrate_folders", {{"targetRoot", "D:"}}), app::ArgumentError);
    // With both states registered, the next calls get past the state lookup and fail for reasons
    // of their own, as a CommandFailure with a sentence for the user.
    app.states().manage<SidecarState>(std::make_shared<SidecarState>());
    app.states().manage<app::PreferencesState>(std::make_shared<app::PreferencesState>());
    try {
        // The list is present but empty, so it is a valid argument that the command itself
        // refuses. A null kind is accepted as well.
        call("clean_selected", {{"cleanerIds", nlohmann::ordered_json::array()}, {"kind", nullptr}});
        ADD_FAILURE();
    } catch (const app::CommandFailure& failure) {
        EXPECT_STREQ(failure.what(), "No items selected to clean");
    }
    try {
        // A folder is named from a known set, so a relative path that climbs towards Windows is
        // turned down by that rule.
        call("migrate_folders", {{"targetRoot", "C:\\Moved"}, {"folders", {"..\\..\\Windows"}}});
        ADD_FAILURE();
    } catch (const app::CommandFailure& failure) {
        EXPECT_THAT(failure.what(), ::testing::StartsWith("Only the user folders"));
    }
}

TEST_F(JunkCommandRows, QuickCommandsAnswerFromTheFileAndThePreferences) {
    // With no history file yet the answer is an empty list, not an error.
    EXPECT_EQ(call("get_clean_history", nullptr), nlohmann::ordered_json::array());
    ASSERT_FALSE(append_clean_history("health", 5, 1, {"e"}));
    const auto history = call("get_clean_history", nullptr);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["bytesCleaned"], 5);
    EXPECT_EQ(history[0]["errors"], nlohmann::ordered_json::array({"e"}));
    // Clearing answers null, so a caller has to ask for the list again to see it empty.
    EXPECT_EQ(call("clear_clean_history", nullptr), nullptr);
    EXPECT_EQ(call("get_clean_history", nullptr), nlohmann::ordered_json::array());

    auto prefs = std::make_shared<app::PreferencesState>();
    prefs->prefs.schedule_enabled = false;
    prefs->prefs.schedule_last_run_ms = 1234;
    app.states().manage<app::PreferencesState>(prefs);
    // While the schedule is off the next run is 0, even though a last run is recorded. The
    // interval is not set above, so 7 comes from a fresh PreferencesState.
    EXPECT_EQ(call("get_schedule_info", nullptr),
              (nlohmann::ordered_json{{"enabled", false}, {"intervalHours", 7}, {"lastRunMs", 1234}, {"nextRunMs", 0}}));
}

}  // namespace
}  // namespace vorlent::cleaning
