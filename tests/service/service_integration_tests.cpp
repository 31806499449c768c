#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "app/app_exiting.h"
#include "ipc/frame.h"
#include "ipc/keep_running.h"
#include "ipc/peer.h"
#include "ipc/server.h"
#include "temp_dir.h"
#include "test_seams.h"
#include "test_service.h"
#include "standin.h"
#include "standin_service.h"
#include "engine/paused_services.h"
#include "platform/elevation.h"
#include "platform/stored_file.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <accctrl.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <future>

#include <future>
#include <thread>

namespace vorlent::ipc {
namespace {

using namespace std::chrono_literals;
using testing::TestService;

const std::filesystem::path service_exe = VORLENT_SERVICE_EXE;

TEST(ServiceUnderScm, StartsAnswersAndStops) {
    TestService service(service_exe);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));

    auto pong = send_service_request(ops::Ping{}, 5s);
    ASSERT_TRUE(pong.ok()) << pong.error().text();
    EXPECT_EQ(pong.value(), (nlohmann::ordered_json{{"pong", true}, {"protocolVersion", 6}}));
    auto status = request_service_status(3s);
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_EQ(status.value().service_version, "1.2.0");
    // Its manifest asks for the highest level: under Wine's service manager, which starts services
    // with the user's token, as under Windows', where it runs as LocalSystem.
    EXPECT_TRUE(status.value().elevated);

    ASSERT_TRUE(service.send_stop());
    EXPECT_TRUE(service.wait_for_state(SERVICE_STOPPED));
    EXPECT_EQ(send_service_request(ops::Ping{}, 200ms).error().kind(), IpcError::Kind::NotAvailable);
}

TEST(ServiceUnderScm, StopsPromptlyWhileRequestsAreOpen) {
    TestService service(service_exe);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));

    // One connection that never sends, one that stops in the middle of its frame: their
    // threads wait for bytes that never come, and the stop must not wait for them.
    auto silent = connect_service_pipe(5s);
    ASSERT_TRUE(silent.ok()) << silent.error().text();
    auto partial = connect_service_pipe(5s);
    ASSERT_TRUE(partial.ok()) << partial.error().text();
    const char half_frame[] = {100, 0, 0, 0, '{', '"', 'o'};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(partial.value().get(), half_frame, sizeof half_frame, &written, nullptr));

    ASSERT_TRUE(service.send_stop());
    EXPECT_TRUE(service.wait_for_state(SERVICE_STOPPED, 50));
}

// The attacker's side: any local user can reach the pipe. What it sends must neither crash the
// service nor tie it up, and valid clients are served afterwards.
class HostileClients : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));
        ASSERT_TRUE(send_service_request(ops::Ping{}, 5s).ok());
    }
    // A raw connection to the pipe. `wait_if_busy`: while no instance listens (the service is
    // still making them, or each serves someone), wait for one as a client would.
    platform::UniqueHandle open_raw(DWORD flags = 0, bool wait_if_busy = true) const {
        const std::wstring name = current_endpoint().pipe_name();
        for (int attempt = 0;; ++attempt) {
            platform::UniqueHandle pipe(
                CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr));
            if (pipe || !wait_if_busy || GetLastError() != ERROR_PIPE_BUSY || attempt == 100) return pipe;
            WaitNamedPipeW(name.c_str(), 100);
        }
    }
    TestService service{service_exe};
};

// How many bytes of a frame that announces the largest body the pipe took before the service
// hung up, offered in pieces the way a client streams a body. A service that reads such a body
// takes it all; one that refuses the length takes only what the pipe buffers and what it read
// with the length. (The pipe's count holds however busy the machine: what the service's memory
// shows under Wine is its resident private memory, which other work grows.)
std::size_t bytes_taken_of_a_huge_frame(HANDLE pipe) {
    std::string frame(4, '\0');
    for (int b = 0; b < 4; ++b) frame[b] = char((max_frame_body >> (8 * b)) & 0xFF);
    frame += std::string(max_frame_body, '[');
    platform::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    constexpr std::size_t piece = 4096;
    std::size_t taken = 0;
    while (taken < frame.size()) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        const DWORD size = static_cast<DWORD>(std::min(piece, frame.size() - taken));
        DWORD written = 0;
        if (!WriteFile(pipe, frame.data() + taken, size, &written, &overlapped)) {
            if (GetLastError() != ERROR_IO_PENDING) break;
            // Bounded only so that a service that neither reads nor hangs up does not hang the
            // suite: it hangs up once it has read the length.
            if (WaitForSingleObject(event.get(), static_cast<DWORD>(request_deadline.count() * 3)) != WAIT_OBJECT_0) {
                CancelIoEx(pipe, &overlapped);
                GetOverlappedResult(pipe, &overlapped, &written, TRUE);
                ADD_FAILURE() << "the service neither took the frame nor hung up, after " << taken << " bytes";
                return taken + written;
            }
            if (!GetOverlappedResult(pipe, &overlapped, &written, FALSE)) break;
        }
        taken += written;
    }
    return taken;
}

TEST_F(HostileClients, AHugeFrameIsNotReadAndTheServiceAnswersTheNextPing) {
    // What a service that reads nothing of the body can take: the pipe's buffer (64 KiB), the
    // block read with the length (4 KiB), and the piece on its way when it hung up.
    constexpr std::size_t most_taken = 64 * 1024 + 4096 + 4096;
    for (int i = 0; i < 3; ++i) {
        auto pipe = open_raw(FILE_FLAG_OVERLAPPED);
        ASSERT_TRUE(pipe);
        EXPECT_LE(bytes_taken_of_a_huge_frame(pipe.get()), most_taken) << "frame " << i;
    }
    auto pong = send_service_request(ops::Ping{}, 5s);
    EXPECT_TRUE(pong.ok()) << pong.error().text();
}

TEST_F(HostileClients, AClientThatSendsNothingIsHungUpOnAtTheDeadline) {
    auto pipe = open_raw(FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(pipe);
    platform::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    char byte = 0;
    DWORD got = 0;
    ASSERT_FALSE(ReadFile(pipe.get(), &byte, 1, &got, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Bounded only so that a failure does not hang the suite: the server hangs up after
    // its request deadline.
    const DWORD waited = WaitForSingleObject(event.get(), static_cast<DWORD>(request_deadline.count() * 6));
    if (waited != WAIT_OBJECT_0) CancelIoEx(pipe.get(), &overlapped);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the silent connection was kept";
    EXPECT_FALSE(GetOverlappedResult(pipe.get(), &overlapped, &got, TRUE));
}

// One process opens 200 connections and sends nothing on them: the service keeps its user's
// share of them and hangs up on the rest at once (not at their read deadline), and answers the
// next request once the crowd is gone. Under Wine every process runs as one user: that another
// user is served beside such a crowd is shown on a pipe server of the ipc suite, whose seam
// gives its test processes users of their own.
TEST_F(HostileClients, ACrowdOfIdleConnectionsIsHeldToItsUsersShareAtOnce) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const std::wstring ready_name = L"VorlentCrowdReady-" + tag, release_name = L"VorlentCrowdRelease-" + tag;
    platform::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    platform::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
    ASSERT_TRUE(ready && release);
    const int most_kept = served_per_user;
    std::wstring command = L"\"" + testing::windows_path(PIPE_CROWD_EXE) + L"\" \"" + current_endpoint().pipe_name() +
                           L"\" 200 " + std::to_wstring(most_kept) + L" " + ready_name + L" " + release_name;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info));
    platform::UniqueHandle crowd(info.hProcess), crowd_thread(info.hThread);
    const HANDLE either[] = {ready.get(), crowd.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, 60000), WAIT_OBJECT_0) << "the crowd did not gather";

    SetEvent(release.get());
    ASSERT_EQ(WaitForSingleObject(crowd.get(), 60000), WAIT_OBJECT_0);
    DWORD kept = 0;
    ASSERT_TRUE(GetExitCodeProcess(crowd.get(), &kept));
    EXPECT_GE(static_cast<int>(kept), 1) << "the crowd's own share is served";
    EXPECT_LE(static_cast<int>(kept), most_kept);

    // Served once the service has seen the crowd's connections close.
    auto pong = send_service_request(ops::Ping{}, connect_timeout::request);
    for (int attempt = 0; !pong.ok() && attempt < 50; ++attempt) {
        std::this_thread::sleep_for(100ms);
        pong = send_service_request(ops::Ping{}, connect_timeout::request);
    }
    EXPECT_TRUE(pong.ok()) << pong.error().text();
}

// Signed-in users may talk on the pipe but not add instances of it: a squatted instance would
// take clients meant for the service, and keep the name from the service after a restart.
// Under Wine every process is an administrator (and Wine takes no note of
// FILE_FLAG_FIRST_PIPE_INSTANCE), so a standard user's refused CreateNamedPipeW cannot be
// shown here; what decides it on Windows is the pipe's access list, checked instead.
TEST_F(HostileClients, NoOneElseCanCreateAnInstanceOfThePipe) {
    auto pipe = open_raw();
    ASSERT_TRUE(pipe);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    platform::UniqueLocalMemory owner(descriptor);
    ASSERT_TRUE(dacl);
    PSID users = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"AU", &users));
    platform::UniqueLocalMemory users_owner(users);
    bool users_granted = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !EqualSid(&ace->SidStart, users)) continue;
        users_granted = true;
        EXPECT_EQ(ace->Mask & FILE_CREATE_PIPE_INSTANCE, 0u) << std::hex << ace->Mask;
        EXPECT_EQ(ace->Mask & (FILE_READ_DATA | FILE_WRITE_DATA), static_cast<DWORD>(FILE_READ_DATA | FILE_WRITE_DATA));
    }
    EXPECT_TRUE(users_granted);
}

// What became of one ping from pipe_ping.exe, started with `token` (none: this process's own):
// its exit code, 0 answered and 1 hung up on.
DWORD ping_from_process(HANDLE token) {
    std::wstring command = L"\"" + testing::windows_path(PIPE_PING_EXE) + L"\" \"" + current_endpoint().pipe_name() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION info{};
    const bool started =
        token ? CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info)
              : CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info);
    if (!started) {
        ADD_FAILURE() << "pipe_ping did not start: " << GetLastError();
        return static_cast<DWORD>(-1);
    }
    platform::UniqueHandle process(info.hProcess), thread(info.hThread);
    EXPECT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.get(), &code);
    return code;
}

// The service judges a client by its real token: a process of the user that is neither the
// installed Vorlent nor elevated is hung up on unanswered, the same program elevated is served.
// The unelevated one runs with the linked token of this elevated test's own, as an
// administrator's unelevated programs do.
TEST(ServicePeers, AnUnelevatedClientThatIsNotTheInstalledVorlentIsHungUpOn) {
    platform::UniqueHandle own;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put()));
    if (!platform::token_rights(own.get()).elevated.value_or(false))
        GTEST_SKIP() << "this test program did not start elevated: it has no unelevated token to hand a client";
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof linked, &size));
    const platform::UniqueHandle linked_token(linked.LinkedToken);
    platform::UniqueHandle unelevated;
    ASSERT_TRUE(DuplicateTokenEx(linked_token.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                                 unelevated.put()));
    ASSERT_FALSE(platform::token_rights(unelevated.get()).elevated.value_or(true));

    TestService service(service_exe);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));
    ASSERT_TRUE(send_service_request(ops::Ping{}, 5s).ok());
    EXPECT_EQ(ping_from_process(nullptr), 0u) << "the elevated client is served";
    EXPECT_EQ(ping_from_process(unelevated.get()), 1u) << "the unelevated one is hung up on";
}

TEST(ServiceUnderScm, DesktopStartsItAndTheLastExitStopsIt) {
    testing::TempDir app_data;
    testing::KnownFolderOverride roaming(platform::KnownFolder::RoamingAppData, app_data.path());
    TestService service(service_exe);

    ServiceEnsureResult started = ensure_service_running();
    EXPECT_TRUE(started.available);
    EXPECT_TRUE(started.started);
    EXPECT_EQ(started.message, "Vorlent Service was started");
    ServiceEnsureResult again = ensure_service_running();
    EXPECT_FALSE(again.started);
    EXPECT_EQ(again.message, "Vorlent Service is running");
    EXPECT_EQ(process_ui_clients().read(), std::vector<std::uint32_t>{GetCurrentProcessId()});

    stop_service_on_ui_exit();
    app::app_exiting.store(false);
    EXPECT_TRUE(service.wait_for_state(SERVICE_STOPPED));
    EXPECT_FALSE(std::filesystem::exists(process_ui_clients().file()));
}

TEST(ServiceUnderScm, NotInstalledAnswersAtOnce) {
    ServiceEndpoint absent;
    absent.service_name = L"VorlentServiceMissing" + std::to_wstring(GetCurrentProcessId());
    EndpointOverride guard(absent);
    ServiceEnsureResult result = ensure_service_running();
    EXPECT_FALSE(result.available);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.message, service_not_running_restart_sentence);

    nlohmann::ordered_json view = service_status_view();
    EXPECT_EQ(view["available"], false);
    EXPECT_EQ(view["protocolVersion"], 6);
    EXPECT_EQ(view["serviceVersion"], "");
    EXPECT_EQ(view["message"], "Vorlent Service is not available (is it installed and running?)");
}

TEST(ServiceConsoleMode, ServesThePipeUntilTheProcessEnds) {
    const std::wstring name = L"VorlentServiceConsole" + std::to_wstring(GetCurrentProcessId());
    std::wstring command = L"\"" + testing::windows_path(service_exe) + L"\" --console --service-name " + name;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info));
    platform::UniqueHandle process(info.hProcess);
    platform::UniqueHandle thread(info.hThread);

    ServiceEndpoint console;
    console.service_name = name;
    EndpointOverride guard(console);
    auto pong = send_service_request(ops::Ping{}, 10s);
    EXPECT_TRUE(pong.ok()) << pong.error().text();
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 10000);
}

// The service in console mode, as a child of this test, so that it sees this test's stand-in
// script; ended with the object.
class ConsoleService {
public:
    ConsoleService() : name_(L"VorlentServiceTasks" + std::to_wstring(GetCurrentProcessId())) {
        std::wstring command = L"\"" + testing::windows_path(service_exe) + L"\" --console --service-name " + name_;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info)) {
            process_.reset(info.hProcess);
            CloseHandle(info.hThread);
        }
        ServiceEndpoint endpoint;
        endpoint.service_name = name_;
        guard_ = std::make_unique<EndpointOverride>(endpoint);
    }
    ~ConsoleService() {
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 10000);
    }
    bool started() const { return static_cast<bool>(process_); }

private:
    std::wstring name_;
    platform::UniqueHandle process_;
    std::unique_ptr<EndpointOverride> guard_;
};

TEST(ServiceSystemTasks, OneRunAtATimeStoppedFromASecondConnection) {
    testing::StandinScript tools;
    tools.answer("powershell", {{"steps", {{{"stdout", "5%\r\n"}, {"delayMs", 10}}, {{"delayMs", 60000}}}}});
    ConsoleService service;
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(send_service_request(ops::Ping{}, 10s).ok());

    auto refused = send_service_request(ops::RunSystemTask{"cmd /c del C:\\"}, 10s);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("Unknown system task: cmd /c del C:\\"), std::string::npos) << refused.error().text();
    // Nothing runs: a stop answers false and leaves the next run alone.
    auto idle = send_service_request(ops::CancelSystemTask{}, 10s);
    ASSERT_TRUE(idle.ok());
    EXPECT_EQ(idle.value(), (nlohmann::ordered_json{{"cancelled", false}}));

    auto first = std::async(std::launch::async, [] { return send_service_request(ops::RunSystemTask{"delivery_optimization"}, 120s); });
    while (tools.calls("powershell").empty()) std::this_thread::sleep_for(50ms);
    auto second = send_service_request(ops::RunSystemTask{"flush_dns"}, 10s);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().text().find("A system optimization task is already running"), std::string::npos)
        << second.error().text();
    EXPECT_TRUE(tools.calls("ipconfig").empty());

    auto stop = send_service_request(ops::CancelSystemTask{}, 30s);
    ASSERT_TRUE(stop.ok()) << stop.error().text();
    EXPECT_EQ(stop.value(), (nlohmann::ordered_json{{"cancelled", true}}));
    auto stopped = first.get();
    ASSERT_TRUE(stopped.ok()) << stopped.error().text();
    EXPECT_EQ(stopped.value(), (nlohmann::ordered_json{{"log", "Task cancelled."}, {"success", false}}));
}

// The engine process that wrote this record of a stopped service, when one runs.
std::optional<std::uint32_t> engine_with_record() {
    platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        std::error_code ignored;
        if (_wcsicmp(entry.szExeFile, L"vorlent-engine.exe") == 0 &&
            std::filesystem::exists(engine::paused_record_path(entry.th32ProcessID), ignored))
            return entry.th32ProcessID;
    }
    return std::nullopt;
}

// The update service stopped by a clean is started again by the service when its engine is
// killed mid-clean, and by the service's next start when an earlier run of it left it stopped.
TEST(ServiceEngineRuns, TheUpdateServiceAStoppedCleanLeftIsStartedAgain) {
    testing::StandinScript tools;
    tools.answer("wuauserv", {{"service", {{"stopDelayMs", 3000}}}});
    testing::StandinService update_service(tools, L"wuauserv");
    const std::filesystem::path left_earlier = engine::paused_record_path(4'000'000'000u);
    ASSERT_FALSE(platform::replace_file_contents(left_earlier, engine::paused_record_text({L"wuauserv"})));

    ConsoleService service;
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(update_service.wait_for_state(SERVICE_RUNNING));
    // The record goes once the start it asked for is made: just after the service runs.
    std::error_code ignored;
    for (int i = 0; i < 300 && std::filesystem::exists(left_earlier, ignored); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(left_earlier, ignored));
    ASSERT_TRUE(send_service_request(ops::Ping{}, 10s).ok());

    auto run = std::async(std::launch::async,
                          [] { return send_service_request(ops::RunEngine{{"clean", "system.updates"}, {}}, 120s); });
    for (int i = 0; i < 600 && !update_service.stop_received(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(update_service.stop_received());
    const auto engine = engine_with_record();
    ASSERT_TRUE(engine);
    platform::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, *engine));
    ASSERT_TRUE(process);
    ASSERT_TRUE(TerminateProcess(process.get(), 1));
    const auto killed = run.get();
    EXPECT_FALSE(killed.ok());

    EXPECT_TRUE(update_service.wait_for_state(SERVICE_RUNNING));
    EXPECT_EQ(update_service.starts(), 2u);  // at the service's start, after the killed run
    const auto record = engine::paused_record_path(*engine);
    for (int i = 0; i < 300 && std::filesystem::exists(record, ignored); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(record, ignored));
}

}  // namespace
}  // namespace vorlent::ipc
