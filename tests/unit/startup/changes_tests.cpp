/*
 * Switches startup entries off and on, runs the bulk optimiser and adds new programs, against the
 * registry hives and startup folders that the fixture provides. A test plants values or files,
 * passes an id that spells out where the entry lies, and then reads the stores themselves back, so
 * a wrong answer and a wrong move both show. Switching a registry value moves it between a live
 * key and its disabled key, and a folder file gets or loses a suffix; the id changes with the
 * place. Switching and adding return nothing on success and a message on failure.
 */
#include "startup/startup_changes.h"
#include "startup/startup_items.h"
#include "startup/startup_optimize.h"

#include "../app/app_test_support.h"
#include "platform/error_text.h"
#include "startup_fixture.h"

#include <algorithm>

namespace vorlent::startup::testing {
namespace {

// Builds the id from the word registry, the hive, the key path and the value name, joined by
// colons. The disabled twin of an entry has another key path and so another id.
std::string registry_id(const std::string& hive, const std::wstring& subkey, const std::string& name) {
    return "registry:" + hive + ":" + platform::narrow(subkey) + ":" + name;
}

class Switching : public StartupWorld {
protected:
    // Collects anew on each call and returns null when the id is not listed. The pointer leads
    // into items_, so it must not be used after the next call.
    const StartupItem* listed(const std::string& id) {
        // The registry stores only: no schtasks run per look.
        items_ = collect_registry_items(user_hive_.get(), machine_hive_.get());
        auto it = std::find_if(items_.begin(), items_.end(), [&](const StartupItem& i) { return i.id == id; });
        return it == items_.end() ? nullptr : &*it;
    }
    std::vector<StartupItem> items_;
};

// One pair of keys in one hive. The two locations are the names under which the listing reports a
// value in the live and in the disabled key.
struct StoreCase {
    std::string hive;
    std::wstring live;
    std::wstring disabled;
    std::string live_location;
    std::string disabled_location;
};

TEST_F(Switching, EveryStoreRoundTripsThroughItsDisabledKeyWithTypeAndBytes) {
    const std::string expand_bytes = text_value(L"x", L"%ProgramFiles%\\Tool\\tool.exe /s").bytes;
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // the string at once. The bytes are not text, so a move that went through string conversion
    // would damage them.
    const std::string binary_bytes("\x00\x01\xFE\xFF\x7F", 5);
    const StoreCase cases[] = {
        {"HKCU", kRun, kRunDisabled, "user_run", "user_disabled"},
        {"HKLM", kRun, kRunDisabled, "system_run", "system_disabled"},
        {"HKCU", kRunOnce, kRunOnceDisabled, "user_run_once", "user_run_once_disabled"},
        {"HKLM", kRunOnce, kRunOnceDisabled, "system_run_once", "system_run_once_disabled"},
        {"HKLM", kRunWow64, kRunWow64Disabled, "system_run_wow64", "system_run_wow64_disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.live_location);
        set_raw(c.hive, c.live, L"Tool", REG_EXPAND_SZ, expand_bytes);
        set_raw(c.hive, c.live, L"Blob", REG_BINARY, binary_bytes);
        // The disabled key must not exist yet, so the first switch has to create it.
        ASSERT_FALSE(key_exists(c.hive, c.disabled));

        for (const auto& [name, type, bytes] : {std::tuple{"Tool", REG_EXPAND_SZ, expand_bytes},
                                                std::tuple{"Blob", REG_BINARY, binary_bytes}}) {
            const std::wstring wide = platform::widen(name);
            const std::string live_id = registry_id(c.hive, c.live, name);
            const std::string off_id = registry_id(c.hive, c.disabled, name);
            ASSERT_EQ(apply_startup_item_enabled(live_id, false), std::nullopt);
            EXPECT_FALSE(raw(c.hive, c.live, wide));
            auto moved = raw(c.hive, c.disabled, wide);
            ASSERT_TRUE(moved);
            EXPECT_EQ(moved->type, type);
            EXPECT_EQ(moved->bytes, bytes);
            // The disabled value must be listed under its new id, or there would be no handle to
            // turn it on again.
            const StartupItem* off = listed(off_id);
            ASSERT_NE(off, nullptr);
            EXPECT_EQ(off->location, c.disabled_location);
            EXPECT_FALSE(off->enabled);

            ASSERT_EQ(apply_startup_item_enabled(off_id, true), std::nullopt);
            EXPECT_FALSE(raw(c.hive, c.disabled, wide));
            auto back = raw(c.hive, c.live, wide);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->type, type);
            EXPECT_EQ(back->bytes, bytes);
            const StartupItem* on = listed(live_id);
            ASSERT_NE(on, nullptr);
            EXPECT_EQ(on->location, c.live_location);
            EXPECT_TRUE(on->enabled);
            // Asking for the state it is already in changes nothing.
            EXPECT_EQ(apply_startup_item_enabled(live_id, true), std::nullopt);
            // off_id names no value any more, since the value has moved back, yet asking for off
            // still succeeds: the key in the id already answers the request.
            EXPECT_EQ(apply_startup_item_enabled(off_id, false), std::nullopt);
            EXPECT_TRUE(raw(c.hive, c.live, wide));
        }
    }
}

TEST_F(Switching, ATakenNameChangesNothing) {
    // The same name lies in both keys with different data, so a move in either direction would
    // overwrite the other entry. Both must be refused and both strings survive.
    set_text("HKCU", kRun, L"Tool", "C:\\new\\tool.exe");
    set_text("HKCU", kRunDisabled, L"Tool", "C:\\old\\tool.exe");
    EXPECT_EQ(apply_startup_item_enabled(registry_id("HKCU", kRun, "Tool"), false), std::string(kNameTaken));
    EXPECT_EQ(apply_startup_item_enabled(registry_id("HKCU", kRunDisabled, "Tool"), true), std::string(kNameTaken));
    EXPECT_EQ(decode_registry_string(raw("HKCU", kRun, L"Tool")->bytes), "C:\\new\\tool.exe");
    EXPECT_EQ(decode_registry_string(raw("HKCU", kRunDisabled, L"Tool")->bytes), "C:\\old\\tool.exe");

    const auto on = dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\App.lnk", "on");
    const auto off = dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\App.lnk.vorlent-off", "off");
    EXPECT_EQ(apply_startup_item_enabled("folder:" + platform::path_to_utf8(on), false), std::string(kNameTaken));
    EXPECT_EQ(apply_startup_item_enabled("folder:" + platform::path_to_utf8(off), true), std::string(kNameTaken));
    EXPECT_EQ(vorlent::testing::read_file(on), "on");
    EXPECT_EQ(vorlent::testing::read_file(off), "off");
}

TEST_F(Switching, FolderFilesAreRenamedInPlace) {
    const auto file = dir_.write("common\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Tool.lnk", "lnk");
    const std::string id = "folder:" + platform::path_to_utf8(file);
    ASSERT_EQ(apply_startup_item_enabled(id, false), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto off = common_folder_ / "Tool.lnk.vorlent-off";
    EXPECT_EQ(vorlent::testing::read_file(off), "lnk");
    EXPECT_EQ(apply_startup_item_enabled("folder:" + platform::path_to_utf8(off), false), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(off));
    ASSERT_EQ(apply_startup_item_enabled("folder:" + platform::path_to_utf8(off), true), std::nullopt);
    EXPECT_EQ(vorlent::testing::read_file(file), "lnk");

    // Switching on removes the suffix as often as it occurs: a file with two of them becomes T.lnk
    // in one call.
    const auto twice = dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\T.lnk.vorlent-off.vorlent-off", "");
    // The folder is "StartUp" on disk; the id may spell it either way.
    std::string spelled = platform::path_to_utf8(twice);
    // Both spellings have seven characters, so the rest of the path keeps its place; the folder is
    // matched without regard to case.
    spelled.replace(spelled.find("StartUp"), 7, "Startup");
    ASSERT_EQ(apply_startup_item_enabled("folder:" + spelled, true), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(user_folder_ / "T.lnk"));

    // The id is well formed and lies in an allowed folder, so the answer is about the missing file
    // and not about the id.
    EXPECT_EQ(apply_startup_item_enabled("folder:" + platform::path_to_utf8(user_folder_ / "Gone.lnk"), false),
              std::string(kFileNotFound));
}

TEST_F(Switching, ForgedIdsAreRefusedBeforeAnythingIsTouched) {
    set_text("HKCU", kRun, L"Tool", "C:\\tool.exe");
    const auto winlogon = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
    set_text("HKLM", winlogon, L"Shell", "explorer.exe");
    const auto outside = dir_.write("elsewhere\\win.ini", "ini");
    std::filesystem::create_directories(user_folder_ / "Sub");
    const std::string user = platform::path_to_utf8(user_folder_);
    // With a task present, a forged task id would have something to act on. The empty schtasks log
    // at the end shows that the refusal comes before the tool is started.
    task_present_until_deleted();

    // The hive name and the key must match a known store: "hkcu" fails, and the WOW6432Node key is
    // accepted under HKLM but not under HKCU. Folder ids must name a file directly in a startup
    // folder, so traversal, a subfolder, the folder itself, verbatim and UNC paths and stream
    // names fail. A prefix that is not recognised, "Registry" with a capital included, gets
    // kUnknownType.
    const std::pair<std::string, std::string_view> cases[] = {
        {"registry:HKLM:Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon:Shell", kInvalidId},
        {"registry:HKEY_CURRENT_USER:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Tool", kInvalidId},
        {"registry:hkcu:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Tool", kInvalidId},
        {"registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run", kInvalidId},
        {"registry:HKCU:Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run:Tool", kInvalidId},
        {"registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run\\..\\RunOnce:Tool", kInvalidId},
        {"folder:" + platform::path_to_utf8(outside), kInvalidId},
        {"folder:C:\\Windows\\win.ini", kInvalidId},
        {"folder:" + user + "\\..\\..\\..\\..\\..\\..\\elsewhere\\win.ini", kInvalidId},
        {"folder:" + user + "\\Sub", kInvalidId},
        {"folder:" + user, kInvalidId},
        {"folder:\\\\?\\" + user + "\\x.lnk", kInvalidId},
        {"folder:\\\\server\\share\\x.lnk", kInvalidId},
        {"folder:" + user + "\\x.lnk:stream", kInvalidId},
        {"task:", kInvalidId},
        {"task:Other\\Task", kInvalidId},
        {"task:Vorlent\\Autostart /F", kInvalidId},
        {"", kUnknownType},
        {"Registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Tool", kUnknownType},
    };
    for (const auto& [id, failure] : cases) {
        EXPECT_EQ(apply_startup_item_enabled(id, false), std::string(failure)) << id;
        EXPECT_EQ(apply_startup_item_enabled(id, true), std::string(failure)) << id;
    }
    EXPECT_TRUE(raw("HKCU", kRun, L"Tool"));
    EXPECT_TRUE(raw("HKLM", winlogon, L"Shell"));
    // A switch that derived the disabled key by adding a suffix to whatever key the id names would
    // leave this one behind.
    EXPECT_FALSE(key_exists("HKLM", std::wstring(winlogon) + L"_Disabled"));
    EXPECT_EQ(vorlent::testing::read_file(outside), "ini");
    EXPECT_TRUE(std::filesystem::is_directory(user_folder_ / "Sub"));
    EXPECT_TRUE(tools.calls("schtasks").empty());
}

TEST_F(Switching, DeniedMachineValuesStayAndTheOptimiserSkipsThem) {
    // Writes that the code under test makes to the machine hive are denied from here on; the
    // fixture's own set_text still gets through, as the checks below show.
    machine_write_error_ = ERROR_ACCESS_DENIED;
    install_places();
    set_text("HKLM", kRun, L"Steam", "C:\\Games\\Steam\\steam.exe -silent");
    set_text("HKCU", kRun, L"Discord", "C:\\Apps\\Discord\\Update.exe --processStart Discord.exe");
    const std::string steam = registry_id("HKLM", kRun, "Steam");
    EXPECT_EQ(apply_startup_item_enabled(steam, false), platform::io_error_text(ERROR_ACCESS_DENIED));

    vorlent::testing::LogCapture log;
    // One denied entry does not stop the run: the machine value counts as skipped and is logged
    // with the error, the user value is still switched off, which gives one of each.
    const StartupOptimizeResult result = disable_heavy_startup_items();
    EXPECT_EQ(result.ids, std::vector<std::string>{registry_id("HKCU", kRun, "Discord")});
    EXPECT_EQ(result.disabled_count, 1u);
    EXPECT_EQ(result.skipped_count, 1u);
    EXPECT_TRUE(raw("HKLM", kRun, L"Steam"));
    EXPECT_FALSE(key_exists("HKLM", kRunDisabled));
    EXPECT_NE(log.text().find("[WARN] startup optimize skip " + steam + ": " + platform::io_error_text(ERROR_ACCESS_DENIED)),
              std::string::npos)
        << log.text();
}

TEST_F(Switching, TheOptimiserTurnsOffHeavyEntriesButNotProtectedOnesAndOnlyOnce) {
    set_text("HKCU", kRun, L"Discord", "C:\\Apps\\Discord\\Update.exe --processStart Discord.exe");  // 60
    set_text("HKLM", kRunWow64, L"Adobe", "C:\\x86\\Adobe\\arm.exe");                               // 70
    set_text("HKCU", kRunOnce, L"Updater", "C:\\Apps\\tool\\updater.exe");                           // 60
    set_text("HKCU", kRun, L"Defender", "C:\\Program Files\\Windows Defender\\update.exe");          // medium, protected
    set_text("HKLM", kRun, L"SecurityHealth", "C:\\Windows\\system32\\SecurityHealthSystray.exe");  // low
    set_text("HKCU", kRun, L"OneDrive", "C:\\Users\\me\\Microsoft\\OneDrive\\OneDrive.exe");        // 50, protected
    set_text("HKCU", kRun, L"VORLENT", "C:\\Other\\launcher.exe");                                   // protected by name
    set_text("HKCU", kRun, L"Notes", "C:\\Tools\\notes.exe");                                        // low
    set_text("HKCU", kRunDisabled, L"Spotify", "C:\\Apps\\Spotify.exe");                             // already off
    set_text("HKLM", kRun, L"WinTool", "C:\\Windows Tools\\steam-helper.exe");                      // "windows" alone: off
    dir_.write("user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Discord.lnk", "");         // folder: protected
    task_present_until_deleted();

    const StartupOptimizeResult first = disable_heavy_startup_items();
    std::vector<std::string> ids = first.ids;
    // The order of the ids is not fixed by this test, so they are sorted to match the expected
    // list, where "Run:" comes before "RunOnce:" because a colon sorts before a letter.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{registry_id("HKCU", kRun, "Discord"), registry_id("HKCU", kRunOnce, "Updater"),
                                              registry_id("HKLM", kRun, "WinTool"), registry_id("HKLM", kRunWow64, "Adobe")}));
    EXPECT_EQ(first.disabled_count, 4u);
    EXPECT_EQ(first.skipped_count, 8u);  // 7 left alone here, the task among them, and the folder file
    EXPECT_TRUE(raw("HKCU", kRunOnceDisabled, L"Updater"));
    EXPECT_TRUE(raw("HKLM", kRunWow64Disabled, L"Adobe"));
    EXPECT_TRUE(raw("HKCU", kRun, L"Defender"));
    EXPECT_TRUE(raw("HKCU", kRun, L"OneDrive"));
    EXPECT_TRUE(raw("HKCU", kRun, L"VORLENT"));
    EXPECT_TRUE(std::filesystem::exists(user_folder_ / "Discord.lnk"));
    // The task stays: removing it is launch at login's business.
    const auto verbs = schtasks_verbs();
    EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "/Delete"), 0);

    const StartupOptimizeResult second = disable_heavy_startup_items();
    EXPECT_EQ(second.disabled_count, 0u);
    EXPECT_TRUE(second.ids.empty());
    // The eight skipped before plus the four just switched off: entries in the disabled keys are
    // still collected, and count as skipped.
    EXPECT_EQ(second.skipped_count, 12u);
}

// One call of add_startup_entry. The stored fields matter when failure is empty, so a refused case
// leaves them at their defaults.
struct AddCase {
    const char* what;
    std::string name;
    std::string path;  // {exe} and {dir} are filled in
    std::optional<std::string> failure;
    std::wstring stored_name = L"";
    std::string stored_data = "";
};

TEST_F(Switching, AddingAProgramTakesOnlyAnExistingExeOnADrive) {
    const std::string spaced = platform::path_to_utf8(dir_.write("My Apps\\my app.exe", "MZ"));
    const std::string plain = platform::path_to_utf8(dir_.write("apps\\tool.exe", "MZ"));
    const std::string text_file = platform::path_to_utf8(dir_.write("apps\\notes.txt", ""));
    const std::string folder = platform::path_to_utf8(dir_ / "apps");
    set_text("HKCU", kRun, L"Taken", "C:\\old.exe");
    // Surrounding blanks and quotes are taken off the path, and quotes are put back when it holds
    // a blank. The dot-dot case leads to an existing program and is refused for its form. The
    // folder is answered as not found although it has no .exe ending either, while notes.txt
    // exists and gets as far as the .exe check.
    const AddCase cases[] = {
        {"trimmed name, quoted path with blanks", "  My App  ", "  \"" + spaced + "\"  ", std::nullopt, L"My App",
         "\"" + spaced + "\""},
        {"a path without a blank stays unquoted", "Tool", plain, std::nullopt, L"Tool", plain},
        {"blank name", " \t ", plain, "Startup name is required"},
        {"slash", "a/b", plain, "Startup name cannot contain slashes"},
        {"backslash", "a\\b", plain, "Startup name cannot contain slashes"},
        {"control character", "a\nb", plain, "Startup name cannot contain control characters"},
        {"reserved name", "vORLENT", plain, "Startup name is reserved for Vorlent"},
        {"taken name", "Taken", plain, std::string(kNameTaken)},
        {"relative path", "X", "tool.exe", "Startup program must be a full path that starts with a drive letter"},
        {"UNC path", "X", "\\\\server\\share\\tool.exe", "Startup program must be a full path that starts with a drive letter"},
        {"verbatim path", "X", "\\\\?\\" + plain, "Startup program must be a full path that starts with a drive letter"},
        {"dot-dot", "X", folder + "\\..\\apps\\tool.exe", "Startup program must be a full path that starts with a drive letter"},
        {"missing file", "X", folder + "\\gone.exe", "Executable file not found"},
        {"a folder", "X", folder, "Executable file not found"},
        {"not a program", "X", text_file, "Startup program must be an .exe file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(add_startup_entry(c.name, c.path), c.failure) << c.what;
        if (!c.failure) {
            auto stored = raw("HKCU", kRun, c.stored_name);
            ASSERT_TRUE(stored) << c.what;
            EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
            EXPECT_EQ(decode_registry_string(stored->bytes), c.stored_data) << c.what;
        }
    }
    EXPECT_EQ(decode_registry_string(raw("HKCU", kRun, L"Taken")->bytes), "C:\\old.exe");
    // The refused paths all use the name X, so this one look covers them.
    EXPECT_FALSE(raw("HKCU", kRun, L"X"));

    // The program itself is launch at login, whatever name it was given.
    EXPECT_EQ(add_startup_entry("Vorlent", platform::path_to_utf8(exe_)), std::nullopt);
    // The reserved name, refused above for tool.exe, passes here because the path is the program's
    // own. The entry is stored quoted and with --tray.
    EXPECT_EQ(decode_registry_string(raw("HKCU", kRun, L"Vorlent")->bytes),
              "\"" + platform::path_to_utf8(exe_) + "\" --tray");

    // A missing Run key is not created.
    RegDeleteTreeW(user_hive_.get(), kRun.c_str());
    // Name and path are the ones accepted above, so the error can only come from the missing key.
    EXPECT_EQ(add_startup_entry("Tool", plain), platform::io_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(key_exists("HKCU", kRun));
}

}  // namespace
}  // namespace vorlent::startup::testing
