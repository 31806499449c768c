#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "ipc/frame.h"
#include "platform/handles.h"
#include "ipc/keep_running.h"
#include "ipc/privileged.h"

#include "in_process_server.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorlent::ipc {
namespace {

using namespace std::chrono_literals;

TEST(IpcErrorText, EachKindDisplaysItsText) {
    EXPECT_EQ(IpcError::not_available().text(), "Vorlent Service is not available (is it installed and running?)");
    EXPECT_EQ(IpcError::io("x").text(), "IPC I/O error: x");
    EXPECT_EQ(IpcError::protocol("x").text(), "IPC protocol error: x");
    EXPECT_EQ(IpcError::remote("DENIED: no").text(), "DENIED: no");
    EXPECT_EQ(IpcError::cancelled().text(), "Operation cancelled");
}

TEST(IpcErrorText, NotFoundKindsMeanTheServiceIsAbsent) {
    for (std::uint32_t code : {2u, 3u, 15u, 53u, 67u, 10061u, 10054u})
        EXPECT_EQ(ipc_error_from_io(code).kind(), IpcError::Kind::NotAvailable) << code;
    IpcError denied = ipc_error_from_io(ERROR_ACCESS_DENIED);
    EXPECT_EQ(denied.kind(), IpcError::Kind::Io);
    EXPECT_NE(denied.detail().find(" (os error 5)"), std::string::npos) << denied.detail();
}

TEST(ServiceSentences, AreTheFixedTexts) {
    EXPECT_EQ(service_not_running_sentence.size(), 103u);
    EXPECT_EQ(service_not_running_restart_sentence.size(), 85u);
}

TEST(ConnectDeadlines, PerKindOfRequest) {
    const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> cases[] = {
        {connect_timeout::request, 3s},        {connect_timeout::engine_stream, 5s},
        {connect_timeout::status_refresh, 1s}, {connect_timeout::startup_probe, 150ms},
        {connect_timeout::wake, 3s},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(value, expected);
}

// A pipe server in this process that takes the request and then says nothing: a service
// that hangs. The client must give up at its reply deadline.
TEST(ReplyDeadline, AServiceThatNeverAnswersIsGivenUpOn) {
    ServiceEndpoint endpoint;
    endpoint.service_name = L"VorlentSilentTest-" + std::to_wstring(GetCurrentProcessId());
    endpoint.trusted_server_pid = GetCurrentProcessId();
    EndpointOverride guard(endpoint);
    platform::UniqueHandle server(CreateNamedPipeW(endpoint.pipe_name().c_str(), PIPE_ACCESS_DUPLEX,
                                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
    ASSERT_TRUE(server);
    std::atomic<bool> request_seen{false};
    std::atomic<bool> silent_done{false};
    std::thread silent([&] {
        ConnectNamedPipe(server.get(), nullptr);
        char buffer[256];
        DWORD got = 0;
        request_seen = ReadFile(server.get(), buffer, sizeof buffer, &got, nullptr) && got > 0;
        silent_done = true;
    });
    // The connection may take a while on a busy machine; the reply's deadline is under test.
    const auto reply = send_service_request(ops::Ping{}, 60s, 300ms);
    EXPECT_FALSE(reply.ok());
    if (!reply.ok()) {
        EXPECT_EQ(reply.error().kind(), IpcError::Kind::Io);
        EXPECT_EQ(reply.error().text(), "IPC I/O error: no reply from Vorlent Service within 300 ms");
    }
    EXPECT_EQ(no_reply_text(reply_deadline::quick), "no reply from Vorlent Service within 10 seconds");
    DisconnectNamedPipe(server.get());
    // A client that never got through would leave the thread waiting for one for good: clients
    // that connect and leave at once end that wait, and the read after it.
    while (!silent_done) {
        platform::UniqueHandle nudge(
            CreateFileW(endpoint.pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        std::this_thread::sleep_for(10ms);
    }
    silent.join();
    EXPECT_TRUE(request_seen);
}

class FakeClock {
public:
    std::chrono::steady_clock::time_point now{};
    void advance(std::chrono::nanoseconds by) { now += by; }
};

TEST(StatusCache, KeepsAnyResultForOnePointFiveSeconds) {
    FakeClock clock;
    int fetches = 0;
    bool answer = true;
    StatusCache cache([&] { return clock.now; },
                      [&]() -> IpcResult<ServiceStatusData> {
                          ++fetches;
                          if (!answer) return IpcError::not_available();
                          return ServiceStatusData{6, "1.2.0", false, true};
                      },
                      [] { return std::uint64_t{0}; });
    EXPECT_TRUE(cache.query().ok());
    clock.advance(1499999999ns);
    answer = false;
    EXPECT_TRUE(cache.query().ok());
    EXPECT_EQ(fetches, 1);

    clock.advance(1ns);  // 1.5 s old: refreshed
    EXPECT_FALSE(cache.query().ok());
    EXPECT_EQ(fetches, 2);
    clock.advance(1400ms);  // failures are kept too
    EXPECT_FALSE(cache.query().ok());
    EXPECT_EQ(fetches, 2);

    cache.invalidate();
    answer = true;
    EXPECT_TRUE(cache.query().ok());
    EXPECT_EQ(fetches, 3);
}

// A status is another endpoint's once the endpoint changes, also one that changed while the
// status was being fetched; the count, not the name, tells, so going back to an endpoint asks
// its service again.
TEST(StatusCache, KeepsAResultOnlyAtTheEndpointItCameFrom) {
    FakeClock clock;
    std::uint64_t endpoint = 7;
    std::uint64_t endpoint_after_fetch = 7;
    std::vector<std::uint64_t> fetched_at;
    StatusCache cache([&] { return clock.now; },
                      [&]() -> IpcResult<ServiceStatusData> {
                          fetched_at.push_back(endpoint);
                          const bool answered = endpoint % 2 == 1;
                          endpoint = endpoint_after_fetch;
                          if (!answered) return IpcError::not_available();
                          return ServiceStatusData{6, "1.2.0", false, true};
                      },
                      [&] { return endpoint; });
    EXPECT_TRUE(cache.query().ok());
    EXPECT_TRUE(cache.query().ok());
    endpoint = endpoint_after_fetch = 8;
    EXPECT_FALSE(cache.query().ok());
    EXPECT_FALSE(cache.query().ok());
    endpoint_after_fetch = 9;  // changes while the next status is on its way
    endpoint = 10;
    EXPECT_FALSE(cache.query().ok());
    EXPECT_TRUE(cache.query().ok());
    EXPECT_TRUE(cache.query().ok());
    EXPECT_EQ(fetched_at, (std::vector<std::uint64_t>{7, 8, 10, 9}));
}

// The process's own cache, filled by a service at one endpoint, is not that of the next.
class ProcessStatusCache : public InProcessServer {};

TEST_F(ProcessStatusCache, IsNotReportedAtAnotherEndpoint) {
    invalidate_service_status_cache();
    ASSERT_TRUE(query_service_status().ok());
    {
        ServiceEndpoint nowhere;
        nowhere.service_name = L"VorlentServiceNowhere-" + std::to_wstring(GetCurrentProcessId());
        EndpointOverride elsewhere(nowhere);
        const auto status = query_service_status();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().kind(), IpcError::Kind::NotAvailable);
    }
    EXPECT_TRUE(query_service_status().ok());
}

// A test program starts with its pipe client pointed at a name of its own, where nothing
// listens: the product's service may run in the same prefix, and a test reaches a service only
// where it starts one.
TEST(TestProgramEndpoint, IsItsOwnAndUnserved) {
    const ServiceEndpoint own = current_endpoint();
    EXPECT_NE(own.service_name, ServiceEndpoint{}.service_name);
    EXPECT_NE(own.service_name.find(std::to_wstring(GetCurrentProcessId())), std::wstring::npos);
    EXPECT_FALSE(own.trusted_server_pid.has_value());
    const auto pong = send_service_request(ops::Ping{}, 200ms);
    ASSERT_FALSE(pong.ok());
    EXPECT_EQ(pong.error().kind(), IpcError::Kind::NotAvailable);
}

TEST(ElevationRule, ThreeFormsForAProgramThatIsNotElevated) {
    struct Case {
        ElevationRule rule;
        bool program_elevated;
        bool service_elevated;
        Route route;
    };
    const Case cases[] = {
        {ElevationRule::ServiceOrRefuse, false, true, Route::Service},
        {ElevationRule::ServiceOrRefuse, false, false, Route::Refuse},
        {ElevationRule::ServiceOrInProcess, false, true, Route::Service},
        {ElevationRule::ServiceOrInProcess, false, false, Route::InProcess},
        {ElevationRule::ServiceWithoutCheck, false, false, Route::Service},
        {ElevationRule::ServiceOrRefuse, true, false, Route::InProcess},
        {ElevationRule::ServiceOrInProcess, true, true, Route::InProcess},
        {ElevationRule::ServiceWithoutCheck, true, false, Route::InProcess},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route_operation(c.rule, c.program_elevated, c.service_elevated), c.route)
            << static_cast<int>(c.rule) << c.program_elevated << c.service_elevated;
}

TEST(ElevationRule, DeniedDeviceFallbacksBecomeTextKeys) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"Access DENIED", "repair_need_admin", "leftover_need_admin"},
        {"repair_need_admin", "repair_need_admin", "leftover_need_admin"},
        {"leftover_need_admin", "leftover_need_admin", "leftover_need_admin"},
        {"REPAIR_NEED_ADMIN", "REPAIR_NEED_ADMIN", "REPAIR_NEED_ADMIN"},
        {"repair_not_found", "repair_not_found", "repair_not_found"},
    };
    for (const auto& [local, enable, remove] : cases) {
        EXPECT_EQ(enable_fallback_failure_text(local), enable) << local;
        EXPECT_EQ(remove_fallback_failure_text(local), remove) << local;
    }
}

}  // namespace
}  // namespace vorlent::ipc
