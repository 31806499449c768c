// The shell's replies as the page receives them: keys in the order of each record, also once
// the channel has written the answer frame.

#include "app/host/channel_protocol.h"
#include "app/preferences.h"
#include "fake_app.h"
#include "key_order.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace vorlent::app {
namespace {

using json = nlohmann::ordered_json;

// The exact order expected of a preferences record, shared by both tests. A field added to or
// moved within the view has to be changed here as well.
const std::vector<std::string> preferences_view_keys{
    "closeToTray",     "uiLanguage",            "autoScan",          "confirmClean",      "cleanCookies",      "cleanHistory",
    "cleanLogs",       "scheduleEnabled",       "scheduleIntervalHours", "scheduleLastRunMs", "createRestorePoint"};

TEST(ShellKeyOrder, RepliesKeepTheKeysOfTheirRecordsInOrder) {
    testing::TempDir dir;
    dir.write("file.txt", "x");
    testing::FakeApp app;
    // get_all_preferences reads this state, so it must be managed before the call.
    app.states().manage(std::make_shared<PreferencesState>());
    const CommandTable table = testing::shell_command_table();

    // The temporary folder goes first and the file in it second, so the two answers cover both
    // kinds of dropped path.
    const json dropped =
        testing::row_answer(table, app, "describe_drop_paths", {{"paths", {platform::path_to_utf8(dir.path()), platform::path_to_utf8(dir.path() / "file.txt")}}});
    // Stops the test before dropped[0] and dropped[1] are used on a shorter answer.
    ASSERT_EQ(dropped.size(), 2u);
    testing::expect_key_orders({
        {"PreferencesView", testing::row_answer(table, app, "get_all_preferences"), preferences_view_keys},
        {"DroppedPath (folder)", dropped[0], {"path", "isFolder"}},
        {"DroppedPath (file)", dropped[1], {"path", "isFolder"}},
    });
}

TEST(ShellKeyOrder, TheChannelWritesAnswersAndEventsInTheOrderItWasGiven) {
    // Parsed into the ordered JSON type, which keeps keys as they stand in the text. The library's
    // default type would sort them and hide a wrong order.
    const json answer = json::parse(host::answer_frame(7, true, preferences_view(AppPreferences{})));
    testing::expect_key_orders({
        {"answer value", answer.at("value"), preferences_view_keys},
        {"event payload", json::parse(host::event_frame("scan-progress", {{"percent", 5}, {"status", "x"}, {"id", "y"}})).at("payload"),
         {"percent", "status", "id"}},
    });
}

}  // namespace
}  // namespace vorlent::app
