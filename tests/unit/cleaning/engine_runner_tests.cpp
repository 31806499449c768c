#include "cleaning/cleaning_commands.h"
#include "cleaning/engine_runner.h"
#include "link_lister.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorlent::cleaning {
namespace {

namespace fs = std::filesystem;

TEST(EngineLines, KindsOfOutputLines) {
    const auto progress = [](const char* line) { return std::get<EngineProgress>(classify_engine_line(line)); };
    EXPECT_EQ(progress(R"({"event":"progress","percent":250,"status":"x"})").percent, 250u);
    EXPECT_EQ(progress(R"({"event":"progress","percent":"5"})").percent, 0u);
    EXPECT_EQ(progress(R"({"event":"progress","percent":-3,"status":7})").status, "");
    // A progress line that also carries ok is still progress.
    EXPECT_TRUE(std::holds_alternative<EngineProgress>(classify_engine_line(R"({"event":"progress","ok":true})")));

    const auto item = std::get<ScanItemPayload>(classify_engine_line(
        R"(  {"event":"item","item":{"id":"a.b","cleaner_name":"A","option_name":"B","size_bytes":-1,"description":"d","x":1}} )"));
    EXPECT_EQ(item_payload(item), (nlohmann::json{{"id", "a.b"}, {"name", "A - B"}, {"sizeBytes", -1}, {"description", "d"}}));
    for (const char* ignored : {R"({"event":"item","item":{"id":"a","cleaner_name":"A","option_name":"B","size_bytes":1.5,"description":""}})",
                                R"({"event":"item","item":{"id":"a","cleaner_name":"A","option_name":"B","size_bytes":1}})",
                                R"({"event":"item"})", "not json", "[1,2]", R"({"event":"other"})", "   "})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(classify_engine_line(ignored))) << ignored;

    EXPECT_EQ(std::get<FinalLine>(classify_engine_line(" {\"ok\":false,\"error\":\"boom\"} ")).text, R"({"ok":false,"error":"boom"})");
}

TEST(EngineLines, FinalLineSearchAndTail) {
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
    EXPECT_EQ(output_tail(wide).size(), 600u);
    EXPECT_EQ(decode_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(EngineLines, ItemsGoOutInBatchesOf16OrAfter150ms) {
    using Clock = ItemBatcher::Clock;
    const Clock::time_point start{};
    std::vector<std::size_t> batches;
    ItemBatcher batcher([&](std::vector<ScanItemPayload> items) { batches.push_back(items.size()); }, start);
    for (int i = 0; i < 17; ++i) batcher.add({"id", "n", 1, ""}, start + std::chrono::milliseconds(i));
    EXPECT_EQ(batches, std::vector<std::size_t>{16});
    batcher.flush(start + std::chrono::milliseconds(20));
    EXPECT_EQ(batches, (std::vector<std::size_t>{16, 1}));
    // Three items soon after a batch wait; the next item 150 ms later takes them along.
    for (int i = 0; i < 3; ++i) batcher.add({"id", "n", 1, ""}, start + std::chrono::milliseconds(30 + i));
    EXPECT_EQ(batches.size(), 2u);
    batcher.add({"id", "n", 1, ""}, start + std::chrono::milliseconds(170));
    EXPECT_EQ(batches, (std::vector<std::size_t>{16, 1, 4}));
    // A lone item does not wait for the next one: any later line 150 ms on lets it out.
    batcher.add({"id", "n", 1, ""}, start + std::chrono::milliseconds(200));
    batcher.tick(start + std::chrono::milliseconds(300));
    EXPECT_EQ(batches.size(), 3u);
    batcher.tick(start + std::chrono::milliseconds(320));
    EXPECT_EQ(batches, (std::vector<std::size_t>{16, 1, 4, 1}));
}

TEST(EngineSpace, ThresholdAndTempNames) {
    EXPECT_EQ(space_verdict(209'715'199ull), "DISK_SPACE_LOW");
    EXPECT_EQ(space_verdict(209'715'200ull), std::nullopt);
    EXPECT_EQ(space_verdict(std::nullopt), "DISK_SPACE_LOW");
    EXPECT_TRUE(is_engine_temp_path("C:\\Users\\a\\AppData\\Roaming\\vorlent\\ENGINE-Temp"));
    EXPECT_TRUE(is_engine_temp_path("C:\\Temp\\vorlent-engine-temp"));
    EXPECT_FALSE(is_engine_temp_path("C:\\Temp"));
}

TEST(EngineTempCleanup, PlantedLinksAreRemovedAsLinksNeverFollowed) {
    testing::TempDir dir;
    const auto outside = dir.write("elsewhere/precious.txt", "keep me");
    dir.write("engine-temp/run/work.json", "{}");
    dir.write("engine-temp/planted/decoy.txt", "stands for the link's target listing");
    testing::LinkPresentingLister lister;
    lister.present_as_link((dir / "engine-temp/planted").native());
    remove_tree_no_follow(dir / "engine-temp", lister);
    EXPECT_FALSE(fs::exists(dir / "engine-temp/run"));
    // The "link" was not entered: what it showed is untouched.
    EXPECT_TRUE(fs::exists(dir / "engine-temp/planted/decoy.txt"));
    EXPECT_TRUE(fs::exists(outside));

    // A link in place of the whole folder: nothing behind it is touched.
    testing::LinkPresentingLister whole;
    whole.present_as_link((dir / "elsewhere").native());
    remove_tree_no_follow(dir / "elsewhere", whole);
    EXPECT_TRUE(fs::exists(outside));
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
    EXPECT_EQ(scan_sizes(canned(R"({"ok":true,"sizes":[{"id":"a.b","size_bytes":-5}]})"), {"a.b", "c.d"}).dump(),
              R"([{"id":"a.b","sizeBytes":-5}])");
    EXPECT_EQ(seen_args, (std::vector<std::string>{"scan_sizes", "a.b", "c.d"}));
    check_running_apps(canned(R"({"ok":true})"), {});
    EXPECT_EQ(seen_args, std::vector<std::string>{"check_running"});

    const auto failure = [](auto&& body) -> std::string {
        try {
            body();
        } catch (const app::CommandFailure& e) {
            return e.what();
        }
        return "(answered)";
    };
    EXPECT_EQ(failure([&] { get_cleaners(canned(R"({"ok":false,"error":"engine broke"})")); }), "engine broke");
    EXPECT_EQ(failure([&] { scan_sizes(canned(R"({"ok":false})"), {}); }), failure_text_of(""));
    EXPECT_FALSE(failure_text_of("").empty());
    EXPECT_EQ(failure([&] { check_running_apps(canned(R"({"error":"x"})"), {}); }).rfind("Failed to parse running check: missing field `ok`", 0), 0u);
    EXPECT_EQ(failure([&] { get_cleaners([](const std::vector<std::string>&) -> std::string {
                  throw EngineRunError("Failed to run cleaning engine: nope");
              }); }),
              "Failed to run cleaning engine: nope");
}

}  // namespace
}  // namespace vorlent::cleaning
