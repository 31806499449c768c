// The system cleaner's options over a stand-in Windows folder, and the current user's real
// recycle bin in the test prefix.

#include "engine/catalog.h"
#include "engine/junk.h"
#include "platform/known_folders.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace vorlent::engine {
namespace {

namespace fs = std::filesystem;

std::wstring w(const fs::path& p) { return normalize_absolute(p.native()); }

TEST(SystemOptions, FindAndCleanTheirOwnFilesOnly) {
    testing::TempDir dir;
    // The override must be alive before resolve_engine_folders runs, because the Windows paths
    // come from that call; the other three bases are replaced by hand afterwards.
    testing::KnownFolderOverride windows(platform::KnownFolder::Windows, dir / "Windows");
    EngineFolders folders = resolve_engine_folders();
    // Cleaning really deletes, so these bases must point into the temporary folder before an
    // option is run on them.
    folders.bases[Base::UserTemp] = w(dir / "UserTemp");
    folders.bases[Base::LocalAppData] = w(dir / "Local");
    folders.bases[Base::ProgramData] = w(dir / "ProgramData");

    // Sizes differ so that a total shows which files were counted: system.tmp is 1 + 10 = 11 over
    // two folders, and system.memory_dump is 30 + 40 + 3 = 73 over three. The "keep" files lie
    // beside the targets and belong to no option.
    dir.write("UserTemp/u.tmp", std::string(1, 'u'));
    dir.write("Windows/Temp/sub/a.tmp", std::string(10, 't'));
    dir.write("Windows/Prefetch/APP.EXE-12345678.pf", std::string(20, 'p'));
    const auto layout = dir.write("Windows/Prefetch/Layout.ini", "keep");
    dir.write("Windows/MEMORY.DMP", std::string(30, 'm'));
    dir.write("Windows/Minidump/010126-01.dmp", std::string(40, 'd'));
    dir.write("Local/CrashDumps/app.exe.1.dmp", std::string(3, 'c'));
    dir.write("Windows/SoftwareDistribution/Download/abc/update.cab", std::string(50, 'w'));
    const auto datastore = dir.write("Windows/SoftwareDistribution/DataStore/DataStore.edb", "keep");
    dir.write("Windows/Logs/CBS/CBS.log", std::string(60, 'l'));
    const auto other_log_file = dir.write("Windows/Logs/CBS/state.dat", "keep");
    const auto system_file = dir.write("Windows/win.ini", "keep");

    const struct {
        const char* key;
        std::uint64_t bytes;
    } cases[] = {{"system.tmp", 11}, {"system.prefetch", 20}, {"system.memory_dump", 73}, {"system.updates", 50}, {"system.logs", 60}};
    Win32DirectoryLister lister;
    for (const auto& c : cases) {
        const OptionRef ref = find_option(c.key);
        ASSERT_NE(ref.option, nullptr) << c.key;
        EXPECT_EQ(measure_option(*ref.option, folders, lister).bytes, c.bytes) << c.key;
        const CleanOutcome outcome = clean_option(*ref.option, folders, lister);
        EXPECT_EQ(outcome.bytes_freed, c.bytes) << c.key;
        EXPECT_TRUE(outcome.errors.empty()) << c.key << ": " << (outcome.errors.empty() ? "" : outcome.errors[0]);
        // Measuring again proves that the files are gone, not just that the outcome reported them
        // as freed.
        EXPECT_EQ(measure_option(*ref.option, folders, lister).bytes, 0u) << c.key;
    }
    // Checked after the whole loop, so a neighbour deleted by one option on behalf of another
    // would show as well.
    for (const auto& kept : {layout, datastore, other_log_file, system_file}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::exists(dir / "Windows/Temp"));
}

// The machine-wide temporary folder of an elevated engine is never cleaned, wherever the
// system keeps ProgramData.
TEST(SystemOptions, TheMachineEngineTemporaryFolderFollowsProgramData) {
    testing::TempDir dir;
    testing::KnownFolderOverride program_data(platform::KnownFolder::ProgramData, dir / "Data");
    const EngineFolders folders = resolve_engine_folders();
    const std::wstring machine_temp = w(dir / "Data/Vorlent/engine-temp");
    EXPECT_NE(std::find(folders.engine_temp.begin(), folders.engine_temp.end(), machine_temp), folders.engine_temp.end());
}

TEST(SystemOptions, RecycleBinOfTheCurrentUserIsEmptied) {
    EngineFolders folders = resolve_engine_folders();
    // Both are needed to build the bin's path, and front() on an empty list would be undefined.
    ASSERT_FALSE(folders.user_sid.empty());
    ASSERT_FALSE(folders.fixed_drives.empty());
    const fs::path bin = fs::path(folders.fixed_drives.front()) / L"$Recycle.Bin" / folders.user_sid;
    fs::create_directories(bin / L"$Rfolder1");
    // The process id keeps this name apart from that of another test run using the same bin.
    const fs::path deleted = bin / (L"$Rvorlent" + std::to_wstring(GetCurrentProcessId()) + L".txt");
    const fs::path inner = bin / L"$Rfolder1" / L"inner.bin";
    testing::TempDir scratch;
    fs::copy_file(scratch.write("a", std::string(123, 'r')), deleted);
    fs::copy_file(scratch.write("b", std::string(7, 'r')), inner);
    const OptionRef ref = find_option("system.recycle_bin");
    Win32DirectoryLister lister;
    // The bin is a real one and may hold other items, so the 123 + 7 = 130 bytes placed here are a
    // lower bound, not an exact total.
    EXPECT_GE(measure_option(*ref.option, folders, lister).bytes, 130u);
    const CleanOutcome outcome = clean_option(*ref.option, folders, lister);
    EXPECT_GE(outcome.bytes_freed, 130u);
    EXPECT_FALSE(fs::exists(deleted));
    EXPECT_FALSE(fs::exists(inner));
    EXPECT_TRUE(fs::exists(bin));  // the bin itself stays
}

}  // namespace
}  // namespace vorlent::engine
