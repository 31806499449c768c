/*
 * Checks how the folders to scan are chosen, from drive list to final roots. Fixed and removable
 * drives become default roots, with the profile's own folders as the fallback when there are none.
 * Given folders are then filtered for existence and repeats, and a drive is narrowed to the user
 * folders and top folders worth walking. Name skipping and path joining are tested on their own as
 * plain text rules.
 */
#include "disk/scan_roots.h"
#include "disk_fakes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace vorlent::disk {
namespace {

using vorlent::testing::TempDir;

std::string text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

TEST(ScanRoots, SkippedFolderNames) {
    const std::pair<const char*, bool> cases[] = {
        {"Windows", true},      {"NODE_MODULES", true}, {"Program Files (x86)", true}, {"AppData", true},
        {"$Stuff", true},       {".cache", true},       {"__pycache__", true},         {"temp2", false},
        {"Documents", false},   {"", false},            {"System Volume Information", true}, {"文档", false},
    };
    // The name is streamed into the failure message, since all cases share this one line.
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_skipped_folder_name(name), expected) << name;
}

TEST(ScanRoots, JoinInsertsASeparatorOnlyWhenNeeded) {
    // A bare "C:" gets no separator, and Windows reads "C:Users" as relative to the current folder
    // of that drive. A drive root therefore has to be passed with its slash, as in the next two
    // cases.
    EXPECT_EQ(join_scan_path("C:", "Users"), "C:Users");
    EXPECT_EQ(join_scan_path("C:\\", "Users"), "C:\\Users");
    EXPECT_EQ(join_scan_path("d:/", "Users"), "d:/Users");
    EXPECT_EQ(join_scan_path("D:\\Data", "Music"), "D:\\Data\\Music");
}

TEST(ScanRoots, DefaultRootsAreFixedAndRemovableDrives) {
    const std::vector<ScanDrive> drives = {{"C:", "fixed"}, {"d:", "removable"}, {"E:", "network"}, {"F:", "other"}};
    // The letter is upper-cased and a backslash added, so "d:" comes out as "D:\". Network and
    // other drives are left out.
    EXPECT_EQ(default_scan_roots_from(drives, std::nullopt), (std::vector<std::string>{"C:\\", "D:\\"}));
}

TEST(ScanRoots, WithoutLocalDrivesTheProfileFoldersServe) {
    TempDir profile;
    for (const char* name : {"Music", "Downloads", "Desktop"}) std::filesystem::create_directories(profile / name);
    profile.write("Videos", "a file, not a folder");
    // The expected order is not the order of creation above, where Music came first. Videos is
    // missing because a file of that name does not count as a folder.
    const std::vector<std::string> expected = {text(profile / "Downloads"), text(profile / "Desktop"), text(profile / "Music")};
    EXPECT_EQ(default_scan_roots_from({{"E:", "network"}}, profile.path()), expected);
    EXPECT_EQ(default_scan_roots_from({}, profile.path()), expected);
    EXPECT_TRUE(default_scan_roots_from({}, std::nullopt).empty());
}

TEST(ScanRoots, FoldersAreKeptOnceIgnoringAsciiCase) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Photos");
    const std::string photos = text(dir / "Photos");
    std::string lower = platform::ascii_lower(photos);
    const auto file = text(dir.write("file.txt", "x"));
    // The lower-case spelling is dropped as a repeat and the first spelling stays. The comparison
    // is on text, so the same folder with a trailing backslash counts as another root.
    const auto roots = expand_scan_roots({photos, lower, photos + "\\", text(dir / "missing"), file});
    EXPECT_EQ(roots, (std::vector<std::string>{photos, photos + "\\"}));
    EXPECT_TRUE(expand_scan_roots({text(dir / "missing"), file}).empty());
}

TEST(ScanRoots, ADriveNarrowsToProfilesAndTopFolders) {
    TempDir drive;
    for (const char* folder : {"Users/Alice/Documents", "Users/Alice/Downloads", "Users/Alice/OneDrive",
                               "Users/Bob/桌面", "Users/Public/Documents", "Users/DEFAULT/Documents",
                               "Users/All Users/Documents", "Users/.hidden/Documents", "Users/$tmp/Documents", "Backup"})
        std::filesystem::create_directories(drive / folder);
    // The trailing backslash gives the temporary folder the form of a drive root such as "C:\",
    // and names can be appended to it directly.
    const std::string root = text(drive.path()) + "\\";
    std::vector<std::string> result;
    ScanRootSeen seen;
    // Alice and Bob contribute their known folders, Bob through a Chinese desktop name. The
    // shared, hidden and $ profiles are passed over although each holds a Documents folder, and
    // DEFAULT shows that case is ignored there.
    expand_drive_root(seen, result, root);
    std::vector<std::string> expected = {root + "Users\\Alice\\Documents", root + "Users\\Alice\\Downloads",
                                         root + "Users\\Alice\\OneDrive", root + "Users\\Bob\\桌面", root + "Backup"};
    // Profiles come in listing order.
    EXPECT_EQ(result, expected);
}

TEST(ScanRoots, ADriveWithNothingKnownIsScannedWhole) {
    TempDir drive;
    std::filesystem::create_directories(drive / "Games");
    const std::string root = text(drive.path()) + "\\";
    std::vector<std::string> result;
    ScanRootSeen seen;
    expand_drive_root(seen, result, root);
    // Games is not among the recognised top folders, so narrowing yields nothing and the root
    // itself is returned; otherwise such a drive would not be scanned at all.
    EXPECT_EQ(result, std::vector<std::string>{root});
}

}  // namespace
}  // namespace vorlent::disk
