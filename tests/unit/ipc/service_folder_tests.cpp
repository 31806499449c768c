// The service's folder at its start: what became of a planted one is told in the log and where
// an administrator looks (the event log; standard error in console mode).

#include "ipc/service_folder.h"

#include "host_links.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <utility>
#include <vector>

namespace vorlent::ipc {
namespace {

// Runs the claim twice on one folder that everyone may write to: first while it cannot be renamed,
// then once it is free. Each run must give the administrator one line, an error for the first and
// a warning for the second.
TEST(ServiceFolder, WhatBecameOfAPlantedFolderIsToldToTheAdministrator) {
    testing::TempDir program_data;
    testing::KnownFolderOverride redirected(platform::KnownFolder::ProgramData, program_data.path());
    const auto folder = program_data.path() / "Vorlent";
    std::filesystem::create_directories(folder);
    // Without the open permissions the folder would not count as planted and neither message would
    // come, so the test is skipped, not failed.
    if (!testing::open_to_everyone_on_host(folder)) GTEST_SKIP() << "the folder is opened to others from the host";
    const std::string name = platform::path_to_utf8(folder);
    platform::MoveAsideSteps steps = platform::system_move_aside_steps();
    // Removes the real waiting between attempts; the attempts themselves still happen, as the
    // "tried 8 times" text below shows.
    steps.pause = [](std::chrono::milliseconds) {};
    std::vector<std::pair<platform::EventLogKind, std::string>> told;
    const AdministratorNotice notice = [&](platform::EventLogKind kind, const std::string& line) { told.emplace_back(kind, line); };

    {
        // Its planter holds it open throughout: the service runs without it, and says so.
        const platform::UniqueHandle held(CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // The share mode leaves out FILE_SHARE_DELETE, so Windows refuses to rename the folder
        // while this handle is open, with ERROR_SHARING_VIOLATION. FILE_FLAG_BACKUP_SEMANTICS is
        // needed to open a directory at all.
        ASSERT_TRUE(held);
        report_service_folder(claim_service_folder(steps), notice);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, platform::EventLogKind::Error);
    EXPECT_EQ(told[0].second, "The folder " + name +
                                  " can be written or re-permissioned by S-1-1-0, and it could not be moved aside (tried 8 "
                                  "times): " + platform::io_error_text(ERROR_SHARING_VIOLATION) +
                                  ": engine runs and records of paused services cannot use it");

    // The handle closed at the end of the block above, so the same steps can now succeed. Clearing
    // the list lets the next size check count this run's lines alone.
    told.clear();
    const platform::ClaimedFolder claimed = claim_service_folder(steps);
    report_service_folder(claimed, notice);
    // Checked with ASSERT because moved[0] is read below to build the expected text.
    ASSERT_EQ(claimed.moved.size(), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, platform::EventLogKind::Warning);
    EXPECT_EQ(told[0].second, "The folder " + name + " can be written or re-permissioned by S-1-1-0: moved aside to " +
                                  platform::path_to_utf8(claimed.moved[0].to) + ", and a new one made");
}

}  // namespace
}  // namespace vorlent::ipc
