// Removing a tree through handles: what is inside goes, what a planted link leads to stays.

#include "platform/handle_delete.h"

#include "host_links.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlent::platform {
namespace {

namespace fs = std::filesystem;
using testing::make_host_link;
using testing::read_file;
using testing::remove_host_link;
using testing::TempDir;

// The three inputs are weighed in order. An entry that opens elsewhere is left, whatever its
// attributes; so is one listed as a link whose handle shows no reparse point, since the handle is
// then on the target. After that the reparse bit outranks the directory bit: a junction has both
// and is deleted as itself, never emptied, because emptying it would reach into its target.
TEST(EntryRemoval, OnlyWhatTheHandleShowsWhereItWasListedIsDeleted) {
    constexpr DWORD file = FILE_ATTRIBUTE_ARCHIVE, folder = FILE_ATTRIBUTE_DIRECTORY;
    constexpr DWORD link = FILE_ATTRIBUTE_REPARSE_POINT, folder_link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    const struct {
        const char* what;
        bool listed_as_link;
        DWORD handle_attributes;
        bool where_listed;
        EntryRemoval expected;
    } cases[] = {
        {"a file", false, file, true, EntryRemoval::Delete},
        {"a read-only file", false, file | FILE_ATTRIBUTE_READONLY, true, EntryRemoval::Delete},
        {"a folder", false, folder, true, EntryRemoval::EmptyThenDelete},
        {"a junction, opened as itself", true, folder_link, true, EntryRemoval::Delete},
        {"a file link, opened as itself", true, link, true, EntryRemoval::Delete},
        {"a folder swapped for a junction after the listing", false, folder_link, true, EntryRemoval::Delete},
        {"a junction the host followed on open", true, folder, true, EntryRemoval::Leave},
        {"a file link the host followed on open", true, file, true, EntryRemoval::Leave},
        {"a file that opens elsewhere (a link the listing hid)", false, file, false, EntryRemoval::Leave},
        {"a folder that opens elsewhere", false, folder, false, EntryRemoval::Leave},
        {"a link that opens elsewhere", true, folder_link, false, EntryRemoval::Leave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(entry_removal(c.listed_as_link, c.handle_attributes, c.where_listed), c.expected);
    }
}

// A temporary folder of the engine with links planted in it, to a folder and to a file.
class PlantedLinks : public ::testing::Test {
protected:
    // The files come first, since the links need their targets and the folders that will hold
    // them.
    void SetUp() override {
        dir.write("elsewhere/precious.txt", "keep me");
        dir.write("elsewhere-file.txt", "keep me too");
        dir.write("engine-temp/run/work.json", "{}");
        dir.write("engine-temp/run/deeper/part.bin", "part");
        // DeleteFileW refuses a read-only file, so this one shows that the removal copes with the
        // attribute.
        SetFileAttributesW((dir / "engine-temp/run/work.json").c_str(), FILE_ATTRIBUTE_READONLY);
        // A skip here leaves out the test body, but TearDown still runs and is then also given
        // links that were not made.
        for (const auto& [link, target] : links)
            if (!make_host_link(dir / link, dir / target)) GTEST_SKIP() << "host links need Wine";
    }
    // Runs before the members are destroyed, so the links are taken away while the folder around
    // them still stands.
    void TearDown() override {
        for (const auto& [link, target] : links) remove_host_link(dir / link);
    }
    void expect_targets_intact() const {
        EXPECT_EQ(read_file(dir / "elsewhere/precious.txt"), "keep me");
        EXPECT_EQ(read_file(dir / "elsewhere-file.txt"), "keep me too");
    }

    TempDir dir;
    // Link and target, both relative to dir. The first two lie inside the tree to be removed; the
    // third stands in the place of such a tree's root.
    const std::vector<std::pair<std::string, std::string>> links{
        {"engine-temp/planted", "elsewhere"},
        {"engine-temp/run/file-link.txt", "elsewhere-file.txt"},
        {"temp-link", "elsewhere"},
    };
};

TEST_F(PlantedLinks, TheFolderIsEmptiedAndNoLinkIsFollowed) {
    const auto left = remove_tree_through_handles(dir / "engine-temp");
    expect_targets_intact();
    EXPECT_FALSE(fs::exists(dir / "engine-temp/run/work.json"));
    EXPECT_FALSE(fs::exists(dir / "engine-temp/run/deeper"));
    // Windows removes a link as a link; Wine opens what a host link leads to, so there the
    // links stay in place, each reported, with the folders that hold them.
    for (const auto& link : {dir / "engine-temp/planted", dir / "engine-temp/run/file-link.txt"}) {
        // A link that is gone was removed as a link and needs no report; expect_targets_intact has
        // already shown that its target survived.
        if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        // lexically_normal turns the forward slashes of the joined path into backslashes, the form
        // in which the path is reported.
        const std::string reported = path_to_utf8(link.lexically_normal()) + ": a link that opens elsewhere, left in place";
        EXPECT_NE(std::find(left.begin(), left.end(), reported), left.end()) << reported;
    }
    // A link left in place keeps its parent folders from being removed, so the root is expected to
    // be gone only when nothing was reported.
    if (left.empty()) {
        EXPECT_FALSE(fs::exists(dir / "engine-temp"));
    }
}

TEST_F(PlantedLinks, ALinkInPlaceOfTheFolderIsNeverEntered) {
    remove_tree_through_handles(dir / "temp-link");
    expect_targets_intact();
}

TEST(TreeRemoval, AFolderThatIsGoneIsNoFailure) {
    TempDir dir;
    // An empty list means that nothing was left behind, which holds for a folder that was never
    // there as well as for a tree removed whole, root included.
    EXPECT_EQ(remove_tree_through_handles(dir / "missing"), std::vector<std::string>{});
    dir.write("plain/a/b/c.txt", "x");
    dir.write("plain/d.txt", "y");
    EXPECT_EQ(remove_tree_through_handles(dir / "plain"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "plain"));
}

TEST(TreeRemoval, TheCheckJudgesWhereTheHandleReallyIsBeforeAnythingGoes) {
    TempDir dir;
    dir.write("real/inner/a.txt", "x");
    std::vector<std::wstring> seen;
    // Records each path it is asked about and refuses it. The text returned here ends up behind
    // the folder's path in the report.
    const auto refuse = [&](const std::wstring& where) -> std::optional<std::string> {
        seen.push_back(where);
        return std::string("protected here");
    };
    const fs::path inner = (dir / "real/inner").lexically_normal();
    EXPECT_EQ(remove_tree_through_handles(inner, refuse), std::vector<std::string>{path_to_utf8(inner) + ": protected here"});
    EXPECT_EQ(read_file(dir / "real/inner/a.txt"), "x");
    // One call for the whole tree: the check is asked about the root, and its refusal stops the
    // removal before a.txt is touched.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with(L"\\\\?\\")) << narrow(seen[0]);
    // Only the end is compared, in lower case, so neither the temporary folder's location nor the
    // case of the names matters.
    EXPECT_TRUE(ascii_lower(narrow(seen[0])).ends_with("\\real\\inner")) << narrow(seen[0]);

    // Reached through a folder above that leads elsewhere, the check is told the real place.
    if (make_host_link(dir / "via", dir / "real")) {
        seen.clear();
        remove_tree_through_handles(dir / "via/inner", refuse);
        // Removed before the assertions, because a failing ASSERT_EQ returns from the test at once
        // and would leave the link behind.
        remove_host_link(dir / "via");
        ASSERT_EQ(seen.size(), 1u);
        // The path given was via\inner; the check sees real\inner, so a rule about protected
        // places cannot be sidestepped by another name for the same folder.
        EXPECT_TRUE(ascii_lower(narrow(seen[0])).ends_with("\\real\\inner")) << narrow(seen[0]);
        EXPECT_EQ(read_file(dir / "real/inner/a.txt"), "x");
    }

    // An empty optional is consent. The tree is still whole after the refusals, so this call
    // removes it.
    EXPECT_EQ(remove_tree_through_handles(inner, [](const std::wstring&) { return std::optional<std::string>(); }),
              std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(inner));
}

}  // namespace
}  // namespace vorlent::platform
