// The program's own routes end to end: the system ids through a real pipe server of this
// process running the service's engine operations, the others by a local engine run.

#include "built_programs.h"
#include "cleaning/clean_history.h"
#include "cleaning/clean_selected.h"
#include "cleaning/engine_service_operations.h"
#include "cleaning/junk_scan.h"
#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "ipc/server.h"
#include "junk_fixtures.h"
#include "platform/environment.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <thread>

namespace vorlent::cleaning {
namespace {

using namespace junk_testing;
namespace fs = std::filesystem;

class ProductRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        endpoint_.service_name = L"VorlentJunkTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
        endpoint_.trusted_server_pid = GetCurrentProcessId();
        guard_ = std::make_unique<ipc::EndpointOverride>(endpoint_);
        ipc::invalidate_service_status_cache();
        register_engine_service_operations(operations_);
        server_ = std::thread([this] { ipc::run_pipe_server(running_, table_); });
        ASSERT_TRUE(ipc::send_service_request(ipc::ops::Ping{}, std::chrono::seconds(3)).ok()) << "server did not come up";
        // Both engines take the user's temporary folder from the user's environment as the
        // system keeps it, presented here.
        user_temp_ = std::make_unique<testing::UserTempOverride>(user / "Temp");
    }
    void TearDown() override {
        user_temp_.reset();
        running_->store(false);
        ipc::wake_pipe_server();
        server_.join();
        ipc::invalidate_service_status_cache();
    }

    RedirectedAppData data;
    testing::TempDir user;
    RecordingApp app;
    SidecarState state;
    app::PreferencesState prefs;
    // The service runs elevated and so only the engine beside its program.
    testing::EngineBesideTestProgram engine_beside_;
    ipc::ServiceEndpoint endpoint_;
    // Shared with the server, which may hold it past the test (a request still served).
    std::shared_ptr<ipc::ServiceOperations> table_ = std::make_shared<ipc::ServiceOperations>();
    ipc::ServiceOperations& operations_ = *table_;
    ipc::RunningFlag running_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<ipc::EndpointOverride> guard_;
    std::thread server_;
    std::unique_ptr<testing::UserTempOverride> user_temp_;
};

TEST_F(ProductRoutes, ScanAndCleanOfBothKindsThroughTheServiceAndLocally) {
    user.write("Temp/junk.tmp", std::string(5, 'j'));
    user.write("Temp/gradio/a.bin", std::string(33, 'a'));
    const EngineRoutes routes = product_engine_routes();
    ASSERT_TRUE(routes.service.service_ready());

    const auto summary = scan_custom({"ai_temp_files.gradio", "system.tmp"}, app, state, routes);
    ASSERT_GE(summary["cleaners"].size(), 2u);
    EXPECT_EQ(summary["cleaners"].front()["id"], "system.tmp");
    EXPECT_EQ(summary["cleaners"].back()["id"], "ai_temp_files.gradio");
    EXPECT_EQ(summary["cleaners"].back()["sizeBytes"], 33);
    std::size_t streamed = 0;
    for (const auto& batch : app.payloads("scan-items-batch")) streamed += batch.size();
    EXPECT_EQ(streamed, summary["cleaners"].size());

    const auto reply = clean_selected({"ai_temp_files.gradio", "system.tmp"}, "custom", prefs, app, state, routes);
    EXPECT_GE(reply["bytesCleaned"].get<std::uint64_t>(), 5u) << reply.dump();
    EXPECT_FALSE(fs::exists(user / "Temp/junk.tmp"));
    EXPECT_FALSE(fs::exists(user / "Temp/gradio/a.bin"));
    const auto history = load_clean_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, "custom");
    EXPECT_EQ(history[0].item_count, 2u);
}

}  // namespace
}  // namespace vorlent::cleaning
