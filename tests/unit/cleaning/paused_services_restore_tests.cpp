// The update service that a clean of the update cache stops is started again when the engine
// cannot do it itself: killed mid-clean (by its parent's runner), or gone with its parent (at
// the parent's next start); never through a records folder someone else planted. The
// prefix's own wuauserv entry is pointed at a stand-in service that takes its time to stop,
// which keeps the engine waiting inside the clean.

#include "cleaning/engine_runner.h"
#include "engine/paused_services.h"
#include "host_links.h"
#include "standin.h"
#include "platform/handles.h"
#include "platform/stored_file.h"
#include "standin_service.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <future>
#include <thread>

namespace vorlent::cleaning {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The engine this test process started, once it runs.
std::optional<std::uint32_t> own_engine_child() {
    for (int i = 0; i < 600; ++i) {
        platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
            if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, L"vorlent-engine.exe") == 0)
                return entry.th32ProcessID;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

class UpdateServicePaused : public ::testing::Test {
protected:
    void SetUp() override {
        tools.answer("wuauserv", {{"service", {{"stopDelayMs", 3000}}}});
        ASSERT_TRUE(service.start()) << GetLastError();
        ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));
    }
    testing::StandinScript tools;
    testing::StandinService service{tools, L"wuauserv"};
};

TEST_F(UpdateServicePaused, TheRunnerStartsItAgainAfterTheEngineIsKilledMidClean) {
    testing::ElevationOverride not_elevated(false);  // the build tree's engine
    SidecarState slot;
    auto run = std::async(std::launch::async, [&slot] { return stream_engine({"clean", "system.updates"}, {}, slot, {}); });
    const auto engine = own_engine_child();
    ASSERT_TRUE(engine);
    for (int i = 0; i < 600 && !service.stop_received(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(service.stop_received());

    // The engine waits for the stop: it recorded it before sending it.
    const fs::path record = engine::paused_record_path(*engine);
    EXPECT_TRUE(present(record));
    // Another program starting now leaves the record of an engine that still runs alone.
    engine::restore_services_left_paused();
    EXPECT_TRUE(present(record));
    EXPECT_EQ(service.starts(), 1u);
    platform::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *engine));
    ASSERT_TRUE(process);
    ASSERT_TRUE(TerminateProcess(process.get(), 1));
    const StreamOutcome outcome = run.get();
    EXPECT_FALSE(outcome.final_line);

    EXPECT_TRUE(service.wait_for_state(SERVICE_RUNNING));
    EXPECT_EQ(service.starts(), 2u);
    EXPECT_FALSE(present(record));
}

TEST_F(UpdateServicePaused, AProgramsStartRestoresWhatAnEngineOfAnEarlierRunLeftStopped) {
    ASSERT_TRUE(service.send_stop());
    ASSERT_TRUE(service.wait_for_state(SERVICE_STOPPED));
    // The record of an engine long gone, beside a file that is no record.
    const fs::path gone = engine::paused_record_path(4'000'000'000u);
    const fs::path unrelated = engine::paused_records_folder() / L"notes.txt";
    ASSERT_FALSE(platform::replace_file_contents(gone, engine::paused_record_text({L"wuauserv"})));
    ASSERT_FALSE(platform::replace_file_contents(unrelated, engine::paused_record_text({L"wuauserv"})));

    engine::restore_services_left_paused();

    EXPECT_TRUE(service.wait_for_state(SERVICE_RUNNING));
    EXPECT_EQ(service.starts(), 2u);
    EXPECT_FALSE(present(gone));
    EXPECT_TRUE(present(unrelated));  // not a record: left alone
    std::error_code ignored;
    fs::remove(unrelated, ignored);
}

TEST_F(UpdateServicePaused, RecordsInAPlantedFolderAreNeitherReadNorDeleted) {
    ASSERT_TRUE(service.send_stop());
    ASSERT_TRUE(service.wait_for_state(SERVICE_STOPPED));
    testing::TempDir elsewhere;
    const fs::path planted = elsewhere.write("4000000000.txt", engine::paused_record_text({L"wuauserv"}));
    const fs::path folder = engine::paused_records_folder();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    ASSERT_TRUE(testing::make_host_link(folder, elsewhere.path()));

    engine::restore_services_left_paused();
    engine::restore_services_paused_by(4'000'000'000u);
    testing::remove_host_link(folder);

    EXPECT_TRUE(present(planted));
    EXPECT_EQ(service.starts(), 1u);
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
}

// The records folder is the prefix's, and other suites run beside this one with stand-in
// services of their own: setting up one that no engine pauses touches nothing in it.
TEST(UpdateServicePausedBeside, AStandinServiceOfAnotherNameLeavesTheRecordsAlone) {
    const fs::path record = engine::paused_record_path(4'000'000'001u);
    const fs::path unrelated = engine::paused_records_folder() / L"notes-beside.txt";
    ASSERT_FALSE(platform::replace_file_contents(record, engine::paused_record_text({L"wuauserv"})));
    ASSERT_FALSE(platform::replace_file_contents(unrelated, "notes"));
    {
        testing::StandinScript tools;
        const testing::StandinService beside{tools, L"VorlentBeside" + std::to_wstring(GetCurrentProcessId())};
    }
    EXPECT_TRUE(present(record));
    EXPECT_TRUE(present(unrelated));
    std::error_code ignored;
    fs::remove(record, ignored);
    fs::remove(unrelated, ignored);
}

// A stop request whose answer is lost (the service's process ended as it reported its stop)
// stopped the service all the same: its record stays, and the pause's end starts it again.
TEST(UpdateServicePausedWithoutAnAnswer, IsStartedAgainWhenThePauseEnds) {
    testing::StandinScript tools;
    // Only its first run loses the answer; the next takes its stop as services do.
    tools.answer("wuauserv", {{"unlessFlag", "started"}, {"setFlag", "started"}, {"service", {{"stopAnswer", "lost"}}}});
    tools.answer("wuauserv", {{"service", nlohmann::ordered_json::object()}});
    const testing::StandinService service{tools, L"wuauserv"};
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));
    const fs::path record = engine::paused_record_path(GetCurrentProcessId());
    {
        const engine::PausedService paused(L"wuauserv");
        EXPECT_EQ(paused.left_running(), std::nullopt);
        EXPECT_TRUE(service.stop_received());
        EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_TRUE(present(record)) << "the stopped service's record is gone";
    }
    EXPECT_TRUE(service.wait_for_state(SERVICE_RUNNING));
    EXPECT_EQ(service.starts(), 2u);
    EXPECT_FALSE(present(record));
}

}  // namespace
}  // namespace vorlent::cleaning
