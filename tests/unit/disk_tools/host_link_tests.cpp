// Links made on the host side, as Wine shows them to the program: reparse points with tag 0.
// These run the real walkers over real links; the seam tests cover the Windows tags.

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
using testing::write_sized;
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

}  // namespace
}  // namespace vorlent::disk
