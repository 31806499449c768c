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
        // Only the switch itself: a property value with "/i" in it stays as written, quoted or not.
        {"/I{6F1A} LOG=C:/ignore/it.log", "/X{6F1A} LOG=C:/ignore/it.log /qn /norestart"},
        {"NOTE=\"a /Ib\" /I{6F1A}", "NOTE=\"a /Ib\" /X{6F1A} /qn /norestart"},
    };
    for (const auto& [given, expected] : msi) EXPECT_EQ(build_msiexec_uninstall_args(given), expected) << given;

    const std::pair<const char*, const char*> exe[] = {
        {"", "/S"}, {"/SILENT", "/SILENT"}, {"--remove", "--remove /S"}, {"/SUPPRESSMSGBOXES", "/SUPPRESSMSGBOXES"},
        {"-quiet", "-quiet"},
    };
    for (const auto& [given, expected] : exe) EXPECT_EQ(build_exe_uninstall_args(given), expected) << given;
    EXPECT_FALSE(has_silent_switch("--remove"));
    EXPECT_TRUE(has_silent_switch("C:\\my-stuff\\x"));  // "-s" anywhere counts

    // What msiexec would install, advertise, patch or register with, whatever the letter case.
    for (const char* piece : {"/i", "/I{6F1A}", "-i", "/iC:\\x.msi", "/package", "/A", "/j", "/jm", "/ju", "/p", "/update",
                              "/y", "/Z", "-y"})
        EXPECT_TRUE(is_refused_msiexec_switch(piece)) << piece;
    for (const char* piece : {"/X{6F1A}", "/x", "/uninstall", "/qn", "/quiet", "/passive", "/promptrestart", "/norestart",
                              "/l*v", "/log", "/forcerestart", "LOG=C:/ignore/it.log", "C:\\pkg.msi", "/", "-"})
        EXPECT_FALSE(is_refused_msiexec_switch(piece)) << piece;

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
        // Nothing there: the whole program part, not the text up to its first blank.
        {"C:\\Program Files\\Gone App\\uninst.exe /x", L"C:\\Program Files\\Gone App\\uninst.exe", {L"/x", L"/S"}},
        {"C:\\Program Files\\Gone App\\remove --all", L"C:\\Program Files\\Gone App\\remove", {L"--all", L"/S"}},
        // msiexec by any path is the system's own, with the removal form of its arguments.
        {"C:\\Windows\\System32\\MsiExec.exe /I{G}", msiexec, {L"/X{G}", L"/qn", L"/norestart"}},
        {"\"C:\\Windows\\SysWOW64\\msiexec.exe\" /x{G} /quiet", msiexec, {L"/x{G}", L"/quiet"}},
        {"D:\\Tools\\MSIEXEC /I{G} /passive", msiexec, {L"/X{G}", L"/passive", L"/qn", L"/norestart"}},
        // ... and refused when they would still install or register something.
        {"MsiExec.exe /I{G} /I{H}", L"", {}},
        {"MsiExec.exe /y C:\\Temp\\x.dll", L"", {}},
        {"C:\\Windows\\System32\\msiexec.exe /z x.dll", L"", {}},
        {"msiexec /a C:\\x.msi", L"", {}},
        {"msiexec /jm C:\\x.msi", L"", {}},
        {"msiexec /p C:\\x.msp /qn", L"", {}},
        {"msiexec /package C:\\x.msi", L"", {}},
        {"msiexec -i C:\\x.msi", L"", {}},
        // Quoted arguments keep their blanks, and lose their quotes as the program reads them.
        {"\"C:\\Apps\\uninst.exe\" /LOG=\"C:\\My Logs\\u.log\" --mode \"full clean\"", L"C:\\Apps\\uninst.exe",
         {L"/LOG=C:\\My Logs\\u.log", L"--mode", L"full clean", L"/S"}},
        {"MsiExec.exe /X{G} REASON=\"two words\"", msiexec, {L"/X{G}", L"REASON=two words", L"/qn", L"/norestart"}},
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
    EXPECT_EQ(calls[0]["args"], (nlohmann::ordered_json{"--keep-data", "/S"}));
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
    // Windows Installer (its stand-in) answering as it does for a product it does not know.
    tools.answer("msiexec", {{"exitCode", 1605}});
    const std::string msi = add_entry("Msi", "MsiExec.exe /I{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", msi); }), "Uninstaller exited with code 1605");
    EXPECT_EQ(tools.calls("msiexec").size(), 1u);
}

TEST_F(UninstallRun, InstallerFormsReachTheRealUninstallersAsWritten) {
    tools.answer("msiexec", {{"exitCode", 0}});
    tools.answer("uninst", {{"exitCode", 0}});
    // As installers register it (a path in System32 written out hides the entry from the list).
    const std::string by_path = add_entry("MsiPath", "%SystemRoot%\\System32\\MsiExec.exe /I{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", by_path); }), "(no failure)");
    const std::string registers = add_entry("MsiRegisters", "MsiExec.exe /X{5E2A} /y C:\\Temp\\x.dll");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", registers); }),
              "Cannot start uninstaller: the uninstall command asks Windows Installer to install or register: /y");
    const auto msi_calls = tools.calls("msiexec");
    ASSERT_EQ(msi_calls.size(), 1u);
    EXPECT_EQ(msi_calls[0]["args"], (nlohmann::ordered_json{"/X{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}", "/qn", "/norestart"}));

    const std::string quoted = add_entry("Quoted", quoted_uninstaller() + " /LOG=\"C:\\My Logs\\u.log\"");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", quoted); }), "(no failure)");
    const auto calls = tools.calls("uninst");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], (nlohmann::ordered_json{"/LOG=C:\\My Logs\\u.log", "/S"}));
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
    EXPECT_EQ(calls[1]["args"], (nlohmann::ordered_json{"/S"}));
}

}  // namespace
}  // namespace vorlent::software
