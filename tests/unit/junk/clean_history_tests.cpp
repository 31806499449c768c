// The clean history file: reading (whole and damaged), the cap, the kept copy of a damaged
// file, serialised appends.

#include "cleaning/clean_history.h"
#include "junk_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace vorlent::cleaning {
namespace {

using namespace junk_testing;
namespace fs = std::filesystem;

// Used as the good entry next to broken ones; its values are spelled out again in the last check
// of the first reading test, so change both together.
const std::string entry_a = R"({"timestampMs":5,"kind":"health","bytesCleaned":10,"itemCount":2,"errors":["x"]})";
const std::string entry_b = R"({"timestampMs":4,"kind":"","bytesCleaned":0,"itemCount":0,"errors":[]})";

// Joins ready JSON texts without parsing them, so broken elements go through unchanged. The size
// is 1 while only the bracket is there, which keeps a comma from the first element: a and b give
// "[a,b]", and no elements give "[]".
std::string array_of(std::initializer_list<std::string> elements) {
    std::string out = "[";
    for (const auto& element : elements) {
        if (out.size() > 1) out += ",";
        out += element;
    }
    return out + "]";
}

TEST(CleanHistoryReading, WholeEntriesAreKeptAndBadOnesLeftOutAlone) {
    struct Case {
        std::string text;
        std::size_t entries;
        bool damaged;
    };
    // Unknown keys are tolerated, but a missing field, a negative or fractional number, a repeated
    // key or an error that is no string drops that entry alone and marks the file damaged. In the
    // row with three elements the first has a number among its errors and the second is 7, so one
    // entry is left. A text that is not a valid JSON array gives no entries and counts as damaged.
    const std::vector<Case> cases{
        {"[]", 0, false},
        {"  " + array_of({entry_a, entry_b}) + "\n", 2, false},
        {R"([{"timestampMs":1,"kind":"k","bytesCleaned":1,"itemCount":1,"errors":[],"extra":true}])", 1, false},
        {array_of({entry_a, R"({"timestampMs":1,"kind":"k","bytesCleaned":1,"errors":[]})"}), 1, true},
        {array_of({entry_a, R"({"timestampMs":1,"kind":"k","bytesCleaned":-1,"itemCount":1,"errors":[]})"}), 1, true},
        {array_of({entry_a, R"({"timestampMs":1.5,"kind":"k","bytesCleaned":1,"itemCount":1,"errors":[]})"}), 1, true},
        {array_of({entry_a, R"({"timestampMs":1,"kind":"k","kind":"j","bytesCleaned":1,"itemCount":1,"errors":[]})"}), 1, true},
        {array_of({R"({"timestampMs":1,"kind":"k","bytesCleaned":1,"itemCount":1,"errors":[2]})", "7", entry_b}), 1, true},
        {"{}", 0, true},
        {"[", 0, true},
        {"[\xff]", 0, true},
    };
    for (const auto& c : cases) {
        const HistoryRead read = parse_clean_history(c.text);
        EXPECT_EQ(read.entries.size(), c.entries) << c.text;
        EXPECT_EQ(read.damaged, c.damaged) << c.text;
    }
    const auto read = parse_clean_history(array_of({entry_a}));
    EXPECT_EQ(read.entries.at(0), (CleanHistoryEntry{5, "health", 10, 2, {"x"}}));
}

TEST(CleanHistoryReading, WrittenFormIsPrettyWithKeysInOrder) {
    EXPECT_EQ(clean_history_text({}), "[]");
    // The exact text is compared because key order and indentation are part of the file's form;
    // empty error lists stay on one line.
    EXPECT_EQ(clean_history_text({{1, "health", 2, 3, {"e"}}, {0, "", 0, 0, {}}}),
              "[\n  {\n    \"timestampMs\": 1,\n    \"kind\": \"health\",\n    \"bytesCleaned\": 2,\n    \"itemCount\": 3,\n"
              "    \"errors\": [\n      \"e\"\n    ]\n  },\n  {\n    \"timestampMs\": 0,\n    \"kind\": \"\",\n"
              "    \"bytesCleaned\": 0,\n    \"itemCount\": 0,\n    \"errors\": []\n  }\n]");
}

TEST(CleanHistoryReading, NewestFirstAndAtMostOneHundred) {
    std::vector<CleanHistoryEntry> entries;
    // Times run from 0 to 149 in list order. With the new entry in front there are 151, and the
    // cap drops the last 51: "new" and times 0 to 98 stay, hence the 98 below.
    for (int i = 0; i < 150; ++i) entries.push_back({i, "old", 0, 0, {}});
    insert_history_entry(entries, {-1, "new", 0, 0, {}});
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.front().kind, "new");  // first even with an older time (clock set back)
    EXPECT_EQ(entries.back().timestamp_ms, 98);
}

class CleanHistoryFile : public ::testing::Test {
protected:
    RedirectedAppData data;
    // Looks beside the history file for names containing ".damaged-". The folder must already
    // exist, since directory_iterator throws on a missing one; the tests call this after an append
    // has succeeded.
    std::vector<fs::path> kept_copies() {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(clean_history_path().parent_path()))
            if (entry.path().filename().native().find(L".damaged-") != std::wstring::npos) out.push_back(entry.path());
        return out;
    }
};

TEST_F(CleanHistoryFile, FirstAppendCreatesTheFileAndClearLeavesAnEmptyList) {
    EXPECT_TRUE(load_clean_history().empty());
    // An append returns an error text only when it fails, so ASSERT_FALSE here means that it
    // worked.
    ASSERT_FALSE(append_clean_history("custom", 12, 3, {"a"}));
    const auto history = load_clean_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, "custom");
    // Shows that the time is in Unix milliseconds; a value in seconds would be about a thousand
    // times smaller.
    EXPECT_GT(history[0].timestamp_ms, 1'600'000'000'000);
    ASSERT_FALSE(clear_clean_history());
    // Clearing writes an empty list and does not delete the file, and it makes no damaged copy.
    EXPECT_EQ(testing::read_file(clean_history_path()), "[]");
    EXPECT_TRUE(kept_copies().empty());
}

TEST_F(CleanHistoryFile, ADamagedFileIsKeptAsideAndItsGoodEntriesStay) {
    // The second element has only a kind, so reading keeps one entry and reports damage.
    const std::string damaged = array_of({entry_a, R"({"kind":"broken"})"});
    fs::create_directories(clean_history_path().parent_path());
    data.dir.write("vorlent/clean_history.json", damaged);
    EXPECT_EQ(load_clean_history().size(), 1u);
    ASSERT_FALSE(append_clean_history("scheduled", 1, 1, {}));
    const auto history = load_clean_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].kind, "scheduled");
    EXPECT_EQ(history[1].kind, "health");
    const auto copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    // The copy holds the original bytes, including the broken element that the rewritten history
    // no longer has.
    EXPECT_EQ(testing::read_file(copies[0]), damaged);
}

TEST_F(CleanHistoryFile, AFileThatIsNotJsonIsKeptAsideBeforeANewOneStarts) {
    data.dir.write("vorlent/clean_history.json", "this is not a history");
    ASSERT_FALSE(append_clean_history("health", 1, 1, {}));
    EXPECT_EQ(load_clean_history().size(), 1u);
    ASSERT_EQ(kept_copies().size(), 1u);
    EXPECT_EQ(testing::read_file(kept_copies()[0]), "this is not a history");
}

TEST_F(CleanHistoryFile, AppendsFromManyThreadsAllArrive) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Results are ignored here because the count after the joins shows any append that was
            // lost.
            for (int i = 0; i < 10; ++i) append_clean_history("health", 1, 1, {});
        });
    for (auto& thread : threads) thread.join();
    // Four threads times ten appends make 40, well below the cap of 100, so trimming cannot hide a
    // loss. Without serialising, two threads could read the same list and the later write would
    // drop the other's entry.
    EXPECT_EQ(load_clean_history().size(), 40u);
    // A copy here would mean that some append had read a half-written file and taken it for
    // damaged.
    EXPECT_TRUE(kept_copies().empty());
}

TEST_F(CleanHistoryFile, AWriteThatFailsIsReportedAndLeavesTheFile) {
    ASSERT_FALSE(append_clean_history("health", 1, 1, {}));
    const std::string before = testing::read_file(clean_history_path());
    // A folder in the way of the temporary file makes the write fail.
    fs::create_directories(fs::path(clean_history_path()) += ".tmp");
    const auto failure = append_clean_history("health", 2, 2, {});
    ASSERT_TRUE(failure);
    // The text must carry the system's error code, not just say that the write failed.
    EXPECT_THAT(*failure, ::testing::HasSubstr("(os error"));
    EXPECT_EQ(testing::read_file(clean_history_path()), before);
}

}  // namespace
}  // namespace vorlent::cleaning
