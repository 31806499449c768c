// Drives the built vorlent-engine.exe as a child process over fixture folders.

#include "built_programs.h"
#include "cleaning/engine_records.h"
#include "platform/process.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <sstream>

namespace vorlent::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

fs::path engine_program() { return testing::built_engine(); }

// One child run split by role: the line that carries an "ok" key goes to final_line as raw text,
// because the cleaning::read_* functions take text, and the other output lines are kept as parsed
// JSON.
struct EngineRun {
    std::vector<nlohmann::ordered_json> lines;
    std::string final_line;
    std::uint32_t exit_code = 0;
};

class EngineProgram : public ::testing::Test {
protected:
    TempDir dir;

    // These variables point the user folders at the fixture, so the option paths used below, such
    // as Local/Google/Chrome and Temp/gradio, resolve to files the test wrote itself. A test that
    // calls run_process directly has to pass these options too.
    platform::RunOptions options() const {
        platform::RunOptions o;
        o.environment[L"VORLENT_USER_LOCALAPPDATA"] = (dir / "Local").native();
        o.environment[L"VORLENT_USER_APPDATA"] = (dir / "Roaming").native();
        // A run for a user: the user's folders lie in the profile (the fixture).
        o.environment[L"VORLENT_USER_PROFILE"] = dir.path().native();
        o.environment[L"VORLENT_USER_TEMP"] = (dir / "Temp").native();
        return o;
    }

    // Runs the engine to its end and sorts its output. The log arguments are appended after the
    // caller's, so a test names just the command and its operands; ScanCustom later checks that
    // engine.log was created.
    EngineRun run(std::vector<std::string> args) const {
        std::vector<std::wstring> wide;
        for (const auto& a : args) wide.push_back(platform::widen(a));
        wide.push_back(L"--debug-log");
        wide.push_back((dir / "engine.log").native());
        const auto result = platform::run_process(engine_program(), wide, options());
        EngineRun out;
        out.exit_code = result.exit_code;
        std::istringstream stream(result.stdout_bytes);
        for (std::string line; std::getline(stream, line);) {
            // With exceptions turned off, a line that is not JSON comes back as a discarded value,
            // and the test fails showing the line instead of stopping on a throw.
            auto value = nlohmann::ordered_json::parse(line, nullptr, false);
            EXPECT_FALSE(value.is_discarded()) << line;
            // The presence of the key decides, not its value, so a failed run with "ok": false
            // still yields a final line. If several lines had the key, the last would win.
            if (value.contains("ok")) out.final_line = line;
            else out.lines.push_back(value);
        }
        return out;
    }

    // The byte counts differ so that a wrong total shows which file was missed: 100 + 50 = 150 for
    // the Chrome cache over two profiles, 7 for gradio, 157 together.
    void make_junk() const {
        dir.write("Local/Google/Chrome/User Data/Default/Cache/Cache_Data/f_000001", std::string(100, 'c'));
        dir.write("Local/Google/Chrome/User Data/Profile 2/Code Cache/js/index", std::string(50, 'j'));
        dir.write("Temp/gradio/upload/x.png", std::string(7, 'g'));
    }
};

TEST_F(EngineProgram, ScanCustomReportsOneItemPerFoundOptionAndExactSizes) {
    make_junk();
    dir.write("Local/Google/Chrome/User Data/Default/Bookmarks", std::string(999, 'b'));
    // Four kinds of answer in one request: two options with files, one known option with nothing
    // in the fixture (cookies), and one unknown id. Cookies must produce no item, and nope.x must
    // appear under "unknown" without making the run fail.
    const auto run_result = run({"scan_custom", "google_chrome.cache", "ai_temp_files.gradio", "google_chrome.cookies", "nope.x"});
    EXPECT_EQ(run_result.exit_code, 0u);
    std::map<std::string, std::int64_t> item_lines;
    for (const auto& line : run_result.lines)
        if (line.value("event", "") == "item") item_lines[line["item"]["id"]] = line["item"]["size_bytes"];
    EXPECT_EQ(item_lines, (std::map<std::string, std::int64_t>{{"google_chrome.cache", 150}, {"ai_temp_files.gradio", 7}}));
    const auto record = cleaning::read_scan_response(run_result.final_line);
    EXPECT_TRUE(record.ok);
    EXPECT_EQ(record.total_bytes, 157u);
    ASSERT_EQ(record.items.size(), 2u);
    EXPECT_EQ(record.items[0].cleaner_name + " - " + record.items[0].option_name, "Google Chrome - Cache");
    EXPECT_EQ(nlohmann::ordered_json::parse(run_result.final_line)["unknown"], nlohmann::ordered_json::array({"nope.x"}));
    EXPECT_TRUE(fs::exists(dir / "engine.log"));
}

TEST_F(EngineProgram, CleanRemovesExactlyTheScannedJunk) {
    make_junk();
    const auto keep = dir.write("Local/Google/Chrome/User Data/Default/Bookmarks", "bookmarks");
    const auto keep_temp = dir.write("Temp/other.txt", "not gradio");
    const auto run_result = run({"clean", "google_chrome.cache", "ai_temp_files.gradio", "nope.x"});
    const auto record = cleaning::read_clean_response(run_result.final_line);
    EXPECT_TRUE(record.ok);
    EXPECT_EQ(record.bytes_cleaned, 157u);
    // An unknown id is reported as an error, yet ok stays true and the valid options beside it are
    // still cleaned.
    EXPECT_EQ(record.errors, std::vector<std::string>{"nope.x: unknown option"});
    EXPECT_FALSE(fs::exists(dir / "Local/Google/Chrome/User Data/Default/Cache/Cache_Data/f_000001"));
    EXPECT_FALSE(fs::exists(dir / "Temp/gradio/upload/x.png"));
    EXPECT_TRUE(fs::exists(keep));
    EXPECT_TRUE(fs::exists(keep_temp));
    const auto again = cleaning::read_scan_response(run({"scan_custom", "google_chrome.cache"}).final_line);
    EXPECT_EQ(again.total_bytes, 0u);
}

TEST_F(EngineProgram, ListCleanersAndSizesReadAsTheirRecords) {
    make_junk();
    const auto list = cleaning::read_cleaners_list_response(run({"list_cleaners"}).final_line);
    ASSERT_TRUE(list.ok);
    ASSERT_FALSE(list.cleaners.empty());
    EXPECT_EQ(list.cleaners[0].id, "system");
    const auto sizes = cleaning::read_scan_size_response(run({"scan_sizes", "ai_temp_files.gradio", "google_chrome.history"}).final_line);
    // Unlike scan_custom, scan_sizes answers for an option that found nothing: history gets an
    // entry of 0 bytes, and the entries keep the order of the request.
    ASSERT_EQ(sizes.sizes.size(), 2u);
    EXPECT_EQ(sizes.sizes[0].size_bytes, 7);
    EXPECT_EQ(sizes.sizes[1].size_bytes, 0);
    // Even a command the engine does not know must end with a JSON line, so a caller can read the
    // failure from the output as well as from the exit code.
    const auto unknown = run({"frobnicate"});
    EXPECT_NE(unknown.exit_code, 0u);
    EXPECT_FALSE(nlohmann::ordered_json::parse(unknown.final_line)["ok"].get<bool>());
}

TEST_F(EngineProgram, AKilledCleanLeavesEveryFileDeletedOrIntact) {
    const std::string content(1024, 'k');
    std::vector<fs::path> files;
    for (int i = 0; i < 1500; ++i)
        files.push_back(dir.write("Temp/gradio/f" + std::to_string(i / 100) + "/file" + std::to_string(i), content));
    // Atomic because the two callbacks may be called from different threads. The first output sets
    // the flag, and the next poll of should_cancel then ends the child, ideally while many of the
    // 1500 files are still waiting.
    std::atomic<bool> output_seen{false};
    auto o = options();
    o.on_stdout = [&](std::string_view) { output_seen = true; };
    o.should_cancel = [&] { return output_seen.load(); };
    const auto result = platform::run_process(engine_program(), {L"clean", L"ai_temp_files.gradio"}, o);
    std::size_t deleted = 0;
    for (const auto& file : files) {
        if (!fs::exists(file)) {
            ++deleted;
            continue;
        }
        // A file that survived must still have its full 1024 bytes; finding it present but
        // shortened would mean the clean damages files before it deletes them.
        EXPECT_EQ(testing::read_file(file), content) << file;
    }
    // Either outcome per file is fine; the run itself must have been cut short or finished.
    EXPECT_TRUE(result.cancelled || deleted == files.size());
}

TEST_F(EngineProgram, MovesAFolderAndReportsIt) {
    dir.write("Profile/Documents/a.txt", "alpha");
    dir.write("Profile/Documents/sub/b.txt", "beta!");
    const std::string src = platform::path_to_utf8(dir / "Profile" / "Documents");
    const std::string dst = platform::path_to_utf8(dir / "D" / "Documents");
    // A move takes no command word: the arguments are the source and the destination. The 10 bytes
    // are "alpha" (5) plus "beta!" (5).
    const auto record = cleaning::read_migrate_result(run({src, dst}).final_line);
    EXPECT_TRUE(record.ok);
    EXPECT_EQ(record.bytes_moved, 10u);
    ASSERT_EQ(record.results.size(), 1u);
    EXPECT_EQ(record.results[0].src, src);
    EXPECT_EQ(testing::read_file(dir / "D/Documents/sub/b.txt"), "beta!");
    EXPECT_FALSE(fs::exists(dir / "Profile/Documents/a.txt"));
    const auto missing = cleaning::read_migrate_result(run({src + "-missing", dst + "2"}).final_line);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.results.at(0).code, "SOURCE_MISSING");
}

}  // namespace
}  // namespace vorlent::engine
