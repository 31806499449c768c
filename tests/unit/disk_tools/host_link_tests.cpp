// Links made on the host side, as Wine shows them to the program: reparse points with tag 0.
// These run the real walkers over real links; the seam tests cover the Windows tags.

#include "disk/folder_map.h"
#include "disk/large_files.h"
#include "disk/shredder.h"
#include "disk_fakes.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace vorlent::disk {
namespace {

using testing::RecordingApp;
using testing::write_sized;
using vorlent::testing::read_file;
using vorlent::testing::TempDir;

std::string text(std::filesystem::path path) { return platform::path_to_utf8(path.make_preferred()); }

std::optional<std::wstring> host_path(const std::filesystem::path& path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    auto to_unix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return std::nullopt;
    char* name = to_unix(path.c_str());
    if (!name) return std::nullopt;
    std::wstring result = platform::widen(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs a host program directly (the process runner's job object does not take one) and waits.
bool run_host(const wchar_t* program, const std::vector<std::wstring>& arguments) {
    std::wstring command = platform::build_command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    platform::UniqueHandle process(info.hProcess), thread(info.hThread);
    // Wine may hand back a handle of a host program that cannot be waited on; callers check
    // the program's effect instead.
    WaitForSingleObject(process.get(), 10000);
    return true;
}

// A host symbolic link; false when this does not run under Wine.
bool make_host_link(const std::filesystem::path& link, const std::filesystem::path& target) {
    auto unix_link = host_path(link);
    auto unix_target = host_path(target);
    if (!unix_link || !unix_target || !run_host(L"Z:\\bin\\ln", {L"-s", *unix_target, *unix_link})) return false;
    // Wine hands a host program over without waiting for its end, so wait for the link itself.
    for (int tries = 0; tries < 100; ++tries) {
        if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(50);
    }
    return false;
}

class HostLinks : public ::testing::Test {
protected:
    void TearDown() override {
        // Removed on the host side: the temporary folder's clean-up would walk through them.
        for (const char* link : {"root/dir-link", "root/file-link.bin"})
            if (auto unix_link = host_path(dir / link)) run_host(L"Z:\\bin\\rm", {L"-f", *unix_link});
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
