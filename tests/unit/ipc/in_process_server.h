#pragma once
// A pipe server of this test process, under a pipe name of its own, for one test.

#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "ipc/server.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

namespace vorlent::ipc {

class InProcessServer : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        endpoint_.service_name = L"VorlentServiceTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(counter++);
        endpoint_.trusted_server_pid = GetCurrentProcessId();
        guard_ = std::make_unique<EndpointOverride>(endpoint_);
        server_ = std::thread([this] { server_error_ = run_pipe_server(running_, table_); });
        ASSERT_TRUE(send_service_request(ops::Ping{}, std::chrono::seconds(3)).ok()) << "server did not come up";
    }
    void TearDown() override {
        running_->store(false);
        wake_pipe_server();
        server_.join();
        EXPECT_FALSE(server_error_.has_value()) << *server_error_;
    }

    ServiceEndpoint endpoint_;
    // Shared with the server, which may hold it past the test (a request still served).
    std::shared_ptr<ServiceOperations> table_ = std::make_shared<ServiceOperations>();
    ServiceOperations& operations_ = *table_;
    RunningFlag running_ = std::make_shared<std::atomic<bool>>(true);
    std::optional<std::string> server_error_;
    std::unique_ptr<EndpointOverride> guard_;
    std::thread server_;
};

}  // namespace vorlent::ipc
