/*
 * Runs the duplicate scan over real files in a scan folder and checks grouping, progress events,
 * cancelling and deletion. Files are built from seeded patterns, so equal seeds and sizes give
 * true copies and a flipped byte gives a near copy. Deletion depends on an earlier scan: it
 * accepts paths that the scan found and compares contents again before it removes one. The delete
 * tests therefore scan first and assert that one group was found.
 */
#include "command_failure.h"
#include "disk/cancel_flags.h"
#include "disk/duplicate_finder.h"
#include "disk_fakes.h"
#include "key_order.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <future>

namespace vorlent::disk {
namespace {

using testing::PresentingLister;
using testing::RecordingApp;
using testing::ScanDir;
using testing::write_sized;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

using vorlent::testing::failure_of;

// Content that differs from file to file by `seed`, with an optional single changed byte.
std::filesystem::path write_pattern(const std::filesystem::path& path, std::uint64_t size, unsigned seed,
                                    std::optional<std::uint64_t> flipped_byte = std::nullopt) {
    // The i / 4096 term shifts the pattern from block to block, because i * 31 alone repeats every
    // 256 bytes. With seed 1, byte 0 is 7, byte 1 is 38 and byte 4096 is 8. The flipped index must
    // be below the size.
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 4096) & 0xff);
    // XOR with a non-zero constant changes the byte whatever it held, and the file size stays the
    // same.
    if (flipped_byte) bytes[*flipped_byte] = static_cast<char>(bytes[*flipped_byte] ^ 0x5a);
    return vorlent::testing::write_file(path, bytes);
}

std::vector<std::string> group_paths(const DuplicateGroup& group) {
    std::vector<std::string> paths;
    for (const auto& file : group.files) paths.push_back(file.path);
    return paths;
}

TEST(DuplicateFinder, HashTextHasAtLeastSixteenDigits) {
    EXPECT_EQ(duplicate_hash_text(0, 0), "0000000000000000");
    EXPECT_EQ(duplicate_hash_text(0, 0xabc), "0000000000000abc");
    // The high half is written without leading zeros and the low half is padded to 16 digits, so 1
    // and 2 give "1" followed by "0000000000000002". A high half of zero is dropped, and the last
    // case has 31 digits.
    EXPECT_EQ(duplicate_hash_text(1, 2), "10000000000000002");
    EXPECT_EQ(duplicate_hash_text(0x0123456789abcdefULL, 0xfedcba9876543210ULL), "123456789abcdeffedcba9876543210");
}

TEST(DuplicateFinder, SkippedFileNames) {
    // Case is ignored, but the whole name must match: "desktop.ini.bak" is not skipped.
    for (const char* name : {"Desktop.ini", "PAGEFILE.SYS", "thumbs.db", "DumpStack.log.tmp"}) EXPECT_TRUE(is_skipped_file_name(name));
    for (const char* name : {"", "desktop.ini.bak", "movie.mkv"}) EXPECT_FALSE(is_skipped_file_name(name));
}

TEST(DuplicateFinder, OnlyTrueCopiesAreGrouped) {
    ScanDir dir;
    const std::uint64_t size = kMiB + kMiB / 2;
    const auto a1 = write_pattern(dir / "one/copy.bin", size, 1);
    const auto a2 = write_pattern(dir / "two/copy.bin", size, 1);
    const auto a3 = write_pattern(dir / "copy-three.bin", size, 1);
    // Same size, same samples, different content at byte 200,000: no copies.
    write_pattern(dir / "near/first.bin", 2 * kMiB, 2);
    write_pattern(dir / "near/second.bin", 2 * kMiB, 2, 200000);
    // One byte below 1 MiB, so these equal files are too small to be considered. Files of exactly
    // 1 MiB do count, as the later tests show.
    write_pattern(dir / "small/a.bin", kMiB - 1, 3);
    write_pattern(dir / "small/b.bin", kMiB - 1, 3);
    write_pattern(dir / "ini1/Desktop.ini", kMiB, 4);
    write_pattern(dir / "ini2/Desktop.ini", kMiB, 4);
    // These two hold the same bytes as the three true copies. They would join the group if the
    // scan entered the folder with the skipped name, matched here in mixed case, or the one shown
    // as a link.
    write_pattern(dir / "Node_Modules/copy.bin", size, 1);
    write_pattern(dir / "linked/copy.bin", size, 1);
    PresentingLister lister;
    lister.present_as_reparse(dir / "linked", 0);

    RecordingApp app;
    const auto result = run_duplicate_scan({text(dir.path())}, app, lister);
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.total_groups, 1u);
    // One of the three copies is worth keeping, so two times the size is counted as waste.
    EXPECT_EQ(result.total_wasted_bytes, 2 * size);
    const auto& group = result.groups[0];
    EXPECT_EQ(group.size_bytes, size);
    EXPECT_GE(group.hash.size(), 16u);
    auto paths = group_paths(group);
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected;
    // The paths were joined with forward slashes while the scan reports backslashes, so the
    // expected texts are converted first.
    for (auto path : {a3, a1, a2}) expected.push_back(text(path.make_preferred()));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);

    const auto events = app.events();
    EXPECT_EQ(events.front().payload, (nlohmann::ordered_json{{"percent", 1}, {"stage", "collect"}, {"filesScanned", 0}}));
    // Five files pass the filters: the three copies and the two near copies. The small files, the
    // Desktop.ini files, the skipped folder and the link are not counted.
    EXPECT_EQ(events.back().payload, (nlohmann::ordered_json{{"percent", 100}, {"stage", "done"}, {"filesScanned", 5}}));
    const nlohmann::ordered_json json = result;
    EXPECT_EQ(json.at("groups")[0].at("files")[0].size(), 4u);
    EXPECT_EQ(vorlent::testing::object_keys(json), (std::vector<std::string>{"totalGroups", "totalWastedBytes", "groups"}));
}

TEST(DuplicateFinder, WithoutSharedSizesNoFileIsHashed) {
    ScanDir dir;
    write_pattern(dir / "a.bin", kMiB, 1);
    // One byte more is enough to leave each size with a single file, so the scan ends after the
    // size stage and no "hash" stage is reported.
    write_pattern(dir / "b.bin", kMiB + 1, 1);
    RecordingApp app;
    const auto result = run_duplicate_scan({text(dir.path())}, app);
    EXPECT_TRUE(result.groups.empty());
    EXPECT_EQ(app.stages(), (std::vector<std::string>{"collect", "collect", "size", "done"}));

    RecordingApp nothing;
    // A missing root is not an error: the scan finds no files and goes from collecting straight to
    // done.
    EXPECT_TRUE(run_duplicate_scan({text(dir / "missing")}, nothing).groups.empty());
    EXPECT_EQ(nothing.stages(), (std::vector<std::string>{"collect", "done"}));
}

TEST(DuplicateFinder, GroupsAreRankedByWasteAndCapped) {
    std::vector<std::vector<DuplicateCandidate>> groups;
    std::vector<std::string> hashes;
    std::uint64_t total = 0;
    // Each group holds two files of g MiB and so wastes g MiB, which makes the expected ranking
    // the reverse of the input order.
    for (std::uint64_t g = 1; g <= 250; ++g) {
        groups.push_back({{std::string("a").append(std::to_string(g)), g * kMiB, 0},
                          {std::string("b").append(std::to_string(g)), g * kMiB, 0}});
        hashes.push_back(duplicate_hash_text(0, g));
        total += g * kMiB;
    }
    const auto result = build_duplicate_groups(groups, hashes);
    // The cap keeps the 200 most wasteful groups, g = 250 down to 51, and total_groups counts only
    // those. The wasted bytes still cover all 250 groups: 250 * 251 / 2 = 31375 MiB.
    EXPECT_EQ(result.total_groups, 200u);
    ASSERT_EQ(result.groups.size(), 200u);
    EXPECT_EQ(result.groups.front().size_bytes, 250 * kMiB);
    EXPECT_EQ(result.groups.back().size_bytes, 51 * kMiB);
    EXPECT_EQ(result.total_wasted_bytes, total);
}

TEST(DuplicateFinder, CancelDuringHashingIsReportedAndTheNextScanRuns) {
    ScanDir dir;
    write_pattern(dir / "a.bin", kMiB, 1);
    write_pattern(dir / "b.bin", kMiB, 1);
    RecordingApp app;
    app.on_emit([](const testing::RecordedEvent& event) {
        // Raising the flag from the progress event cancels the scan at a known point, after the
        // sizes have matched.
        if (event.payload.at("stage") == "hash") duplicate_scan_cancel_flag.store(true);
    });
    EXPECT_EQ(failure_of([&] { run_duplicate_scan({text(dir.path())}, app); }), kScanCancelled);
    for (const auto& stage : app.stages()) EXPECT_NE(stage, "done");
    RecordingApp again;
    // The flag raised above must not carry over into this scan.
    EXPECT_EQ(run_duplicate_scan({text(dir.path())}, again).groups.size(), 1u);
}

TEST(DuplicateFinder, DeleteNeverRemovesTheLastCopy) {
    ScanDir dir;
    const auto first = write_pattern(dir / "first.bin", kMiB, 5);
    const auto second = write_pattern(dir / "second.bin", kMiB, 5);
    const auto third = write_pattern(dir / "third.bin", kMiB, 5);
    const auto stranger = write_pattern(dir / "stranger.bin", kMiB + 7, 6);
    RecordingApp app;
    ASSERT_EQ(run_duplicate_scan({text(dir.path())}, app).groups.size(), 1u);

    EXPECT_EQ(failure_of([] { delete_duplicate_files({}); }), "No files to delete");
    // The file exists but was not in a group, so deletion refuses it and leaves it on disk.
    EXPECT_EQ(failure_of([&] { delete_duplicate_files({text(stranger)}); }), "Not a found duplicate: " + text(stranger));
    EXPECT_TRUE(std::filesystem::exists(stranger));

    // Returns the number of bytes freed. Two copies remain after this call.
    EXPECT_EQ(delete_duplicate_files({text(first)}), kMiB);
    // Asked for all that is left: one copy stays and the refusal is reported.
    EXPECT_EQ(failure_of([&] { delete_duplicate_files({text(second), text(third), text(dir / "gone.bin")}); }),
              "Last copy kept: " + text(third));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(third));
}

TEST(DuplicateFinder, DeleteComparesWithTheCopyThatStays) {
    ScanDir dir;
    const auto first = write_pattern(dir / "first.bin", kMiB, 7);
    const auto second = write_pattern(dir / "second.bin", kMiB, 7);
    RecordingApp app;
    ASSERT_EQ(run_duplicate_scan({text(dir.path())}, app).groups.size(), 1u);
    // Size and name stay the same, so only a fresh comparison of contents can show that the second
    // file is no longer a copy. Deleting the first would then lose its content.
    write_pattern(second, kMiB, 7, 12345);  // changed since the scan
    EXPECT_EQ(failure_of([&] { delete_duplicate_files({text(first)}); }), "Last copy kept: " + text(first));
    EXPECT_TRUE(std::filesystem::exists(first));
}

TEST(DuplicateFinder, NamesOfOneFileAreNoCopies) {
    ScanDir dir;
    // Two names of one file (a hard link) and one real copy: a group of two files.
    const auto original = write_pattern(dir / "a/original.bin", 2 * kMiB, 8);
    ASSERT_TRUE(CreateHardLinkW((dir / "a-second-name.bin").c_str(), original.c_str(), nullptr));
    const auto copy = write_pattern(dir / "b/copy.bin", 2 * kMiB, 8);
    // Two names of another file and nothing else: no group.
    const auto lone = write_pattern(dir / "c/lone.bin", 3 * kMiB, 9);
    ASSERT_TRUE(CreateHardLinkW((dir / "c/lone-second-name.bin").c_str(), lone.c_str(), nullptr));
    RecordingApp app;
    const auto result = run_duplicate_scan({text(dir.path())}, app);
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.groups[0].files.size(), 2u);
    // The group's hash is the sample hash of one member, taken with the file's size.
    EXPECT_EQ(result.groups[0].hash, sample_hash_file(copy, 2 * kMiB));
    const auto paths = group_paths(result.groups[0]);
    // Either name of the hard-linked file may represent it, so only the separate copy is certain
    // to be in the group.
    EXPECT_NE(std::find(paths.begin(), paths.end(), text(copy.lexically_normal())), paths.end());
}

TEST(DuplicateFinder, TwoDeletesAtOnceKeepOneCopy) {
    ScanDir dir;
    // Each request names a different copy of one pair; both see the other copy before either
    // deletes unless check and delete are one step.
    for (unsigned round = 0; round < 4; ++round) {
        const auto first = write_pattern(dir / ("first" + std::to_string(round) + ".bin"), 4 * kMiB, round);
        const auto second = write_pattern(dir / ("second" + std::to_string(round) + ".bin"), 4 * kMiB, round);
        RecordingApp app;
        ASSERT_EQ(run_duplicate_scan({text(dir.path())}, app).groups.size(), 1u);
        std::promise<void> go;
        // Both threads wait on the same shared future, so their deletes begin as close together as
        // possible.
        std::shared_future<void> start = go.get_future().share();
        auto remove = [&](const std::filesystem::path& path) {
            return std::async(std::launch::async, [start, path] {
                start.wait();
                try {
                    delete_duplicate_files({text(path)});
                } catch (const app::CommandFailure&) {
                }
            });
        };
        auto a = remove(first);
        auto b = remove(second);
        go.set_value();
        a.get();
        b.get();
        // Both threads have finished here, so the sum of the two checks is the number of copies
        // left.
        EXPECT_EQ(std::filesystem::exists(first) + std::filesystem::exists(second), 1) << "round " << round;
        // The survivor is removed so that the next round's scan again finds a single group.
        std::filesystem::remove(first);
        std::filesystem::remove(second);
    }
}

}  // namespace
}  // namespace vorlent::disk
