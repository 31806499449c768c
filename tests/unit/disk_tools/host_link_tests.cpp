// Links made on the host side, as Wine shows them to the program: reparse points with tag 0.
// These run the real walkers over real links; the seam tests cover the Windows tags.

#include "command_failure.h"
#include "disk/duplicate_finder.h"
#include "disk/folder_map.h"
#include "disk/large_files.h"
#include "disk/shredder.h"
#include "disk_fakes.h"
#include "host_links.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace vorlent::disk {
namespace {

using testing::RecordingApp;
using testing::ScanDir;
using testing::write_sized;
using vorlent::testing::failure_of;
using vorlent::testing::make_host_link;
using vorlent::testing::remove_host_link;
using vorlent::testing::read_file;
using vorlent::testing::TempDir;

std::string text(std::filesystem::path path) { return platform::path_to_utf8(path.make_preferred()); }

class HostLinks : public ::testing::Test {
protected:
    void TearDown() override {
        // Removed on the host side: the temporary folder's clean-up would walk through them.
        for (const char* link : {"root/dir-link", "root/file-link.bin"}) remove_host_link(dir / link);
    }
    void SetUp() override {
        write_sized(dir / "outside/big.bin", 5000);
        write_sized(dir / "outside-file.bin", 3000, 'o');
        write_sized(dir / "root/own.bin", 10);
        if (!make_host_link(dir / "root/dir-link", dir / "outside") ||
            !make_host_link(dir / "root/file-link.bin", dir / "outside-file.bin"))
            GTEST_SKIP() << "host links need Wine";
    }
    TempDir dir;
};

TEST_F(HostLinks, ShowAsLinksInTheListing) {
    DWORD error = 0;
    const auto entry = system_lister().entry_of(dir / "root/dir-link", error);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->is_reparse_point());
    EXPECT_TRUE(entry->is_link());
}

TEST_F(HostLinks, WalkersDoNotFollowThem) {
    for (const auto& child : list_directory_children(text(dir / "root"))) EXPECT_NE(child.name, "dir-link");

    // Wine shows a host link to a file as a plain file, so only the folder link can be left out.
    RecordingApp app;
    for (const auto& found : run_large_file_scan(app, 0, std::vector<std::string>{text(dir / "root")}))
        EXPECT_NE(found.name, "big.bin");
}

TEST_F(HostLinks, ShreddingNeverReachesTheirTargets) {
    const ShredProtectedFolders nothing_protected{};
    // Wine cannot delete a host file link without its target: the shred is refused instead.
    const auto link = text(dir / "root/file-link.bin");
    try {
        shred_files({link}, 1, nothing_protected);
        ADD_FAILURE() << "a link that leads elsewhere was shredded";
    } catch (const app::CommandFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), "IO_FAILED:" + link);
    }
    EXPECT_EQ(read_file(dir / "outside-file.bin"), std::string(3000, 'o'));

    EXPECT_EQ(shred_files({text(dir / "root")}, 1, nothing_protected), 10u);
    EXPECT_EQ(read_file(dir / "outside/big.bin"), std::string(5000, 'x'));
    // The folder stays because the link inside it was left in place.
    EXPECT_TRUE(std::filesystem::exists(dir / "root"));
    EXPECT_FALSE(std::filesystem::exists(dir / "root/own.bin"));
}

TEST_F(HostLinks, DeletingALargeFileNeverReachesTheTarget) {
    const auto link = text(dir / "root" / "file-link.bin");
    RecordingApp app;
    run_large_file_scan(app, 0, std::vector<std::string>{text(dir / "root")});  // lists it: Wine shows a plain file
    try {
        delete_large_files({link});
        ADD_FAILURE() << "a link that leads elsewhere was deleted";
    } catch (const app::CommandFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), link + ": the name is a link to another file");
    }
    EXPECT_EQ(read_file(dir / "outside-file.bin"), std::string(3000, 'o'));
}

// Wine lists a host link to a file as a plain file: the duplicate finder must tell a name that
// leads elsewhere from a copy of its own.
class DuplicateHostLinks : public ::testing::Test {
protected:
    static constexpr std::uint64_t kMiB = 1024 * 1024;

    void TearDown() override {
        for (const auto& link : links) remove_host_link(link);
    }
    bool link(const std::filesystem::path& at, const std::filesystem::path& target) {
        links.push_back(at);
        return make_host_link(at, target);
    }
    std::vector<std::string> group_paths(const DuplicateGroup& group) {
        std::vector<std::string> paths;
        for (const auto& file : group.files) paths.push_back(file.path);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    ScanDir dir;
    const std::filesystem::path root = dir / "root";
    std::vector<std::filesystem::path> links;
};

TEST_F(DuplicateHostLinks, ALinkIsNoCopyOfItsTargetNorBringsAnOutsideCopyIn) {
    // A file and a link to it, both inside the root.
    write_sized(root / "own.bin", 2 * kMiB, 'o');
    // A file inside and a link to its copy outside the root.
    write_sized(root / "inner.bin", 3 * kMiB, 'i');
    write_sized(dir / "outside/copy.bin", 3 * kMiB, 'i');
    // Two real copies.
    const auto a = write_sized(root / "a.bin", 4 * kMiB, 'a');
    const auto b = write_sized(root / "b.bin", 4 * kMiB, 'a');
    // Wine gives a file named "own.bin." the place "own.bin": a link of that name to "own.bin"
    // must still show as one.
    if (!link(root / "own-link.bin", root / "own.bin") || !link(root / "own.bin.", root / "own.bin") ||
        !link(root / "outside-link.bin", dir / "outside/copy.bin"))
        GTEST_SKIP() << "host links need Wine";

    RecordingApp app;
    const auto result = run_duplicate_scan({text(root)}, app);
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(group_paths(result.groups[0]), (std::vector<std::string>{text(a), text(b)}));
    EXPECT_EQ(result.total_wasted_bytes, 4 * kMiB);
}

TEST_F(DuplicateHostLinks, ADeleteKeepsACopyInsideTheRoot) {
    const auto kept = write_sized(root / "kept.bin", 2 * kMiB, 'k');
    const auto other = write_sized(root / "other.bin", 2 * kMiB, 'k');
    write_sized(dir / "outside/copy.bin", 2 * kMiB, 'k');
    RecordingApp app;
    ASSERT_EQ(run_duplicate_scan({text(root)}, app).groups.size(), 1u);
    // Since the scan, the other copy became a link to a copy outside the root.
    std::filesystem::remove(other);
    if (!link(other, dir / "outside/copy.bin")) GTEST_SKIP() << "host links need Wine";

    EXPECT_EQ(failure_of([&] { delete_duplicate_files({text(kept)}); }), "Last copy kept: " + text(kept));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace vorlent::disk
