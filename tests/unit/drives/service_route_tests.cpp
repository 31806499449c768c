#include "disk/disk_optimize.h"
#include "disk/disk_service.h"
#include "ipc/dispatcher.h"
#include "ipc/privileged.h"

#include "../ipc/in_process_server.h"
#include "recording_app.h"
#include "standin.h"
#include "test_seams.h"
#include "test_service.h"

#include <gtest/gtest.h>

namespace vorlent::disk {
namespace {

using json = nlohmann::ordered_json;
using vorlent::testing::ElevationOverride;
using vorlent::testing::StandinScript;

// Both refusal tests expect this same text, so a missing service and one without elevation look
// alike to the user.
constexpr const char* needs_service =
    "Disk optimization requires Vorlent Service. Start the service or reinstall Vorlent.";

TEST(OptimizeThroughService, RefusedWhenNoServiceAnswers) {
    vorlent::testing::AbsentService nowhere;
    ElevationOverride not_elevated(false);
    StandinScript tools;

    testing::RecordingApp app;
    DiskOptimizeState state;  // the product's route through the pipe client
    try {
        // A refusal arrives as an exception. Without the failure on the next line, a start that
        // wrongly succeeded would pass unnoticed.
        start_disk_optimize(app, state, "C:", "auto");
        ADD_FAILURE() << "started without a service";
    } catch (const app::CommandFailure& failure) {
        EXPECT_STREQ(failure.what(), needs_service);
    }
    EXPECT_TRUE(app.payloads(disk_optimize_event).empty());
    // A refused start must leave the state equal to a fresh one, with no trace of a job that never
    // ran.
    EXPECT_EQ(get_disk_optimize_status(state), DiskOptimizeStatus{});
    EXPECT_TRUE(tools.calls().empty());
}

class ServiceDiskOperations : public ipc::InProcessServer {
protected:
    // The operations are registered before the base class sets up the server. The cached service
    // status is dropped last, so that an answer remembered from an earlier test can't decide this
    // one.
    void SetUp() override {
        register_disk_service_operations(operations_);
        ipc::InProcessServer::SetUp();
        ipc::invalidate_service_status_cache();
    }
    StandinScript tools;
};

TEST_F(ServiceDiskOperations, RefusedWhenTheServiceIsNotElevated) {
    // This process serves the pipe, so the service reports what this process is: not elevated.
    ElevationOverride not_elevated(false);
    testing::RecordingApp app;
    DiskOptimizeState state;
    // Confirms that the server is seen as not elevated before the start is tried, which ties the
    // refusal below to that cause.
    EXPECT_FALSE(state.service_route.service_elevated());
    try {
        start_disk_optimize(app, state, "C:", "auto");
        ADD_FAILURE() << "started through a service without rights";
    } catch (const app::CommandFailure& failure) {
        EXPECT_STREQ(failure.what(), needs_service);
    }
    EXPECT_TRUE(tools.calls().empty());
}

TEST_F(ServiceDiskOperations, ServiceRunsTheOptimiserAndPassesItsWordsBack) {
    tools.answer("defrag", {{"argsContain", {"/L"}}, {"stdout", "The operation completed successfully.\r\n"}});
    tools.answer("defrag", {{"argsContain", {"/D"}}, {"stdout", "  The volume is locked.\r\n"}, {"exitCode", 1}});

    const DiskOptimizeServiceRoute route = pipe_service_route();
    EXPECT_TRUE(route.service_elevated());  // the suite, serving the pipe, starts elevated
    // An empty optional means success. On failure the tool's own words come back trimmed of spaces
    // and CRLF, behind the prefix "DISK: ".
    EXPECT_EQ(route.optimize("d:\\", "retrim"), std::nullopt);
    EXPECT_EQ(route.optimize("C", "defrag"), "DISK: The volume is locked.");
    const auto calls = tools.calls("defrag");
    ASSERT_EQ(calls.size(), 2u);
    // The drive is reduced to letter and colon with its case kept: "d:\" becomes "d:" and "C"
    // becomes "C:".
    EXPECT_EQ(calls[0]["args"], json({"d:", "/L", "/U", "/V", "/H"}));
    EXPECT_EQ(calls[1]["args"], json({"C:", "/D", "/U", "/V", "/H"}));
}

// The pipe call and the direct call word their refusals differently, and in both cases no tool may
// have been started.
TEST_F(ServiceDiskOperations, ServiceRefusesAnythingButADrive) {
    EXPECT_EQ(ipc::privileged_disk_optimize("C:' & calc", "auto"), "DISK: Invalid drive letter: C:' & calc");
    EXPECT_EQ(disk_optimize_service("C:\\Windows", "auto"), "Invalid drive: C:\\Windows");
    EXPECT_TRUE(tools.calls().empty());
}

}  // namespace
}  // namespace vorlent::disk
