/*
 * Tests how the preferences file is read, checked, written and recovered. The PreferencesFile
 * fixture redirects the roaming folder to a temporary tree, so load_preferences and
 * save_preferences work on a real file there, while the reader and writer tests pass text directly
 * to parse_preferences and preferences_to_text. A file is taken whole or not at all: one fault
 * gives the defaults for every field. Two fixed points serve the comparisons, the default text and
 * a record that differs from it in each field.
 */
#include "app/preferences.h"

#include "app/data_dirs.h"
#include "app_test_support.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlent::app {

// Failures show the record as its file text.
void PrintTo(const AppPreferences& prefs, std::ostream* out) { *out << preferences_to_text(prefs); }

namespace {

using testing::read_file;

// The exact bytes of a default file, with fixed key order, two-space indent and no line break at
// the end. A change to a default, a key or the order must be made here too.
constexpr std::string_view default_text =
    "{\n"
    "  \"close_to_tray\": true,\n"
    "  \"ui_language\": \"en\",\n"
    "  \"auto_scan\": false,\n"
    "  \"confirm_clean\": true,\n"
    "  \"clean_cookies\": false,\n"
    "  \"clean_history\": false,\n"
    "  \"clean_logs\": true,\n"
    "  \"schedule_enabled\": false,\n"
    "  \"schedule_interval_hours\": 7,\n"
    "  \"schedule_last_run_ms\": 0,\n"
    "  \"create_restore_point\": false\n"
    "}";

// Every non-default value, to tell a loaded file from the defaults.
AppPreferences changed_record() {
    AppPreferences prefs;
    prefs.close_to_tray = false;
    prefs.ui_language = "zh";
    prefs.auto_scan = true;
    prefs.confirm_clean = false;
    prefs.clean_cookies = true;
    prefs.clean_history = true;
    prefs.clean_logs = false;
    prefs.schedule_enabled = true;
    // The largest 32-bit unsigned value; a signed field would turn it negative.
    prefs.schedule_interval_hours = 4294967295u;
    // Negative and too large for 32 bits, so a narrowed or unsigned field would not bring it back.
    prefs.schedule_last_run_ms = -1700000000000;
    prefs.create_restore_point = true;
    return prefs;
}

// The user's roaming folder redirected to a fresh temporary one.
class PreferencesFile : public ::testing::Test {
protected:
    // Asks the code under test for the path; the first-start test compares it with the literal
    // one.
    std::filesystem::path path() const { return preferences_path(); }
    void write(std::string_view text) const { dir_.write("Roaming/vorlent/preferences.json", text); }
    std::string on_disk() const { return read_file(path()); }

    // Declared before the override, which takes its path from it and ends before the tree is
    // removed.
    testing::TempDir dir_;
    testing::KnownFolderOverride roaming_{platform::KnownFolder::RoamingAppData, dir_ / "Roaming"};
};

TEST_F(PreferencesFile, FirstStartCreatesTheFolderWithTheDefaultText) {
    ASSERT_FALSE(std::filesystem::exists(app_data_dir()));
    // Loading with no file present also writes one, creating the folder on the way.
    EXPECT_EQ(load_preferences(), AppPreferences{});
    EXPECT_EQ(path(), dir_ / "Roaming" / "vorlent" / "preferences.json");
    EXPECT_EQ(on_disk(), default_text);
}

struct ValidFile {
    const char* name;
    std::string text;
    AppPreferences expected;
};

// Builds an expected record from the defaults and one edit. It takes a plain function pointer, so
// the lambdas passed in cannot capture.
AppPreferences with(void (*change)(AppPreferences&)) {
    AppPreferences prefs;
    change(prefs);
    return prefs;
}

// Missing keys take their defaults, the number fields accept the ends of their ranges, and unknown
// keys are skipped whatever they hold. Key names are case-sensitive: AUTO_SCAN with the value 3
// counts as unknown, where auto_scan would be a fault.
TEST_F(PreferencesFile, AValidFileIsLoadedAndNotRewritten) {
    const ValidFile cases[] = {
        {"empty object", "{}", {}},
        {"one key", R"({"close_to_tray": false})", with([](AppPreferences& p) { p.close_to_tray = false; })},
        {"any language code", R"({"ui_language": "fr"})", with([](AppPreferences& p) { p.ui_language = "fr"; })},
        {"largest interval", R"({"schedule_interval_hours": 4294967295})",
         with([](AppPreferences& p) { p.schedule_interval_hours = 4294967295u; })},
        {"zero interval", R"({"schedule_interval_hours": 0})",
         with([](AppPreferences& p) { p.schedule_interval_hours = 0; })},
        {"smallest last run", R"({"schedule_last_run_ms": -9223372036854775808})",
         with([](AppPreferences& p) { p.schedule_last_run_ms = INT64_MIN; })},
        {"largest last run", R"({"schedule_last_run_ms": 9223372036854775807})",
         with([](AppPreferences& p) { p.schedule_last_run_ms = INT64_MAX; })},
        {"blank lines around", "\r\n \t{ \"auto_scan\" : true }\n\n\r\n\t ",
         with([](AppPreferences& p) { p.auto_scan = true; })},
        {"unknown keys with any value",
         R"({"theme": {"dark": [1, {"a": null}], "x": 1.5e3}, "theme2": [], "clean_logs": false, "n": null, "AUTO_SCAN": 3})",
         with([](AppPreferences& p) { p.clean_logs = false; })},
        {"the written text", std::string(default_text), {}},
        {"a changed record", preferences_to_text(changed_record()), changed_record()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        EXPECT_EQ(load_preferences(), c.expected);
        // Compared byte for byte, so not even blank lines or missing keys are tidied up by a load.
        EXPECT_EQ(on_disk(), c.text);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "Roaming/vorlent/preferences.json.invalid"));
    }
}

struct InvalidFile {
    const char* name;
    std::string text;
};

// A valid value next to a bad one is lost as well: the first case sets auto_scan to true and still
// loads as false. Numbers must be written as plain integers, so 7.0 and 1e2 fail although they are
// whole. A repeated key is a fault even when both values agree or the key is unknown.
TEST_F(PreferencesFile, OneBadValueResetsEverythingToTheDefaults) {
    const InvalidFile cases[] = {
        {"string for a boolean", R"({"auto_scan": true, "close_to_tray": "no"})"},
        {"null for a boolean", R"({"close_to_tray": null})"},
        {"number for a boolean", R"({"clean_logs": 1})"},
        {"number for the language", R"({"ui_language": 5})"},
        {"interval with a fraction", R"({"schedule_interval_hours": 7.0})"},
        {"interval with an exponent", R"({"schedule_interval_hours": 1e2})"},
        {"negative interval", R"({"schedule_interval_hours": -1})"},
        {"interval past 32 bits", R"({"schedule_interval_hours": 4294967296})"},
        {"last run past 64 bits", R"({"schedule_last_run_ms": 9223372036854775808})"},
        {"last run as text", R"({"schedule_last_run_ms": "0"})"},
        {"object for a boolean", R"({"confirm_clean": {}})"},
        {"duplicate key", R"({"auto_scan": true, "auto_scan": true})"},
        {"duplicate unknown key", R"({"theme": 1, "theme": 2})"},
        {"trailing object", "{}{}"},
        {"trailing word", "{} end"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"not an object", "[]"},
        {"empty file", ""},
        {"cut short", R"({"auto_scan": tr)"},
        {"not UTF-8", "{\"ui_language\": \"\xC4\xE3\"}"},
        {"escaped lone surrogate", R"({"ui_language": "\ud800"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case, so a warning from an earlier one cannot satisfy the check
        // below.
        testing::LogCapture log;
        // From the second case on, a .invalid file from the previous one is already there and has
        // to be replaced.
        write(c.text);
        EXPECT_EQ(load_preferences(), AppPreferences{});
        EXPECT_EQ(on_disk(), default_text);
        // The user's text is kept for recovery, and the reset is reported.
        EXPECT_EQ(read_file(dir_ / "Roaming/vorlent/preferences.json.invalid"), c.text);
        EXPECT_NE(log.text().find("[WARN] Invalid preferences file " + platform::path_to_utf8(path())),
                  std::string::npos)
            << log.text();
    }
}

struct ReaderFault {
    const char* text;
    const char* error;
};

// Lines and columns count from 1, and the column is the last character the reader took. In the
// second case "no" fills columns 20 to 23, so 23 is reported. A number ends only when the next
// character is seen: -1 fills columns 29 and 30, so 31 is reported.
TEST(PreferencesReader, NamesTheFaultWithLineAndColumn) {
    const ReaderFault cases[] = {
        {"{\n  \"auto_scan\": true,\n  \"auto_scan\": false\n}", "duplicate key \"auto_scan\" at line 3 column 13"},
        {"{\n  \"close_to_tray\": \"no\"\n}",
         "invalid type for \"close_to_tray\": expected true or false, found a string at line 2 column 23"},
        {"{\"schedule_interval_hours\": -1}",
         "invalid value for \"schedule_interval_hours\": expected an integer from 0 to 4294967295, found -1 at line 1 "
         "column 31"},
        {"{\"schedule_interval_hours\": 7.0}",
         "invalid value for \"schedule_interval_hours\": expected an integer from 0 to 4294967295, found 7.0 at line "
         "1 column 32"},
        {"{}\n\nxyz", "trailing characters at line 3 column 1"},
        {"\xEF\xBB\xBF{}", "expected a JSON object, found a byte-order mark at line 1 column 1"},
        {"  true", "expected a JSON object, found a boolean at line 1 column 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(parse_preferences(c.text, &error));
        EXPECT_EQ(error, c.error);
    }
    // Syntax faults carry the reader's own description and position.
    std::string error;
    // The colon is missing. Only the line and the general form are checked, as the wording in
    // between is the JSON reader's.
    EXPECT_FALSE(parse_preferences("{\n  \"auto_scan\" true\n}", &error));
    EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
    EXPECT_NE(error.find(" at line 2 column "), std::string::npos) << error;
}

// The changed record shows that key order and layout do not depend on the values.
TEST(PreferencesText, IsTheExactPrettyForm) {
    EXPECT_EQ(preferences_to_text(AppPreferences{}), default_text);
    EXPECT_EQ(preferences_to_text(changed_record()),
              "{\n"
              "  \"close_to_tray\": false,\n"
              "  \"ui_language\": \"zh\",\n"
              "  \"auto_scan\": true,\n"
              "  \"confirm_clean\": false,\n"
              "  \"clean_cookies\": true,\n"
              "  \"clean_history\": true,\n"
              "  \"clean_logs\": false,\n"
              "  \"schedule_enabled\": true,\n"
              "  \"schedule_interval_hours\": 4294967295,\n"
              "  \"schedule_last_run_ms\": -1700000000000,\n"
              "  \"create_restore_point\": true\n"
              "}");
}

struct LanguageText {
    std::string value;
    std::string written;  // as it stands between the quotes in the file
};

TEST(PreferencesText, LanguageIsEscapedMinimallyAndRoundTrips) {
    const LanguageText cases[] = {
        {"fr", "fr"},
        {"say \"hi\" \\o/", R"(say \"hi\" \\o/)"},
        {"tab\tline\nfeed\rback\bform\f", R"(tab\tline\nfeed\rback\bform\f)"},
        {std::string("nul\0\x01\x1f", 6), R"(nul\u0000\u0001\u001f)"},
        {"中文 / é \x7f", "中文 / é \x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        AppPreferences prefs;
        prefs.ui_language = c.value;
        const std::string text = preferences_to_text(prefs);
        // The search includes the indent, both quotes and the comma, so an extra or missing escape
        // at either end fails too.
        EXPECT_NE(text.find("\n  \"ui_language\": \"" + c.written + "\",\n"), std::string::npos) << text;
        const auto read = parse_preferences(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, prefs);
    }
}

TEST_F(PreferencesFile, UnknownKeysAreDroppedAtTheNextSave) {
    write(R"({"theme": "dark", "auto_scan": true})");
    AppPreferences prefs = load_preferences();
    // Loading leaves the unknown key in the file; it goes with the save below, because a record
    // has no place to keep it.
    EXPECT_EQ(on_disk(), R"({"theme": "dark", "auto_scan": true})");
    prefs.clean_cookies = true;
    save_preferences(prefs);
    EXPECT_EQ(on_disk(), preferences_to_text(prefs));
    EXPECT_EQ(on_disk().find("theme"), std::string::npos);
}

TEST_F(PreferencesFile, SaveReplacesTheFileAndLeavesNoTemporaryBehind) {
    // A temporary file left by a crash does not get in the way.
    dir_.write("Roaming/vorlent/preferences.json.tmp", "{\"half");
    // The leftover temporary holds broken text, so the checks below fail if any of it reaches the
    // real file.
    save_preferences(changed_record());
    EXPECT_EQ(on_disk(), preferences_to_text(changed_record()));
    EXPECT_EQ(load_preferences(), changed_record());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app_data_dir()))
        names.push_back(entry.path().filename().string());
    // The whole folder is listed, so a leftover under any other name would show as well.
    EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
}

TEST_F(PreferencesFile, AReadOnlyFileFailsTheSaveWithAccessDeniedAndKeepsItsText) {
    write(default_text);
    ASSERT_TRUE(SetFileAttributesW(path().c_str(), FILE_ATTRIBUTE_READONLY));
    // Caught by hand and not with EXPECT_THROW, because the message and the error code are both
    // checked.
    try {
        save_preferences(changed_record());
        ADD_FAILURE() << "the save went through";
    } catch (const platform::OsError& failure) {
        EXPECT_EQ(failure.what(), platform::io_error_text(ERROR_ACCESS_DENIED));
        EXPECT_EQ(failure.code(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(on_disk(), default_text);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Roaming/vorlent/preferences.json.tmp"));
    // At start the read-only file still loads: reading needs no write.
    EXPECT_EQ(load_preferences(), AppPreferences{});
}

TEST_F(PreferencesFile, AFileHeldOpenByAnotherProgramFailsTheSaveAndKeepsItsText) {
    write(default_text);
    {
        // Shares reading but neither writing nor deletion, so the file can still be read while it
        // cannot be replaced.
        platform::UniqueHandle held(
            CreateFileW(path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_THROW(save_preferences(changed_record()), platform::OsError);
    }
    EXPECT_EQ(on_disk(), default_text);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Roaming/vorlent/preferences.json.tmp"));
}

TEST_F(PreferencesFile, AFileLockedAtStartKeepsTheUsersSettings) {
    const AppPreferences users = changed_record();
    write(preferences_to_text(users));
    AppPreferences in_memory;
    {
        platform::UniqueHandle locked(CreateFileW(path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked);
        // Share mode 0 blocks the read too. Unlike a faulty file, one that cannot be read must not
        // be reset, so the defaults are in memory only.
        in_memory = load_preferences();
        EXPECT_EQ(in_memory, AppPreferences{});
        in_memory.auto_scan = false;  // unchanged from the defaults: nothing to save yet
        in_memory.clean_logs = false;
        // Fails while the lock is held, so the change to clean_logs is not counted as saved.
        EXPECT_THROW(save_preferences(in_memory), platform::OsError);
    }
    EXPECT_EQ(on_disk(), preferences_to_text(users));

    // Once it reads, a save changes only what changed since the previous save.
    in_memory.clean_logs = true;
    // clean_logs is back at its default, so the language is the one difference from what was
    // loaded. The save puts it on top of the user's own record, whose clean_logs stays false.
    in_memory.ui_language = "fr";
    save_preferences(in_memory);
    AppPreferences expected = users;
    expected.ui_language = "fr";
    EXPECT_EQ(on_disk(), preferences_to_text(expected));
    // A field set back to its default in this session is saved as such.
    in_memory.ui_language = "en";
    // "en" is the default but differs from the "fr" last saved, so it counts as a change.
    // Comparing with the defaults would have left "fr" in the file.
    save_preferences(in_memory);
    expected.ui_language = "en";
    EXPECT_EQ(on_disk(), preferences_to_text(expected));
}

TEST_F(PreferencesFile, AFolderThatCannotBeCreatedFailsTheSave) {
    // An ordinary file takes the folder's name, so creating the folder must fail.
    dir_.write("Roaming/vorlent", "a file where the folder belongs");
    EXPECT_THROW(save_preferences(AppPreferences{}), platform::OsError);
    // load_preferences still answers, with the defaults, and reports the failed save.
    testing::LogCapture log;
    // The load finds no preferences and tries to write the defaults. That failure is logged and
    // not thrown, so the caller still gets a record.
    EXPECT_EQ(load_preferences(), AppPreferences{});
    EXPECT_NE(log.text().find("[WARN] Failed to save preferences"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace vorlent::app
