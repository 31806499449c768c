/*
 * Checks how the engine's output becomes replies and where its temporary files may go. Output
 * lines are sorted into progress, items and a final line, items are grouped by count or time, and
 * the result line is picked out of a whole output. The folder tests work in a throwaway tree, with
 * elevation, known folders and environment overridden, and plant links to see that neither use nor
 * clean-up reaches through them. The command tests swap the engine for a function returning one
 * line, so they start no process.
 */
#include "cleaning/cleaning_commands.h"
#include "cleaning/engine_runner.h"
#include "../app/app_test_support.h"
#include "host_links.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace vorlent::cleaning {
namespace {

namespace fs = std::filesystem;

TEST(EngineLines, KindsOfOutputLines) {
    // std::get throws when the line was sorted into another kind, so each use also checks the
    // kind.
    const auto progress = [](const char* line) { return std::get<EngineProgress>(classify_engine_line(line)); };
    // The percentage is passed on as sent, not held to 100. A value of the wrong type falls back
    // to 0 or an empty string, and the line still counts as progress.
    EXPECT_EQ(progress(R"({"event":"progress","percent":250,"status":"x"})").percent, 250u);
    EXPECT_EQ(progress(R"({"event":"progress","percent":"5"})").percent, 0u);
    EXPECT_EQ(progress(R"({"event":"progress","percent":-3,"status":7})").status, "");
    // A progress line that also carries ok is still progress.
    EXPECT_TRUE(std::holds_alternative<EngineProgress>(classify_engine_line(R"({"event":"progress","ok":true})")));

    // The item has no `cleaner` or `option`, which a scan response requires; the streamed form
    // does without them.
    const auto item = std::get<ScanItemPayload>(classify_engine_line(
        R"(  {"event":"item","item":{"id":"a.b","cleaner_name":"A","option_name":"B","size_bytes":-1,"description":"d","x":1}} )"));
    // ordered_json compares members in order, so the sequence counts too. Here sizeBytes comes
    // before description, the other way round from scan_cleaner_entry.
    EXPECT_EQ(item_payload(item), (nlohmann::ordered_json{{"id", "a.b"}, {"name", "A - B"}, {"sizeBytes", -1}, {"description", "d"}}));
    // Items are stricter than progress: a fractional size or an absent description drops the whole
    // line. Such lines give monostate instead of an exception, so one of them does not end the
    // reading.
    for (const char* ignored : {R"({"event":"item","item":{"id":"a","cleaner_name":"A","option_name":"B","size_bytes":1.5,"description":""}})",
                                R"({"event":"item","item":{"id":"a","cleaner_name":"A","option_name":"B","size_bytes":1}})",
                                R"({"event":"item"})", "not json", "[1,2]", R"({"event":"other"})", "   "})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(classify_engine_line(ignored))) << ignored;

    // A line with `ok` is final even when it says false. Its text is kept as JSON, with only the
    // outer blanks removed, for a record reader to parse.
    EXPECT_EQ(std::get<FinalLine>(classify_engine_line(" {\"ok\":false,\"error\":\"boom\"} ")).text, R"({"ok":false,"error":"boom"})");
}

TEST(EngineLines, FinalLineSearchAndTail) {
    // The result need not be the last line: a progress line and a blank one follow it here. The
    // carriage return is not part of what is returned.
    EXPECT_EQ(extract_engine_result("noise\r\n{\"ok\":true}\r\n{\"event\":\"progress\"}\n\n"), R"({"ok":true})");
    const std::string long_output(250, 'x');
    try {
        extract_engine_result(long_output);
        ADD_FAILURE();
    } catch (const EngineRunError& e) {
        EXPECT_EQ(std::string(e.what()), "Sidecar did not return JSON. Output tail: " + std::string(200, 'x'));
    }
    // The tail counts characters, not bytes.
    std::string wide;
    for (int i = 0; i < 210; ++i) wide += "\xE6\xB8\x85";  // 清
    // Each character takes three bytes, so the last 200 of the 210 make 600 bytes.
    EXPECT_EQ(output_tail(wide).size(), 600u);
    // The invalid byte becomes U+FFFD, three bytes in UTF-8. The literals are split because `b` is
    // a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(decode_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(EngineLines, ItemsGoOutInBatchesOf16OrAfter150ms) {
    using Clock = ItemBatcher::Clock;
    // Times are handed in, so the test steps through them without waiting.
    const Clock::time_point start{};
    std::vector<std::size_t> batches;
    ItemBatcher batcher([&](std::vector<ScanItemPayload> items) { batches.push_back(items.size()); }, start);
    // The 16th item, at 15 ms, fills a batch and sends it at once; the 17th stays behind.
    for (int i = 0; i < 17; ++i) batcher.add({"id", "n", 1, ""}, start + std::chrono::milliseconds(i));
    EXPECT_EQ(batches, std::vector<std::size_t>{16});
    // A flush sends what is waiting, however young, and the next 150 ms are counted from it.
    batcher.flush(start + std::chrono::milliseconds(20));
    EXPECT_EQ(batches, (std::vector<std::size_t>{16, 1}));
    // Three items soon after a batch wait; the next item 150 ms later takes them along.
    for (int i = 0; i < 3; ++i) batcher.add({"id", "n", 1, ""}, start + std::chrono::milliseconds(30 + i));
    EXPECT_EQ(batches.size(), 2u);
    // The wait runs from the last batch, not from the oldest waiting item: 170 - 20 is 150,
    // although the first of these items came only 140 ms ago.
    batcher.add({"id", "n", 1, ""}, start + std::chrono::milliseconds(170));
    EXPECT_EQ(batches, (std::vector<std::size_t>{16, 1, 4}));
    // A lone item does not wait for the next one: any later line 150 ms on lets it out.
    batcher.add({"id", "n", 1, ""}, start + std::chrono::milliseconds(200));
    // The last batch went at 170, so at 300 only 130 ms have passed and the item stays; at 320 it
    // is exactly 150 and the item goes.
    batcher.tick(start + std::chrono::milliseconds(300));
    EXPECT_EQ(batches.size(), 3u);
    batcher.tick(start + std::chrono::milliseconds(320));
    EXPECT_EQ(batches, (std::vector<std::size_t>{16, 1, 4, 1}));
}

TEST(EngineSpace, ThresholdAndTempNames) {
    // The limit is 200 * 1024 * 1024 = 209715200 bytes. Exactly that much is enough, one byte less
    // is not, and an unknown amount counts as too little.
    EXPECT_EQ(space_verdict(209'715'199ull), "DISK_SPACE_LOW");
    EXPECT_EQ(space_verdict(209'715'200ull), std::nullopt);
    EXPECT_EQ(space_verdict(std::nullopt), "DISK_SPACE_LOW");
    // Letter case does not matter, and either folder name is accepted. The Temp folder that holds
    // one of them is not itself an engine folder.
    EXPECT_TRUE(is_engine_temp_path("C:\\Users\\a\\AppData\\Roaming\\vorlent\\ENGINE-Temp"));
    EXPECT_TRUE(is_engine_temp_path("C:\\Temp\\vorlent-engine-temp"));
    EXPECT_FALSE(is_engine_temp_path("C:\\Temp"));
}

// An elevated process whose user folders and ProgramData lie in a fresh temporary tree.
class ElevatedEngineTemp : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so planted links are gone while dir and the overrides
    // still exist.
    void TearDown() override { clear_program_data(); }
    // Links removed on the host side: a removal under Wine would reach what they lead to.
    void clear_program_data() {
        // Inner entries come before the folders that hold them; once an outer link was removed,
        // nothing could be reached by a path through it.
        for (const char* name : {"ProgramData/Vorlent/engine-temp/planted", "ProgramData/Vorlent/engine-temp/file-link.txt",
                                 "ProgramData/Vorlent/engine-temp", "ProgramData/Vorlent"}) {
            const DWORD attributes = GetFileAttributesW((dir / name).c_str());
            // INVALID_FILE_ATTRIBUTES has all bits set, the reparse bit among them, so a missing
            // entry must be ruled out first or it would pass for a link.
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                testing::remove_host_link(dir / name);
        }
        // fs::remove takes a file or an empty folder, never a full one, so the inner folder has to
        // go first. An absent entry is no error.
        std::error_code ignored;
        fs::remove(dir / "ProgramData/Vorlent/engine-temp", ignored);
        fs::remove(dir / "ProgramData/Vorlent", ignored);
    }
    fs::path machine_temp() const { return dir / "ProgramData" / "Vorlent" / "engine-temp"; }
    // GTEST_SKIP returns from this function only. The test that called it runs on, so it must
    // check IsSkipped() before relying on the link.
    void plant(const char* link, const char* target) {
        if (!testing::make_host_link(dir / link, dir / target)) GTEST_SKIP() << "host links need Wine";
    }
    void expect_targets_intact() const {
        EXPECT_EQ(testing::read_file(dir / "elsewhere/precious.txt"), "keep me");
        EXPECT_EQ(testing::read_file(dir / "elsewhere-file.txt"), "keep me too");
    }

    // Must stay the first member: the ones below build their paths from it. Destruction runs in
    // reverse, so the overrides end before the tree does.
    testing::TempDir dir;
    fs::path precious = dir.write("elsewhere/precious.txt", "keep me");
    fs::path precious_file = dir.write("elsewhere-file.txt", "keep me too");
    testing::ElevationOverride elevated{true};
    testing::KnownFolderOverride program_data{platform::KnownFolder::ProgramData, dir / "ProgramData"};
    testing::KnownFolderOverride roaming{platform::KnownFolder::RoamingAppData, dir / "Roaming"};
    testing::KnownFolderOverride local{platform::KnownFolder::LocalAppData, dir / "Local"};
    // What the user's environment says has no say in an elevated program.
    testing::EnvOverride appdata{L"APPDATA", (dir / "planted/Roaming").native()};
    testing::EnvOverride local_variable{L"LOCALAPPDATA", (dir / "planted/Local").native()};
    testing::EnvOverride temp{L"TEMP", (dir / "Temp").native()};
    testing::EnvOverride tmp{L"TMP", (dir / "Temp").native()};
};

// A machine folder a user made or linked first is never written in: the run fails with the
// reason, and the exit clean-up leaves it and whatever it leads to alone.
TEST_F(ElevatedEngineTemp, AMachineFolderThatCannotBeTrustedIsRefused) {
    // clear_program_data leaves this folder standing, so it is made once for all cases.
    fs::create_directories(dir / "ProgramData");
    const struct {
        const char* what;
        std::function<void()> make;
        fs::path refused;
        const char* reason;
    } cases[] = {
        {"a link in place of the temporary folder",
         [&] {
             fs::create_directories(dir / "ProgramData/Vorlent");
             plant("ProgramData/Vorlent/engine-temp", "elsewhere");
         },
         machine_temp(), "is a link"},
        {"a file in place of the temporary folder",
         [&] {
             fs::create_directories(dir / "ProgramData/Vorlent");
             dir.write("ProgramData/Vorlent/engine-temp", "planted");
         },
         machine_temp(), "is not a folder"},
        {"a link in place of the program's folder", [&] { plant("ProgramData/Vorlent", "elsewhere"); },
         dir / "ProgramData" / "Vorlent", "is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // A skip inside make() ends only the lambda, so the test has to leave by itself; TearDown
        // then clears what was planted.
        if (HasFatalFailure() || IsSkipped()) return;
        // The message names the entry that is in the way. In the last case that is the program's
        // folder, one level above the temporary one.
        const std::string expected =
            "The engine's temporary folder cannot be used: " + platform::path_to_utf8(c.refused) + " " + c.reason + ".";
        try {
            engine_temp_dir();
            ADD_FAILURE() << "the folder was used";
        } catch (const EngineRunError& failure) {
            EXPECT_EQ(std::string(failure.what()), expected);
        }
        // The same refusal comes back here as a returned string, not as an exception, and in place
        // of DISK_SPACE_LOW.
        EXPECT_EQ(check_engine_space(), expected);
        cleanup_engine_temp(nullptr);
        expect_targets_intact();
        // The attributes are those of the entry itself, not of what a link leads to, so this shows
        // that the planted link or file is still there.
        EXPECT_NE(GetFileAttributesW(c.refused.c_str()), INVALID_FILE_ATTRIBUTES) << "the refused entry was removed";
        // The next case puts something else in the same place, so this one's entries must be gone.
        clear_program_data();
    }
}

// The exit clean-up empties the machine folder through handles: links planted in it are never
// followed (Windows removes them as links; Wine, which opens what a host link leads to, leaves them).
TEST_F(ElevatedEngineTemp, TheExitCleanUpNeverFollowsALinkPlantedInside) {
    // Called before anything is written below it: a folder that dir.write had already put there
    // would not be one the program made.
    ASSERT_EQ(engine_temp_dir(), machine_temp());
    dir.write("ProgramData/Vorlent/engine-temp/run/work.json", "{}");
    // This old folder lies in the Roaming known folder and is cleaned as well. The two below lie
    // where APPDATA and LOCALAPPDATA point, and must survive.
    dir.write("Roaming/vorlent/engine-temp/old/work.json", "{}");
    dir.write("planted/Roaming/vorlent/engine-temp/not-ours.json", "{}");
    dir.write("planted/Local/Vorlent/engine-temp/not-ours.json", "{}");
    plant("ProgramData/Vorlent/engine-temp/planted", "elsewhere");
    plant("ProgramData/Vorlent/engine-temp/file-link.txt", "elsewhere-file.txt");
    if (IsSkipped()) return;
    cleanup_engine_temp(nullptr);
    expect_targets_intact();
    EXPECT_FALSE(fs::exists(machine_temp() / "run"));
    EXPECT_FALSE(fs::exists(dir / "Roaming/vorlent/engine-temp"));
    EXPECT_TRUE(fs::exists(dir / "ProgramData/Vorlent"));  // ours stays, with its access list
    EXPECT_TRUE(fs::exists(dir / "planted/Roaming/vorlent/engine-temp/not-ours.json"));
    EXPECT_TRUE(fs::exists(dir / "planted/Local/Vorlent/engine-temp/not-ours.json"));
}

TEST(CleaningCommands, RepliesAndFailuresFromEngineRecords) {
    std::vector<std::string> seen_args;
    const auto canned = [&seen_args](std::string line) -> EngineRun {
        return [&seen_args, line](const std::vector<std::string>& args) {
            seen_args = args;
            return line;
        };
    };
    EXPECT_EQ(get_cleaners(canned(R"({"ok":true})")).dump(), "[]");
    EXPECT_EQ(seen_args, std::vector<std::string>{"list_cleaners"});
    // The ids follow the command name as separate arguments. No size came back for `c.d`, and the
    // reply leaves it out instead of adding a zero.
    EXPECT_EQ(scan_sizes(canned(R"({"ok":true,"sizes":[{"id":"a.b","size_bytes":-5}]})"), {"a.b", "c.d"}).dump(),
              R"([{"id":"a.b","sizeBytes":-5}])");
    EXPECT_EQ(seen_args, (std::vector<std::string>{"scan_sizes", "a.b", "c.d"}));
    check_running_apps(canned(R"({"ok":true})"), {});
    EXPECT_EQ(seen_args, std::vector<std::string>{"check_running"});

    // Catches CommandFailure alone, so any failure, even an EngineRunError from the run, has to
    // reach the caller as that type.
    const auto failure = [](auto&& body) -> std::string {
        try {
            body();
        } catch (const app::CommandFailure& e) {
            return e.what();
        }
        return "(answered)";
    };
    EXPECT_EQ(failure([&] { get_cleaners(canned(R"({"ok":false,"error":"engine broke"})")); }), "engine broke");
    // Without an error text from the engine, the message comes from failure_text_of, which must
    // not be empty, or the user would see a blank failure.
    EXPECT_EQ(failure([&] { scan_sizes(canned(R"({"ok":false})"), {}); }), failure_text_of(""));
    EXPECT_FALSE(failure_text_of("").empty());
    // A record without `ok` is a parse failure even though it carries an error text; "x" is not
    // used as the message.
    EXPECT_EQ(failure([&] { check_running_apps(canned(R"({"error":"x"})"), {}); }).rfind("Failed to parse running check: missing field `ok`", 0), 0u);
    EXPECT_EQ(failure([&] { get_cleaners([](const std::vector<std::string>&) -> std::string {
                  throw EngineRunError("Failed to run cleaning engine: nope");
              }); }),
              "Failed to run cleaning engine: nope");
}

}  // namespace
}  // namespace vorlent::cleaning
