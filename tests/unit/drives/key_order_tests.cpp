// The drive tools' replies with their keys in the order the page reads them.

#include "disk/disk_analysis.h"
#include "disk/disk_optimize.h"
#include "disk/disk_volumes.h"
#include "key_order.h"

#include <gtest/gtest.h>

namespace vorlent::disk {
namespace {

using json = nlohmann::ordered_json;

// nlohmann::ordered_json keeps keys in the order they were inserted, where the plain json type
// would sort them, so the check sees the order the code wrote.
TEST(DrivesKeyOrder, DriveListAndOptimisationStatusKeepTheirOrder) {
    testing::EventRecorder app;
    // The status command reads the managed state, so this has to come before the command is
    // called.
    manage_disk_optimize_state(app);
    app::CommandTable table;
    register_disk_volume_commands(table);
    register_disk_optimize_commands(table);
    const json volumes = testing::row_answer(table, app, "list_disk_volumes");
    // Indexing an empty const array is undefined, so an empty list has to end the test before
    // volumes[0] is read.
    ASSERT_FALSE(volumes.empty());  // the prefix's C: at least
    testing::expect_key_orders({
        {"DiskVolume", volumes[0], {"letter", "label", "filesystem", "totalBytes", "freeBytes", "driveType", "optimizable"}},
        {"DiskOptimizeStatus", testing::row_answer(table, app, "get_disk_optimize_status"),
         {"letter", "mode", "running", "percent", "stage", "logLine", "error", "finished"}},
        {"VolumeAnalysis", to_json(VolumeAnalysis{}),
         {"letter", "mediaType", "fragmentedPercent", "averageFragmentsPerFile", "largestFreeSpaceBytes", "fragmentedFileCount",
          "mftFragmentationPercent", "needsOptimization", "healthScore", "recommendation", "defragRecommended",
          "averageFreeSpacePerExtentBytes", "summary"}},
    });
}

}  // namespace
}  // namespace vorlent::disk
