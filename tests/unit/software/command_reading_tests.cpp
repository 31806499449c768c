// One reading of an entry's uninstall command, seen from both sides: what the uninstall starts
// (or why it starts nothing) and what the broken-entry scan says of the same entry, over real
// files, with and without programs planted where another reading would find them.

#include "software/entry_paths.h"
#include "software/registry_issues.h"
#include "software/uninstall.h"

#include "platform/process.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlent::software {
namespace {

using testing::TempDir;

const std::string kProductCode = "{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}";

// What one command comes to. Runs: the uninstall starts `path` with `arguments` and the scan
// finds nothing. Installer: the system's msiexec runs, the scan finds nothing. Refused: nothing
// starts (the refusal holds `path`), the scan finds nothing. Missing: nothing starts, the scan
// names `path` as the missing uninstaller. Unsafe: nothing starts, and the scan names the entry
// as one whose `path` is missing and whose `stand_in` could take its place.
enum class Outcome { Runs, Installer, Refused, Missing, Unsafe };

struct Case {
    const char* why;
    std::string command;  // "~" stands for the folder of the case's files
    std::vector<std::string> files;    // made below that folder
    std::vector<std::string> folders;  // made below it, empty
    Outcome outcome;
    std::string path;  // "~" as above
    std::vector<std::string> arguments = {};
    std::string stand_in = {};
    bool expandable = false;  // a REG_EXPAND_SZ value; its variable VORLENT_READING_APP is ~\App
};

std::vector<std::wstring> widened_test(const std::vector<std::string>& pieces) {
    std::vector<std::wstring> wide;
    for (const std::string& piece : pieces) wide.push_back(platform::widen(piece));
    return wide;
}

std::string with_root(std::string text, const std::string& root) {
    for (std::size_t at = text.find('~'); at != std::string::npos; at = text.find('~', at + root.size()))
        text.replace(at, 1, root);
    return text;
}
std::vector<std::string> with_root(std::vector<std::string> pieces, const std::string& root) {
    for (std::string& piece : pieces) piece = with_root(std::move(piece), root);
    return pieces;
}

TEST(UninstallCommandReading, TheUninstallAndTheScanReadEveryFormAlike) {
    const std::string missing = "the uninstall program is missing: ";
    const Case cases[] = {
        // A program whose name has a blank, in a folder only administrators write: nothing is
        // planted, and the shorter candidate in its own folder is argument text.
        {"blank in the name", "~\\App\\Uninstall App.exe", {"App\\Uninstall App.exe"}, {}, Outcome::Runs,
         "~\\App\\Uninstall App.exe", {"/S"}},
        {"blank in the name, switch", "~\\App\\Uninstall App.exe /S", {"App\\Uninstall App.exe"}, {}, Outcome::Runs,
         "~\\App\\Uninstall App.exe", {"/S"}},
        {"blank in the name, no .exe", "~\\App\\Uninstall App /S", {"App\\Uninstall App.exe"}, {}, Outcome::Runs,
         "~\\App\\Uninstall App.exe", {"/S"}},
        // A folder argument after a "-" switch: its folder is not there and it names no program.
        {"log folder argument", "~\\App\\unins.exe -log logs\\u.log", {"App\\unins.exe"}, {}, Outcome::Runs,
         "~\\App\\unins.exe", {"-log", "logs\\u.log", "/S"}},
        {"data folder argument", "~\\App\\unins.exe --remove-dir data\\cache", {"App\\unins.exe"}, {}, Outcome::Runs,
         "~\\App\\unins.exe", {"--remove-dir", "data\\cache", "/S"}},
        {"dot folder argument", "~\\App\\unins.exe -u .\\x", {"App\\unins.exe"}, {}, Outcome::Runs, "~\\App\\unins.exe",
         {"-u", ".\\x", "/S"}},
        // ... but once such a folder is there, the missing file in it reads as a program.
        {"log folder there", "~\\App\\unins.exe -log logs\\u.log", {"App\\unins.exe"}, {"App\\unins.exe -log logs"},
         Outcome::Unsafe, "~\\App\\unins.exe -log logs\\u.log", {}, "~\\App\\unins.exe"},
        // A stale command whose longer candidate climbs, with a program planted for the shorter.
        {"climbing stale", "~\\Vendor Tool\\bin\\..\\uninstall.exe /S", {"Vendor.exe"}, {}, Outcome::Unsafe,
         "~\\Vendor Tool\\uninstall.exe", {}, "~\\Vendor.exe"},
        {"climbing stale, slashes", "~/Vendor Tool/bin/../uninstall.exe /S", {"Vendor.exe"}, {}, Outcome::Unsafe,
         "~\\Vendor Tool\\uninstall.exe", {}, "~\\Vendor.exe"},
        {"climbing stale, no switch", "~\\Vendor Tool\\bin\\..\\uninstall.exe", {"Vendor.exe"}, {"Vendor Tool\\bin"},
         Outcome::Unsafe, "~\\Vendor Tool\\uninstall.exe", {}, "~\\Vendor.exe"},
        {"climbing stale suite", "~\\Kit.exe Suite\\bin\\..\\unins.exe", {"Kit.exe"}, {}, Outcome::Unsafe,
         "~\\Kit.exe Suite\\unins.exe", {}, "~\\Kit.exe"},
        // The same with nothing planted: the missing one is named where it resolves.
        {"climbing, gone", "~\\Vendor Tool\\bin\\..\\uninstall.exe /S", {}, {}, Outcome::Missing,
         "~\\Vendor Tool\\uninstall.exe"},
        // Reached only through a ".." past a blank: not started, not judged.
        {"climbing, there", "~\\Vendor Tool\\bin\\..\\uninstall.exe /S", {"Vendor Tool\\uninstall.exe"}, {},
         Outcome::Refused, "names its program through a \"..\" folder: ~\\Vendor Tool\\bin\\..\\uninstall.exe"},
        {"climbing, both there", "~\\Dot.exe Suite\\bin\\..\\unins.exe /S", {"Dot.exe", "Dot.exe Suite\\unins.exe"}, {},
         Outcome::Refused, "more than one existing program (~\\Dot.exe and ~\\Dot.exe Suite\\unins.exe)"},
        // A ".." in the first piece is the path as its writer spelt it.
        {"dots in the first piece", "~\\App\\bin\\..\\unins.exe /S", {"App\\unins.exe"}, {}, Outcome::Runs,
         "~\\App\\unins.exe", {"/S"}},
        // Two files, as before: refused, naming each once.
        {"two files", "~\\My Tool\\unins.exe /S", {"My.exe", "My Tool\\unins.exe"}, {}, Outcome::Refused,
         "more than one existing program (~\\My.exe and ~\\My Tool\\unins.exe)"},
        {"stale, planted above", "~\\My App\\unins.exe /S", {"My.exe"}, {}, Outcome::Unsafe, "~\\My App\\unins.exe", {},
         "~\\My.exe"},
        // A stale uninstaller written without ".exe", or with another extension that Windows
        // starts, reads as the program the command was written for.
        {"stale, no extension", "~\\Vendor App\\uninstall /S", {"Vendor.exe"}, {}, Outcome::Unsafe,
         "~\\Vendor App\\uninstall.exe", {}, "~\\Vendor.exe"},
        {"stale, no extension, nothing planted", "~\\Vendor App\\uninstall /S", {}, {}, Outcome::Missing,
         "~\\Vendor App\\uninstall.exe"},
        {"stale batch file", "~\\Vendor App\\unins.bat", {"Vendor.exe"}, {}, Outcome::Unsafe, "~\\Vendor App\\unins.bat", {},
         "~\\Vendor.exe"},
        {"stale command file", "~\\Vendor App\\unins.CMD /S", {"Vendor.exe"}, {}, Outcome::Unsafe,
         "~\\Vendor App\\unins.CMD", {}, "~\\Vendor.exe"},
        {"stale .com, planted .exe", "~\\Tool Suite\\unins.com", {"Tool.exe"}, {}, Outcome::Unsafe,
         "~\\Tool Suite\\unins.com", {}, "~\\Tool.exe"},
        {"stale, trailing dot", "~\\Vendor App\\unins.exe.", {"Vendor.exe"}, {}, Outcome::Unsafe,
         "~\\Vendor App\\unins.exe", {}, "~\\Vendor.exe"},
        // ... but past a switch, or with an extension Windows does not start, it is an argument.
        {"switch, then a name without extension", "~\\App\\unins.exe -remove sub\\cache", {"App\\unins.exe"}, {},
         Outcome::Runs, "~\\App\\unins.exe", {"-remove", "sub\\cache", "/S"}},
        {"no switch, data file", "~\\App\\unins.exe sub\\u.dat", {"App\\unins.exe"}, {}, Outcome::Runs,
         "~\\App\\unins.exe", {"sub\\u.dat", "/S"}},
        // A missing uninstaller that resolves above the file there: where that file was written
        // without its extension, its text names no file, and the longer reading is the program.
        {"stale, climbing above the plant", "~\\Data\\Logs Dir\\..\\..\\uninst.exe /S", {"Data\\Logs.exe"}, {},
         Outcome::Unsafe, "~\\uninst.exe", {}, "~\\Data\\Logs.exe"},
        {"argument climbing above the uninstaller", "~\\App\\unins.exe x\\..\\..\\..\\Elsewhere\\absent",
         {"App\\unins.exe"}, {}, Outcome::Runs, "~\\App\\unins.exe", {"x\\..\\..\\..\\Elsewhere\\absent", "/S"}},
        // Another full path as an argument names no file of the command's own.
        {"full path after a switch", "~\\App\\unins.exe -c:~\\App\\app.exe", {"App\\unins.exe", "App\\app.exe"}, {},
         Outcome::Runs, "~\\App\\unins.exe", {"-c:~\\App\\app.exe", "/S"}},
        {"full path argument", "~\\App\\unins.exe ~\\App\\app.exe", {"App\\unins.exe", "App\\app.exe"}, {},
         Outcome::Runs, "~\\App\\unins.exe", {"~\\App\\app.exe", "/S"}},
        // Of two missing ones equally deep, the longer is named.
        {"equally deep, gone", "~\\Vendor\\Un install.exe", {}, {}, Outcome::Missing, "~\\Vendor\\Un install.exe"},
        // ".exe" only for a name without an extension.
        {"quoted, missing, .exe.exe planted", "\"~\\Gone\\unins.exe\"", {"Gone\\unins.exe.exe"}, {}, Outcome::Missing,
         "~\\Gone\\unins.exe"},
        {"quoted, no extension", "\"~\\App\\remove\" --all", {"App\\remove.exe"}, {}, Outcome::Runs, "~\\App\\remove.exe",
         {"--all", "/S"}},
        {"batch file, .bat.exe planted", "~\\App\\unins.bat", {"App\\unins.bat.exe"}, {}, Outcome::Missing,
         "~\\App\\unins.bat"},
        {"argument with an extension", "~\\App\\unins.exe x", {"App\\unins.exe x.exe"}, {}, Outcome::Missing,
         "~\\App\\unins.exe"},
        // Full paths in their \\?\ form, taken literally: a "/" in one is no folder separator, and
        // Windows starts no \\?\C:/... .
        {"\\\\?\\ unquoted", "\\\\?\\~\\App\\unins.exe", {"App\\unins.exe"}, {}, Outcome::Runs, "\\\\?\\~\\App\\unins.exe",
         {"/S"}},
        {"\\\\?\\ quoted", "\"\\\\?\\~\\App\\unins.exe\" /S", {"App\\unins.exe"}, {}, Outcome::Runs,
         "\\\\?\\~\\App\\unins.exe", {"/S"}},
        {"\\\\?\\ with slashes, quoted", "\"\\\\?\\~/App/unins.exe\" /S", {"App\\unins.exe"}, {}, Outcome::Missing,
         "\\\\?\\~/App/unins.exe"},
        {"\\\\?\\ with slashes", "\\\\?\\~/App/unins.exe /S", {"App\\unins.exe"}, {}, Outcome::Missing,
         "\\\\?\\~/App/unins.exe"},
        // %VAR% as Windows expands it: in an expandable value alone, and an unknown one as written.
        {"variable", "%VORLENT_READING_APP%\\unins.exe /S", {"App\\unins.exe"}, {}, Outcome::Runs, "~\\App\\unins.exe",
         {"/S"}, {}, true},
        {"variable, quoted", "\"%VORLENT_READING_APP%\\unins.exe\" /S", {"App\\unins.exe"}, {}, Outcome::Runs,
         "~\\App\\unins.exe", {"/S"}, {}, true},
        {"variable, missing", "%VORLENT_READING_APP%\\gone.exe /S", {"App\\unins.exe"}, {}, Outcome::Missing,
         "~\\App\\gone.exe", {}, {}, true},
        {"variable in a plain value", "%VORLENT_READING_APP%\\unins.exe /S", {"App\\unins.exe"}, {}, Outcome::Refused,
         "names no full program path: %VORLENT_READING_APP%\\unins.exe"},
        {"unknown variable", "\"%VORLENT_READING_NONE%\\unins.exe\" /S", {"App\\unins.exe"}, {}, Outcome::Refused,
         "names no full program path: %VORLENT_READING_NONE%\\unins.exe", {}, {}, true},
        // Windows Installer by a path with blanks, file or no file.
        {"msiexec in a folder with a blank", "~\\Tool Suite\\msiexec /X" + kProductCode, {}, {}, Outcome::Installer, ""},
        // One file counted once, however many candidates reach it.
        {"trailing dot", "~\\App\\unins.exe .", {"App\\unins.exe"}, {}, Outcome::Runs, "~\\App\\unins.exe", {".", "/S"}},
        {"climb back to itself", "~\\App\\unins.exe x\\..\\unins.exe", {"App\\unins.exe"}, {}, Outcome::Runs,
         "~\\App\\unins.exe", {"x\\..\\unins.exe", "/S"}},
        // A quote left open in the arguments is closed before the silent switch.
        {"open quote in the arguments", "\"~\\App\\unins.exe\" \"", {"App\\unins.exe"}, {}, Outcome::Runs,
         "~\\App\\unins.exe", {"", "/S"}},
        {"unclosed quote", "\"~\\App\\unins.exe uninstall", {"App\\unins.exe", "App\\unins.exe uninstall"}, {},
         Outcome::Refused, "opens a quote that it never closes"},
    };
    const std::wstring msiexec = platform::system_tool(L"msiexec.exe").native();
    for (const Case& c : cases) {
        TempDir dir;
        const std::string root = platform::path_to_utf8(dir.path());
        ASSERT_EQ(root.find(' '), std::string::npos) << root;
        for (const std::string& file : c.files) dir.write(file, "x");
        for (const std::string& folder : c.folders) std::filesystem::create_directories(dir / folder);
        platform::VariableTable variables;
        variables.set("VORLENT_READING_APP", root + "\\App");
        const std::string command = with_root(c.command, root);
        const std::string path = with_root(c.path, root);

        const std::optional<std::string> as_used = entry_text_as_used(command, c.expandable, variables);
        ASSERT_TRUE(as_used) << c.why;
        const UninstallLaunch launch = build_uninstall_launch(*as_used, probe_program_file);
        std::vector<std::string> issues;
        const EntryPathValues values{"A", {command, c.expandable}, "", ""};
        for (const auto& issue : entry_issues(values, "HKCU", "k", variables))
            issues.push_back(issue.issueType + " " + issue.detail);

        std::vector<std::string> expected_issues;
        switch (c.outcome) {
        case Outcome::Runs:
            EXPECT_EQ(platform::path_to_utf8(launch.program), path) << c.why << ": " << launch.refusal;
            EXPECT_EQ(launch.arguments, widened_test(with_root(c.arguments, root))) << c.why;
            break;
        case Outcome::Installer:
            EXPECT_EQ(launch.program.native(), msiexec) << c.why << ": " << launch.refusal;
            break;
        case Outcome::Refused:
            EXPECT_TRUE(launch.program.empty()) << c.why;
            EXPECT_NE(launch.refusal.find(path), std::string::npos) << c.why << ": " << launch.refusal;
            break;
        case Outcome::Missing:
            EXPECT_EQ(launch.refusal, missing + path) << c.why;
            expected_issues = {"missing_uninstaller Uninstaller not found: " + path};
            break;
        case Outcome::Unsafe: {
            const std::string stand_in = with_root(c.stand_in, root);
            EXPECT_EQ(launch.refusal, "the uninstall command without quotes may name the missing program " + path +
                                          ", for which " + stand_in + " would stand in, so nothing is started")
                << c.why;
            expected_issues = {"unsafe_uninstall_command Uninstall command cannot be read safely: " + path +
                               " is missing, and " + stand_in + " could stand in for it"};
            break;
        }
        }
        EXPECT_EQ(issues, expected_issues) << c.why;
    }
}

// A check that fails for another reason than the file's absence (access denied, a sharing
// violation) tells nothing: nothing starts, whichever candidate it was.
TEST(UninstallCommandReading, APresenceThatCannotBeCheckedStartsNothing) {
    const auto probe = [](const std::wstring& path) {
        if (path == L"C:\\Locked\\Tool.exe") return PathKind::Unknown;
        return path == L"C:\\Locked\\Tool Suite\\unins.exe" || path == L"C:\\Open\\unins.exe" ? PathKind::File
                                                                                                : PathKind::Missing;
    };
    for (const char* command : {"C:\\Locked\\Tool Suite\\unins.exe /S", "\"C:\\Locked\\Tool.exe\" /S"}) {
        const UninstallLaunch launch = build_uninstall_launch(command, probe);
        EXPECT_TRUE(launch.program.empty()) << command;
        EXPECT_EQ(launch.refusal, "whether the uninstall program C:\\Locked\\Tool.exe is there cannot be checked, so "
                                  "nothing is started")
            << command;
    }
    EXPECT_EQ(build_uninstall_launch("C:\\Open\\unins.exe /S", probe).program, L"C:\\Open\\unins.exe");
}

// However long a command and however many blanks it holds, its reading asks about no path
// longer than Windows can start, and so about a bounded number of them.
TEST(UninstallCommandReading, ALongCommandIsReadUpToTheLongestStartablePath) {
    std::size_t asked = 0;
    std::size_t longest = 0;
    const auto probe = [&](const std::wstring& path) {
        ++asked;
        longest = std::max(longest, path.size());
        return path == L"C:\\App\\unins.exe" ? PathKind::File : PathKind::Missing;
    };
    std::string command = "C:\\App\\unins.exe";
    for (int i = 0; i < 16000; ++i) command += " a";
    const UninstallLaunch launch = build_uninstall_launch(command, probe);
    EXPECT_EQ(launch.program, L"C:\\App\\unins.exe") << launch.refusal;
    EXPECT_EQ(launch.arguments.size(), 16001u);
    EXPECT_LE(longest, kLongestStartablePath + 4);  // with the ".exe" Windows would add
    EXPECT_LE(asked, 2 * kLongestStartablePath);

    // A first piece longer than that names nothing Windows could start.
    const UninstallLaunch too_long = build_uninstall_launch("C:\\" + std::string(300, 'x') + ".exe /S", probe);
    EXPECT_TRUE(too_long.program.empty());
    EXPECT_TRUE(too_long.refusal.starts_with("the uninstall command names a program longer than Windows can start: "))
        << too_long.refusal;
}

}  // namespace
}  // namespace vorlent::software
