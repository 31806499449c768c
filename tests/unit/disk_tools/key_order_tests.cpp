// The file tools' replies and progress events with their keys in the order the page reads them.

#include "disk/duplicate_finder.h"
#include "disk/folder_map.h"
#include "disk/large_files.h"
#include "disk_fakes.h"
#include "key_order.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace vorlent::disk {
namespace {

using json = nlohmann::ordered_json;

// Bases are constructed in the order listed and destroyed in reverse, so TempOutsideSkippedFolders
// is in place before TempDir is constructed and outlives it. Swapping the two would create the
// folder first.
class ScanDir : private testing::TempOutsideSkippedFolders, public vorlent::testing::TempDir {};

TEST(FileToolsKeyOrder, RepliesAndEventsKeepTheirRecordsInOrder) {
    ScanDir dir;
    // Equal size and equal fill make these two files one duplicate group, and 1024 * 1024 bytes is
    // exactly the minSizeMb of 1 asked for below, so the same pair also serves the large file
    // scan.
    testing::write_sized(dir / "one/copy.bin", 1024 * 1024);
    testing::write_sized(dir / "two/copy.bin", 1024 * 1024);
    const std::string root = platform::path_to_utf8(dir.path());
    vorlent::testing::EventRecorder app;
    app::CommandTable table;
    register_folder_map_commands(table);
    register_large_file_commands(table);
    register_duplicate_finder_commands(table);

    // The answers are held as ordered_json, which keeps keys in insertion order; plain
    // nlohmann::json would sort them by name and hide a wrong order.
    const json children = vorlent::testing::row_answer(table, app, "analyze_directory_tree", {{"root", root}});
    const json large = vorlent::testing::row_answer(table, app, "scan_large_files", {{"minSizeMb", 1}, {"paths", {root}}});
    const json duplicates = vorlent::testing::row_answer(table, app, "scan_duplicate_files", {{"folders", {root}}});
    // These are ASSERTs because element 0 and back() are taken further down, which an empty list
    // could not give.
    ASSERT_FALSE(children.empty());
    ASSERT_FALSE(large.empty());
    ASSERT_EQ(duplicates.at("groups").size(), 1u);
    const auto large_progress = app.payloads("large-files-scan-progress");
    const auto duplicate_progress = app.payloads("duplicate-scan-progress");
    ASSERT_FALSE(large_progress.empty());
    ASSERT_FALSE(duplicate_progress.empty());
    const std::vector<std::string> file_keys{"path", "name", "sizeBytes", "modifiedMs"};
    // LargeFileEntry is checked twice against one key list, since a duplicate group's files must
    // have the same record shape as the large file reply.
    vorlent::testing::expect_key_orders({
        {"DiskMapEntry", children[0], {"name", "path", "sizeBytes", "isDir", "childCount", "isSystem"}},
        {"LargeFileEntry", large[0], file_keys},
        {"DuplicateScanResult", duplicates, {"totalGroups", "totalWastedBytes", "groups"}},
        {"DuplicateGroup", duplicates["groups"][0], {"hash", "sizeBytes", "files"}},
        {"LargeFileEntry of a group", duplicates["groups"][0]["files"][0], file_keys},
        {"LargeFileScanProgress", large_progress.back(), {"percent", "stage", "filesFound"}},
        {"DuplicateScanProgress", duplicate_progress.back(), {"percent", "stage", "filesScanned"}},
    });
}

}  // namespace
}  // namespace vorlent::disk
