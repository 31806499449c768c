// Names that end in a dot or a blank. A listing shows them as they are, but the plain path
// form trims those characters, so a walker that opens "dir\copy." reaches "dir\copy" (or
// nothing): every walker must open what it listed as written.

#include "command_failure.h"
#include "disk/duplicate_finder.h"
#include "disk/folder_map.h"
#include "disk/large_files.h"
#include "disk/shredder.h"
#include "disk_fakes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vorlent::disk {
namespace {

using testing::RecordingApp;
using testing::ScanDir;
using testing::write_sized;
using vorlent::testing::exists_as_written;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

// A chosen folder whose own name ends in a dot, holding three copies of one file: one name
// ends in a dot, one in a blank, one lies in a folder whose name ends in a dot.
class OddNames : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& copy : copies) write_sized(copy, 2 * kMiB, 'c');
        // The plain forms of those names, which the system would open in their place.
        write_sized(dir / "chosen" / "copy", 10, 'p');
    }

    std::vector<std::string> copy_texts() const {
        std::vector<std::string> texts;
        for (const auto& copy : copies) texts.push_back(text(copy));
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    ScanDir dir;
    const std::filesystem::path root = dir / "chosen.";
    const std::vector<std::filesystem::path> copies = {root / "copy.", root / "copy ", root / "sub." / "copy"};
};

TEST_F(OddNames, DuplicatesAreFoundAndDeleted) {
    RecordingApp app;
    const auto result = run_duplicate_scan({text(root)}, app);
    ASSERT_EQ(result.groups.size(), 1u);
    std::vector<std::string> found;
    for (const auto& file : result.groups[0].files) found.push_back(file.path);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, copy_texts());

    EXPECT_EQ(delete_duplicate_files({text(copies[0])}), 2 * kMiB);
    EXPECT_FALSE(exists_as_written(copies[0]));
    EXPECT_TRUE(exists_as_written(copies[1]));
    EXPECT_TRUE(exists_as_written(dir / "chosen" / "copy"));
}

TEST_F(OddNames, LargeFilesAreFoundAndDeleted) {
    RecordingApp app;
    std::vector<std::string> found;
    for (const auto& file : run_large_file_scan(app, 1, std::vector<std::string>{text(root)})) found.push_back(file.path);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, copy_texts());

    EXPECT_EQ(delete_large_files({text(copies[1])}), 1u);
    EXPECT_FALSE(exists_as_written(copies[1]));
    EXPECT_TRUE(exists_as_written(copies[0]));
}

TEST_F(OddNames, FolderMapMeasuresThem) {
    auto by_name = [](const std::vector<DiskMapEntry>& children) {
        std::map<std::string, DiskMapEntry> named;
        for (const auto& child : children) named[child.name] = child;
        return named;
    };
    const auto inside = by_name(list_directory_children(text(root)));
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside.at("copy.").size_bytes, 2 * kMiB);
    EXPECT_EQ(inside.at("copy ").size_bytes, 2 * kMiB);
    EXPECT_EQ(inside.at("sub.").size_bytes, 2 * kMiB);
    EXPECT_EQ(inside.at("sub.").child_count, 1u);

    const auto above = by_name(list_directory_children(text(dir.path())));
    EXPECT_EQ(above.at("chosen.").size_bytes, 6 * kMiB);
    EXPECT_EQ(above.at("chosen.").child_count, 3u);
    EXPECT_EQ(above.at("chosen").size_bytes, 10u);
}

TEST_F(OddNames, ShredderShredsThemAndRemovesTheFolder) {
    const ShredProtectedFolders nothing_protected{};
    EXPECT_EQ(shred_files({text(copies[0])}, 1, nothing_protected), 2 * kMiB);
    EXPECT_FALSE(exists_as_written(copies[0]));
    EXPECT_EQ(shred_files({text(root)}, 1, nothing_protected), 4 * kMiB);
    EXPECT_FALSE(exists_as_written(root));
    // The plain name beside it was no part of the choice.
    EXPECT_EQ(vorlent::testing::read_file(dir / "chosen" / "copy"), std::string(10, 'p'));
}

}  // namespace
}  // namespace vorlent::disk
