#include "platform/compiler_warnings.h"
#include "software/registry_issues.h"

#include "software/entry_paths.h"
#include "software/software_commands.h"

#include "command_failure.h"
#include "platform/environment.h"
#include "platform/text.h"
#include "scratch_registry.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlent::software {
namespace {

using testing::failure_of;
using testing::ScratchKey;
using testing::TempDir;

std::string text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

// A per-user entry's findings, its variables this process's own.
std::vector<std::string> issue_details(const EntryPathValues& values) {
    std::vector<std::string> details;
    for (const auto& issue : entry_issues(values, "HKCU", "k", platform::process_variables()))
        details.push_back(issue.issueType + " " + issue.detail);
    return details;
}

TEST(RegistryIssueFindings, OnlyPathsThatAreReallyMissing) {
    TempDir dir;
    dir.write("App/app.exe", "x");
    const std::string app = text(dir / "App");
    const std::string exe = text(dir / "App/app.exe");
    const std::string gone = text(dir / "Gone/gone.exe");
    const std::string gone_program = text(dir / "Gone" / "gone.exe");  // a command's "/" read as "\"
    platform::set_env("VORLENT_TEST_APP_DIR", app);
    using List = std::vector<std::string>;
    struct Case {
        EntryPathValues values;
        List expected;
    };
    const Case cases[] = {
        // Present, in every form an entry writes it.
        {{"A", {"\"" + exe + "\" /uninstall"}, "\"" + app + "\"", "\"" + exe + "\",0"}, {}},
        {{"A", {exe + " /x"}, app + "\\", exe + ",-101"}, {}},
        {{"A", {"%VORLENT_TEST_APP_DIR%\\app.exe", true}, "%VORLENT_TEST_APP_DIR%", "%VORLENT_TEST_APP_DIR%\\app.exe"}, {}},
        // A bare program name is looked up on the search path; relative paths are not judged.
        {{"A", {"rundll32.exe shell32.dll,Control_RunDLL"}, "", "notepad.exe"}, {}},
        {{"A", {"bin\\uninst.exe"}, "relative\\folder", "icons\\a.ico"}, {}},
        {{"A", {"MsiExec.exe /X{GUID}"}, "", ""}, {}},
        {{"A", {}, "C:", ""}, {}},
        // Missing.
        {{"A", {"\"" + gone + "\" /S"}, "", ""}, {"missing_uninstaller Uninstaller not found: " + gone_program}},
        {{"A", {"no-such-program-vorlent.exe"}, "", ""},
         {"missing_uninstaller Uninstaller not found: no-such-program-vorlent.exe"}},
        {{"A", {gone}, text(dir / "Gone"), "\"" + gone + "\",0"},
         {"missing_uninstaller Uninstaller not found: " + gone_program, "missing_install_location Install folder not found: " +
              text(dir / "Gone"), "missing_icon Icon file not found: " + gone}},
        // A check that fails for another reason than the path's absence tells nothing (here a
        // name that the file system refuses to look up).
        {{"A", {}, "C:\\Vorlent<x>", "C:\\Vorlent<x>\\a.ico"}, {}},
        // No name: nothing is examined.
        {{std::nullopt, {gone}, "", ""}, {}},
        {{"  ", {gone}, "", ""}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(issue_details(c.values), c.expected)
            << c.values.uninstall_command.text << " | " << c.values.install_location << " | " << c.values.icon;
    platform::set_env("VORLENT_TEST_APP_DIR", std::nullopt);
}

// The scan reads an uninstall command as the uninstall runs it: unquoted, "/" is a folder
// separator and every piece may end the program, with ".exe" added as Windows adds it; an
// entry is broken only when no reading names a file, and a command that names no program to
// start is not judged, unless its one file could stand in for a missing uninstaller.
TEST(RegistryIssueFindings, UninstallCommandsReadAsTheUninstallRunsThem) {
    TempDir dir;
    dir.write("Foo App/uninst.exe", "x");
    dir.write("Foo App/remove.exe", "x");
    const std::string app = text(dir / "Foo App");
    const std::string gone = text(dir / "Gone App");
    const auto slashed = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    platform::set_env("VORLENT_TEST_APP_DIR", app);
    const std::string not_found = "missing_uninstaller Uninstaller not found: ";
    using List = std::vector<std::string>;
    struct Case {
        std::string command;
        List expected;
        bool expandable = false;
    };
    const Case cases[] = {
        // Present.
        {"\"" + app + "\\uninst.exe\" /S", {}},
        {"\"" + app + "\\uninst.exe\"", {}},
        {app + "\\uninst.exe", {}},
        {app + "\\uninst.exe /S", {}},
        {app + "\\uninst.exe  /LOG=\"C:\\My Logs\\u.log\" --mode full", {}},
        {slashed(app) + "/uninst.exe /S", {}},
        {"\"" + app + "\\remove\" --all", {}},  // quoted, ".exe" tried as Windows does
        {"%VORLENT_TEST_APP_DIR%\\uninst.exe /S", {}, true},
        {"MsiExec.exe /X{6F1A}", {}},
        {"msiexec /x {6F1A} /qn", {}},
        // Missing: the whole program part, quoted or not, without its arguments.
        {"\"" + gone + "\\uninst.exe\" /S", {not_found + gone + "\\uninst.exe"}},
        {gone + "\\uninst.exe /S", {not_found + gone + "\\uninst.exe"}},
        {gone + "\\uninst.exe", {not_found + gone + "\\uninst.exe"}},
        {slashed(gone) + "/uninst.exe /S", {not_found + gone + "\\uninst.exe"}},
        {app + "\\gone.exe /S", {not_found + app + "\\gone.exe"}},  // its folder is there, the file is not
        {"%VORLENT_TEST_APP_DIR%\\gone.exe /S", {not_found + app + "\\gone.exe"}, true},  // as Windows expands it
        // Unquoted without ".exe": Windows adds it ("remove" is "remove.exe"), or takes a name
        // with another extension as it stands; missing, the one in the deepest folder is named.
        {"  " + app + "\\remove --all", {}},
        {gone + "\\remove --all /x", {not_found + gone + "\\remove.exe"}},
        {app + "\\Sub Dir\\un.cmd x y", {not_found + app + "\\Sub Dir\\un.cmd"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(issue_details({"A", {c.command, c.expandable}, "", ""}), c.expected) << c.command;
    }
    platform::set_env("VORLENT_TEST_APP_DIR", std::nullopt);

    // A program in the folder above, named by a shorter reading, or beside, named by a longer
    // one, never stands for the one the command names. When two readings name files, either
    // may be planted: nothing starts, and nothing is missing. When the one file there could
    // stand in for a missing one, nothing starts, and the entry is named as one that cannot be
    // read safely.
    dir.write("My Tool/unins.exe", "x");
    dir.write("My.exe", "x");
    dir.write("Your Tool/unins.exe", "x");
    dir.write("App/unins.exe", "x");
    dir.write("App/unins.exe uninstall.exe", "x");
    dir.write("App/unins.exe uninstall", "x");
    dir.write("Tool.exe Suite/unins.exe", "x");
    dir.write("Tool.exe", "x");
    dir.write("Kit.exe Suite/unins.exe", "x");
    dir.write("Old.exe", "x");
    dir.write("NoExt/uninst.exe", "x");
    dir.write("Planted/uninst.exe", "x");
    dir.write("Planted/uninst -x other.exe", "x");
    dir.write("Dot.exe Suite/unins.exe", "x");
    dir.write("Dot.exe", "x");
    dir.write("Up.exe Suite/unins.exe", "x");
    dir.write("Beside/unins.exe x.exe", "x");
    const std::string tool = text(dir / "My Tool");
    const std::string yours = text(dir / "Your Tool");
    const std::string beside = text(dir / "App");
    const std::string stale = text(dir / "My App") + "\\unins.exe";
    const std::string elsewhere = text(dir / "Her Tool") + "\\gone.exe";
    const std::string top = text(dir.path());
    struct Reading {
        std::string command;
        std::string program;
        bool found;
        bool startable = true;
        std::string stand_in = {};
    };
    const Reading readings[] = {
        {yours + "\\unins.exe /S", yours + "\\unins.exe", true},
        {yours + "\\unins.exe", yours + "\\unins.exe", true},
        {slashed(yours) + "/unins.exe /S", yours + "\\unins.exe", true},
        {tool + "\\unins.exe /S", top + "\\My.exe", false, false},
        {beside + "\\unins.exe uninstall", beside + "\\unins.exe", false, false},
        {stale + " /S", stale, false, false, top + "\\My.exe"},
        {tool + "\\gone.exe /S", tool + "\\gone.exe", false, false, top + "\\My.exe"},
        {elsewhere + " /S", elsewhere, false},
        // ".exe" in a folder's name.
        {top + "\\Kit.exe Suite\\unins.exe /S", top + "\\Kit.exe Suite\\unins.exe", true},
        {slashed(top) + "/Kit.exe Suite/unins.exe", top + "\\Kit.exe Suite\\unins.exe", true},
        {top + "\\Old.exe Suite\\unins.exe /S", top + "\\Old.exe Suite\\unins.exe", false, false, top + "\\Old.exe"},
        {top + "\\Gone.exe Suite\\unins.exe /S", top + "\\Gone.exe Suite\\unins.exe", false},
        {top + "\\Tool.exe Suite\\unins.exe /S", top + "\\Tool.exe", false, false},
        // ... and a later reading through "..", there as Windows would resolve it.
        {top + "\\Dot.exe Suite\\bin\\..\\unins.exe /S", top + "\\Dot.exe", false, false},
        {top + "\\Up.exe Suite\\bin\\..\\unins.exe /S", top + "\\Up.exe Suite\\bin\\..\\unins.exe", false, false},
        {top + "\\Gone.exe Suite\\bin\\..\\unins.exe /S", top + "\\Gone.exe Suite\\unins.exe", false},
        // Without ".exe": Windows adds it to every piece.
        {top + "\\NoExt\\uninst -x other.exe", top + "\\NoExt\\uninst.exe", true},
        {top + "\\NoExt\\uninst /x other.exe", top + "\\NoExt\\uninst.exe", true},
        {top + "\\Planted\\uninst -x other.exe", top + "\\Planted\\uninst.exe", false, false},
        // "unins.exe x" has an extension as Windows reads one: no "unins.exe x.exe" is started.
        {top + "\\Beside\\unins.exe x", top + "\\Beside\\unins.exe", false},
        // A quote never closed: where its program ends is unknown.
        {"\"" + beside + "\\unins.exe uninstall", "", false, false},
        {"\"" + beside + "\\unins.exe", "", false, false},
        {"\"" + stale, "", false, false},
    };
    for (const Reading& c : readings) {
        const CommandReading reading = read_uninstall_command(c.command, probe_entry_program);
        EXPECT_EQ(reading.program, c.program) << c.command;
        EXPECT_EQ(reading.found, c.found) << c.command;
        EXPECT_EQ(reading.unstartable.empty(), c.startable) << c.command;
        EXPECT_EQ(reading.stand_in, c.stand_in) << c.command;
        const List expected = !c.stand_in.empty() ? List{"unsafe_uninstall_command Uninstall command cannot be read safely: " +
                                                         c.program + " is missing, and " + c.stand_in + " could stand in for it"}
                              : c.found || !c.startable ? List{}
                                                        : List{not_found + c.program};
        EXPECT_EQ(issue_details({"A", {c.command}, "", ""}), expected) << c.command;
    }

    // Argument text that climbs out of the folder (".." is the folder above) never names the
    // program: past the program's piece it is argument text, and a reading that holds a ".."
    // names no program to start.
    dir.write("evil.exe", "x");
    const std::string gone_tool = text(dir / "Your Tool") + "\\gone";
    struct Climb {
        std::string command;
        std::string program;
        bool found;
        bool startable;
    };
    const Climb climbs[] = {
        {yours + "\\unins.exe /x ..\\..\\..\\..\\evil", yours + "\\unins.exe", true, true},
        {yours + "\\unins.exe /x ../../../../evil.exe", yours + "\\unins.exe", true, true},
        // A longer reading through ".." names the file where Windows would take it, in the folder
        // above: with the uninstaller there, that makes two; alone, it is not started.
        {yours + "\\unins.exe x ..\\..\\..\\evil.exe", top + "\\Your.exe", false, false},
        {yours + "\\unins.exe -x ..\\..\\..\\evil", top + "\\Your.exe", false, false},  // evil.exe, as Windows adds it
        {text(dir / "Gone Tool") + "\\unins.exe x ..\\..\\..\\evil.exe",
         text(dir / "Gone Tool") + "\\unins.exe x ..\\..\\..\\evil.exe", false, false},
        // Judged where it resolves, in the uninstaller's own folder, where it is missing.
        {yours + "\\unins.exe x ..\\..\\evil.exe", yours + "\\unins.exe", true, true},
        {yours + "\\unins.exe x ..\\..\\..\\gone.exe", yours + "\\unins.exe", true, true},
        {gone_tool + " /x ..\\..\\..\\..\\evil.exe", gone_tool + ".exe", false, true},
        {gone_tool + " /x ../../../../evil.exe", gone_tool + ".exe", false, true},
        // A ".." in the first piece, before any blank, is the path as its writer spelt it.
        {text(dir.path()) + "\\sub\\..\\evil.exe /S", text(dir.path()) + "\\evil.exe", true, true},
    };
    for (const Climb& c : climbs) {
        const CommandReading reading = read_uninstall_command(c.command, probe_entry_program);
        EXPECT_EQ(reading.program, c.program) << c.command;
        EXPECT_EQ(reading.found, c.found) << c.command;
        EXPECT_EQ(reading.unstartable.empty(), c.startable) << c.command;
    }
    EXPECT_EQ(issue_details({"A", {gone_tool + " /x ..\\..\\..\\..\\evil.exe"}, "", ""}), List{not_found + gone_tool + ".exe"});
    EXPECT_EQ(issue_details({"A", {text(dir / "Gone Tool") + "\\unins.exe x ..\\..\\..\\evil.exe"}, "", ""}), List{});
}

TEST(RegistryIssueScan, ReportsEntriesSortedByNameAndRemembersThem) {
    ScratchKey scratch;
    scratch.writer("Uninstall\\b").text("DisplayName", "beta").text("UninstallString", "C:\\gone\\b.exe");
    scratch.writer("Uninstall\\a").text("DisplayName", "Alpha").text("DisplayIcon", "C:\\gone\\a.ico,0");
    scratch.writer("Uninstall\\c").text("DisplayName", "Fine").text("UninstallString", "MsiExec.exe /X{1}");
    // The quiet command is the entry's only when it has no UninstallString.
    scratch.writer("Uninstall\\d").text("DisplayName", "delta").text("QuietUninstallString", "C:\\gone\\d.exe /S");
    scratch.writer("Uninstall\\e")
        .text("DisplayName", "Echo")
        .text("UninstallString", "MsiExec.exe /X{2}")
        .text("QuietUninstallString", "C:\\gone\\e.exe /S");
    const UninstallRoot roots[] = {{scratch.hive(), scratch / "Uninstall", "HKCU"}};
    const auto issues = scan_registry_issues(roots);
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0], (RegistryIssue{"HKCU", scratch / "Uninstall\\a", "Alpha", "missing_icon",
                                        "Icon file not found: C:\\gone\\a.ico"}));
    EXPECT_EQ(issues[1].name, "beta");
    EXPECT_EQ(issues[2], (RegistryIssue{"HKCU", scratch / "Uninstall\\d", "delta", "missing_uninstaller",
                                        "Uninstaller not found: C:\\gone\\d.exe"}));
    EXPECT_TRUE(was_reported_key("HKCU", scratch / "Uninstall\\a"));
    EXPECT_TRUE(was_reported_key("HKEY_CURRENT_USER", "\\" + platform::ascii_lower(scratch / "Uninstall\\A") + "\\"));
    EXPECT_FALSE(was_reported_key("HKCU", scratch / "Uninstall\\c"));
}

// The scan checks every entry's paths on the disk, as long as that takes: never on the window's
// event loop.
TEST(RegistryIssueScan, RunsOffTheEventLoop) {
    app::CommandTable table;
    register_software_commands(table);
    const app::CommandRow* row = table.find("scan_registry_issues");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode, app::CommandMode::Async);
}

TEST(RegistryKeyDeletion, Texts) {
    ScratchKey scratch;
    testing::ElevationOverride not_elevated(false);
    scratch.writer("Tree\\Child\\Grandchild").text("v", "1");
    scratch.writer("Neighbour").text("v", "1");
    const std::wstring parent = platform::widen(scratch.path());
    EXPECT_EQ(delete_child_key(HKEY_CURRENT_USER, parent, L"Tree", false), std::nullopt);
    EXPECT_FALSE(testing::key_exists(HKEY_CURRENT_USER, scratch / "Tree"));
    EXPECT_TRUE(testing::key_exists(HKEY_CURRENT_USER, scratch / "Neighbour"));
    EXPECT_EQ(delete_child_key(HKEY_CURRENT_USER, parent, L"Tree", false), std::nullopt);  // gone counts as deleted
    EXPECT_EQ(delete_child_key(HKEY_CURRENT_USER, parent + L"\\No\\Such", L"Parent", false), std::nullopt);
    // L"" copies no character, which GCC takes for a copy past the literal's end.
    VORLENT_GCC_FALSE_BOUNDS_BEGIN
    EXPECT_EQ(delete_child_key(HKEY_CURRENT_USER, parent, L"", false), "Invalid registry key path");
    VORLENT_GCC_FALSE_BOUNDS_END
    EXPECT_EQ(delete_child_key(HKEY_CURRENT_USER, parent, L"Neighbour\\..", false), "Invalid registry key path");
    EXPECT_TRUE(testing::key_exists(HKEY_CURRENT_USER, scratch / "Neighbour"));

    const std::string entry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x";
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"HKCU", "\\\\\\"}, "Invalid registry key path"},
        {{"bogus", "\\"}, "Invalid registry key path"},
        {{"hklm", entry}, "Unsupported registry hive: hklm"},
        {{"HKU", "x"}, "Unsupported registry hive: HKU"},
        {{"HKLM ", entry}, hklm_delete_failed_message()},
        {{"HKEY_LOCAL_MACHINE", entry}, hklm_delete_failed_message()},
        {{"HKCU", "Software\\VorlentTests"}, "Registry key is not an uninstall entry: HKCU\\Software\\VorlentTests"},
        {{"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\\u3000"},
         "Registry key is not an uninstall entry: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\\u3000"},
    };
    for (const auto& [args, expected] : cases)
        EXPECT_EQ(delete_registry_key(args.first, args.second).value_or("(deleted)"), expected) << args.first;
    EXPECT_EQ(hklm_delete_failed_message().size(), 93u);
    EXPECT_TRUE(is_hklm_hive(" hklm"));
    EXPECT_FALSE(is_hklm_hive("HKCU"));
}

// The real Uninstall roots: a scan must report the keys before they can be removed.
class RegistryRemoval : public ::testing::Test {
protected:
    static constexpr const char* user_root = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    static constexpr const char* machine_root = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

    void SetUp() override {
        const std::string tag = std::to_string(GetCurrentProcessId());
        user_a = std::string(user_root) + "\\VorlentTestA" + tag;
        user_b = std::string(user_root) + "\\VorlentTestB" + tag;
        machine = std::string(machine_root) + "\\VorlentTestM" + tag;
        for (const auto& key : {user_a, user_b})
            testing::RegistryWriter(HKEY_CURRENT_USER, key).text("DisplayName", key).text("UninstallString", "C:\\gone\\x.exe");
        std::vector<RegistryIssue> issues = {{"HKCU", user_a, "a", "missing_uninstaller", ""},
                                             {"HKCU", user_b, "b", "missing_uninstaller", ""},
                                             {"HKLM", machine, "m", "missing_uninstaller", ""}};
        remember_reported_keys(issues);
        routes.elevated = false;
        routes.remove_one_via_service = [this](const std::string& hive, const std::string& subkey) -> ipc::PrivilegedFailure {
            sent_one.push_back({hive, subkey});
            return std::nullopt;
        };
        routes.remove_many_via_service = [this](std::vector<ipc::RegistryKeyIpc> keys) {
            sent_many.push_back(keys);
            return ipc::PrivilegedValue<std::uint64_t>{keys.size(), {}};
        };
    }
    void TearDown() override {
        for (const auto& key : {user_a, user_b}) RegDeleteTreeW(HKEY_CURRENT_USER, platform::widen(key).c_str());
    }

    std::string user_a, user_b, machine;
    RegistryRemovalRoutes routes;
    std::vector<ipc::RegistryKeyIpc> sent_one;
    std::vector<std::vector<ipc::RegistryKeyIpc>> sent_many;
};

TEST_F(RegistryRemoval, AMixedListSplitsBetweenThisProcessAndTheService) {
    const std::vector<RegistryKeyRef> keys = {
        {"HKCU", user_a}, {"HKLM", machine}, {"HKCU", platform::ascii_lower(user_a)}, {"HKCU", user_b}, {"HKLM", machine + "\\"}};
    EXPECT_EQ(remove_registry_keys(keys, routes), 3u);
    EXPECT_FALSE(testing::key_exists(HKEY_CURRENT_USER, user_a));
    EXPECT_FALSE(testing::key_exists(HKEY_CURRENT_USER, user_b));
    ASSERT_EQ(sent_many.size(), 1u);
    EXPECT_EQ(sent_many[0], (std::vector<ipc::RegistryKeyIpc>{{"HKLM", machine}}));  // only machine keys, once

    EXPECT_EQ(remove_registry_keys({}, routes), 0u);

    remove_registry_key({"HKLM", machine}, routes);
    EXPECT_EQ(sent_one, (std::vector<ipc::RegistryKeyIpc>{{"HKLM", machine}}));
}

TEST_F(RegistryRemoval, RefusesKeysTheScanDidNotReport) {
    const std::string other = std::string(user_root) + "\\NeverReported";
    EXPECT_EQ(failure_of([&] { remove_registry_keys({{"HKCU", user_a}, {"HKCU", other}}, routes); }),
              "Registry key was not reported by the scan: HKCU\\" + other);
    EXPECT_TRUE(testing::key_exists(HKEY_CURRENT_USER, user_a));  // nothing touched
    EXPECT_EQ(failure_of([&] { remove_registry_key({"HKCU", std::string(user_root) + "\\..\\Run"}, routes); }),
              "Registry key is not an uninstall entry: HKCU\\" + std::string(user_root) + "\\..\\Run");
    EXPECT_EQ(failure_of([&] { remove_registry_key({"HKCU", user_a + "\\Child"}, routes); }),
              "Registry key is not an uninstall entry: HKCU\\" + user_a + "\\Child");
    EXPECT_TRUE(sent_one.empty());
    EXPECT_TRUE(sent_many.empty());
}

TEST_F(RegistryRemoval, ServiceFailuresAndElevatedRuns) {
    routes.remove_many_via_service = [](std::vector<ipc::RegistryKeyIpc>) {
        return ipc::PrivilegedValue<std::uint64_t>{std::nullopt, "Vorlent Service is not running."};
    };
    EXPECT_EQ(failure_of([&] { remove_registry_keys({{"HKLM", machine}}, routes); }), "Vorlent Service is not running.");
    // One per-user key removed: the count stands, the service's failure is dropped.
    EXPECT_EQ(remove_registry_keys({{"HKLM", machine}, {"HKCU", user_a}}, routes), 1u);

    // Elevated: everything in this process; a machine key that is not there counts as removed.
    routes.elevated = true;
    testing::ElevationOverride elevated(true);
    EXPECT_EQ(remove_registry_keys({{"HKLM", machine}, {"HKCU", user_b}}, routes), 2u);
}

}  // namespace
}  // namespace vorlent::software
