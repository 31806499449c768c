#include "ipc/server.h"

#include "app/logging.h"
#include "ipc/client.h"
#include "ipc/client_token.h"
#include "ipc/dispatcher.h"
#include "ipc/endpoint.h"
#include "ipc/frame.h"
#include "ipc/peer.h"
#include "ipc/pipe_stream.h"
#include "ipc/request.h"
#include "platform/background_thread.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/security_descriptor.h"
#include "platform/text.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

namespace vorlent::ipc {

using platform::UniqueHandle;
using platform::UniqueLocalMemory;

ShareVerdict share_verdict(int user_holds, int all_held, const ShareLimits& limits) {
    if (user_holds >= limits.per_user) return ShareVerdict::UserHoldsItsShare;
    if (user_holds > 0 && limits.instances - (all_held + 1) < limits.kept_free) return ShareVerdict::KeptForOtherUsers;
    return ShareVerdict::Serve;
}

UserShares::Admission UserShares::admit(const std::wstring& user) {
    std::lock_guard hold(lock_);
    const auto verdict = [&] { return share_verdict(held_by(user), static_cast<int>(held_.size()), limits_); };
    Admission admission{verdict()};
    if (admission.verdict != ShareVerdict::Serve) {
        reclaim_closed(user);
        admission.verdict = verdict();
    }
    if (admission.verdict != ShareVerdict::Serve) return admission;
    ++served_[user];
    admission.ticket = next_ticket_++;
    held_.emplace(admission.ticket, Held{user, nullptr});
    return admission;
}

void UserShares::answered(Ticket ticket, std::function<bool()> client_closed) {
    std::lock_guard hold(lock_);
    if (auto it = held_.find(ticket); it != held_.end()) it->second.client_closed = std::move(client_closed);
}

void UserShares::release(Ticket ticket) {
    std::lock_guard hold(lock_);
    if (auto it = held_.find(ticket); it != held_.end()) drop(it);
}

int UserShares::served(const std::wstring& user) const {
    std::lock_guard hold(lock_);
    return held_by(user);
}

int UserShares::served_all() const {
    std::lock_guard hold(lock_);
    return static_cast<int>(held_.size());
}

int UserShares::held_by(const std::wstring& user) const {
    auto it = served_.find(user);
    return it == served_.end() ? 0 : it->second;
}

void UserShares::drop(std::map<Ticket, Held>::iterator held) {
    auto it = served_.find(held->second.user);
    if (it != served_.end() && --it->second <= 0) served_.erase(it);
    held_.erase(held);
}

void UserShares::reclaim_closed(const std::wstring& user) {
    for (auto it = held_.begin(); it != held_.end();) {
        auto next = std::next(it);
        if (it->second.user == user && it->second.client_closed && it->second.client_closed()) drop(it);
        it = next;
    }
}

namespace {

constexpr std::string_view log_target = "vorlent_lib::ipc::server::win";

// Full control for LocalSystem and Administrators. Signed-in users get read and write
// (0x0012019b: FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_APPEND_DATA, which on a
// pipe is FILE_CREATE_PIPE_INSTANCE), so they can talk but not add listening instances of
// their own. Medium integrity, no write-up.
constexpr wchar_t pipe_sddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x0012019b;;;AU)S:(ML;;NW;;;ME)";
constexpr DWORD pipe_buffer_size = 65536;
// How often the accept loop looks at the running flag when nothing else wakes it.
constexpr DWORD flag_check_ms = 250;

// Instances of this server that are still open (listening or serving). While none is, the
// next instance is created as the pipe's first one, so a pipe that another process
// created under our name is never joined.
std::atomic<int> open_instances{0};

HANDLE create_instance(const std::wstring& name, SECURITY_ATTRIBUTES& security) {
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (open_instances.load() == 0) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(name.c_str(), open_mode,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, pipe_buffer_size, pipe_buffer_size, 0, &security);
    if (pipe != INVALID_HANDLE_VALUE) open_instances.fetch_add(1);
    return pipe;
}

void close_instance(HANDLE pipe) {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    open_instances.fetch_sub(1);
}

// Lines about refused or failed connections: a flood of hostile connections must not turn
// into a flood of log lines.
app::RateLimiter& connection_log_limiter() {
    static app::RateLimiter limiter(20, std::chrono::minutes(1));
    return limiter;
}

void log_connection_problem(const std::string& text) {
    if (auto suppressed = connection_log_limiter().admit(app::RateLimiter::Clock::now())) {
        std::string line = text;
        if (*suppressed) line += " (" + std::to_string(*suppressed) + " similar records suppressed)";
        log::warn(log_target, line);
    }
}

// Reads the one request; the failure text when the connection must close without a reply.
std::variant<IpcRequest, std::string> read_request(OverlappedPipeStream& stream) {
    FrameRead frame;
    ReadAheadStream ahead(stream);
    try {
        frame = read_frame(ahead, max_request_body);
    } catch (const StreamError& e) {
        if (e.code() == ERROR_TIMEOUT) return std::string("request not received in time");
        return platform::windows_error_text_from_win32(e.code());
    }
    if (frame.status == FrameStatus::TooLarge) return std::string("request too large");
    if (frame.status != FrameStatus::Ok) return std::string("unexpected EOF");
    RequestRead read = deserialize_ipc_request(frame.body);
    if (!read.request) return "bad request: " + read.reason;
    return std::move(*read.request);
}

// Writes one reply or event frame within the reply deadline; the failure text otherwise.
std::optional<std::string> write_reply(OverlappedPipeStream& stream, const IpcResponse& response) {
    std::string body;
    try {
        body = serialize_ipc_response(response);
    } catch (const nlohmann::ordered_json::exception& e) {
        return std::string("serialize: ") + e.what();
    }
    stream.set_deadline(OverlappedPipeStream::Clock::now() + reply_take_deadline);
    try {
        switch (write_frame_bytes(stream, body)) {
        case FrameStatus::Ok: return std::nullopt;
        case FrameStatus::TooLarge: return std::string("payload too large");
        default: return std::string("write returned 0");
        }
    } catch (const StreamError& e) {
        if (e.code() == ERROR_TIMEOUT) return std::string("the client did not read the reply in time");
        return platform::windows_error_text_from_win32(e.code());
    }
}

IpcResponse serve_engine_stream(OverlappedPipeStream& stream, ops::RunEngineStream& request,
                                const ServiceOperations& operations, const ClientContext& client) {
    if (auto refused = check_engine_args(request.args, operations)) return *refused;
    if (!operations.run_engine_stream)
        return error_reply("ENGINE", std::string(request.name) + " is not available in this build of Vorlent Service");
    EventSink send_event = [&stream](const reply::Event& event) {
        if (auto failed = write_reply(stream, event)) {
            log::warn(log_target, "stream event write failed: " + *failed);
            return false;
        }
        return true;
    };
    try {
        return operations.run_engine_stream(request, send_event, client);
    } catch (...) {
        log::error(log_target, "Engine stream handler panicked");
        if (operations.cancel_engine_child) operations.cancel_engine_child(client);
        return error_reply("ENGINE", "Engine stream handler panicked");
    }
}

// Whether the client of a connected instance has closed its end (without waiting).
bool client_has_closed(HANDLE pipe) {
    DWORD available = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    const DWORD code = GetLastError();
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA;
}

// One connection, start to end. The peer and its share of the pipe are checked before
// anything is read: a refused client is disconnected unread and unanswered.
void serve_connection(HANDLE pipe, const ServiceOperations& operations, UserShares& shares,
                      OverlappedPipeStream& stream) {
    const ClientPeer peer = describe_client(pipe);
    if (!client_is_allowed(peer)) {
        log_connection_problem("IPC connection refused: process " + std::to_string(peer.pid) +
                               " is neither the installed Vorlent nor elevated");
        return;
    }
    // Users are told apart by their token: a client whose user cannot be read would share
    // its share with every other such client, and add one to its own user's.
    if (peer.user.empty()) {
        log_connection_problem("IPC connection refused: the user of process " + std::to_string(peer.pid) +
                               " cannot be read");
        return;
    }
    const UserShares::Admission admission = shares.admit(peer.user);
    if (admission.verdict != ShareVerdict::Serve) {
        log_connection_problem("IPC connection refused: the user of process " + std::to_string(peer.pid) + " (" +
                               platform::narrow(peer.user) + ") " +
                               (admission.verdict == ShareVerdict::UserHoldsItsShare
                                    ? "holds its share of the pipe already"
                                    : "holds connections already, and the pipe's last instances are kept for other users"));
        return;
    }
    struct Served {
        UserShares& shares;
        UserShares::Ticket ticket;
        ~Served() { shares.release(ticket); }
    } served{shares, admission.ticket};
    stream.set_deadline(OverlappedPipeStream::Clock::now() + request_deadline);
    auto request = read_request(stream);
    if (auto* text = std::get_if<std::string>(&request)) {
        log_connection_problem("IPC connection error: " + *text);
        return;
    }
    IpcRequest& req = std::get<IpcRequest>(request);
    // Engine runs act in the client's user folders, which come from its token, and
    // machine-wide changes are made only for an administrator's token. Taken only for those:
    // the other operations need no identity beyond the peer check.
    ClientContext caller;
    caller.pid = peer.pid;
    caller.user = peer.user;
    if (needs_client_identity(req)) {
        ClientContext identified = identify_pipe_client(pipe);
        caller.token = std::move(identified.token);
        caller.failure = std::move(identified.failure);
    } else {
        caller.failure = "not needed for this request";
    }
    IpcResponse response = [&]() -> IpcResponse {
        if (auto refused = refuse_caller(req, caller)) return *refused;
        if (auto* run = std::get_if<ops::RunEngineStream>(&req)) return serve_engine_stream(stream, *run, operations, caller);
        if (std::holds_alternative<ops::CancelEngine>(req)) {
            bool cancelled = operations.cancel_engine_child ? operations.cancel_engine_child(caller) : false;
            return reply::Ok{nlohmann::ordered_json{{"cancelled", cancelled}}};
        }
        return dispatch_request(std::move(req), operations, caller);
    }();
    // The work is done: from here the connection holds its user's share only while the client
    // keeps its end open. Its next connection may arrive before this thread sees the close (the
    // client may read the reply and connect again before this thread runs on): asked then, the
    // pipe tells. Said before the reply goes out, so that no such moment is missed.
    shares.answered(admission.ticket, [pipe] { return client_has_closed(pipe); });
    if (auto failed = write_reply(stream, response)) {
        log_connection_problem("IPC connection error: " + *failed);
        return;
    }
    // The reply is read whole once the client closes its end (it sends nothing more on this
    // connection); disconnecting earlier would throw away what it has not read yet.
    stream.set_deadline(OverlappedPipeStream::Clock::now() + reply_take_deadline);
    stream.wait_for_peer_close();
}

// One instance of the pipe and the thread that owns it: it listens, serves the client that
// connects, disconnects and listens again. Every instance listens while it serves no one, so
// a connect never finds the pipe busy while the service has room, and no thread is started
// per connection (starting one costs milliseconds under Wine, more than a whole request).
// With max_connections instances, further clients wait in the pipe's backlog.
struct ServerState {
    RunningFlag running;
    // Held with the rest of the state: a thread still serving a connection after the stop's
    // bound has run out keeps this state alive, and with it every slot it may call, whatever
    // became of the server's caller and of the table's other owners.
    std::shared_ptr<const ServiceOperations> operations;
    std::wstring pipe_name;
    UniqueLocalMemory descriptor;
    SECURITY_ATTRIBUTES security{};
    std::mutex lock;
    std::condition_variable ended;
    // Set once the running flag is seen cleared: every instance stops listening at once, so
    // that a stopped service leaves no pipe behind.
    UniqueHandle stopping{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UserShares shares;
    // The pipe's first instance, made before the threads start; the first thread to run takes
    // it. It waits here rather than in a thread's start: nothing the server made is lost if
    // a thread is slow to start or cannot be started.
    HANDLE first_instance = INVALID_HANDLE_VALUE;
    int threads = 0;
    int serving = 0;  // threads that serve a client (their instance takes no other)
    bool creation_failing = false;
};

void stop_serving(ServerState& state) { SetEvent(state.stopping.get()); }

void note_creation_failure(ServerState& state, bool failing) {
    std::lock_guard hold(state.lock);
    // Said once per streak: another process holding the name shows up here.
    if (failing && !state.creation_failing)
        log::warn(log_target, "cannot create pipe instance: " + platform::windows_error_text_from_win32(GetLastError()));
    state.creation_failing = failing;
}

// Waits for a client on the instance; false when the server stops (or the instance fails).
bool wait_for_client(ServerState& state, HANDLE pipe, HANDLE event) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    if (ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_PIPE_CONNECTED) return true;
    if (code != ERROR_IO_PENDING) return false;
    const HANDLE waits[] = {event, state.stopping.get()};
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, flag_check_ms);
        if (woken == WAIT_OBJECT_0) break;
        if (woken == WAIT_TIMEOUT && state.running->load()) continue;
        CancelIoEx(pipe, &overlapped);
        break;
    }
    DWORD ignored = 0;
    return GetOverlappedResult(pipe, &overlapped, &ignored, TRUE) != FALSE;
}

// The server of this process, for wake_pipe_server.
std::mutex current_lock;
std::weak_ptr<ServerState> current_server;

HANDLE take_first_instance(ServerState& state) {
    std::lock_guard hold(state.lock);
    return std::exchange(state.first_instance, INVALID_HANDLE_VALUE);
}

void instance_thread(const std::shared_ptr<ServerState>& state) {
    HANDLE pipe = take_first_instance(*state);
    std::optional<OverlappedPipeStream> stream;
    while (state->running->load()) {
        if (pipe == INVALID_HANDLE_VALUE) {
            pipe = create_instance(state->pipe_name, state->security);
            note_creation_failure(*state, pipe == INVALID_HANDLE_VALUE);
            if (pipe == INVALID_HANDLE_VALUE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            stream.reset();
        }
        try {
            if (!stream) stream.emplace(pipe);
            if (wait_for_client(*state, pipe, stream->event())) {
                // A client after the stop (the stop's own wake-up ping): the other instances
                // stop listening now, so that none is left once the stop is reported.
                if (!state->running->load()) stop_serving(*state);
                struct Serving {
                    ServerState& state;
                    explicit Serving(ServerState& s) : state(s) {
                        std::lock_guard hold(state.lock);
                        ++state.serving;
                    }
                    ~Serving() {
                        std::lock_guard hold(state.lock);
                        --state.serving;
                        state.ended.notify_all();
                    }
                } serving(*state);
                serve_connection(pipe, *state->operations, state->shares, *stream);
            }
        } catch (const std::exception& e) {
            log_connection_problem(std::string("IPC connection failed: ") + e.what());
        } catch (...) {
            log_connection_problem("IPC connection failed");
        }
        // The instance listens again for the next client; one that cannot is made anew.
        if (!DisconnectNamedPipe(pipe)) {
            close_instance(pipe);
            pipe = INVALID_HANDLE_VALUE;
        }
    }
    stop_serving(*state);
    if (pipe != INVALID_HANDLE_VALUE) close_instance(pipe);
    std::lock_guard hold(state->lock);
    --state->threads;
    state->ended.notify_all();
}

}  // namespace

std::optional<std::string> run_pipe_server(const RunningFlag& running, std::shared_ptr<const ServiceOperations> operations) {
    auto state = std::make_shared<ServerState>();
    state->descriptor = platform::descriptor_from_sddl(pipe_sddl);
    if (!state->descriptor) return "pipe SDDL: " + platform::windows_error_text_from_win32(GetLastError());
    state->security = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), state->descriptor.get(), FALSE};
    state->running = running;
    state->operations = std::move(operations);
    state->pipe_name = current_endpoint().pipe_name();
    {
        std::lock_guard hold(current_lock);
        current_server = state;
    }
    log::info(log_target, "Vorlent Service listening on " + platform::narrow(state->pipe_name));

    // The first instance is made here, as the pipe's first one: a name squatted by another
    // process is noticed (and retried) before any client is served.
    HANDLE first = INVALID_HANDLE_VALUE;
    while (running->load()) {
        first = create_instance(state->pipe_name, state->security);
        note_creation_failure(*state, first == INVALID_HANDLE_VALUE);
        if (first != INVALID_HANDLE_VALUE) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (first == INVALID_HANDLE_VALUE) return std::nullopt;
    {
        std::lock_guard hold(state->lock);
        state->first_instance = first;
    }
    for (int i = 0; i < max_connections; ++i) {
        {
            std::lock_guard hold(state->lock);
            ++state->threads;
        }
        try {
            platform::start_background_thread([state] { instance_thread(state); });
        } catch (const std::system_error&) {
            std::lock_guard hold(state->lock);
            --state->threads;
        }
    }
    // Serving threads end with their connection; the wait is bounded so that an operation
    // still running (a system task) does not hold the stop. Such a thread holds the state, so
    // nothing here that it reaches goes before it ends.
    std::unique_lock hold(state->lock);
    while (running->load()) state->ended.wait_for(hold, std::chrono::milliseconds(flag_check_ms));
    stop_serving(*state);
    state->ended.wait_for(hold, std::chrono::seconds(5), [&] { return state->threads == 0; });
    hold.unlock();
    // No thread could be started to take the first instance.
    if (const HANDLE untaken = take_first_instance(*state); untaken != INVALID_HANDLE_VALUE) close_instance(untaken);
    return std::nullopt;
}

void wake_pipe_server() {
    std::shared_ptr<ServerState> state;
    {
        std::lock_guard hold(current_lock);
        state = current_server.lock();
    }
    // Nothing to do while the server is to run on.
    if (!state || state->running->load()) return;
    stop_serving(*state);
    // Every instance that serves no one closes now; a stop reported after this leaves none
    // to take a client.
    std::unique_lock hold(state->lock);
    state->ended.wait_for(hold, std::chrono::seconds(2), [&] { return state->threads == state->serving; });
}

}  // namespace vorlent::ipc
