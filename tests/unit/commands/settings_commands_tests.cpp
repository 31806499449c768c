/*
 * Checks preferences at two levels. The first tests call apply_preference and preferences_view
 * directly on a record. The fixture then sends commands through a dispatcher and compares three
 * places that should agree: the shared state in memory, the preferences file, and the answer to
 * the caller. The roaming data folder is redirected to a temporary one, so the user's own settings
 * are not touched. The last test blocks the save to show what remains when memory and file part
 * ways.
 */
#include "app/dispatcher.h"
#include "app/preferences.h"
#include "app/settings_commands.h"
#include "fake_app.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorlent::app {
namespace {

using json = nlohmann::ordered_json;
using testing::Answer;
using testing::Answers;
using testing::FakeApp;

TEST(SetPreference, StoresTheValueOrTheKeysFallback) {
    struct Case {
        std::string key;
        json value;
        // Written as {"closeToTray", true} this is a two-element array, not an object, which is
        // why it is read by index 0 and 1 below.
        json expected_view;  // (view key, value) after applying to a record of defaults
    };
    // A value of the wrong type is not refused but replaced by the key's fallback, which can
    // differ from the default. The interval accepts non-negative integers: 1e2 parses as a
    // floating point number and so gives 7, while 4294967298 is 2^32 + 2 and is cut to 2.
    const std::vector<Case> cases = {
        {"close_to_tray", true, {"closeToTray", true}},
        {"close_to_tray", "yes", {"closeToTray", false}},  // fall-back false, though the default is true
        {"close_to_tray", nullptr, {"closeToTray", false}},
        {"confirm_clean", nullptr, {"confirmClean", true}},
        {"confirm_clean", false, {"confirmClean", false}},
        {"clean_logs", 1, {"cleanLogs", true}},
        {"clean_logs", false, {"cleanLogs", false}},
        {"auto_scan", true, {"autoScan", true}},
        {"auto_scan", json::array(), {"autoScan", false}},
        {"clean_cookies", true, {"cleanCookies", true}},
        {"clean_history", true, {"cleanHistory", true}},
        {"schedule_enabled", true, {"scheduleEnabled", true}},
        {"create_restore_point", true, {"createRestorePoint", true}},
        {"create_restore_point", json::object(), {"createRestorePoint", false}},
        {"schedule_interval_hours", 168, {"scheduleIntervalHours", 168}},
        {"schedule_interval_hours", 0, {"scheduleIntervalHours", 0}},
        {"schedule_interval_hours", -3, {"scheduleIntervalHours", 7}},
        {"schedule_interval_hours", 2.5, {"scheduleIntervalHours", 7}},
        {"schedule_interval_hours", json::parse("1e2"), {"scheduleIntervalHours", 7}},
        {"schedule_interval_hours", "24", {"scheduleIntervalHours", 7}},
        {"schedule_interval_hours", nullptr, {"scheduleIntervalHours", 7}},
        {"schedule_interval_hours", json::parse("4294967298"), {"scheduleIntervalHours", 2}},  // low 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value.dump());
        AppPreferences prefs;
        prefs.schedule_interval_hours = 99;  // so that a stored 7 is visibly the fall-back
        // Starts at the opposite of its fallback, so that the true stored for a null is a visible
        // change. clean_logs starts true for the same reason, to make a stored false show.
        prefs.confirm_clean = false;
        prefs.clean_logs = true;
        ASSERT_TRUE(apply_preference(prefs, c.key, c.value));
        EXPECT_EQ(preferences_view(prefs)[c.expected_view[0].get<std::string>()], c.expected_view[1]);
    }
    AppPreferences prefs;
    // The first two are real fields of the record that this function does not set. The others
    // differ by case or a trailing space, are empty, or name nothing.
    for (std::string key : {"ui_language", "schedule_last_run_ms", "Close_to_tray", "close_to_tray ", "", "theme"})
        EXPECT_FALSE(apply_preference(prefs, key, true)) << key;
    // One record went through all the refused keys, so equality with a fresh one shows that none
    // of them left a trace.
    EXPECT_EQ(prefs, AppPreferences{});
}

TEST(SettingsView, HasTheCamelCaseKeysOfEveryField) {
    AppPreferences prefs;
    prefs.ui_language = "zh";
    prefs.schedule_last_run_ms = -5;
    // The extra parentheses around the expected value are needed: the macro would otherwise split
    // its arguments at the commas inside the braces.
    EXPECT_EQ(preferences_view(prefs),
              (json{{"closeToTray", true}, {"uiLanguage", "zh"}, {"autoScan", false}, {"confirmClean", true},
                    {"cleanCookies", false}, {"cleanHistory", false}, {"cleanLogs", true}, {"scheduleEnabled", false},
                    {"scheduleIntervalHours", 7}, {"scheduleLastRunMs", -5}, {"createRestorePoint", false}}));
}

// The settings commands against a redirected %APPDATA%, through the real command table.
class SettingsCommands : public ::testing::Test {
protected:
    // The state is shared with the app, so a test can set or inspect the same object that the
    // commands work on.
    SettingsCommands() { app.states().manage(state); }

    // Expects the answer by the time invoke_handler returns, because the local collector does not
    // outlive this call.
    Answer call(const std::string& command, json payload = json::object()) {
        Answers answers;
        EXPECT_TRUE(dispatcher.invoke_handler({command, std::move(payload), answers.responder(0)})) << command;
        auto got = answers.of(0);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Answer{} : got.front();
    }

    // Returns a copy taken under the lock, so the comparison afterwards needs no lock.
    AppPreferences stored() {
        std::lock_guard lock(state->mutex);
        return state->prefs;
    }
    std::filesystem::path file() const { return roaming.path() / "vorlent" / "preferences.json"; }

    // The folder is declared before the redirection that points to it, and so also outlives it
    // when the fixture is torn down.
    testing::TempDir roaming;
    testing::KnownFolderOverride redirect{platform::KnownFolder::RoamingAppData, roaming.path()};
    std::shared_ptr<PreferencesState> state = std::make_shared<PreferencesState>();
    FakeApp app;
    CommandTable table = testing::shell_command_table();
    TaskRuntime runtime{1, 2};
    Dispatcher dispatcher{table, app, runtime};
};

TEST_F(SettingsCommands, ChangesAreStoredAndSavedInTheFileText) {
    Answer answer = call("set_preference", {{"key", "schedule_interval_hours"}, {"value", 24}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    ASSERT_TRUE(call("set_close_to_tray", {{"enabled", false}}).ok);

    // Starts from the defaults and repeats both changes. The match with the file shows that the
    // second save kept the first change.
    AppPreferences expected;
    expected.schedule_interval_hours = 24;
    expected.close_to_tray = false;
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(testing::read_file(file()), preferences_to_text(expected));
    EXPECT_EQ(call("get_all_preferences").value, preferences_view(expected));
    EXPECT_EQ(call("get_close_to_tray").value, false);
}

TEST_F(SettingsCommands, UnknownKeysChangeNothing) {
    for (std::string key : {"ui_language", "schedule_last_run_ms", "Auto_scan"}) {
        Answer answer = call("set_preference", {{"key", key}, {"value", true}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "Unknown preference key: " + key);
    }
    EXPECT_EQ(stored(), AppPreferences{});
    // A refused change must not even create the file.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsCommands, LanguageIsLimitedToEnglishAndChineseAndRefreshesTheTray) {
    // Codes are matched exactly: upper case, a region suffix, a leading space and the empty text
    // are all refused.
    for (std::string lang : {"EN", "zh-CN", "", " zh", "fr"}) {
        Answer answer = call("set_ui_language", {{"lang", lang}});
        EXPECT_FALSE(answer.ok) << lang;
        EXPECT_EQ(answer.value, "Unsupported language");
    }
    // Refused languages must leave both the tray and the stored language alone.
    EXPECT_EQ(app.tray_refreshes, 0);
    EXPECT_EQ(stored().ui_language, "en");

    ASSERT_TRUE(call("set_ui_language", {{"lang", "zh"}}).ok);
    EXPECT_EQ(app.tray_refreshes, 1);
    EXPECT_EQ(call("get_ui_language").value, "zh");
    EXPECT_EQ(parse_preferences(testing::read_file(file()))->ui_language, "zh");
}

TEST_F(SettingsCommands, ExportAndImportRoundTrip) {
    // Values away from the defaults, among them the largest 32-bit interval and a timestamp too
    // big for 32 bits, so a narrowing in either direction would show.
    AppPreferences custom;
    custom.close_to_tray = false;
    custom.ui_language = "zh";
    custom.clean_cookies = true;
    custom.schedule_enabled = true;
    custom.schedule_interval_hours = 4294967295u;
    custom.schedule_last_run_ms = 1700000000123;
    {
        // Written straight into the state, without a command, so the export has to read memory and
        // not a saved file.
        std::lock_guard lock(state->mutex);
        state->prefs = custom;
    }
    Answer exported = call("export_settings");
    ASSERT_TRUE(exported.ok);
    EXPECT_EQ(exported.value, preferences_to_text(custom));

    // An import replaces the whole record instead of merging into it: fields absent from the text
    // go back to their defaults.
    ASSERT_TRUE(call("import_settings", {{"json", "{}"}}).ok);
    EXPECT_EQ(stored(), AppPreferences{});
    EXPECT_EQ(testing::read_file(file()), preferences_to_text(AppPreferences{}));

    ASSERT_TRUE(call("import_settings", {{"json", exported.value}}).ok);
    EXPECT_EQ(stored(), custom);
    EXPECT_EQ(testing::read_file(file()), exported.value.get<std::string>());
    EXPECT_EQ(app.tray_refreshes, 0) << "an import leaves the tray as it is";

    // A language other than the two is taken as it is.
    ASSERT_TRUE(call("import_settings", {{"json", "{\"ui_language\": \"fr\"}\n\n"}}).ok);
    EXPECT_EQ(call("get_ui_language").value, "fr");
}

TEST_F(SettingsCommands, UnreadableImportChangesNothing) {
    // In order: text after the object, a top level that is not an object, a wrong value type,
    // empty input, and a repeated key. A wrong type is an error here, unlike in set_preference,
    // where it becomes the fallback.
    for (std::string text : {"{} x", "[]", "{\"auto_scan\": \"yes\"}", "", "{\"auto_scan\": true, \"auto_scan\": false}"}) {
        Answer answer = call("import_settings", {{"json", text}});
        EXPECT_FALSE(answer.ok) << text;
        std::string error = answer.value.get<std::string>();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind("Invalid settings file: ", 0), 0u) << error;
        EXPECT_GT(error.size(), std::string("Invalid settings file: ").size()) << "the reader says what is wrong";
    }
    EXPECT_EQ(stored(), AppPreferences{});
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsCommands, AFailedSaveIsReportedAndTheChangeStaysInMemory) {
    // A file where the data folder should be: the folder cannot be created.
    roaming.write("vorlent", "not a folder");
    Answer answer = call("set_close_to_tray", {{"enabled", false}});
    EXPECT_FALSE(answer.ok);
    std::string error = answer.value.get<std::string>();
    EXPECT_NE(error.find("(os error "), std::string::npos) << error;
    // The new value is in memory although the call reported an error, so a failed answer does not
    // mean that nothing changed.
    EXPECT_EQ(call("get_close_to_tray").value, false);

    answer = call("set_ui_language", {{"lang", "zh"}});
    // The same obstacle stops this save, so the same error text is expected.
    EXPECT_EQ(answer.value, error);
    EXPECT_EQ(app.tray_refreshes, 0) << "the tray is left as it was when the save fails";
    EXPECT_EQ(stored().ui_language, "zh");
}

}  // namespace
}  // namespace vorlent::app
