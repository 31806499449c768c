/*
 * Tests how raw facts about drives become the volume records shown to the user, and how drive text
 * is tidied, checked and compared. Most tests use fixed input. One reads the real machine and
 * therefore asserts just what holds for a usual system drive. Tidying and checking are separate
 * steps: tidying accepts loose text and may return something that is no drive, while checking is
 * strict and changes nothing.
 */
#include "disk/disk_volumes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlent::disk {
namespace {

// The input order is E, C, F, D, G, H, R. F has no total size and is dropped, and the rest come
// out sorted by letter. G has no label, which blanks its file system too although "NTFS" was
// given. D has a label that is merely empty, so it keeps its file system.
TEST(DriveList, BuildsOneRecordPerReadableDriveInLetterOrder) {
    const std::vector<DriveFacts> facts = {
        {'E', DRIVE_REMOVABLE, 32'000'000'000ull, 1'000, std::string("STICK"), "exFAT"},
        {'C', DRIVE_FIXED, 500'000'000'000ull, 200'000'000'000ull, std::string("System"), "NTFS"},
        {'F', DRIVE_REMOVABLE, std::nullopt, 0, std::nullopt, ""},  // card reader without a card
        {'D', DRIVE_FIXED, 1'000'000'000'000ull, 5, std::string(""), "NTFS"},
        {'G', DRIVE_REMOTE, 10, 2, std::nullopt, "NTFS"},  // details unreadable: listed, blank
        {'H', DRIVE_CDROM, 700'000'000ull, 0, std::string("DISC"), "CDFS"},
        {'R', DRIVE_RAMDISK, 10, 10, std::string("RAM"), "FAT32"},
    };
    // The last field is true for the fixed drives C and D and false for the other types.
    const std::vector<DiskVolume> expected = {
        {"C:", "System", "NTFS", 500'000'000'000ull, 200'000'000'000ull, "fixed", true},
        {"D:", "", "NTFS", 1'000'000'000'000ull, 5, "fixed", true},
        {"E:", "STICK", "exFAT", 32'000'000'000ull, 1'000, "removable", false},
        {"G:", "", "", 10, 2, "network", false},
        {"H:", "DISC", "CDFS", 700'000'000ull, 0, "other", false},
        {"R:", "RAM", "FAT32", 10, 10, "other", false},
    };
    EXPECT_EQ(build_disk_volumes(facts), expected);
}

// Types without a name of their own, including unknown and missing roots, fall back to "other".
TEST(DriveList, DriveTypes) {
    const std::pair<UINT, const char*> cases[] = {
        {DRIVE_REMOVABLE, "removable"}, {DRIVE_FIXED, "fixed"},    {DRIVE_REMOTE, "network"},
        {DRIVE_UNKNOWN, "other"},       {DRIVE_NO_ROOT_DIR, "other"}, {DRIVE_CDROM, "other"},
        {DRIVE_RAMDISK, "other"},
    };
    for (const auto& [type, name] : cases) EXPECT_EQ(drive_type_name(type), name) << type;
}

// ordered_json keeps insertion order and compares it, so moving a key fails this test as well as
// renaming one. Numbers compare by value, whatever integer type holds them.
TEST(DriveList, RecordIsWrittenWithItsSevenKeys) {
    const nlohmann::ordered_json written = to_json({"D:", "Data", "NTFS", 100, 40, "fixed", true});
    EXPECT_EQ(written, nlohmann::ordered_json({{"letter", "D:"},
                                       {"label", "Data"},
                                       {"filesystem", "NTFS"},
                                       {"totalBytes", 100},
                                       {"freeBytes", 40},
                                       {"driveType", "fixed"},
                                       {"optimizable", true}}));
}

// Needs a machine whose C: is a fixed, readable drive.
TEST(DriveList, ListsThisMachinesSystemDrive) {
    const auto volumes = list_disk_volumes();
    EXPECT_TRUE(std::is_sorted(volumes.begin(), volumes.end(),
                               [](const DiskVolume& a, const DiskVolume& b) { return a.letter < b.letter; }));
    const auto system = std::find_if(volumes.begin(), volumes.end(), [](const DiskVolume& v) { return v.letter == "C:"; });
    // Must stop the test here, because the lines below dereference the iterator.
    ASSERT_NE(system, volumes.end());
    EXPECT_EQ(system->drive_type, "fixed");
    EXPECT_TRUE(system->optimizable);
    EXPECT_GT(system->total_bytes, 0u);
    EXPECT_LE(system->free_bytes, system->total_bytes);
}

TEST(DriveText, NormalisesToLetterAndColon) {
    // Outer white space goes first, then trailing backslashes, and a colon is added if none ends
    // the text. Letter case is kept. A forward slash is not removed, so "C:/" gives "C:/:". Empty
    // text gives a lone ":". The ideographic space is a separate literal because the E after it
    // would otherwise be read as another hex digit of the escape.
    const std::pair<const char*, const char*> cases[] = {
        {"C", "C:"},   {"C:", "C:"},  {"C:\\", "C:"}, {"  D:\\\\ ", "D:"}, {"c", "c:"},
        {"", ":"},     {"\\", ":"},   {"C:/", "C:/:"}, {"\xE3\x80\x80" "E\t", "E:"},  // ideographic space
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_volume_letter(given), expected) << given;
}

// Accepts one ASCII letter, then at most one colon, then at most one backslash, and nothing else.
// Nothing is trimmed, so " C:" and a doubled backslash fail here although normalize_volume_letter
// takes both. The last case is a letter outside ASCII, two bytes in UTF-8.
TEST(DriveText, AcceptsOnlyADriveLetter) {
    const std::pair<const char*, bool> cases[] = {
        {"C", true},        {"c:", true},       {"D:\\", true},      {"z\\", true},
        {"", false},        {":", false},       {"CD", false},       {"C:\\\\", false},
        {"1:", false},      {" C:", false},     {"C: ", false},      {"C:'; Remove-Item x", false},
        {"C: /X", false},   {"C:/", false},     {"\xC3\x84:", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_drive_text(text), valid) << text;
    // The same rule in its throwing form, for callers that can't go on without a drive.
    EXPECT_THROW(require_drive_text("C:' | calc"), app::CommandFailure);
}

// The forms "d" and "D:\" must match, so comparing the raw strings would not be enough.
TEST(DriveText, SameDriveIgnoresLetterCaseAndForm) {
    EXPECT_TRUE(same_drive("c:", "C:"));
    EXPECT_TRUE(same_drive("d", "D:\\"));
    EXPECT_FALSE(same_drive("C:", "D:"));
}

}  // namespace
}  // namespace vorlent::disk
