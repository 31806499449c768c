#include "software/uninstall.h"

#include "../app/app_test_support.h"
#include "built_programs.h"
#include "command_failure.h"
#include "platform/process.h"
#include "platform/text.h"
#include "scratch_registry.h"
#include "software/registry_issues.h"
#include "standin.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <algorithm>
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

    // msiexec removes one product by its code, quietly and without a restart, and does nothing else.
    const std::string code = "{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}";
    using Pieces = std::vector<std::string>;
    for (const Pieces& pieces : {Pieces{"/X" + code}, Pieces{"/x", code}, Pieces{"/uninstall", code},
                                 Pieces{"-x" + platform::ascii_lower(code), "/qn", "/norestart"}, Pieces{"/X" + code, "/quiet"},
                                 Pieces{"/X" + code, "/passive", "/qn", "/norestart"}, Pieces{"/X" + code, "/qb!-"},
                                 Pieces{"/X" + code, "/QN+"}})
        EXPECT_EQ(msiexec_removal_refusal(pieces), std::nullopt) << pieces.front();
    const std::pair<Pieces, std::string> refused[] = {
        {{"/fa" + code}, "asks Windows Installer for more than a quiet removal: /fa" + code},      // repair
        {{"/X" + code, "/l*v", "C:\\Temp\\x.log"}, "more than a quiet removal: /l*v"},          // logging
        {{"/X" + code, "/log", "C:\\Temp\\x.log"}, "more than a quiet removal: /log"},
        {{"/X" + code, "/forcerestart"}, "more than a quiet removal: /forcerestart"},
        {{"/X" + code, "/promptrestart"}, "more than a quiet removal: /promptrestart"},
        {{"/X" + code, "REBOOT=Force"}, "more than a quiet removal: REBOOT=Force"},
        {{"/X" + code, "/X{0D6B3D2E-2C59-4B33-8A38-C5A4E0A5C3F1}"}, "more than a quiet removal: /X{0D6B"},
        {{"/X" + code, "/qz"}, "more than a quiet removal: /qz"},
        {{"/x", "C:\\Temp\\x.msi"}, "names no product code to remove: /x"},
        {{"/uninstall"}, "names no product code to remove: /uninstall"},
        {{"/X{6F1A}"}, "more than a quiet removal: /X{6F1A}"},
        {{"/qn", "/norestart"}, "names no product code to remove"},
        {{}, "names no product code to remove"},
    };
    for (const auto& [pieces, reason] : refused) {
        const auto refusal = msiexec_removal_refusal(pieces);
        ASSERT_TRUE(refusal) << (pieces.empty() ? "(none)" : pieces.back());
        EXPECT_NE(refusal->find(reason), std::string::npos) << *refusal;
    }
    // Whatever would install, advertise, patch or register, in either letter case.
    for (const char* piece : {"/i", "-I", "/package", "/A", "/j", "/jm", "/ju", "/p", "/update", "/y", "/Z"})
        EXPECT_TRUE(msiexec_removal_refusal({"/X" + code, piece})) << piece;

    for (std::uint32_t code : {0u, 3010u, 1641u}) EXPECT_TRUE(is_uninstall_success_code(code)) << code;
    for (std::uint32_t code : {1u, 1605u, 3011u}) EXPECT_FALSE(is_uninstall_success_code(code)) << code;
}

TEST(UninstallArguments, CommandTextsBecomeOneProgramAndItsArguments) {
    const std::set<std::wstring> files = {L"C:\\Apps\\uninst.exe", L"C:\\Program Files\\My App\\uninst.exe",
                                          L"C:\\Program Files\\Tool\\remove.exe", L"C:\\Apps\\My Tool\\unins.exe",
                                          L"C:\\Apps\\My.exe", L"C:\\Apps\\Other.exe", L"C:\\Apps\\App\\unins.exe",
                                          L"C:\\Apps\\App\\unins.exe uninstall.exe", L"C:\\Apps\\App\\unins.exe uninstall",
                                          L"C:\\Apps\\Tool.exe Suite\\unins.exe", L"C:\\Apps\\Tool.exe",
                                          L"C:\\Apps\\Kit.exe Suite\\unins.exe", L"C:\\Apps\\Old.exe",
                                          L"C:\\Apps\\Old.exe \\x Tool.exe", L"C:\\Apps\\NoExt\\uninst.exe",
                                          L"C:\\Apps\\Planted\\uninst.exe", L"C:\\Apps\\Planted\\uninst -x other.exe",
                                          L"C:\\Apps\\Planted\\uninst \\x other.exe", L"C:\\Apps\\Dot.exe",
                                          L"C:\\Apps\\Dot.exe Suite\\unins.exe", L"C:\\Apps\\Up.exe Suite\\unins.exe",
                                          L"C:\\Apps\\Gone\\unins.exe x.exe"};
    const auto exists = [&](const std::wstring& path) {
        if (files.count(path) != 0) return PathKind::File;
        const bool holds_one = std::any_of(files.begin(), files.end(), [&](const std::wstring& file) {
            return file.starts_with(path + L"\\");
        });
        return holds_one ? PathKind::Folder : PathKind::Missing;
    };
    struct Case {
        const char* command;
        std::wstring program;  // empty: refused
        std::vector<std::wstring> arguments;
    };
    const std::wstring msiexec = platform::system_tool(L"msiexec.exe").native();
    const Case cases[] = {
        {"MsiExec.exe /I{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}", msiexec,
         {L"/X{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}", L"/qn", L"/norestart"}},
        {"\"C:\\Program Files\\My App\\uninst.exe\"", L"C:\\Program Files\\My App\\uninst.exe", {L"/S"}},
        {"\"C:\\Program Files\\My App\\uninst.exe\"  /SILENT ", L"C:\\Program Files\\My App\\uninst.exe", {L"/SILENT"}},
        {"C:\\Apps\\uninst.exe --remove", L"C:\\Apps\\uninst.exe", {L"--remove", L"/S"}},
        // A quote never closed leaves where the program ends unknown: nothing runs.
        {"\"C:\\Apps\\uninst.exe", L"", {}},
        {"\"C:\\Apps\\App\\unins.exe uninstall", L"", {}},
        {"\"C:\\Apps\\App\\unins.exe uninstall.exe", L"", {}},
        // Unquoted with blanks: the program ends with the first piece that ends in ".exe", "/"
        // read as "\\"; ".exe" is added only to a quoted one.
        {"C:\\Program Files\\My App\\uninst.exe /x", L"C:\\Program Files\\My App\\uninst.exe", {L"/x", L"/S"}},
        {"C:\\Program Files\\My App\\uninst.exe", L"C:\\Program Files\\My App\\uninst.exe", {L"/S"}},
        {"C:/Program Files/My App/uninst.exe /x", L"C:\\Program Files\\My App\\uninst.exe", {L"/x", L"/S"}},
        {"\"C:\\Program Files\\Tool\\remove\" --all", L"C:\\Program Files\\Tool\\remove.exe", {L"--all", L"/S"}},
        // Without ".exe", as Windows starts it: "<piece>.exe" for every piece, and ".exe" for a
        // piece after a switch is argument text.
        {"C:\\Program Files\\Tool\\remove --all", L"C:\\Program Files\\Tool\\remove.exe", {L"--all", L"/S"}},
        {"C:\\Apps\\uninst", L"C:\\Apps\\uninst.exe", {L"/S"}},
        {"C:\\Apps\\NoExt\\uninst -x other.exe", L"C:\\Apps\\NoExt\\uninst.exe", {L"-x", L"other.exe", L"/S"}},
        {"C:\\Apps\\NoExt\\uninst /x other.exe", L"C:\\Apps\\NoExt\\uninst.exe", {L"/x", L"other.exe", L"/S"}},
        {"C:\\Apps\\Planted\\uninst -x other.exe", L"", {}},
        {"C:\\Apps\\Planted\\uninst /x other.exe", L"C:\\Apps\\Planted\\uninst.exe", {L"/x", L"other.exe", L"/S"}},
        // A shorter reading in a folder above (C:\\Apps\\My.exe), or a longer one beside, that
        // names a file as well: either may have been planted, and neither runs.
        {"C:\\Apps\\My Tool\\unins.exe /S", L"", {}},
        {"C:/Apps/My Tool/unins.exe /S", L"", {}},
        {"C:\\Apps\\App\\unins.exe uninstall", L"", {}},
        {"C:\\Apps\\Kit.exe Suite\\unins.exe x", L"C:\\Apps\\Kit.exe Suite\\unins.exe", {L"x", L"/S"}},
        // ".exe" in a folder's name: the one reading that names a file runs; with two there,
        // one of them may have been planted, and neither runs.
        {"C:\\Apps\\Kit.exe Suite\\unins.exe /S", L"C:\\Apps\\Kit.exe Suite\\unins.exe", {L"/S"}},
        {"C:/Apps/Kit.exe Suite/unins.exe --all", L"C:\\Apps\\Kit.exe Suite\\unins.exe", {L"--all", L"/S"}},
        {"C:\\Apps\\Tool.exe Suite\\unins.exe /S", L"", {}},
        {"C:\\Apps\\Tool.exe Suite\\unins.exe", L"", {}},
        // A later reading through "..": C:\\Apps\\Dot.exe Suite\\unins.exe, there beside Dot.exe; and
        // alone it is not started either.
        {"C:\\Apps\\Dot.exe Suite\\bin\\..\\unins.exe /S", L"", {}},
        {"C:\\Apps\\Up.exe Suite\\bin\\..\\unins.exe /S", L"", {}},
        // The one file there could stand in for the missing one the command names: a shorter
        // reading for a longer one in a folder beside it, or a file that argument text names.
        {"C:\\Apps\\Old.exe Suite\\unins.exe /S", L"", {}},
        {"C:\\Apps\\Gone\\unins.exe x", L"", {}},
        // Past a switch the text is arguments, whatever file a longer reading would name.
        {"C:\\Apps\\Old.exe /x Tool.exe", L"C:\\Apps\\Old.exe", {L"/x", L"Tool.exe", L"/S"}},
        // Nothing there: nothing runs, whatever a shorter reading would find.
        {"C:\\Apps\\Other Tool\\unins.exe /S", L"", {}},
        {"C:\\Apps\\My App\\unins.exe /S", L"", {}},
        {"C:\\Program Files\\Gone App\\uninst.exe /x", L"", {}},
        {"C:\\Program Files\\Gone App\\remove --all", L"", {}},
        {"\"C:\\Program Files\\Gone App\\uninst.exe\" /x", L"", {}},
        // msiexec by any path is the system's own, with the removal form of its arguments.
        {"C:\\Windows\\System32\\MsiExec.exe /I{0D6B3D2E-2C59-4B33-8A38-C5A4E0A5C3F1}", msiexec,
         {L"/X{0D6B3D2E-2C59-4B33-8A38-C5A4E0A5C3F1}", L"/qn", L"/norestart"}},
        {"\"C:\\Windows\\SysWOW64\\msiexec.exe\" /x {0D6B3D2E-2C59-4B33-8A38-C5A4E0A5C3F1} /quiet", msiexec,
         {L"/x", L"{0D6B3D2E-2C59-4B33-8A38-C5A4E0A5C3F1}", L"/quiet"}},
        {"D:\\Tools\\MSIEXEC /I{0D6B3D2E-2C59-4B33-8A38-C5A4E0A5C3F1} /passive", msiexec,
         {L"/X{0D6B3D2E-2C59-4B33-8A38-C5A4E0A5C3F1}", L"/passive", L"/qn", L"/norestart"}},
        // ... and refused when they would do anything but remove one product quietly.
        {"msiexec", L"", {}},
        {"MsiExec.exe /I{GUID}", L"", {}},
        {"MsiExec.exe /I{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE} /I{0D6B3D2E-2C59-4B33-8A38-C5A4E0A5C3F1}", L"", {}},
        {"MsiExec.exe /fa{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}", L"", {}},
        {"MsiExec.exe /X{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE} /l*v C:\\Temp\\x.log", L"", {}},
        {"MsiExec.exe /X{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE} REASON=\"two words\"", L"", {}},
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

    std::string add_entry(const std::string& subkey, const std::string& command, DWORD type = REG_SZ) {
        scratch.writer("Uninstall\\" + subkey)
            .text("DisplayName", "Uninstall Test " + subkey)
            .text("UninstallString", command, type)
            .text("InstallLocation", platform::path_to_utf8(app_dir));
        return scratch / ("Uninstall\\" + subkey);
    }
    std::string quoted_uninstaller() const { return "\"" + platform::path_to_utf8(uninstaller) + "\""; }

    // The desktop program's usual run: not elevated (the suite starts elevated).
    testing::ElevationOverride unelevated{false};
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
    const std::string registers = add_entry("MsiRegisters", "MsiExec.exe /X{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE} /y C:\\Temp\\x.dll");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", registers); }),
              "Cannot start uninstaller: the uninstall command asks Windows Installer for more than a quiet removal: /y");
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

// An unquoted command runs the one program that its readings name and that is there, and
// nothing when two are, when the one there could stand in for a missing one, or when a quote is
// never closed: whoever may write in a folder above the uninstaller's or in its own (a
// program's folder in ProgramData usually lets users make files) cannot have a program of theirs
// run in its place.
TEST_F(UninstallRun, AnUnquotedCommandRunsOnlyTheProgramItNames) {
    // No blank in the root's own name, so that the first piece of each command names a planted
    // program: root\My.exe for root\My Tool\unins.exe.
    const std::filesystem::path root = std::filesystem::path(L"C:\\") /
                                       platform::widen("VorlentApps" + std::to_string(GetCurrentProcessId()));
    for (const wchar_t* folder : {L"My Tool", L"Your Tool", L"App", L"My App", L"Tool.exe Suite", L"Kit.exe Suite",
                                  L"NoExt", L"Planted", L"Dot.exe Suite", L"Gone.exe Suite"})
        std::filesystem::create_directories(root / folder);
    const std::filesystem::path standin = testing::build_tree() / "tests/standin/vorlent-standin.exe";
    for (const wchar_t* file : {L"My Tool\\unins.exe", L"Your Tool\\unins.exe", L"App\\unins.exe", L"My.exe",
                                L"App\\unins.exe uninstall.exe", L"App\\unins.exe uninstall",
                                // Nor one that its arguments lead to: Windows reads ".." in them as the folder above.
                                L"climbed.exe",
                                // ".exe" in a folder's name: a shorter reading planted beside the real one.
                                L"Tool.exe Suite\\unins.exe", L"Tool.exe", L"Kit.exe Suite\\unins.exe",
                                L"Dot.exe Suite\\unins.exe", L"Dot.exe",
                                // ... or beside a real one that is gone.
                                L"Gone.exe",
                                // Named without ".exe", with a file that the whole text names planted beside.
                                L"NoExt\\uninst.exe", L"Planted\\uninst.exe", L"Planted\\uninst -x other.exe"})
        ASSERT_TRUE(CopyFileW(standin.c_str(), (root / file).c_str(), FALSE)) << platform::narrow(file);
    const auto at = [&](const wchar_t* file) { return platform::path_to_utf8(root / file); };
    const std::string unins = at(L"Your Tool\\unins.exe");
    std::string slashed = unins;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string stale = at(L"My App\\unins.exe");
    const std::string suite = at(L"Tool.exe Suite\\unins.exe");
    const std::string unclosed = "\"" + at(L"App\\unins.exe") + " uninstall";
    const std::string refused = "Cannot start uninstaller: ";
    const auto two = [&](const std::string& names) {
        return refused + "the uninstall command without quotes names more than one existing program (" + names +
               "), so none of them is started";
    };
    const auto stand_in = [&](const std::string& missing, const std::string& file) {
        return refused + "the uninstall command without quotes may name the missing program " + missing + ", for which " +
               file + " would stand in, so nothing is started";
    };
    const std::pair<std::string, std::string> runs[] = {
        {add_entry("Unquoted", unins + " /S"), "(no failure)"},
        {add_entry("Slashed", slashed + " /S"), "(no failure)"},
        {add_entry("Climbing", unins + " /x ..\\..\\..\\..\\climbed"), "(no failure)"},
        {add_entry("Kit", at(L"Kit.exe Suite\\unins.exe") + " /S"), "(no failure)"},
        {add_entry("NoExt", at(L"NoExt\\uninst") + " -x other.exe"), "(no failure)"},
        {add_entry("NoExtSwitch", at(L"NoExt\\uninst") + " /x other.exe"), "(no failure)"},
        {add_entry("Above", at(L"My Tool\\unins.exe") + " /S"), two(at(L"My.exe") + " and " + at(L"My Tool\\unins.exe"))},
        {add_entry("Beside", at(L"App\\unins.exe") + " uninstall"),
         two(at(L"App\\unins.exe") + " and " + at(L"App\\unins.exe uninstall"))},
        {add_entry("Stale", stale + " /S"), stand_in(stale, at(L"My.exe"))},
        {add_entry("Suite", suite + " /S"), two(at(L"Tool.exe") + " and " + suite)},
        {add_entry("Planted", at(L"Planted\\uninst") + " -x other.exe"),
         two(at(L"Planted\\uninst.exe") + " and " + at(L"Planted\\uninst -x other.exe"))},
        {add_entry("Dot", at(L"Dot.exe Suite\\bin\\..\\unins.exe") + " /S"),
         two(at(L"Dot.exe") + " and " + at(L"Dot.exe Suite\\unins.exe"))},
        {add_entry("Gone", at(L"Gone.exe Suite\\unins.exe") + " /S"), stand_in(at(L"Gone.exe Suite\\unins.exe"), at(L"Gone.exe"))},
        {add_entry("Unclosed", unclosed), refused + "the uninstall command opens a quote that it never closes: " + unclosed},
    };
    tools.answer("unins", {{"exitCode", 0}});
    tools.answer("uninst", {{"exitCode", 0}});
    for (const char* planted : {"my", "climbed", "tool", "dot", "gone", "uninst -x other", "unins.exe uninstall"})
        tools.answer(planted, {{"exitCode", 0}});
    std::vector<std::string> outcomes;
    for (const auto& [entry, expected] : runs) outcomes.push_back(failure_of([&] { uninstall_program(roots, "HKCU", entry); }));
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    for (std::size_t i = 0; i < std::size(runs); ++i) EXPECT_EQ(outcomes[i], runs[i].second) << runs[i].first;
    const auto calls = tools.calls("unins");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["args"], (nlohmann::ordered_json{"/S"}));
    EXPECT_EQ(calls[1]["args"], (nlohmann::ordered_json{"/S"}));
    EXPECT_EQ(calls[2]["args"], (nlohmann::ordered_json{"/x", "..\\..\\..\\..\\climbed", "/S"}));
    EXPECT_EQ(calls[3]["args"], (nlohmann::ordered_json{"/S"}));
    const auto real = tools.calls("uninst");
    ASSERT_EQ(real.size(), 2u);
    EXPECT_EQ(real[0]["args"], (nlohmann::ordered_json{"-x", "other.exe", "/S"}));
    EXPECT_EQ(real[1]["args"], (nlohmann::ordered_json{"/x", "other.exe", "/S"}));
    EXPECT_EQ(tools.calls().size(), calls.size() + real.size());  // no other program ran
}

// A variable of the machine's (Session Manager's environment) or of the user's
// (HKCU\Environment), for one test.
class StoredVariable {
public:
    StoredVariable(HKEY hive, std::string key, std::string name, const std::string& value)
        : hive_(hive), key_(std::move(key)), name_(std::move(name)) {
        testing::RegistryWriter(hive_, key_).text(name_, value);
    }
    ~StoredVariable() { RegDeleteKeyValueW(hive_, platform::widen(key_).c_str(), platform::widen(name_).c_str()); }
    StoredVariable(const StoredVariable&) = delete;
    StoredVariable& operator=(const StoredVariable&) = delete;

private:
    HKEY hive_;
    std::string key_;
    std::string name_;
};

// Every program of the user may write the user's variables, from which Windows builds the
// environment of the user's programs, an elevated one too: a machine-wide entry's command takes
// the machine's own variables (a user's one of the same name, or a variable only the user
// defines, changes nothing), a per-user entry's the user's, and only an expandable value is
// expanded. The scan reads the same commands alike.
TEST_F(UninstallRun, AMachineWideEntryTakesTheMachinesVariablesAndAPerUserOneTheUsers) {
    const std::string tag = std::to_string(GetCurrentProcessId());
    const std::string root_name = "VorlentProbeRoot" + tag;
    const std::string user_only = "VorlentProbeUserOnly" + tag;
    const std::filesystem::path machine_dir = app_dir / L"Machine";
    const std::filesystem::path user_dir = app_dir / L"User";
    const std::filesystem::path standin = testing::build_tree() / "tests/standin/vorlent-standin.exe";
    for (const auto& dir : {machine_dir, user_dir}) {
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(CopyFileW(standin.c_str(), (dir / L"unins.exe").c_str(), FALSE));
    }
    const StoredVariable machine(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                 root_name, platform::path_to_utf8(machine_dir));
    const StoredVariable user(HKEY_CURRENT_USER, "Environment", root_name, platform::path_to_utf8(user_dir));
    const StoredVariable user_alone(HKEY_CURRENT_USER, "Environment", user_only, platform::path_to_utf8(user_dir));
    // This process started before they were written: its environment as Windows builds it now.
    const testing::EnvOverride process_root(platform::widen(root_name), user_dir.native());
    const testing::EnvOverride process_user_only(platform::widen(user_only), user_dir.native());

    const std::string unquoted = "%" + root_name + "%\\unins.exe /S";
    const std::string expands = add_entry("Expands", unquoted, REG_EXPAND_SZ);
    const std::string quoted = add_entry("Quoted", "\"%" + root_name + "%\\unins.exe\" /S", REG_EXPAND_SZ);
    const std::string plain = add_entry("Plain", unquoted);
    const std::string users_alone = add_entry("UsersAlone", "\"%" + user_only + "%\\unins.exe\" /S", REG_EXPAND_SZ);
    const std::string gone = add_entry("Gone", "%" + root_name + "%\\gone.exe /S", REG_EXPAND_SZ);
    const std::vector<UninstallRoot> machine_roots{{scratch.hive(), scratch / "Uninstall", "HKLM"}};
    tools.answer("unins", {{"exitCode", 0}});

    const std::string no_full_path = "Cannot start uninstaller: the uninstall command names no full program path: ";
    EXPECT_EQ(failure_of([&] { uninstall_program(machine_roots, "HKLM", expands); }), "(no failure)");
    EXPECT_EQ(failure_of([&] { uninstall_program(machine_roots, "HKLM", quoted); }), "(no failure)");
    EXPECT_EQ(failure_of([&] { uninstall_program(machine_roots, "HKLM", plain); }),
              no_full_path + "%" + root_name + "%\\unins.exe");
    EXPECT_EQ(failure_of([&] { uninstall_program(machine_roots, "HKLM", users_alone); }),
              no_full_path + "%" + user_only + "%\\unins.exe");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", expands); }), "(no failure)");
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", users_alone); }), "(no failure)");
    const auto started_from = [](const nlohmann::ordered_json& call) {
        return platform::ascii_lower(call["commandLine"].get<std::string>());
    };
    const std::string machine_file = platform::ascii_lower(platform::path_to_utf8(machine_dir / L"unins.exe"));
    const std::string user_file = platform::ascii_lower(platform::path_to_utf8(user_dir / L"unins.exe"));
    const auto calls = tools.calls("unins");
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_NE(started_from(calls[i]).find(i < 2 ? machine_file : user_file), std::string::npos)
            << i << ": " << started_from(calls[i]);

    const auto missing_named = [&](std::span<const UninstallRoot> scanned) {
        for (const RegistryIssue& issue : scan_registry_issues(scanned))
            if (issue.subkey == gone) return issue.detail;
        return std::string("(not reported)");
    };
    EXPECT_EQ(missing_named(machine_roots), "Uninstaller not found: " + platform::path_to_utf8(machine_dir / L"gone.exe"));
    EXPECT_EQ(missing_named(roots), "Uninstaller not found: " + platform::path_to_utf8(user_dir / L"gone.exe"));
}

// A per-user entry is the user's unelevated programs' to write: an elevated program runs its
// command as those programs would (with the shell's token), or not at all. A machine-wide
// entry runs as this process.
TEST_F(UninstallRun, AnElevatedProgramRunsAPerUserUninstallerOnlyAsTheUsersShell) {
    const testing::ElevationOverride elevated(true);
    const std::string entry = add_entry("PerUser", quoted_uninstaller() + " --keep-data");
    tools.answer("uninst", {{"exitCode", 0}});
    {
        const testing::ShellTokenOverride no_shell(false);
        EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", entry); }),
                  "Cannot start uninstaller: a per-user program is removed as the user's own programs would remove it, "
                  "and no desktop shell runs for this user (start Vorlent without administrator rights to remove it)");
        EXPECT_TRUE(tools.calls("uninst").empty());

        const std::vector<UninstallRoot> machine_roots{{scratch.hive(), scratch / "Uninstall", "HKLM"}};
        EXPECT_EQ(failure_of([&] { uninstall_program(machine_roots, "HKLM", entry); }), "(no failure)");
        EXPECT_EQ(tools.calls("uninst").size(), 1u);
    }
    const testing::ShellTokenOverride shell(true);
    {
        // A shell that itself runs elevated would run the command raised: refused as no shell is.
        DWORD session = 0;
        ProcessIdToSessionId(GetCurrentProcessId(), &session);
        const testing::ShellLevelOverride elevated_shell(platform::seams::ShellTokenLevel{2, 0x3000, session, false});
        EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", entry); }),
                  "Cannot start uninstaller: a per-user program is removed as the user's own programs would remove it, "
                  "and the desktop shell runs elevated (start Vorlent without administrator rights to remove it)");
        EXPECT_EQ(tools.calls("uninst").size(), 1u);
    }
    testing::StandinScript as_user;
    as_user.answer("uninst", {{"exitCode", 3}});
    EXPECT_EQ(failure_of([&] { uninstall_program(roots, "HKCU", entry); }), "Uninstaller exited with code 3");
    const auto calls = as_user.calls("uninst");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], (nlohmann::ordered_json{"--keep-data", "/S"}));
    EXPECT_EQ(calls[0]["cwd"], "C:\\");
}

}  // namespace
}  // namespace vorlent::software
