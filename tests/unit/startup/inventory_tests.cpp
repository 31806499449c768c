/*
 * Checks how startup entries are decoded, scored, sorted and gathered into one list. The table
 * tests feed single functions an input and compare the output, so a failure there points at one
 * rule. The Inventory tests then fill the scratch registry branch, the Startup folders and the
 * scripted schtasks, call list_startup_items and look entries up by id. An id is built from the
 * source, the store and the raw value or file name, so it stays exact even where the shown name is
 * empty or shortened. A lookup that misses gives null, which is why fatal asserts come before the
 * field checks.
 */
#include "startup/startup_items.h"

#include "platform/environment.h"
#include "startup_fixture.h"

#include <algorithm>

namespace vorlent::startup::testing {
namespace {

// One row of the decoding table. raw holds the bytes as the registry stores them, so a row with
// NULs inside gives its length explicitly; a plain literal would end at the first NUL.
struct DecodeCase {
    const char* what;
    std::string raw;
    std::string text;
};

// In these rows bytes count as UTF-16 when their number is even, the second byte is zero and the
// first unit is not zero. Text such as C:\app.exe has an even 10 bytes, but its second byte is a
// colon, so it is read as 8-bit text. UTF-16 stops at the first zero unit, while 8-bit text loses
// only the NULs at its end and keeps those in front.
TEST(DecodeRegistryString, ReadsUtf16OrEightBitText) {
    // The high-byte row shows the price of that rule: 2D 4E 87 65 has 4E as its second byte, so it
    // is read as UTF-8. That gives "-" and "N", then U+FFFD for the stray 87, then "e". The
    // surrogate row goes the other way: its units are 0061 and D800, and the lone D800 becomes
    // U+FFFD.
    const DecodeCase cases[] = {
        {"empty data", "", ""},
        {"UTF-16 up to its first zero unit", std::string("a\0b\0\0\0c\0", 8), "ab"},
        {"UTF-16 without a terminator", std::string("a\0b\0", 4), "ab"},
        {"odd length is 8-bit text", std::string("abc", 3), "abc"},
        {"a non-zero second byte is 8-bit text", "C:\\app.exe", "C:\\app.exe"},
        {"8-bit text loses its trailing NULs", std::string("ab\0\0", 4), "ab"},
        {"a UTF-16 first character with a high byte reads as UTF-8", std::string("\x2D\x4E\x87\x65", 4), "-N\xEF\xBF\xBD" "e"},
        {"invalid UTF-8 becomes U+FFFD", std::string("\xFF" "a", 2), "\xEF\xBF\xBD" "a"},
        {"a zero first unit is 8-bit text", std::string("\0\0a\0", 4), std::string("\0\0a", 3)},
        {"an unpaired surrogate becomes U+FFFD", std::string("a\0\x00\xD8", 4), "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_registry_string(c.raw), c.text) << c.what;
}

// An opening quote counts only when a closing one follows. Without it the command is cut at the
// first blank like any other, and the quote stays in the result: "C:\Program. Variables are left
// unexpanded, and blanks include Unicode spaces as well as tabs. A type name such as REG_DWORD
// passes through unchanged, which the listing relies on for values that hold no text.
TEST(CommandExecutablePath, TakesTheQuotedPartOrTheFirstToken) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"C:\\Program Files\\App\\app.exe\" --min", "C:\\Program Files\\App\\app.exe"},
        {"  C:\\app.exe /background  ", "C:\\app.exe"},
        {"\"C:\\Program Files\\App\\app.exe --min", "\"C:\\Program"},
        {"%ProgramFiles%\\App\\app.exe -s", "%ProgramFiles%\\App\\app.exe"},
        {"\xE3\x80\x80" "C:\\a.exe\xC2\xA0x", "C:\\a.exe"},  // ideographic and no-break spaces
        {"", ""},
        {" \t ", ""},
        {"REG_DWORD", "REG_DWORD"},
    };
    for (const auto& [command, path] : cases) EXPECT_EQ(command_executable_path(command), path) << command;
}

// The Startup folders lie below the known folders as the system reports them; a variable
// that a user's process hands down to an elevated one names nothing here.
TEST(SystemStartupPlaces, TheFoldersComeFromTheSystemNotTheEnvironment) {
    // Both known folders are overridden, while the ProgramData variable points to a third place.
    // Code that read the variable would give a path below "planted" and fail the last check.
    TempDir dir;
    KnownFolderOverride profile(platform::KnownFolder::Profile, dir / "me");
    KnownFolderOverride program_data(platform::KnownFolder::ProgramData, dir / "ProgramData");
    const auto variable = platform::get_env("ProgramData");
    platform::set_env("ProgramData", platform::path_to_utf8(dir / "planted"));
    const StartupPlaces places = system_startup_places();
    // The variable is put back before the checks, since the environment belongs to the whole
    // process and later tests would see the planted value.
    platform::set_env("ProgramData", variable);
    EXPECT_EQ(places.user_startup_folder, dir / "me" / "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    EXPECT_EQ(places.common_startup_folder, dir / "ProgramData" / "Microsoft\\Windows\\Start Menu\\Programs\\StartUp");
}

// The suffix is matched in its exact case and removed as often as it repeats, so a file that was
// disabled twice still shows its plain name. The flag is written on each call, also to false, so a
// value left by an earlier call does not leak through. Ignored names are compared without regard
// to case but as a whole: desktop.ini.lnk is an ordinary entry.
TEST(SuffixAndIgnoredFiles, FollowTheFolderRules) {
    bool disabled = false;
    EXPECT_EQ(strip_disabled_suffix(L"Tool.lnk.vorlent-off", disabled), L"Tool.lnk");
    EXPECT_TRUE(disabled);
    EXPECT_EQ(strip_disabled_suffix(L"Tool.lnk.vorlent-off.vorlent-off", disabled), L"Tool.lnk");
    EXPECT_TRUE(disabled);
    EXPECT_EQ(strip_disabled_suffix(L".vorlent-off", disabled), L"");
    EXPECT_TRUE(disabled);
    EXPECT_EQ(strip_disabled_suffix(L"Tool.lnk.VORLENT-OFF", disabled), L"Tool.lnk.VORLENT-OFF");
    EXPECT_FALSE(disabled);
    EXPECT_TRUE(is_ignored_folder_file(L"Desktop.INI"));
    EXPECT_TRUE(is_ignored_folder_file(L"THUMBS.DB"));
    EXPECT_FALSE(is_ignored_folder_file(L"desktop.ini.lnk"));
}

struct ImpactCase {
    const char* what;
    StartupItem item;
    int score;
    const char* level;
};

// Builds an item with just the fields the score may depend on. path is copied before the string is
// moved into command; the other way round path would end up with a moved-from string.
StartupItem entry(std::string name, std::string path, std::string location, std::string source = "registry") {
    StartupItem item;
    item.name = std::move(name);
    item.path = path;
    item.command = std::move(path);
    item.location = std::move(location);
    item.source = std::move(source);
    return item;
}

// The rows can be checked against the plain HKCU value at 25. A heavy word adds 35 and a
// machine-wide store 10, so Steam in HKLM gets 25 + 35 + 10 = 70. OneDrive, with Microsoft in its
// path, ends at 50, which is 10 below Spotify at 60. The same steps hold for folders: 20 for a
// plain shortcut, 30 in the common folder, 55 and 65 with a heavy word. In these rows 35 is still
// low, 50 to 65 are medium and 70 is high.
TEST(StartupItemImpact, ScoresByWordsLocationAndSource) {
    const std::string user_folder = "C:\\users\\me\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\";
    const std::string common_folder = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\";
    const ImpactCase cases[] = {
        {"HKLM value from a Steam folder", entry("Steam", "C:\\Games\\Steam\\steam.exe", "system_run"), 70, "high"},
        {"HKCU Microsoft OneDrive", entry("OneDrive", "C:\\Users\\me\\Microsoft\\OneDrive\\OneDrive.exe", "user_run"), 50,
         "medium"},
        {"shortcut in the user folder", entry("Notes.lnk", user_folder + "Notes.lnk", "user_startup_folder", "folder"), 20,
         "low"},
        {"heavy shortcut in the user folder",
         entry("Discord.lnk", user_folder + "Discord.lnk", "user_startup_folder", "folder"), 55, "medium"},
        {"shortcut in the common folder", entry("Notes.lnk", common_folder + "Notes.lnk", "common_startup_folder", "folder"),
         30, "low"},
        {"heavy shortcut in the common folder",
         entry("Updater.lnk", common_folder + "Updater.lnk", "common_startup_folder", "folder"), 65, "medium"},
        {"the legacy task", entry("Vorlent", "C:\\Tools\\vorlent.exe", "task_elevated", "task"), 15, "low"},
        {"plain HKCU value", entry("Notes", "C:\\Tools\\notes.exe", "user_run"), 25, "low"},
        {"words in any letter case", entry("SPOTIFY", "C:\\x\\S.EXE", "user_disabled"), 60, "medium"},
        {"a disabled machine store adds 10", entry("Tool", "C:\\x\\t.exe", "system_run_once_disabled"), 35, "low"},
    };
    // Each row is copied because the table is const and startup_item_impact writes the score and
    // level into the item it gets.
    for (auto c : cases) {
        startup_item_impact(c.item);
        EXPECT_EQ(c.item.impact_score, c.score) << c.what;
        EXPECT_EQ(c.item.impact_level, c.level) << c.what;
    }
}

// The score decides first, so zeta at 70 leads in spite of its name. Alpha, alpha and ALPHA are
// equal once lower-cased, and only a stable sort keeps them in the order 2, 3, 7.
TEST(SortStartupItems, HighestFirstThenNameAndStable) {
    auto item = [](std::string id, std::string name, int score) {
        StartupItem i;
        i.id = std::move(id);
        i.name = std::move(name);
        i.impact_score = static_cast<std::uint8_t>(score);
        return i;
    };
    std::vector<StartupItem> items{item("1", "beta", 25),  item("2", "Alpha", 25), item("3", "alpha", 25),
                                   item("4", "zeta", 70),  item("5", "alph", 25),  item("6", "\xC3\x89lan", 25),
                                   item("7", "ALPHA", 25)};
    sort_startup_items(items);
    std::vector<std::string> ids;
    for (const auto& i : items) ids.push_back(i.id);
    // "alph" before the longer "alpha"; equal lower-cased names keep their order; É sorts after ASCII.
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "5", "2", "3", "7", "1", "6"}));
}

class Inventory : public StartupWorld {};

// Returns a pointer into the given vector, or null when no id matches. The pointer holds only as
// long as the vector lives and is not changed, so callers keep the list in a named variable.
const StartupItem* find_item(const std::vector<StartupItem>& items, const std::string& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const StartupItem& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// Each store gets one entry that is awkward in its own way. The value names and file names are
// distinct, so an entry read from the wrong store shows up as a missing id.
TEST_F(Inventory, ListsEveryStoreWithItsEdgeCases) {
    // A value that is not text has no command to show; the listing puts the name of its type in
    // both command and path.
    set_raw("HKCU", kRun, L"Counter", REG_DWORD, std::string("\x01\0\0\0", 4));
    set_text("HKCU", kRun, L"Expand", "%ProgramFiles%\\App\\app.exe -s", REG_EXPAND_SZ);
    // An empty name addresses the key's default value. Its id therefore ends in the colon after
    // the key path.
    set_text("HKCU", kRun, L"", "\"C:\\Program Files\\Default App\\d.exe\" /x");
    // Written as raw 8-bit bytes with no terminator, as a program using its own encoding might
    // leave it. The 19 bytes are an odd number, so they cannot be taken for UTF-16.
    set_raw("HKLM", kRun, L"Ansi", REG_SZ, "C:\\ansi\\tool.exe /q");
    set_text("HKLM", kRunWow64, L"Old32", "C:\\x86\\old.exe");
    set_text("HKCU", kRunOnceDisabled, L"Once", "C:\\once.exe");
    set_text("HKLM", kRunWow64Disabled, L"Old32Off", "C:\\x86\\off.exe");
    set_text("HKCU", kRun, L"Vorlent", "\"" + platform::path_to_utf8(exe_) + "\" --tray");
    dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Tool.lnk.vorlent-off", "x");
    // A file whose whole name is the suffix: the shown name becomes empty, yet the entry must
    // still be listed and count as disabled.
    dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\.vorlent-off", "x");
    // The suffix in another letter case is not the suffix, so this file is listed as enabled under
    // its full name.
    dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Odd.lnk.VORLENT-OFF", "x");
    dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Desktop.INI", "x");
    dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\THUMBS.DB", "x");
    // A directory inside the Startup folder is not an entry and must not appear below.
    std::filesystem::create_directories(user_folder_ / "Sub");
    dir_.write("common\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Common.lnk", "x");

    const auto items = list_startup_items();
    std::vector<std::string> ids;
    for (const auto& i : items) ids.push_back(i.id);

    // The id names HKCU and the real key path, although the value lies in a scratch key. It is
    // built from the store's fixed name, not from the handle that was read.
    const StartupItem* counter = find_item(items, "registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Counter");
    ASSERT_NE(counter, nullptr) << ::testing::PrintToString(ids);
    EXPECT_EQ(counter->command, "REG_DWORD");
    EXPECT_EQ(counter->path, "REG_DWORD");
    EXPECT_EQ(counter->location, "user_run");
    EXPECT_TRUE(counter->enabled);

    const StartupItem* expand = find_item(items, "registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Expand");
    ASSERT_NE(expand, nullptr);
    EXPECT_EQ(expand->command, "%ProgramFiles%\\App\\app.exe -s");
    EXPECT_EQ(expand->path, "%ProgramFiles%\\App\\app.exe");

    const StartupItem* unnamed = find_item(items, "registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run:");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->name, "");
    EXPECT_EQ(unnamed->path, "C:\\Program Files\\Default App\\d.exe");

    const StartupItem* ansi = find_item(items, "registry:HKLM:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Ansi");
    ASSERT_NE(ansi, nullptr);
    EXPECT_EQ(ansi->command, "C:\\ansi\\tool.exe /q");
    EXPECT_EQ(ansi->location, "system_run");

    const StartupItem* once = find_item(items, "registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce_Disabled:Once");
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(once->location, "user_run_once_disabled");
    EXPECT_FALSE(once->enabled);
    // The WOW6432Node store has its own location text, so a disabled 32-bit entry can be told from
    // a disabled 64-bit one.
    const StartupItem* off32 =
        find_item(items, "registry:HKLM:Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled:Old32Off");
    ASSERT_NE(off32, nullptr);
    EXPECT_EQ(off32->location, "system_run_wow64_disabled");
    EXPECT_FALSE(off32->enabled);
    ASSERT_NE(find_item(items, "registry:HKLM:Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run:Old32"), nullptr);

    // The program's own Run value is launch at login, switched in Settings.
    EXPECT_EQ(find_item(items, "registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Vorlent"), nullptr);

    // Folder ids use the name on disk with the suffix still on it, while the name field has it
    // removed. The path field keeps it too, so it names a file that exists.
    const std::string user = "folder:" + platform::path_to_utf8(user_folder_) + "\\";
    const StartupItem* tool = find_item(items, user + "Tool.lnk.vorlent-off");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->name, "Tool.lnk");
    EXPECT_FALSE(tool->enabled);
    EXPECT_EQ(tool->source, "folder");
    EXPECT_EQ(tool->path, platform::path_to_utf8(user_folder_ / "Tool.lnk.vorlent-off"));
    const StartupItem* bare = find_item(items, user + ".vorlent-off");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->name, "");
    EXPECT_FALSE(bare->enabled);
    const StartupItem* odd = find_item(items, user + "Odd.lnk.VORLENT-OFF");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->name, "Odd.lnk.VORLENT-OFF");
    EXPECT_TRUE(odd->enabled);
    EXPECT_EQ(find_item(items, user + "Desktop.INI"), nullptr);
    EXPECT_EQ(find_item(items, user + "THUMBS.DB"), nullptr);
    EXPECT_EQ(find_item(items, user + "Sub"), nullptr);
    const StartupItem* common = find_item(items, "folder:" + platform::path_to_utf8(common_folder_ / "Common.lnk"));
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->location, "common_startup_folder");

    // No task: the stand-in answers nothing for schtasks.
    EXPECT_EQ(find_item(items, "task:Vorlent\\Autostart"), nullptr);
    // The sum of the above: seven registry values, three files in the user folder and one in the
    // common folder. The program's own value, the two ignored files and the directory are left
    // out, so an entry too many fails here even if no lookup asks for it.
    EXPECT_EQ(items.size(), 11u) << ::testing::PrintToString(ids);
    // The comparison is strict, so neighbours with equal scores pass; only a higher score after a
    // lower one fails.
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const StartupItem& a, const StartupItem& b) {
        return a.impact_score > b.impact_score;
    }));
}

// rule holds only the answer schtasks gives; the arguments it applies to are added in the loop,
// the same for each row.
struct TaskQueryCase {
    const char* what;
    nlohmann::ordered_json rule;
    bool listed;
};

// The task is listed only on exit code 0 together with output that shows it. Neither half is
// enough: exit 0 with nothing printed means no task, and output that arrives after a 15 second
// delay comes too late to count. The Chinese row is given in hex because its bytes are not valid
// UTF-8 and could not stand in a JSON string.
TEST_F(Inventory, ListsTheLegacyTaskOnlyWhenTheQueryShowsIt) {
    // The same answer from a Chinese Windows, in GBK.
    const std::string gbk_present_hex =
        "0d0acec4bcfebcd03a205c566f726c656e740d0ac8cecef1c3fb2020202020202020202020202020202020202020202020202020202020202020202020cfc2b4ced4cbd0d0cab1bce42020202020202020202020c4a3cabd0d0a3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d203d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d203d3d3d3d3d3d3d3d3d3d3d3d3d3d3d0d0a4175746f737461727420202020202020202020202020202020202020202020202020202020202020204e2f412020202020202020202020202020202020202020becdd0f70d0a";
    const TaskQueryCase cases[] = {
        {"present", {{"stdout", kQueryPresent}, {"exitCode", 0}}, true},
        {"present, Chinese", {{"stdoutHex", gbk_present_hex}, {"exitCode", 0}}, true},
        {"absent", {{"stderr", kQueryAbsent}, {"exitCode", 1}}, false},
        // What Wine's own schtasks answers to every query.
        {"exit 0 and no output", {{"exitCode", 0}}, false},
        {"a query that never ends", {{"delayMs", 15000}, {"stdout", kQueryPresent}, {"exitCode", 0}}, false},
    };
    for (const auto& c : cases) {
        // A new script for each row lets the check below expect exactly one call; with a shared
        // script the calls would add up from row to row.
        StandinScript script;
        nlohmann::ordered_json rule = c.rule;
        rule["args"] = {"/Query", "/TN", "Vorlent\\Autostart"};
        script.answer("schtasks", rule);
        const auto items = list_startup_items();
        const StartupItem* task = find_item(items, "task:Vorlent\\Autostart");
        EXPECT_EQ(task != nullptr, c.listed) << c.what;
        // The check above does not end the test when it fails, so the pointer has to be tested
        // before it is used.
        if (task) {
            EXPECT_EQ(task->name, "Vorlent");
            EXPECT_EQ(task->command, "\"" + platform::path_to_utf8(exe_) + "\" --tray");
            EXPECT_EQ(task->location, "task_elevated");
            EXPECT_EQ(task->source, "task");
            EXPECT_TRUE(task->enabled);
            EXPECT_EQ(task->impact_score, 15);
        }
        const auto calls = script.calls("schtasks");
        // This one ends the test on failure, because calls[0] is read next. One listing is
        // expected to ask once and not repeat a query that failed or timed out.
        ASSERT_EQ(calls.size(), 1u) << c.what;
        // The System32 tool by its full path, never a name found on the search path.
        EXPECT_NE(platform::ascii_lower(calls[0]["commandLine"].get<std::string>()).find("system32\\schtasks.exe"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace vorlent::startup::testing
