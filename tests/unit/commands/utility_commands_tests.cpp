#include "app/dialogs.h"
#include "app/dispatcher.h"
#include "app/utility_commands.h"
#include "fake_app.h"
#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/text.h"
#include "standin.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <algorithm>
#include <filesystem>

namespace vorlent::app {
namespace {

using json = nlohmann::ordered_json;
using testing::Answer;
using testing::Answers;
using testing::FakeApp;

// Each test gets its own table, runtime and dispatcher, since the framework builds a new fixture
// object per test.
class UtilityCommands : public ::testing::Test {
protected:
    // Runs one command to completion and returns its answer. A fresh Answers object per call means
    // slot 0 can only hold the answer to this command. More or fewer than one answer fails the
    // test, and with none an empty Answer is returned so that the caller still has something to
    // compare.
    Answer call(const std::string& command, json payload = json::object()) {
        Answers answers;
        EXPECT_TRUE(dispatcher.invoke_handler({command, std::move(payload), answers.responder(0)})) << command;
        answers.wait_for(1);  // commands that run as tasks answer later
        auto got = answers.of(0);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Answer{} : got.front();
    }
    static std::string utf8(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

    testing::TempDir dir;
    FakeApp app;
    CommandTable table = testing::shell_command_table();
    TaskRuntime runtime{1, 2};
    // Declared last because its initializer uses the three members above; for the same reason it
    // is the first of them to be destroyed.
    Dispatcher dispatcher{table, app, runtime};
};

// The path is tried before and after it is remembered, so the refusal and the success differ only
// in that one step.
TEST_F(UtilityCommands, WriteFileAcceptsOnlyPathsChosenInTheSaveDialog) {
    const auto target = dir / "report.txt";
    Answer refused = call("write_file", {{"path", utf8(target)}, {"content", "x"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Failed to write file: the path was not chosen in the save dialog");
    EXPECT_FALSE(std::filesystem::exists(target));

    remember_saved_path(utf8(target));
    // The page may send the path back in another spelling of the same file.
    std::string other_spelling = utf8(target);
    // A path such as C:\Temp\report.txt becomes C:/TEMP/REPORT.TXT, which names the same file on
    // Windows but shares few bytes with the remembered text.
    std::replace(other_spelling.begin(), other_spelling.end(), '\\', '/');
    std::transform(other_spelling.begin(), other_spelling.end(), other_spelling.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_TRUE(is_saved_path(other_spelling));
    // The match covers the whole path: this one begins with the remembered path and is still not
    // accepted.
    EXPECT_FALSE(is_saved_path(utf8(dir / "report.txt.bak")));

    // Mixes CRLF and LF endings, a three-byte UTF-8 character and a missing final line end, so any
    // newline translation or added ending would show in the comparison.
    const std::string content = "line one\r\nzweite Zeile \xE2\x9C\x93\nno final line end";
    Answer written = call("write_file", {{"path", other_spelling}, {"content", content}});
    ASSERT_TRUE(written.ok) << written.value;
    EXPECT_EQ(written.value, nullptr);
    EXPECT_EQ(testing::read_file(target), content);

    // A remembered path stays usable after a write, and empty content leaves an existing file of
    // zero length instead of removing it.
    ASSERT_TRUE(call("write_file", {{"path", utf8(target)}, {"content", ""}}).ok);
    EXPECT_EQ(testing::read_file(target), "");
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(UtilityCommands, WriteFileDoesNotCreateMissingFolders) {
    const auto target = dir / "missing" / "report.txt";
    // Remembering the path first gets past the dialog check, so the failure below comes from the
    // file system.
    remember_saved_path(utf8(target));
    Answer answer = call("write_file", {{"path", utf8(target)}, {"content", "x"}});
    EXPECT_FALSE(answer.ok);
    // The missing part is the folder, hence the path error and not the file error that the read
    // test expects.
    EXPECT_EQ(answer.value, "Failed to write file: " + platform::io_error_text(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(UtilityCommands, DescribeDropPathsTellsFoldersFromTheRest) {
    std::filesystem::create_directory(dir / "folder");
    const auto file = dir.write("file.txt", "x");
    // One path of each sort: a folder, a file, one that does not exist and an empty text. The last
    // two do not fail the command; they count as not being folders, and answers keep the order of
    // the input.
    const std::vector<std::string> paths = {utf8(dir / "folder"), utf8(file), utf8(dir / "missing"), ""};
    Answer answer = call("describe_drop_paths", {{"paths", paths}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, (json{{{"path", paths[0]}, {"isFolder", true}},
                                  {{"path", paths[1]}, {"isFolder", false}},
                                  {{"path", paths[2]}, {"isFolder", false}},
                                  {{"path", paths[3]}, {"isFolder", false}}}));
    // No paths give an empty array, not null, so the page can loop over the result either way.
    EXPECT_EQ(call("describe_drop_paths", {{"paths", json::array()}}).value, json::array());
}

TEST_F(UtilityCommands, RevealRefusesAMissingFile) {
    Answer answer = call("reveal_file_in_explorer", {{"path", utf8(dir / "gone.txt")}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "File not found");
}

TEST(RevealFallback, ExplorerGetsTheBackslashedPathAsItsOwnQuotedArgument) {
    // Each row holds the path as given and the argument expected from it. Forward slashes become
    // backslashes even in the middle of odd text: /root in the third row turns into \root, while
    // its quotes are kept as they are.
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {"C:/Data/report.txt", LR"(C:\Data\report.txt)"},
        {"C:/My Data/report 1.txt", LR"(C:\My Data\report 1.txt)"},
        // Quotes and switches inside the text stay inside the one argument.
        {R"(C:\a" /root,"\\server\share)", LR"(C:\a" \root,"\\server\share)"},
        {R"(C:\trailing\)", LR"(C:\trailing\)"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        auto arguments = explorer_select_arguments(path);
        // The switch and the path are separate arguments, so quoting the path does not pull the
        // switch inside the quotes.
        ASSERT_EQ(arguments.size(), 2u);
        EXPECT_EQ(arguments[0], L"/select,");
        EXPECT_EQ(arguments[1], expected);
        // What Explorer is handed splits back into exactly these arguments.
        std::wstring line = platform::build_command_line(L"C:\\Windows\\explorer.exe", arguments);
        int count = 0;
        // Parsing the line with the system's own splitter checks the escaping of embedded quotes
        // and of a trailing backslash, which could otherwise swallow a closing quote.
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        std::vector<std::wstring> parsed(argv, argv + count);
        // The strings were copied into the vector above, so the block returned by
        // CommandLineToArgvW can be released with LocalFree here.
        LocalFree(argv);
        EXPECT_EQ(parsed, (std::vector<std::wstring>{L"C:\\Windows\\explorer.exe", L"/select,", expected}));
    }
    // Splitting removes the quotes, so their position is checked on the raw line: the opening
    // quote must stand directly before C: and not before the switch.
    EXPECT_NE(platform::build_command_line(L"explorer.exe", explorer_select_arguments("C:/My Data/a.txt"))
                  .find(LR"("C:\My Data\a.txt")"),
              std::wstring::npos);
}

TEST(OpenAddress, OnlyWebMailAndPhoneAddressesOpen) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/help", true},
        {"http://localhost:8080", true},
        {"mailto:support@example.com", true},
        {"tel:123", true},
        {"https://_x", true},
        {"https://例子.测试", true},
        {"https://", false},
        {"https:///etc", false},
        {"https:// example.com", false},
        {"HTTPS://example.com", false},
        {"ftp://example.com", false},
        {"file:///C:/Windows/system32/calc.exe", false},
        {"C:\\Windows\\system32\\calc.exe", false},
        {"calc", false},
        {"javascript:alert(1)", false},
        {"mailto:", false},
        {"tel:+123", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases) EXPECT_EQ(is_openable_address(address), allowed) << address;
    // Opening applies the check itself and reports a refusal by throwing, so a caller need not ask
    // is_openable_address first.
    EXPECT_THROW(open_address("file:///C:/Windows"), CommandFailure);
}

// Elevated, an address is opened by the user's own shell (the handler comes from the user's
// classes, which the user's unelevated programs write), or not at all.
TEST_F(UtilityCommands, ShellOpenWhenElevatedGoesThroughTheUsersShell) {
    const testing::ElevationOverride elevated(true);
    testing::StandinScript tools;
    tools.answer("rundll32", {{"exitCode", 0}});
    // Polls up to 600 times with 100 ms between tries, about a minute, and then returns whatever
    // was recorded. A timeout therefore shows up as a wrong count in the caller.
    const auto rundll32_calls = [&](std::size_t expected) {
        // Started on its own, not waited for: its record comes when it has run.
        for (int i = 0; i < 600 && tools.calls("rundll32").size() < expected; ++i) Sleep(100);
        return tools.calls("rundll32");
    };
    // The test's own session number is needed to build shell levels that lie in the same session
    // or, with one added, in another.
    const DWORD session = [] {
        DWORD own = 0;
        ProcessIdToSessionId(GetCurrentProcessId(), &own);
        return own;
    }();
    // Each row departs from the accepted level further down in one respect: the first row in its
    // first two numbers, the second row only in the session.
    const std::pair<std::optional<platform::seams::ShellTokenLevel>, std::string> refused[] = {
        {platform::seams::ShellTokenLevel{2, 0x3000, session, false}, "Failed to open address: the desktop shell runs elevated"},
        {platform::seams::ShellTokenLevel{3, 0x2000, session + 1, false},
         "Failed to open address: the desktop shell runs in another session"},
    };
    {
        // The inner block ends this override before the one that presents a shell begins.
        const testing::ShellTokenOverride no_shell(false);
        Answer answer = call("shell_open", {{"path", "https://example.com/help"}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "Failed to open address: no desktop shell runs for this user");
    }
    const testing::ShellTokenOverride shell(true);
    for (const auto& [level, text] : refused) {
        const testing::ShellLevelOverride presented(level);
        Answer answer = call("shell_open", {{"path", "https://example.com/help"}});
        EXPECT_FALSE(answer.ok);
        // Only the start is compared, so details may follow the fixed text.
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(text)) << answer.value;
    }

    const testing::ShellLevelOverride usual(platform::seams::ShellTokenLevel{3, 0x2000, session, false});
    // The ampersand and question mark must reach the handler unchanged and within one argument, as
    // the recorded arguments show below.
    Answer opened = call("shell_open", {{"path", "https://example.com/help?topic=uninstall&x=1"}});
    ASSERT_TRUE(opened.ok) << opened.value;
    EXPECT_EQ(opened.value, nullptr);
    // Only the opened address started anything, and it started rundll32 from the System folder.
    const auto calls = rundll32_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], (json{"url.dll,FileProtocolHandler", "https://example.com/help?topic=uninstall&x=1"}));
    std::string line = platform::ascii_lower(calls[0]["commandLine"].get<std::string>());
    // The program path may or may not be quoted on the command line; dropping a leading quote lets
    // both forms be compared with the same prefix.
    if (line.starts_with("\"")) line.erase(0, 1);
    EXPECT_TRUE(line.starts_with(platform::ascii_lower(platform::path_to_utf8(platform::system_tool(L"rundll32.exe")))))
        << calls[0]["commandLine"];

    // Addresses that are never opened stay refused before any shell is asked.
    Answer file = call("shell_open", {{"path", "file:///C:/Windows"}});
    // An acceptable shell is still presented at this point, so the refusal can only come from the
    // address.
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.value, "Not allowed to open this address: file:///C:/Windows");
}

TEST_F(UtilityCommands, ClearClipboardRunsClipThroughTheInterpreterWhateverItsExitCode) {
    testing::StandinScript tools;
    // Exit code 1 would normally mean failure, yet the command must still answer with success.
    tools.answer("clip", {{"exitCode", 1}});
    Answer answer = call("clear_clipboard");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    auto calls = tools.calls("clip");
    ASSERT_EQ(calls.size(), 1u);
    // An empty argument list shows that the tool was started directly with nothing after its name.
    EXPECT_EQ(calls[0]["args"], json::array());
    // Named by its path in the System folder, never looked up in the current folder or the path.
    EXPECT_EQ(platform::ascii_lower(calls[0]["commandLine"].get<std::string>()),
              platform::ascii_lower(platform::path_to_utf8(platform::system_tool(L"clip.exe"))))
        << calls[0]["commandLine"];
}

TEST_F(UtilityCommands, ClearClipboardGivesUpOnAClipThatDoesNotFinish) {
    testing::StandinScript tools;
    tools.answer("clip", {{"delayMs", 120000}});
    Answer answer = call("clear_clipboard");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Failed to clear clipboard: the clipboard tool did not finish within 10 seconds");
}

TEST(DialogOptions, ReadsThePagesOptionsAndRejectsMalformedOnes) {
    json payload = {{"title", "Export"},
                    {"defaultPath", "vorlent-settings.json"},
                    {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}},
                    {"multiple", true}};
    auto options = dialog_options_from_args(CommandArgs("dialog_save", payload));
    EXPECT_EQ(options.title, "Export");
    EXPECT_EQ(options.default_path, "vorlent-settings.json");
    ASSERT_EQ(options.filters.size(), 1u);
    EXPECT_EQ(options.filters[0].name, "JSON");
    EXPECT_EQ(options.filters[0].extensions, std::vector<std::string>{"json"});
    EXPECT_TRUE(options.multiple);
    EXPECT_FALSE(options.directory);

    // An option left out stays unset, which is different from an empty title.
    EXPECT_FALSE(dialog_options_from_args(CommandArgs("dialog_save", json::object())).title.has_value());
    // Each row pairs a payload with the key the error must name. A fault deep inside a filter,
    // such as missing extensions or a number among them, is still reported under the top-level key
    // filters.
    const std::vector<std::pair<json, std::string>> bad = {
        {{{"title", 3}}, "title"},
        {{{"filters", "json"}}, "filters"},
        {{{"filters", {{{"name", "x"}}}}}, "filters"},
        {{{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}, "filters"},
        {{{"directory", "yes"}}, "directory"},
    };
    for (const auto& [payload, key] : bad) {
        try {
            dialog_options_from_args(CommandArgs("dialog_open", payload));
            ADD_FAILURE() << payload;
        } catch (const ArgumentError& e) {
            // Searching backwards from position 0 can only match at the start, so this compares
            // the prefix and leaves the reason after the colon open.
            EXPECT_EQ(std::string(e.what()).rfind("invalid args `" + key + "` for command `dialog_open`: ", 0), 0u)
                << e.what();
        }
    }
}

TEST(ChosenFiles, AFileFromTheOpenDialogIsReadOnce) {
    testing::TempDir dir;
    const std::string settings = platform::path_to_utf8(dir.write("settings.json", "{\"ui_language\": \"zh\"}"));
    // The length is given because the bytes contain a zero; without it the string would end after
    // the first two.
    const std::string binary = platform::path_to_utf8(dir.write("binary.dat", std::string("\xFF\xFE\x00x", 4)));
    const std::string prefix = "Failed to read file: ";

    EXPECT_THROW(read_chosen_file(settings), CommandFailure) << "not chosen yet";
    remember_opened_path(settings);
    // The successful read uses up the permission, so the same call right after it must fail.
    // Written files differ: their remembered path can be used repeatedly.
    EXPECT_EQ(read_chosen_file(settings), "{\"ui_language\": \"zh\"}");
    try {
        read_chosen_file(settings);
        ADD_FAILURE() << "a second read must be refused";
    } catch (const CommandFailure& e) {
        EXPECT_EQ(std::string(e.what()), prefix + "the file was not chosen in the open dialog");
    }

    // Being chosen is not enough: the content must also be valid UTF-8, and the byte 0xFF never
    // occurs in that encoding.
    remember_opened_path(binary);
    try {
        read_chosen_file(binary);
        ADD_FAILURE();
    } catch (const CommandFailure& e) {
        EXPECT_EQ(std::string(e.what()), prefix + "the file is not UTF-8 text");
    }

    // The file is never created, but its path is remembered, so the error is the system's and not
    // the refusal for an unchosen file.
    remember_opened_path(platform::path_to_utf8(dir / "gone.json"));
    try {
        read_chosen_file(platform::path_to_utf8(dir / "gone.json"));
        ADD_FAILURE();
    } catch (const CommandFailure& e) {
        EXPECT_EQ(std::string(e.what()), prefix + platform::io_error_text(ERROR_FILE_NOT_FOUND));
    }
}

TEST(CommandRegistry, RegistersTheShellRowsWithTheirModes) {
    CommandTable table = testing::shell_command_table();
    const std::vector<std::pair<std::string, CommandMode>> rows = {
        {"clear_clipboard", CommandMode::Async},      {"describe_drop_paths", CommandMode::Async},
        {"export_settings", CommandMode::Sync},       {"get_all_preferences", CommandMode::Sync},
        {"get_close_to_tray", CommandMode::Inline},   {"get_platform", CommandMode::Sync},
        {"get_ui_language", CommandMode::Sync},       {"get_version", CommandMode::Sync},
        {"import_settings", CommandMode::Sync},       {"reveal_file_in_explorer", CommandMode::Async},
        {"set_close_to_tray", CommandMode::Sync},     {"set_preference", CommandMode::Sync},
        {"set_ui_language", CommandMode::Sync},       {"write_file", CommandMode::Sync},
        {"shell_open", CommandMode::Sync},            {"dialog_open", CommandMode::Async},
        {"dialog_save", CommandMode::Async},          {"dialog_message", CommandMode::Async},
        {"read_chosen_file", CommandMode::Async},
    };
    for (const auto& [name, mode] : rows) {
        const CommandRow* row = table.find(name);
        // Stops the test on an unknown name, because the next line reads through the pointer.
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->mode, mode) << name;
    }
    FakeApp app;
    TaskRuntime runtime{1, 1};
    Dispatcher dispatcher{table, app, runtime};
    Answers answers;
    // An argument the command does not use and a null payload are both accepted.
    ASSERT_TRUE(dispatcher.invoke_handler({"get_platform", json{{"x", 1}}, answers.responder(0)}));
    ASSERT_TRUE(dispatcher.invoke_handler({"get_version", nullptr, answers.responder(1)}));
    // Both commands are in Sync mode, so their answers are read without waiting, unlike in the
    // fixture's helper.
    EXPECT_EQ(answers.of(0).at(0).value, "windows");
    EXPECT_EQ(answers.of(1).at(0).value, "1.2.0");
}

}  // namespace
}  // namespace vorlent::app
