/*
 * Lists the direct children of a folder with the summed sizes below them, and checks order, depth
 * limit, links, system folders, errors and cancelling. Most tests use real files in a temporary
 * folder. Where the disk cannot easily provide a case, a PresentingLister shows entries as links,
 * refuses folders, invents a drive root or raises the cancel flag during the walk.
 */
#include "command_failure.h"
#include "disk/cancel_flags.h"
#include "disk/folder_map.h"
#include "disk_fakes.h"
#include "platform/error_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace vorlent::disk {
namespace {

using testing::file_entry;
using testing::folder_entry;
using testing::PresentingLister;
using testing::write_sized;
using vorlent::testing::TempDir;

using vorlent::testing::failure_of;

TEST(FolderMap, DriveRootTextRule) {
    // Trailing separators and blanks do not matter, and a bare drive letter counts as a root. Text
    // made only of separators leaves no drive letter and is not one.
    const std::pair<const char*, bool> cases[] = {
        {"C:\\", true}, {"C:", true},        {"d:/", true},  {"C:\\\\", true}, {"C: ", true},
        {"C", true},    {"C:\\Data", false}, {"", false},    {"\\\\", false},   {"Data", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_folder_map_drive_root(text), expected) << text;
}

TEST(FolderMap, ChildrenAreSummedAndSortedLargestFirst) {
    TempDir dir;
    write_sized(dir / "big/a.bin", 3000);
    write_sized(dir / "big/inner/b.bin", 2000);
    dir.write("big/inner/deeper/c.txt", "12345");
    write_sized(dir / "medium.bin", 4000);
    std::filesystem::create_directories(dir / "empty");

    const auto children = list_directory_children(platform::path_to_utf8(dir.path()));
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].name, "big");
    // 3000 + 2000 + 5 bytes from three levels. The child count of 3 is the number of files below
    // the folder; the two subfolders are not counted.
    EXPECT_EQ(children[0].size_bytes, 5005u);
    EXPECT_EQ(children[0].child_count, 3u);
    EXPECT_TRUE(children[0].is_dir);
    EXPECT_EQ(children[0].path, platform::path_to_utf8(dir / "big"));
    EXPECT_EQ(children[1].name, "medium.bin");
    EXPECT_FALSE(children[1].is_dir);
    EXPECT_EQ(children[1].child_count, 0u);
    EXPECT_EQ(children[2].name, "empty");
    EXPECT_EQ(children[2].size_bytes, 0u);
    const nlohmann::ordered_json json = children[0];
    // Comparing dumped text also checks the order of the keys, which the ordered JSON type keeps.
    // The path is dumped on its own first so that its backslashes are escaped.
    EXPECT_EQ(json.dump(), nlohmann::ordered_json::parse(R"({"name":"big","path":)" + nlohmann::ordered_json(children[0].path).dump() +
                                                 R"(,"sizeBytes":5005,"isDir":true,"childCount":3,"isSystem":false})")
                               .dump());
}

TEST(FolderMap, EqualSizesKeepListingOrder) {
    TempDir dir;
    for (const char* name : {"d.bin", "b.bin", "c.bin", "a.bin"}) write_sized(dir / name, 10);
    std::vector<std::string> listed;
    // The file system decides the listing order, so the expected names are read from the lister
    // and not assumed.
    system_lister().list(dir.path(), [&](const DirEntry& entry) {
        listed.push_back(platform::narrow(entry.name));
        return true;
    });
    const auto children = list_directory_children(platform::path_to_utf8(dir.path()));
    std::vector<std::string> names;
    for (const auto& child : children) names.push_back(child.name);
    EXPECT_EQ(names, listed);
}

TEST(FolderMap, TwelveLevelsAreCountedNotThirteen) {
    TempDir dir;
    std::filesystem::path level = dir / "top";  // level 1
    // Ends with level 12 as the folder "d12", whose own files still count.
    for (int depth = 2; depth <= 12; ++depth) level /= std::string("d").append(std::to_string(depth));
    write_sized(level / "in12.bin", 100);
    // This file sits one folder deeper, at level 13, so neither its 7 bytes nor the file itself
    // may show up in the sums.
    write_sized(level / "d13" / "in13.bin", 7);
    const auto children = list_directory_children(platform::path_to_utf8(dir.path()));
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].size_bytes, 100u);
    EXPECT_EQ(children[0].child_count, 1u);
}

TEST(FolderMap, LinksAndUnreadableFoldersAddNothing) {
    TempDir dir;
    write_sized(dir / "linked/huge.bin", 9000);
    write_sized(dir / "tree/own.bin", 10);
    write_sized(dir / "tree/link-below/huge.bin", 9000);
    write_sized(dir / "tree/locked/secret.bin", 9000);
    write_sized(dir / "file-link.bin", 9000);
    PresentingLister lister;
    lister.present_as_reparse(dir / "linked", IO_REPARSE_TAG_MOUNT_POINT);
    lister.present_as_reparse(dir / "tree/link-below", 0);  // a host link as Wine shows it
    lister.present_as_reparse(dir / "file-link.bin", IO_REPARSE_TAG_DEDUP);
    lister.deny(dir / "tree/locked");

    const auto children = list_directory_children(platform::path_to_utf8(dir.path()), lister);
    // Links directly below the root are left out of the list, whether folder or file. Inside
    // "tree" the link and the refused folder add nothing and raise no error, which leaves the 10
    // bytes of own.bin.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].name, "tree");
    EXPECT_EQ(children[0].size_bytes, 10u);
    EXPECT_EQ(children[0].child_count, 1u);
}

TEST(FolderMap, SystemFoldersOfADriveRootAreListedUnmeasured) {
    PresentingLister lister;
    lister.present_entries("C:\\", {folder_entry(L"Windows"), folder_entry(L"windows"), folder_entry(L"Program Files"),
                                    file_entry(L"data.bin", 50)});
    // The lister compares paths without regard to case, so this call and the next set the same
    // listing. "Windows" would also show 70 bytes if it were measured, which makes its zero size
    // below meaningful.
    lister.present_entries("C:\\windows", {file_entry(L"x.bin", 70)});
    lister.present_entries("C:\\Windows", {file_entry(L"x.bin", 70)});
    const auto children = list_directory_children("C:\\", lister);
    ASSERT_EQ(children.size(), 4u);
    // "windows" in lower case is no system folder name and is measured.
    EXPECT_EQ(children[0].name, "windows");
    EXPECT_EQ(children[0].size_bytes, 70u);
    EXPECT_FALSE(children[0].is_system);
    EXPECT_EQ(children[1].name, "data.bin");
    // The unmeasured folders have size 0 and so sort behind the 70 and 50 byte entries.
    for (int i : {2, 3}) {
        EXPECT_TRUE(children[i].is_system);
        EXPECT_EQ(children[i].size_bytes, 0u);
        EXPECT_EQ(children[i].child_count, 0u);
    }
}

TEST(FolderMap, FailuresNameTheRoot) {
    TempDir dir;
    const auto file = platform::path_to_utf8(dir.write("plain.txt", "x"));
    // A file and a missing path give the same message.
    EXPECT_EQ(failure_of([&] { list_directory_children(file); }), "Not a directory: " + file);
    const auto missing = platform::path_to_utf8(dir / "missing");
    EXPECT_EQ(failure_of([&] { list_directory_children(missing); }), "Not a directory: " + missing);

    PresentingLister lister;
    // A refused root is an error, unlike a refused folder further down, which is passed over
    // silently.
    lister.deny(dir.path());
    const auto root = platform::path_to_utf8(dir.path());
    EXPECT_EQ(failure_of([&] { list_directory_children(root, lister); }),
              "Cannot read " + root + ": " + platform::io_error_text(ERROR_ACCESS_DENIED));
}

TEST(FolderMap, CancelIsReportedAndDoesNotReachTheNextListing) {
    TempDir dir;
    write_sized(dir / "one/a.bin", 10);
    write_sized(dir / "two/b.bin", 10);
    PresentingLister lister;
    // Raised from inside a child's size walk: the partial sums must not come back as a result.
    lister.on_list(dir / "one", [] { directory_tree_cancel_flag.store(true); });
    // Both folders raise the flag, so the cancel comes during a walk whichever is listed first.
    lister.on_list(dir / "two", [] { directory_tree_cancel_flag.store(true); });
    EXPECT_EQ(failure_of([&] { list_directory_children(platform::path_to_utf8(dir.path()), lister); }), kScanCancelled);
    // The plain lister has no hooks, so both children come back only if the earlier cancel was
    // cleared.
    EXPECT_EQ(list_directory_children(platform::path_to_utf8(dir.path())).size(), 2u);
}

}  // namespace
}  // namespace vorlent::disk
