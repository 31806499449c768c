#include "software/uninstall.h"

#include "built_programs.h"
#include "command_failure.h"
#include "platform/process.h"
#include "platform/text.h"
#include "scratch_registry.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <set>

namespace vorlent::software {
namespace {

using testing::failure_of;
using testing::ScratchKey;

TEST(UninstallArguments, SilentSwitchesAndInstallerForms) {
    const std::pair<const char*, const char*> msi[] = {
        {"/I{6F1A}", "/X{6F1A} /qn /norestart"},
        {"/i{6F1A}", "/X{6F1A} /qn /norestart"},
        {"/X{6F1A} /quiet", "/X{6F1A} /quiet"},
        {"", " /qn /norestart"},
        // Only the switch itself: a property value with "/i" in it stays as written.
        {"/I{6F1A} LOG=C:/ignore/it.log", "/X{6F1A} LOG=C:/ignore/it.log /qn /norestart"},
    };
    for (const auto& [given, expected] : msi) EXPECT_EQ(build_msiexec_uninstall_args(given), expected) << given;

    const std::pair<const char*, const char*> exe[] = {
        {"", "/S"}, {"/SILENT", "/SILENT"}, {"--remove", "--remove /S"}, {"/SUPPRESSMSGBOXES", "/SUPPRESSMSGBOXES"},
        {"-quiet", "-quiet"},
    };
    for (const auto& [given, expected] : exe) EXPECT_EQ(build_exe_uninstall_args(given), expected) << given;
    EXPECT_FALSE(has_silent_switch("--remove"));
    EXPECT_TRUE(has_silent_switch("C:\\my-stuff\\x"));  // "-s" anywhere counts

    for (std::uint32_t code : {0u, 3010u, 1641u}) EXPECT_TRUE(is_uninstall_success_code(code)) << code;
    for (std::uint32_t code : {1u, 1605u, 3011u}) EXPECT_FALSE(is_uninstall_success_code(code)) << code;
}

TEST(UninstallArguments, CommandTextsBecomeOneProgramAndItsArguments) {
    const std::set<std::wstring> files = {L"C:\\Apps\\uninst.exe", L"C:\\Program Files\\My App\\uninst.exe",
                                          L"C:\\Program Files\\Tool\\remove.exe"};
    const auto exists = [&](const std::wstring& path) { return files.count(path) != 0; };
    struct Case {
        const char* command;
        std::wstring program;  // empty: refused
        std::vector<std::wstring> arguments;
    };
    const std::wstring msiexec = platform::system_tool(L"msiexec.exe").native();
    const Case cases[] = {
        {"MsiExec.exe /I{GUID}", msiexec, {L"/X{GUID}", L"/qn", L"/norestart"}},
        {"msiexec", msiexec, {L"/qn", L"/norestart"}},
        {"\"C:\\Program Files\\My App\\uninst.exe\"", L"C:\\Program Files\\My App\\uninst.exe", {L"/S"}},
        {"\"C:\\Program Files\\My App\\uninst.exe\"  /SILENT ", L"C:\\Program Files\\My App\\uninst.exe", {L"/SILENT"}},
        {"C:\\Apps\\uninst.exe --remove", L"C:\\Apps\\uninst.exe", {L"--remove", L"/S"}},
        {"\"C:\\Apps\\uninst.exe", L"C:\\Apps\\uninst.exe", {L"/S"}},
        // Unquoted with blanks: resolved as Windows does, with and without ".exe".
        {"C:\\Program Files\\My App\\uninst.exe /x", L"C:\\Program Files\\My App\\uninst.exe", {L"/x", L"/S"}},
        {"C:\\Program Files\\Tool\\remove --all", L"C:\\Program Files\\Tool\\remove.exe", {L"--all", L"/S"}},
        {"C:\\Program Files\\My App\\uninst.exe", L"C:\\Program Files\\My App\\uninst.exe", {L"/S"}},
        // A folder in front of MsiExec.exe takes the general route and keeps its /I.
        {"C:\\Windows\\System32\\MsiExec.exe /I{G}", L"C:\\Windows\\System32\\MsiExec.exe", {L"/I{G}", L"/S"}},
        {"uninst.exe /x", L"", {}},
        {"   ", L"", {}},
    };
    for (const auto& c : cases) {
        const auto launch = build_uninstall_launch(c.command, exists);
        EXPECT_EQ(launch.program.native(), c.program) << c.command;
        EXPECT_EQ(launch.arguments, c.arguments) << c.command;
        EXPECT_EQ(launch.program.empty(), !launch.refusal.empty()) << c.command;
    }
}

// An app installed in Program Files with the stand-in as its uninstaller, listed under a
// scratch Uninstall root.
class UninstallRun : public ::testing::Test {
protected:
    void SetUp() override {
        app_dir = std::filesystem::path(L"C:\\Program Files") /
                  platform::widen("Vorlent Uninstall Test " + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(app_dir);
        uninstaller = app_dir / L"uninst.exe";
        ASSERT_TRUE(CopyFileW((testing::build_tree() / "tests/standin/vorlent-standin.exe").c_str(), uninstaller.c_str(), FALSE));
        roots = {{scratch.hive(), scratch / "Uninstall", "HKCU"}};
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(app_dir, ignored);
    }

    std::string add_entry(const std::string& subkey, const std::string& command) {
        scratch.writer("Uninstall\\" + subkey)
            .text("DisplayName", "Uninstall Test " + subkey)
            .text("UninstallString", command)
            .text("InstallLocation", platform::path_to_utf8(app_dir));
        return scratch / ("Uninstall\\" + subkey);
    }
    std::string quoted_uninstaller() const { return "\"" + platform::path_to_utf8(uninstaller) + "\""; }

    ScratchKey scratch;
    testing::StandinScript tools;
    std::filesystem::path app_dir;
    std::filesystem::path uninstaller;
    std::vector<UninstallRoot> roots;
};

TEST_F(UninstallRun, RunsTheRegisteredCommandSilentlyInTheDriveRoot) {
    const std::string entry = add_entry("App", quoted_uninstaller() + " --keep-data");
    tools.answer("uninst", {{"exitCode", 0}});
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", entry); }), "(no failure)");
    const auto calls = tools.calls("uninst");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], (nlohmann::json{"--keep-data", "/S"}));
    EXPECT_EQ(calls[0]["cwd"], "C:\\");
    // What the leftover scan will need once the entry is gone.
    const auto record = remembered_uninstall("HKCU", entry);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "Uninstall Test App");
    EXPECT_EQ(record->install_location, platform::path_to_utf8(app_dir));
}

TEST_F(UninstallRun, ExitCodesDecideTheOutcome) {
    const std::string entry = add_entry("Codes", quoted_uninstaller());
    const std::pair<int, const char*> cases[] = {
        {0, "(no failure)"}, {3010, "(no failure)"}, {1641, "(no failure)"}, {1, "Uninstaller exited with code 1"}};
    for (const auto& [code, expected] : cases) {
        testing::StandinScript script;
        script.answer("uninst", {{"exitCode", code}});
        EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", entry); }), expected) << code;
    }
    // Windows Installer itself: removing a product it does not know.
    const std::string msi = add_entry("Msi", "MsiExec.exe /I{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", msi); }), "Uninstaller exited with code 1605");
}

TEST_F(UninstallRun, StartFailuresAndRefusedReferences) {
    const std::string missing = add_entry("Missing", "\"" + platform::path_to_utf8(app_dir / L"gone.exe") + "\"");
    EXPECT_TRUE(failure_of([&] { uninstall_program(roots, "HKCU", missing); }).starts_with("Cannot start uninstaller: "));
    const std::string relative = add_entry("Relative", "uninst.exe");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", relative); }),
              "Cannot start uninstaller: the uninstall command names no full program path: uninst.exe");

    scratch.writer("Uninstall\\Hidden").text("DisplayName", "Hidden").text("UninstallString", quoted_uninstaller()).dword(
        "SystemComponent", 1);
    scratch.writer("Uninstall\\Listed\\Child").text("DisplayName", "Child").text("UninstallString", quoted_uninstaller());
    const std::string listed = add_entry("Listed", quoted_uninstaller());
    const std::pair<std::string, std::string> refused[] = {
        {"HKCU", scratch / "Uninstall\\Hidden"},
        {"HKCU", scratch / "Uninstall\\Listed\\Child"},
        {"HKCU", scratch / "Uninstall"},
        {"HKLM", listed},
        {"HKCU", scratch / "Uninstall\\Nothing"},
    };
    for (const auto& [hive, subkey] : refused) {
        const std::string text = failure_of([&] { uninstall_program(roots, hive, subkey); });
        EXPECT_TRUE(text.starts_with("Not an uninstall entry: ") || text.starts_with("Program is not in the installed list: "))
            << hive << "\\" << subkey << ": " << text;
    }
    EXPECT_TRUE(tools.calls("uninst").empty());
}

TEST_F(UninstallRun, WaitsForTheCopyItRelaunchedFromTemp) {
    const std::string entry = add_entry("Relaunch", quoted_uninstaller());
    // The copy removes the entry only after a while: an uninstall that returned when the first
    // process ended would still find it.
    tools.answer("uninst", {{"relaunchFromTemp", true}, {"delayMs", 1500}, {"deleteRegistryKeys", {"HKCU\\" + entry}}});
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", entry); }), "(no failure)");
    EXPECT_FALSE(testing::key_exists(HKEY_CURRENT_USER, entry));
    const auto calls = tools.calls("uninst");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].value("relaunched", false));
    EXPECT_EQ(calls[1]["args"], (nlohmann::json{"/S"}));
}

}  // namespace
}  // namespace vorlent::software
