/*
 * Checks where the program's data folders lie once the system's known folders are redirected into
 * a temporary tree.
 */
#include "app/data_dirs.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::app {
namespace {

using platform::KnownFolder;
using testing::KnownFolderOverride;

TEST(DataDirs, OurFoldersLieInTheirKnownFolders) {
    testing::TempDir root;
    KnownFolderOverride roaming(KnownFolder::RoamingAppData, root / "Roaming");
    KnownFolderOverride local(KnownFolder::LocalAppData, root / "Local");
    KnownFolderOverride machine(KnownFolder::ProgramData, root / "ProgramData");

    // The comparison is textual, so case counts: the per-user folders end in vorlent, the
    // machine-wide one in Vorlent.
    EXPECT_EQ(app_data_dir(), root / "Roaming" / "vorlent");
    EXPECT_EQ(local_app_data_dir(), root / "Local" / "vorlent");
    EXPECT_EQ(program_data_dir(), root / "ProgramData" / "Vorlent");
    // Naming a folder does not create it.
    EXPECT_FALSE(std::filesystem::exists(app_data_dir()));
}

}  // namespace
}  // namespace vorlent::app
