#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "ipc/frame.h"
#include "ipc/privileged.h"
#include "ipc/request.h"
#include "ipc/server.h"
#include "platform/compiler_warnings.h"
#include "platform/text.h"
#include "in_process_server.h"
#include "test_seams.h"
#include "test_service.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace vorlent::ipc {
namespace {

using namespace std::chrono_literals;

std::string frame_of(std::string_view body) {
    auto n = static_cast<std::uint32_t>(body.size());
    return std::string{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)} + std::string(body);
}

// Sends raw bytes on a fresh connection and reads whatever frame comes back.
IpcResult<std::string> exchange_raw(const std::string& bytes) {
    auto pipe = connect_service_pipe(3s);
    if (!pipe.ok()) return pipe.error();
    DWORD written = 0;
    WriteFile(pipe.value().get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return read_pipe_frame(pipe.value().get());
}

TEST_F(InProcessServer, AnswersPingAndStatus) {
    auto pong = send_service_request(ops::Ping{}, 3s);
    ASSERT_TRUE(pong.ok()) << pong.error().text();
    EXPECT_EQ(pong.value(), (nlohmann::ordered_json{{"pong", true}, {"protocolVersion", 6}}));

    auto status = request_service_status(3s);
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_EQ(status.value().protocol_version, 6u);
    EXPECT_EQ(status.value().service_version, "1.2.0");
}

TEST_F(InProcessServer, ClosesWithoutReplyOnUnreadableRequests) {
    for (const std::string& bytes : {frame_of(""), frame_of(R"({"op":"reboot"})"), frame_of(R"({"op":"disk_optimize"})"),
                                     std::string("\x01\x00\x00\x01", 4)}) {
        auto reply = exchange_raw(bytes);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().text(), "IPC I/O error: failed to fill whole buffer");
    }
}

// A request is read up to max_request_body; a frame announcing more is not read at all and
// gets no answer, while the server goes on serving.
TEST_F(InProcessServer, ReadsARequestOfTheLargestSizeAndNoLarger) {
    std::string body = R"({"op":"ping","pad":")";
    body += std::string(max_request_body - body.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), max_request_body);
    auto reply = exchange_raw(frame_of(body));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_NE(reply.value().find("\"pong\":true"), std::string::npos);

    for (std::uint32_t announced : {max_request_body + 1, max_frame_body}) {
        const std::string prefix = frame_of("").replace(0, 4, std::string{char(announced & 0xFF), char((announced >> 8) & 0xFF),
                                                                            char((announced >> 16) & 0xFF), char(announced >> 24)});
        auto refused = exchange_raw(prefix + std::string(1000, 'x'));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text(), "IPC I/O error: failed to fill whole buffer");
    }
    EXPECT_TRUE(send_service_request(ops::Ping{}, 3s).ok());
}

TEST_F(InProcessServer, OperationsWithoutTheirFeatureAnswerTheirErrorCode) {
    auto reply = send_service_request(ops::DiskOptimize{"C", "auto"}, 3s);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text(), "DISK: disk_optimize is not available in this build of Vorlent Service");
    EXPECT_EQ(send_service_request(ops::CancelEngine{}, 3s).value(), (nlohmann::ordered_json{{"cancelled", false}}));
    // Without the engine feature's rule no engine run is served.
    EXPECT_EQ(send_service_request(ops::RunEngine{{"clean", "system.tmp"}, {}}, 3s).error().text(),
              "ENGINE: engine runs are not available in this build of Vorlent Service");
}

TEST_F(InProcessServer, RemovesEachMachineKeyOnce) {
    std::vector<std::string> deleted;
    operations_.delete_registry_key = [&](const std::string&, const UninstallEntryKey& entry) -> OperationFailure {
        deleted.push_back(std::string(entry.parent) + "\\" + entry.name);
        return {};
    };
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";
    const std::string other = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";
    auto reply = send_service_request(
        ops::RemoveRegistryKeys{{{"HKLM", key}, {"HKEY_LOCAL_MACHINE", "\\software\\MICROSOFT\\windows\\currentversion\\uninstall\\app"},
                                 {"HKLM", other}}},
        3s);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value(), (nlohmann::ordered_json{{"removed", 2}}));
    EXPECT_EQ(deleted, (std::vector<std::string>{key, other}));
}

TEST_F(InProcessServer, RefusesArgumentsBeforeAnyWork) {
    int calls = 0;
    operations_.disk_optimize = [&](const std::string&, const std::string&) -> OperationFailure { ++calls; return {}; };
    operations_.delete_registry_key = [&](const std::string&, const UninstallEntryKey&) -> OperationFailure { ++calls; return {}; };
    operations_.enable_pnp_device = [&](const std::string&) -> OperationFailure { ++calls; return {}; };
    operations_.run_engine = [&](const std::vector<std::string>&, const std::vector<std::pair<std::string, std::string>>&,
                                 const ClientContext&) {
        ++calls;
        return OperationOutcome<std::string>{"{}", {}};
    };
    operations_.run_engine_stream = [&](const ops::RunEngineStream&, const EventSink&, const ClientContext&) -> IpcResponse {
        ++calls;
        return ok_true_reply();
    };
    // The engine feature's rule stands in here as one that refuses the id "refused.id".
    operations_.refuse_engine_args = [](const std::vector<std::string>& args) -> std::optional<EngineArgsRefusal> {
        if (args.size() > 1 && args[1] == "refused.id") return EngineArgsRefusal{"DENIED", "refused: " + args[1]};
        return std::nullopt;
    };
    const std::pair<IpcRequest, std::string> cases[] = {
        {ops::DiskOptimize{"C:\\Windows", "auto"}, "DISK: Invalid drive letter: C:\\Windows"},
        {ops::RemoveRegistryKeys{{{"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A"},
                                  {"HKLM", "SYSTEM\\CurrentControlSet"}}},
         "REGISTRY: Registry key is not an uninstall entry: HKLM\\SYSTEM\\CurrentControlSet"},
        {ops::RemoveRegistryKey{"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A"},
         "REGISTRY: Per-user registry keys are not removed by the service: "
         "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A"},
        {ops::RemoveRegistryKey{"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A\\B"},
         "REGISTRY: Registry key is not an uninstall entry: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A\\B"},
        {ops::EnablePnpDevice{"..\\x"}, "PNP_ENABLE: repair_not_found"},
        {ops::StopWinService{"a\\b"}, "SERVICE: Invalid service name: a\\b"},
        {ops::SetContextMenuVerb{"HKCU", "Software\\Classes\\*\\shell\\x", true},
         "CONTEXT_MENU: Invalid context menu item."},
        {ops::RunEngine{{"clean", "refused.id"}, {}}, "DENIED: refused: refused.id"},
        {ops::RunEngineStream{{"scan_custom", "refused.id"}, {}}, "DENIED: refused: refused.id"},
        {ops::SetLaunchAtStartup{true, "x", "y"},
         "AUTOSTART: Elevated Task Scheduler autostart is disabled; use the Settings Run-key path"},
    };
    for (const auto& [request, text] : cases) {
        auto reply = send_service_request(request, 3s);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().text(), text);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(send_service_request(ops::DiskOptimize{"d:", "auto"}, 3s).ok());
    EXPECT_EQ(calls, 1);
}

// A stranger is disconnected before anything of its request is read: a 16 MiB frame costs
// the service nothing, and it answers the next ping of a client it accepts.
TEST_F(InProcessServer, DisconnectsAClientThatIsNeitherVorlentNorElevatedUnread) {
    int calls = 0;
    operations_.create_restore_point = [&](const std::string&) -> OperationFailure { ++calls; return {}; };
    {
        testing::ElevationOverride not_elevated(false);
        auto reply = send_service_request(ops::CreateRestorePoint{"x"}, 3s);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().kind(), IpcError::Kind::Io) << reply.error().text();

        auto pipe = connect_service_pipe(3s);
        ASSERT_TRUE(pipe.ok());
        const std::string big = frame_of(std::string(max_frame_body, 'x'));
        DWORD written = 0;
        // The server hangs up instead of taking the body: the write fails part way.
        EXPECT_FALSE(WriteFile(pipe.value().get(), big.data(), static_cast<DWORD>(big.size()), &written, nullptr));
        EXPECT_LT(written, big.size());
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(send_service_request(ops::Ping{}, 3s).ok());
}

TEST_F(InProcessServer, ClientRefusesAServerThatIsNotTheService) {
    ServiceEndpoint untrusted = endpoint_;
    untrusted.trusted_server_pid.reset();  // and no service of that name runs
    EndpointOverride guard(untrusted);
    testing::ElevationOverride not_elevated(false);
    auto reply = send_service_request(ops::Ping{}, 3s);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind(), IpcError::Kind::Protocol);
    EXPECT_NE(reply.error().text().find("is not Vorlent Service"), std::string::npos) << reply.error().text();
}

// One process's connections: its long requests hold at most all but one of its shares, so a
// quick one (a cancel, a status) is served beside them, and whatever it sends at once is
// served in turn, none hung up on.
TEST_F(InProcessServer, AProcessKeepsWithinItsShareOfThePipe) {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int most_running = 0;
    bool release = false;
    operations_.create_restore_point = [&](const std::string&) -> OperationFailure {
        std::unique_lock hold(lock);
        most_running = std::max(most_running, ++running);
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
        --running;
        return {};
    };
    const auto release_all = [&] {
        {
            std::lock_guard hold(lock);
            release = true;
        }
        changed.notify_all();
    };
    std::vector<std::future<bool>> long_requests;
    for (int i = 0; i < 2 * connections_per_process; ++i)
        long_requests.push_back(std::async(std::launch::async, [] {
            return send_service_request(ops::CreateRestorePoint{"x"}, 3s).ok();
        }));
    {
        std::unique_lock hold(lock);
        // Bounded only so that a failure does not hang the suite.
        EXPECT_TRUE(changed.wait_for(hold, 60s, [&] { return running >= connections_per_process - 1; }));
    }
    auto pong = send_service_request(ops::Ping{}, 3s);
    EXPECT_TRUE(pong.ok()) << pong.error().text();
    release_all();
    for (auto& request : long_requests) EXPECT_TRUE(request.get());
    EXPECT_EQ(most_running, connections_per_process - 1);

    std::vector<std::future<int>> crowd;
    for (int i = 0; i < 16; ++i)
        crowd.push_back(std::async(std::launch::async, [] {
            int served = 0;
            for (int ping = 0; ping < 5; ++ping) served += send_service_request(ops::Ping{}, 10s).ok();
            return served;
        }));
    for (auto& client : crowd) EXPECT_EQ(client.get(), 5);
}

// The stop reports the service stopped once the wake-up returns: by then no instance of the
// pipe is left to take a client.
TEST_F(InProcessServer, AfterTheWakeUpNoInstanceTakesAClient) {
    running_->store(false);
    wake_pipe_server();
    const std::wstring name = current_endpoint().pipe_name();
    platform::UniqueHandle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(pipe) << "an instance still took a client";
}

TEST(UserShares, ServesAFewConnectionsPerUserAndRefusesTheRestAtOnce) {
    UserShares shares({2, 32, 8});
    const auto served = [&](const std::wstring& user) { return shares.admit(user).verdict == ShareVerdict::Serve; };
    const UserShares::Ticket first = shares.admit(L"S-1-5-21-1-2-3-1001").ticket;
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(served(L"S-1-5-21-1-2-3-1001"));
    EXPECT_EQ(shares.admit(L"S-1-5-21-1-2-3-1001").verdict, ShareVerdict::UserHoldsItsShare) << "refused at once";
    EXPECT_TRUE(served(L"S-1-5-21-1-2-3-1002")) << "another user has a share of its own";
    shares.release(first);
    EXPECT_TRUE(served(L"S-1-5-21-1-2-3-1001")) << "served once one of its connections ended";
    EXPECT_EQ(shares.served(L"S-1-5-21-1-2-3-1001"), 2);
    EXPECT_EQ(shares.served_all(), 3);
}

TEST(UserShares, TheRuleAsATable) {
    const ShareLimits limits{8, 32, 8};
    struct Case {
        const char* what;
        int user_holds;
        int all_held;
        ShareVerdict verdict;
    };
    const Case cases[] = {
        {"the first connection of an idle pipe", 0, 0, ShareVerdict::Serve},
        {"within the share, the pipe mostly free", 7, 7, ShareVerdict::Serve},
        {"the share taken", 8, 8, ShareVerdict::UserHoldsItsShare},
        {"the share taken, whatever else is free", 9, 9, ShareVerdict::UserHoldsItsShare},
        {"the last connection that leaves 8 free", 3, 23, ShareVerdict::Serve},
        {"one that would leave 7 free", 3, 24, ShareVerdict::KeptForOtherUsers},
        {"a user holding one, 26 held", 1, 26, ShareVerdict::KeptForOtherUsers},
        {"a user holding none takes one of those kept", 0, 24, ShareVerdict::Serve},
        {"... even the last instance", 0, 31, ShareVerdict::Serve},
    };
    for (const Case& c : cases) EXPECT_EQ(share_verdict(c.user_holds, c.all_held, limits), c.verdict) << c.what;
    // The product's numbers: three users filling their shares leave the instances kept free.
    EXPECT_EQ(3 * served_per_user, max_connections - kept_for_new_users);
    EXPECT_LT(connections_per_process, served_per_user);
}

// Three users fill their shares; a fourth is served one connection at a time from the
// instances kept, each user holding none its first; a connection whose client has closed
// stops counting as soon as the next of its user would be refused for it.
TEST(UserShares, InstancesKeptForUsersWhoHoldNone) {
    UserShares shares;
    const auto admit = [&](const std::wstring& user) { return shares.admit(user); };
    for (const wchar_t* user : {L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-1002", L"S-1-5-21-1-2-3-1003"}) {
        for (int i = 0; i < served_per_user; ++i) EXPECT_EQ(admit(user).verdict, ShareVerdict::Serve) << i;
        EXPECT_EQ(admit(user).verdict, ShareVerdict::UserHoldsItsShare);
    }
    const std::wstring fourth = L"S-1-5-21-1-2-3-1004";
    const UserShares::Admission first = admit(fourth);
    ASSERT_EQ(first.verdict, ShareVerdict::Serve);
    EXPECT_EQ(admit(fourth).verdict, ShareVerdict::KeptForOtherUsers);
    EXPECT_EQ(admit(L"S-1-5-21-1-2-3-1005").verdict, ShareVerdict::Serve) << "another user holding none";

    bool closed = false;
    shares.answered(first.ticket, [&] { return closed; });
    EXPECT_EQ(admit(fourth).verdict, ShareVerdict::KeptForOtherUsers) << "its client has not closed";
    closed = true;
    const UserShares::Admission next = admit(fourth);
    EXPECT_EQ(next.verdict, ShareVerdict::Serve) << "its client closed the answered one";
    EXPECT_EQ(shares.served(fourth), 1);
    shares.release(first.ticket);  // seen closing afterwards: counted once
    EXPECT_EQ(shares.served(fourth), 1);
    EXPECT_EQ(shares.served_all(), 3 * served_per_user + 2);
    shares.release(next.ticket);
    EXPECT_EQ(shares.served(fourth), 0);
}

// A started pipe_crowd process (see tests/service/pipe_crowd.cpp) that counts as `user`,
// sending `request` (a whole frame) on each of its connections, or nothing.
class Crowd {
public:
    Crowd(const std::wstring& user, int connections, int most, const std::string& request = {}) {
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made_);
        const std::wstring ready_name = L"VorlentShareReady-" + tag, release_name = L"VorlentShareRelease-" + tag;
        ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
        release_.reset(CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
        std::wstring command = L"\"" + testing::windows_path(PIPE_CROWD_EXE) + L"\" \"" + current_endpoint().pipe_name() +
                               L"\" " + std::to_wstring(connections) + L" " + std::to_wstring(most) + L" " + ready_name +
                               L" " + release_name;
        if (!request.empty())
            command += L" " + platform::widen(platform::lower_hex(reinterpret_cast<const unsigned char*>(request.data()),
                                                                  request.size()));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION info{};
        // Its user is set before it runs, so that its first connection already counts as that user's.
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &info))
            return;
        process_.reset(info.hProcess);
        platform::UniqueHandle thread(info.hThread);
        user_ = std::make_unique<testing::ClientUserOverride>(info.dwProcessId, user);
        ResumeThread(thread.get());
    }
    ~Crowd() {
        if (release_) SetEvent(release_.get());
        if (process_) WaitForSingleObject(process_.get(), 60000);
    }
    // Its connections are open and the server has hung up on those it refuses. Bounded only so
    // that a failure does not hang the suite.
    bool gathered() const {
        const HANDLE either[] = {ready_.get(), process_.get()};
        return process_ && WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    // Lets the crowd go; the connections the server still held.
    int held_at_release() {
        SetEvent(release_.get());
        DWORD held = 0;
        if (WaitForSingleObject(process_.get(), 60000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process_.get(), &held)) return -1;
        return static_cast<int>(held);
    }

private:
    static inline int made_ = 0;
    platform::UniqueHandle ready_, release_, process_;
    std::unique_ptr<testing::ClientUserOverride> user_;
};

// Long requests (restore points) that the server runs until the test lets them go: a crowd
// that sends them keeps the connections the server serves for as long as the test needs, where
// silent ones would be hung up at the request deadline.
class HeldRequests {
public:
    explicit HeldRequests(ServiceOperations& operations) {
        operations.create_restore_point = [state = state_](const std::string&) -> OperationFailure {
            std::unique_lock hold(state->lock);
            ++state->running;
            state->changed.notify_all();
            state->changed.wait(hold, [&] { return state->released; });
            --state->running;
            state->changed.notify_all();
            return {};
        };
    }
    ~HeldRequests() { release(); }
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;

    // The frame a crowd sends.
    static std::string request() { return frame_of(serialize_ipc_request(ops::CreateRestorePoint{"held"})); }
    // Whether `count` of them run at once. Bounded only so that a failure does not hang the suite.
    bool running(int count) {
        std::unique_lock hold(state_->lock);
        return state_->changed.wait_for(hold, 60s, [&] { return state_->running == count; });
    }
    // Lets them all go, and waits until they have.
    void release() {
        std::unique_lock hold(state_->lock);
        state_->released = true;
        state_->changed.notify_all();
        state_->changed.wait_for(hold, 60s, [&] { return state_->running == 0; });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Two processes of one user each open 12 connections with a long request on each: the user is
// served its one share, the rest hung up on at once, and a client of another user is served
// beside them (counted per process, the two would hold 16 instances, and all 24 while the
// server has yet to hang up on the rest).
TEST_F(InProcessServer, OneUsersProcessesTogetherHoldOneShareOfThePipe) {
    HeldRequests held_requests(operations_);
    Crowd first(L"S-1-5-21-1-2-3-1002", 2 * connections_per_process, served_per_user, HeldRequests::request());
    Crowd second(L"S-1-5-21-1-2-3-1002", 2 * connections_per_process, served_per_user, HeldRequests::request());
    ASSERT_TRUE(first.gathered() && second.gathered()) << "the crowds did not gather";
    ASSERT_TRUE(held_requests.running(served_per_user)) << "the crowds' user is not served its share";

    std::vector<std::future<bool>> pings;
    for (int i = 0; i < connections_per_process; ++i)
        pings.push_back(std::async(std::launch::async, [] { return send_service_request(ops::Ping{}, connect_timeout::request).ok(); }));
    int answered = 0;
    for (auto& ping : pings) answered += ping.get();
    EXPECT_EQ(answered, connections_per_process);

    EXPECT_EQ(first.held_at_release() + second.held_at_release(), served_per_user) << "the user holds its one share";
}

// Three users each fill their share from a process of their own (counted per user, they took
// every instance before, and about half of another user's pings found none in time): a fourth
// user's pings, one after another, are all answered meanwhile. Each crowd opens twice its share
// and has gathered (its share served, the rest hung up on) before the next starts, so that each
// fills its share and the pings meet the shares alone.
TEST_F(InProcessServer, ThreeUsersFillingTheirSharesLeaveRoomForAFourth) {
    HeldRequests held_requests(operations_);
    std::vector<std::unique_ptr<Crowd>> crowds;
    for (const wchar_t* user : {L"S-1-5-21-1-2-3-1002", L"S-1-5-21-1-2-3-1003", L"S-1-5-21-1-2-3-1004"}) {
        crowds.push_back(std::make_unique<Crowd>(user, 2 * served_per_user, served_per_user, HeldRequests::request()));
        ASSERT_TRUE(crowds.back()->gathered()) << "a crowd did not gather";
        ASSERT_TRUE(held_requests.running(static_cast<int>(crowds.size()) * served_per_user))
            << "a crowd's user is not served its share";
    }

    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        auto pong = send_service_request(ops::Ping{}, connect_timeout::request);
        EXPECT_TRUE(pong.ok()) << i << ": " << pong.error().text();
        answered += pong.ok();
    }
    EXPECT_EQ(answered, 20);

    int held = 0;
    for (auto& crowd : crowds) {
        const int kept = crowd->held_at_release();
        EXPECT_EQ(kept, served_per_user) << "each crowd's user held its share throughout";
        held += kept;
    }
    EXPECT_EQ(held, max_connections - kept_for_new_users);
}

// Users are told apart by their tokens: a client whose token's user cannot be read is hung up
// on unread (it would otherwise share a share with all such clients, one more for its user).
TEST_F(InProcessServer, AClientWhoseUserCannotBeReadIsRefused) {
    {
        // L"" copies no character, which GCC takes for a copy past the literal's end.
        VORLENT_GCC_FALSE_BOUNDS_BEGIN
        testing::ClientUserOverride unreadable(GetCurrentProcessId(), L"");
        VORLENT_GCC_FALSE_BOUNDS_END
        auto reply = send_service_request(ops::Ping{}, connect_timeout::request);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().kind(), IpcError::Kind::Io) << reply.error().text();
    }
    EXPECT_TRUE(send_service_request(ops::Ping{}, connect_timeout::request).ok());
}

// A request held in its operation until the test lets it go. Its slot captures a witness
// whose marks say, when the request ends, whether the copy of the slot it runs in still lives:
// the destructor overwrites them (or the freed memory holds something else by then).
class HeldAcrossTheStop {
public:
    void fill(ServiceOperations& operations) {
        operations.create_restore_point = [witness = Witness(gate_)](const std::string&) -> OperationFailure {
            const std::shared_ptr<Gate> gate = witness.gate;  // read while the slot surely lives
            {
                std::unique_lock hold(gate->lock);
                gate->entered = true;
                gate->changed.notify_all();
                gate->changed.wait(hold, [&] { return gate->released; });
            }
            if (!witness.intact()) return "the slot was destroyed while it ran";
            return std::nullopt;
        };
    }
    // Bounded only so that a failure does not hang the suite.
    bool entered() { return wait_until([this] { return gate_->entered; }); }
    void release() {
        std::lock_guard hold(gate_->lock);
        gate_->released = true;
        gate_->changed.notify_all();
    }
    // No copy of the slot is left: the thread that served it has ended and let its state go.
    bool all_copies_gone() { return wait_until([this] { return gate_->copies == 0; }); }

private:
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        int copies = 0;
    };
    struct Witness {
        static constexpr std::uint32_t alive = 0x600DF00D;
        static constexpr std::uint32_t gone = 0xDEADBEEF;
        std::shared_ptr<Gate> gate;
        std::array<std::uint32_t, 16> marks{};

        explicit Witness(std::shared_ptr<Gate> to) : gate(std::move(to)) {
            marks.fill(alive);
            counted(+1);
        }
        Witness(const Witness& other) : gate(other.gate), marks(other.marks) { counted(+1); }
        Witness& operator=(const Witness&) = delete;
        ~Witness() {
            marks.fill(gone);
            counted(-1);
        }
        bool intact() const {
            return std::all_of(marks.begin(), marks.end(), [](std::uint32_t mark) { return mark == alive; });
        }
        void counted(int change) const {
            std::lock_guard hold(gate->lock);
            gate->copies += change;
            gate->changed.notify_all();
        }
    };
    template <typename Done>
    bool wait_until(Done done) {
        std::unique_lock hold(gate_->lock);
        return gate_->changed.wait_for(hold, 60s, done);
    }
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// A request still served when the stop's bound runs out: the server returns, its owner lets go
// of the table it handed over, and the request, let go only then, still ends on a live table,
// is answered, and its thread ends.
TEST(PipeServerStop, ARequestServedPastTheStopEndsOnALiveTable) {
    ServiceEndpoint endpoint;
    endpoint.service_name = L"VorlentServiceStopTest-" + std::to_wstring(GetCurrentProcessId());
    endpoint.trusted_server_pid = GetCurrentProcessId();
    EndpointOverride guard(endpoint);
    HeldAcrossTheStop held;
    struct Owner {
        std::shared_ptr<ServiceOperations> operations = std::make_shared<ServiceOperations>();
        RunningFlag running = std::make_shared<std::atomic<bool>>(true);
        std::thread server;
    };
    auto owner = std::make_unique<Owner>();
    held.fill(*owner->operations);
    owner->server = std::thread([&served = *owner] { run_pipe_server(served.running, served.operations); });
    ASSERT_TRUE(send_service_request(ops::Ping{}, 3s).ok()) << "server did not come up";

    auto reply = std::async(std::launch::async, [] { return send_service_request(ops::CreateRestorePoint{"held"}, 60s); });
    const bool entered = held.entered();
    owner->running->store(false);
    wake_pipe_server();
    owner->server.join();
    owner.reset();
    held.release();
    ASSERT_TRUE(entered);

    const auto answer = reply.get();
    EXPECT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_TRUE(held.all_copies_gone());
}

TEST(PipeClient, AbsentServiceIsNotAvailable) {
    testing::AbsentService absent;
    auto reply = send_service_request(ops::Ping{}, 0ms);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind(), IpcError::Kind::NotAvailable);
    EXPECT_EQ(privileged_stop_win_service("Spooler"), std::optional<std::string>(std::string(service_not_running_sentence)));
    EXPECT_EQ(privileged_ping().failure, "Vorlent Service is not available (is it installed and running?)");
}

}  // namespace
}  // namespace vorlent::ipc
