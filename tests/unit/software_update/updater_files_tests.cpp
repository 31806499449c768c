// The skip list and the upgrade history files: reading, the cap, damaged files set aside,
// one bad entry left out alone, and changes racing each other.

#include "software/updater_files.h"

#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorlent::software {
namespace {

namespace fs = std::filesystem;

// Builds a successful winget upgrade from 1.0 to 2.0 whose winget id equals its id. The braces
// fill the fields by position, so a change in the order of UpgradeHistoryEntry must be followed
// here.
UpgradeHistoryEntry entry(std::string id, std::string at, bool can_rollback = true) {
    return UpgradeHistoryEntry{id, "Name " + id, "1.0", "2.0", "winget", true, "ok (silent)", at, id, can_rollback, false};
}

// Points LocalAppData at a temporary folder, so the tests read and write their own preference and
// history files. The override takes its path from dir, so dir must stay declared first; it is then
// also destroyed last.
class UpdaterFiles : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::KnownFolderOverride local{platform::KnownFolder::LocalAppData, dir.path()};

    // Call this only once something has been written below "vorlent": directory_iterator throws
    // when the folder does not exist.
    std::vector<fs::path> damaged_copies() const {
        std::vector<fs::path> out;
        for (const auto& item : fs::directory_iterator(dir.path() / "vorlent"))
            if (item.path().filename().wstring().find(L".damaged-") != std::wstring::npos) out.push_back(item.path());
        return out;
    }
};

TEST(UpdaterPrefsText, ReadingAcceptsObjectsAndListsAndRefusesWrongTypes) {
    struct Case {
        std::string text;
        std::vector<std::string> ids;
        bool damaged;
    };
    // The list form gives the fields by position, so in `[["x"]]` the inner list is the first
    // field, the skipped ids. A missing field is no damage, but a wrong type or a repeated key is,
    // and then no ids are kept at all.
    const std::vector<Case> cases{
        {"{}", {}, false},
        {R"({"other":1})", {}, false},
        {R"({"skippedIds":["b","a"]})", {"b", "a"}, false},
        {R"([])", {}, false},
        {R"([["x"]])", {"x"}, false},
        {R"({"skippedIds":["a"],"skippedIds":["b"]})", {}, true},
        {R"({"skippedIds":[1]})", {}, true},
        {R"({"skippedIds":"a"})", {}, true},
        {"not json", {}, true},
    };
    for (const auto& c : cases) {
        const auto read = parse_updater_prefs(c.text);
        EXPECT_EQ(read.prefs.skipped_ids, c.ids) << c.text;
        EXPECT_EQ(read.damaged, c.damaged) << c.text;
    }
    // The result is sorted and free of duplicates whether an id is added or removed. Ids are
    // compared with their case: removing "A" leaves "a" in place, and "B" sorts before "b".
    EXPECT_EQ(skip_list_with({"c", "a", "a"}, "b", true), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(skip_list_with({"a"}, "A", false), (std::vector<std::string>{"a"}));
    EXPECT_EQ(skip_list_with({"b", "a"}, "b", true), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(skip_list_with({"b", "B"}, "x", false), (std::vector<std::string>{"B", "b"}));
}

TEST(UpgradeHistoryText, EntriesAreReadStrictlyAndOneBadEntryIsLeftOutAlone) {
    const std::string full = R"({"id":"a","name":"A","fromVersion":"1","toVersion":"2","channel":"winget","success":true,"message":"m","at":"2026-01-01 10:00:00","wingetId":"A.A","canRollback":true,"rolledBack":false})";
    // Leaves out wingetId, canRollback and rolledBack, which then read as an empty text and false,
    // and carries an unknown field, which is ignored.
    const std::string minimal = R"({"id":"b","name":"B","fromVersion":"1","toVersion":"2","channel":"catalog","success":false,"message":"m","at":"t","extra":[1]})";
    // The message has no default: without it the entry is refused.
    const std::string no_message = R"({"id":"c","name":"C","fromVersion":"1","toVersion":"2","channel":"winget","success":true,"at":"t"})";
    const std::string twice = R"({"id":"d","id":"e","name":"C","fromVersion":"1","toVersion":"2","channel":"winget","success":true,"message":"m","at":"t"})";
    // Ten values by position; the eleventh, rolledBack, may be missing at the end.
    const std::string as_list = R"(["l","L","1","2","winget",true,"m","t","L.L",true])";

    auto read = parse_upgrade_history("[" + full + "," + minimal + "," + as_list + "]");
    EXPECT_FALSE(read.damaged);
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_TRUE(read.entries[0].can_rollback);
    EXPECT_EQ(read.entries[1].winget_id, "");
    EXPECT_FALSE(read.entries[1].can_rollback);
    EXPECT_FALSE(read.entries[1].rolled_back);
    EXPECT_EQ(read.entries[2].winget_id, "L.L");
    EXPECT_TRUE(read.entries[2].can_rollback);

    // The two bad entries in the middle are dropped and reported through the damaged flag, while
    // the good ones on either side keep their order.
    read = parse_upgrade_history("[" + full + "," + no_message + "," + twice + "," + minimal + "]");
    EXPECT_TRUE(read.damaged);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].id, "a");
    EXPECT_EQ(read.entries[1].id, "b");

    // An object in place of the outer list, or text that is cut off, damages the whole file and
    // not just one entry.
    EXPECT_TRUE(parse_upgrade_history("{}").damaged);
    EXPECT_TRUE(parse_upgrade_history("[").damaged);
    EXPECT_EQ(parse_upgrade_history(upgrade_history_text({entry("x", "t")})).entries.size(), 1u);
}

TEST_F(UpdaterFiles, NoFilesReadAsEmptyAndTheFirstChangeCreatesThem) {
    EXPECT_TRUE(load_updater_prefs().skipped_ids.empty());
    EXPECT_TRUE(load_upgrade_history().empty());
    // Marking an entry that does not exist reports false and must not create a history file as a
    // side effect.
    EXPECT_FALSE(mark_upgrade_rolled_back("t", "x"));
    EXPECT_FALSE(fs::exists(upgrade_history_path()));

    EXPECT_EQ(update_skipped_ids("catalog:vlc", true).skipped_ids, std::vector<std::string>{"catalog:vlc"});
    // The exact text pins the file format: two blanks of indentation and no line break at the end.
    EXPECT_EQ(testing::read_file(updater_prefs_path()), "{\n  \"skippedIds\": [\n    \"catalog:vlc\"\n  ]\n}");
    EXPECT_TRUE(update_skipped_ids("catalog:vlc", false).skipped_ids.empty());
    EXPECT_EQ(testing::read_file(updater_prefs_path()), "{\n  \"skippedIds\": []\n}");
}

TEST_F(UpdaterFiles, HistoryKeepsTheNewestHundredAndMarksOnlyTheNewestMatch) {
    // Appends p0 to p100, which is one more than the cap of 100. The newest entry comes first, so
    // p100 is at the front, p0 has dropped out and p1 is at the back.
    for (int i = 0; i < 101; ++i) {
        const std::string n = std::to_string(i);
        append_upgrade_history(entry(std::string(1, 'p') += n, std::string(1, 't') += n));
    }
    auto history = load_upgrade_history();
    ASSERT_EQ(history.size(), 100u);
    EXPECT_EQ(history.front().id, "p100");
    EXPECT_EQ(history.back().id, "p1");

    // Two entries with equal time and id can only be told apart by position. The mark goes to
    // index 0, the newer one, and also clears its can_rollback, so it cannot be rolled back twice.
    append_upgrade_history(entry("same", "t"));
    append_upgrade_history(entry("same", "t"));
    EXPECT_TRUE(mark_upgrade_rolled_back("t", "same"));
    history = load_upgrade_history();
    EXPECT_TRUE(history[0].rolled_back);
    EXPECT_FALSE(history[0].can_rollback);
    EXPECT_FALSE(history[1].rolled_back);
    EXPECT_TRUE(history[1].can_rollback);
    // The id must match in case as well.
    EXPECT_FALSE(mark_upgrade_rolled_back("t", "SAME"));
}

TEST_F(UpdaterFiles, ADamagedFileIsSetAsideAndItsGoodEntriesSurviveTheNextAppend) {
    const std::string good = upgrade_history_text({entry("keep", "t1")});
    const std::string bad_entry = R"({"id":"bad"})";
    // Cuts the closing bracket off a valid one-entry list and adds an entry with only an id, which
    // gives a well-formed list with one good and one bad entry.
    dir.write("vorlent/software_updater_history.json", good.substr(0, good.size() - 1) + "," + bad_entry + "]");
    EXPECT_EQ(load_upgrade_history().size(), 1u);

    // The append rewrites the file from the entries that could be read, so "keep" survives behind
    // "new". The bad entry would be lost by this, which is why the old file is kept as a copy.
    append_upgrade_history(entry("new", "t2"));
    const auto history = load_upgrade_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, "new");
    EXPECT_EQ(history[1].id, "keep");
    EXPECT_TRUE(history[1].can_rollback);
    ASSERT_EQ(damaged_copies().size(), 1u);
    EXPECT_NE(testing::read_file(damaged_copies()[0]).find("\"bad\""), std::string::npos);

    // Preferences that cannot be parsed count as empty, so the change starts a new list with "x"
    // alone. Their copy joins that of the history, which makes two.
    dir.write("vorlent/software_updater_prefs.json", "{oops");
    EXPECT_EQ(update_skipped_ids("x", true).skipped_ids, std::vector<std::string>{"x"});
    EXPECT_EQ(damaged_copies().size(), 2u);
}

// Each append and each mark reads the whole file, changes it and writes it back. If two of them
// overlapped, the later write would undo the earlier one, and the count or the mark would show it.
TEST_F(UpdaterFiles, AppendsRacingAMarkLoseNothing) {
    append_upgrade_history(entry("target", "t0"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The ids t * 10 + i run from 0 to 4, 10 to 14, 20 to 24 and 30 to 34, so no two
            // threads write the same one.
            for (int i = 0; i < 5; ++i) append_upgrade_history(entry(std::to_string(t * 10 + i), "t"));
        });
    threads.emplace_back([] { EXPECT_TRUE(mark_upgrade_rolled_back("t0", "target")); });
    for (auto& t : threads) t.join();
    const auto history = load_upgrade_history();
    // One entry from before the threads plus 4 times 5 appended ones gives 21. The target is the
    // oldest, so it is at the back however the threads interleave.
    EXPECT_EQ(history.size(), 21u);
    EXPECT_TRUE(history.back().rolled_back);
}

}  // namespace
}  // namespace vorlent::software
