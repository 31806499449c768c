#include "command_failure.h"
#include "disk/cancel_flags.h"
#include "disk/large_files.h"
#include "disk_fakes.h"
#include "platform/error_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlent::disk {
namespace {

using testing::PresentingLister;
using testing::RecordingApp;
using testing::write_sized;
using vorlent::testing::TempDir;

// Takes the path by value because make_preferred rewrites it in place. Names such as
// "found/first.bin" then carry backslashes throughout and can be compared with the paths in
// failure messages.
std::string text(std::filesystem::path path) { return platform::path_to_utf8(path.make_preferred()); }

using vorlent::testing::failure_of;

std::vector<std::string> names(const std::vector<LargeFileEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry.name);
    return result;
}

TEST(LargeFiles, MinimumSize) {
    // Zero becomes one byte, so empty files never qualify. 100 gives 100 * 1048576. 2^44 megabytes
    // would be 2^64 bytes, one past the range, so the result stays at the maximum instead of
    // wrapping to 0.
    EXPECT_EQ(large_file_min_bytes(0), 1u);
    EXPECT_EQ(large_file_min_bytes(100), 104857600u);
    EXPECT_EQ(large_file_min_bytes(std::uint64_t{1} << 44), std::numeric_limits<std::uint64_t>::max());
}

TEST(LargeFiles, KeepsTheLargestOfEverythingOfferedWithTiesInOfferOrder) {
    LargestFiles kept(3);
    const std::pair<const char*, std::uint64_t> offered[] = {{"a", 5}, {"b", 1}, {"c", 9}, {"d", 5}, {"e", 7}, {"f", 5}};
    std::uint64_t order = 0;
    // With room for three, c (9) and e (7) are certain of a place, while a, d and f tie at 5 for
    // the last one. The order number decides: a was offered at 0, before d at 3 and f at 5.
    for (const auto& [name, size] : offered) kept.offer({name, name, size, 0}, order++);
    EXPECT_EQ(names(std::move(kept).take_sorted()), (std::vector<std::string>{"c", "e", "a"}));
}

TEST(LargeFiles, WalkSkipsSystemFoldersLinksAndDepthBeyondEight) {
    TempDir dir;
    // Upper case NODE_MODULES shows that case is ignored. The skip rule applies to folders and to
    // whole names: the file .bashrc and the folder temp2 below are both still found.
    for (const char* skipped : {"Temp", "NODE_MODULES", "Windows.old", "AppData", ".cache", "$SysReset"})
        write_sized(dir / skipped / "big.bin", 2000);
    write_sized(dir / "temp2/found-temp2.bin", 2000);
    write_sized(dir / ".bashrc", 2000);
    write_sized(dir / "linked/big.bin", 5000);
    // Builds l1/l2/.../l8 under the root. A file directly in the eighth folder is still found,
    // while one in l9 below it is out of reach.
    std::filesystem::path deep = dir.path();
    for (int level = 1; level <= 8; ++level) deep /= std::string("l").append(std::to_string(level));
    write_sized(deep / "at-eight.bin", 2000);
    write_sized(deep / "l9" / "at-nine.bin", 2000);
    dir.write("empty.bin", "");
    PresentingLister lister;
    // The folder is real and holds the biggest file here, so only its presentation as a reparse
    // point, with tag 0, keeps big.bin out of the result.
    lister.present_as_reparse(dir / "linked", 0);

    RecordingApp app;
    const auto found = run_large_file_scan(app, 0, std::vector<std::string>{text(dir.path())}, lister);
    auto found_names = names(found);
    // Sorted by name because the three files are all 2000 bytes, and this test makes no claim
    // about how the walk orders equals.
    std::sort(found_names.begin(), found_names.end());
    EXPECT_EQ(found_names, (std::vector<std::string>{".bashrc", "at-eight.bin", "found-temp2.bin"}));
    const auto events = app.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().payload, (nlohmann::ordered_json{{"percent", 1}, {"stage", "scan"}, {"filesFound", 0}}));
    EXPECT_EQ(events.back().payload, (nlohmann::ordered_json{{"percent", 100}, {"stage", "done"}, {"filesFound", 3}}));
    EXPECT_EQ(events.back().name, "large-files-scan-progress");
}

TEST(LargeFiles, SizeThresholdIncludesTheExactSize) {
    TempDir dir;
    // One megabyte is 1048576 bytes, so this file sits on the limit and the next one a single byte
    // under it.
    write_sized(dir / "exact.bin", 1048576);
    write_sized(dir / "below.bin", 1048575);
    RecordingApp app;
    EXPECT_EQ(names(run_large_file_scan(app, 1, std::vector<std::string>{text(dir.path())})),
              std::vector<std::string>{"exact.bin"});
}

TEST(LargeFiles, TheLargestAreReturnedEvenWhenFoundLast) {
    TempDir dir;
    // 600 files of 1..600 bytes in folders walked one after another: the 500 largest are
    // 101..600 bytes, wherever they lie.
    for (int i = 1; i <= 600; ++i) write_sized(dir / std::string("f").append(std::to_string(i / 100)) / std::string("n").append(std::to_string(i)), i);
    RecordingApp app;
    const auto found = run_large_file_scan(app, 0, std::vector<std::string>{text(dir.path())});
    // The result is capped at 500, so the 100 smallest, n1 to n100, must give way even though some
    // of them are met before larger files.
    ASSERT_EQ(found.size(), 500u);
    EXPECT_EQ(found.front().size_bytes, 600u);
    EXPECT_EQ(found.back().size_bytes, 101u);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](const auto& a, const auto& b) { return a.size_bytes > b.size_bytes; }));
    // The final event counts the files kept, not the 600 that passed the size limit.
    EXPECT_EQ(app.events().back().payload.at("filesFound"), 500);
}

TEST(LargeFiles, NoFoldersToScan) {
    TempDir dir;
    RecordingApp app;
    const auto file = text(dir.write("file.bin", "x"));
    // An empty list fails just like one whose entries are all unusable, here a missing folder and
    // a path to a file.
    for (const auto& paths : {std::vector<std::string>{}, std::vector<std::string>{text(dir / "missing"), file}})
        EXPECT_EQ(failure_of([&] { run_large_file_scan(app, 0, paths); }), "No valid folders to scan");
    // The roots are checked before the first progress event, so a refused scan sends none.
    EXPECT_TRUE(app.events().empty());
}

TEST(LargeFiles, CancelIsReportedWithoutADoneEventAndTheNextScanRuns) {
    TempDir dir;
    write_sized(dir / "a/one.bin", 10);
    write_sized(dir / "b/two.bin", 10);
    PresentingLister lister;
    // The flag is raised from inside a listing, when the scan is already under way. Both folders
    // raise it, so the test does not depend on which is walked first.
    lister.on_list(dir / "a", [] { large_file_scan_cancel_flag.store(true); });
    lister.on_list(dir / "b", [] { large_file_scan_cancel_flag.store(true); });
    RecordingApp app;
    EXPECT_EQ(failure_of([&] { run_large_file_scan(app, 0, std::vector<std::string>{text(dir.path())}, lister); }),
              kScanCancelled);
    for (const auto& stage : app.stages()) EXPECT_NE(stage, "done");
    // The test does not lower the flag itself: a value left from the cancelled scan must not stop
    // this one.
    EXPECT_EQ(run_large_file_scan(app, 0, std::vector<std::string>{text(dir.path())}).size(), 2u);
}

TEST(LargeFiles, DeleteTakesOnlyFoundFilesAndReportsEveryPathNotDeleted) {
    TempDir dir;
    const auto first = text(dir.write("found/first.bin", "1"));
    const auto second = text(dir.write("found/second.bin", "2"));
    const auto held_path = text(dir.write("found/held.bin", "3"));
    const auto unlisted = text(dir.write("elsewhere/unlisted.bin", "4"));
    std::filesystem::create_directories(dir / "folder");
    const auto folder = text(dir / "folder");
    RecordingApp app;
    // Only "found" is scanned, so unlisted.bin exists on disk but is not on the list that deletes
    // are checked against.
    ASSERT_EQ(run_large_file_scan(app, 0, std::vector<std::string>{text(dir / "found")}).size(), 3u);

    EXPECT_EQ(delete_large_files({}), 0u);
    EXPECT_EQ(delete_large_files({first}), 1u);
    EXPECT_FALSE(std::filesystem::exists(first));
    // A partial failure is reported, not dropped; the file that could go is gone.
    EXPECT_EQ(failure_of([&] { delete_large_files({second, folder, unlisted}); }),
              "Not a file: " + folder + "\nNot a found large file: " + unlisted);
    // The call above failed as a whole, yet the valid path in it was still deleted; one bad entry
    // does not hold back the others.
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(unlisted));
    // Share mode 0 refuses every other open of the file, deletion included, which gives the
    // sharing violation expected below. The handle is closed before the temporary folder is
    // removed, as it would block that as well.
    HANDLE held = CreateFileW(platform::path_from_utf8(held_path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(failure_of([&] { delete_large_files({held_path}); }),
              held_path + ": " + platform::io_error_text(ERROR_SHARING_VIOLATION));
    CloseHandle(held);
}

}  // namespace
}  // namespace vorlent::disk
