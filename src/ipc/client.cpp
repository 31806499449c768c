/*
 * Carries requests to the service over a named pipe and turns the reply, or whatever prevented it,
 * into an IpcResult. A request takes one of the process's connection shares, opens the pipe, has
 * the server checked, writes one frame and reads one back; destroying the ServicePipe closes the
 * handle and frees the share. Below that, the streams report failures by throwing StreamError,
 * which the frame functions catch and convert to IpcError. Status queries can also go through a
 * process-wide cache, which threads share just as they share the connection count.
 */
#include "ipc/client.h"

#include "ipc/endpoint.h"
#include "ipc/frame.h"
#include "ipc/peer.h"
#include "ipc/pipe_stream.h"
#include "platform/error_text.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace vorlent::ipc {

using platform::UniqueHandle;

namespace {

// While the pipe does not exist WaitNamedPipeW fails at once; this pause keeps the retry
// loop from spinning a processor until the deadline.
constexpr std::chrono::milliseconds absent_pipe_retry{5};

// This process's shares of the pipe (connections_per_process), the last kept for quick
// requests. A share that is given back wakes one waiter that can take it, not every waiter.
class ProcessShares {
public:
    using Clock = std::chrono::steady_clock;

    // False when the deadline passed first; without one, waits as long as it takes.
    bool take(RequestLength length, std::optional<Clock::time_point> deadline) {
        std::unique_lock hold(lock_);
        Waiters& waiters = waiters_of(length);
        const auto free = [&] { return can_take(length); };
        ++waiters.count;
        bool taken = true;
        // The condition is tested again after each wake-up, so a waiter that wakes without cause,
        // or finds its share already taken by a newcomer, goes on waiting.
        if (!deadline)
            waiters.woken.wait(hold, free);
        else
            taken = waiters.woken.wait_until(hold, *deadline, free);
        --waiters.count;
        if (!taken) {
            wake_one();  // a wake-up meant for this waiter goes to the next
            return false;
        }
        // Counted under the same lock as the test above, so two threads cannot both take the last
        // share.
        ++open_;
        if (length == RequestLength::Long) ++long_open_;
        return true;
    }

    // Call once for each successful take(), with the same length: a wrong length would leave
    // long_open_ off by one and shift the limit for long requests until the process ends.
    void give_back(RequestLength length) {
        std::lock_guard hold(lock_);
        --open_;
        if (length == RequestLength::Long) --long_open_;
        wake_one();
    }

private:
    // One queue for each length: with a single condition variable, notify_one() could wake a long
    // request that may not take the share while a quick one that could sleeps on.
    struct Waiters {
        std::condition_variable woken;
        int count = 0;
    };
    Waiters& waiters_of(RequestLength length) { return length == RequestLength::Quick ? quick_ : long_; }
    // With six connections, at most five may be long. When five long ones are open, a sixth long
    // one waits but a quick one gets in. Both limits bind a long request: with four long and two
    // quick open, open_ is 6 and it waits as well.
    bool can_take(RequestLength length) const {
        return open_ < connections_per_process &&
               (length == RequestLength::Quick || long_open_ < connections_per_process - 1);
    }
    // Under the lock: quick requests first, as they hold their share only briefly.
    void wake_one() {
        if (quick_.count > 0 && can_take(RequestLength::Quick))
            quick_.woken.notify_one();
        else if (long_.count > 0 && can_take(RequestLength::Long))
            long_.woken.notify_one();
    }

    std::mutex lock_;
    Waiters quick_;
    Waiters long_;
    // Counts shares of both lengths; long_open_ counts the long ones among them, so the difference
    // is the number of quick ones.
    int open_ = 0;
    int long_open_ = 0;
};

// Never destroyed: connections may still close while the process exits.
ProcessShares& process_shares() {
    static ProcessShares& shares = *new ProcessShares;
    return shares;
}

}  // namespace

// A request kind not listed here counts as long. List only kinds that are answered at once,
// because a slow one marked quick could occupy the share kept for cancels.
RequestLength request_length(const IpcRequest& request) {
    const bool quick = std::holds_alternative<ops::Ping>(request) || std::holds_alternative<ops::Status>(request) ||
                       std::holds_alternative<ops::CancelEngine>(request) ||
                       std::holds_alternative<ops::CancelSystemTask>(request);
    return quick ? RequestLength::Quick : RequestLength::Long;
}

// Takes no share itself: the caller must already hold one of this length, which the destructor
// gives back.
ServicePipe::ServicePipe(UniqueHandle handle, RequestLength length) : handle_(std::move(handle)), length_(length) {}

// The source loses its claim, or both destructors would give back the same share and the count
// would fall below the connections really open.
ServicePipe::ServicePipe(ServicePipe&& other) noexcept
    : handle_(std::move(other.handle_)), length_(other.length_), holds_share_(other.holds_share_) {
    other.holds_share_ = false;
}

ServicePipe::~ServicePipe() {
    // Closed before the share is given back; otherwise a woken waiter could connect while this
    // connection still counts at the service.
    handle_.reset();
    if (holds_share_) process_shares().give_back(length_);
}

std::string IpcError::text() const {
    switch (kind_) {
    case Kind::NotAvailable: return "Vorlent Service is not available (is it installed and running?)";
    case Kind::Io: return "IPC I/O error: " + detail_;
    case Kind::Protocol: return "IPC protocol error: " + detail_;
    // Already has the form "code: message" from reply_data(), so it gets no prefix.
    case Kind::Remote: return detail_;
    case Kind::Cancelled: return "Operation cancelled";
    }
    return detail_;
}

// Codes outside the list, such as ERROR_TIMEOUT, stay Io errors, so the user reads of a failed
// exchange and not of a missing service.
IpcError ipc_error_from_io(std::uint32_t code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case 10061:  // WSAECONNREFUSED
    case 10054:  // WSAECONNRESET
        return IpcError::not_available();
    default: return IpcError::io(platform::io_error_text(code));
    }
}

IpcResult<ServicePipe> connect_service_pipe(std::chrono::milliseconds timeout, RequestLength length) {
    using clock = std::chrono::steady_clock;
    if (length == RequestLength::Quick) {
        if (!process_shares().take(length, clock::now() + timeout)) return IpcError::not_available();
    } else {
        // Without a deadline take() can only return true, so there is no result to check.
        process_shares().take(length, std::nullopt);
    }
    // Passes to the pipe once it is open; given back here on every other way out.
    struct HeldShare {
        RequestLength length;
        bool held = true;
        ~HeldShare() {
            if (held) process_shares().give_back(length);
        }
    } share{length};
    // Counted from here, so a long request that waited minutes for its share still has the whole
    // time-out for opening the pipe.
    const auto deadline = clock::now() + timeout;
    const std::wstring pipe_name = current_endpoint().pipe_name();
    while (true) {
        // The server is not yet known at this point. SECURITY_IDENTIFICATION lets it learn who the
        // client is but not act as the client, and takes effect only together with
        // SECURITY_SQOS_PRESENT.
        UniqueHandle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) {
            auto server = describe_server(pipe.get());
            if (!server) return ipc_error_from_io(GetLastError());
            // Checked before anything is written, so a different process that owns a pipe of this
            // name receives no request.
            if (!server_is_allowed(*server))
                return IpcError::protocol("pipe server (process " + std::to_string(server->pid) +
                                          ") is not Vorlent Service");
            // The ServicePipe now owns the share; if this stayed true, the share would be given
            // back twice.
            share.held = false;
            return ServicePipe(std::move(pipe), length);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // Tested after an attempt, so even a zero time-out tries once. Less than a millisecond
        // left rounds down to 0 and ends here, which also keeps 0 from WaitNamedPipeW, where it
        // means the pipe's default wait.
        if (left.count() <= 0) return IpcError::not_available();
        DWORD wait_ms = static_cast<DWORD>(std::min<long long>(left.count(), std::numeric_limits<DWORD>::max()));
        // Success only means that an instance was free: another client may take it first, so the
        // loop goes back to CreateFileW and may have to wait again.
        if (!WaitNamedPipeW(pipe_name.c_str(), wait_ms)) {
            if (clock::now() >= deadline) return IpcError::not_available();
            std::this_thread::sleep_for(std::min(absent_pipe_retry, left));
        }
    }
}

std::optional<IpcError> write_pipe_frame(HANDLE pipe, std::string_view body) {
    PipeStream stream(pipe, PipeStream::BrokenPipe::IsEnd);
    try {
        switch (write_frame_bytes(stream, body)) {
        case FrameStatus::Ok: return std::nullopt;
        case FrameStatus::TooLarge: return IpcError::protocol("payload too large");
        default: return IpcError::io("failed to write whole buffer");
        }
    } catch (const StreamError& e) {
        return ipc_error_from_io(e.code());
    }
}

namespace {

// The client's pipe read with a deadline: it reads only what has arrived, so it never blocks
// past the deadline (the handle is a synchronous one, shared with the blocking reads of
// streamed runs).
class DeadlinePipeStream : public ByteStream {
public:
    DeadlinePipeStream(HANDLE pipe, std::chrono::steady_clock::time_point deadline) : pipe_(pipe), deadline_(deadline) {}

    // Polls, because ReadFile on a synchronous handle takes no time limit. The pauses run 1, 2, 4,
    // 8, 16 and then 20 ms, so a fast reply is picked up quickly and a slow one costs little
    // processor time. Data is looked for before the deadline is tested, so bytes that have arrived
    // are still returned after it.
    std::size_t read_some(char* buffer, std::size_t size) override {
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
                const DWORD code = GetLastError();
                // A closed pipe is the end of the stream, reported as 0 bytes and not as an error.
                if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return 0;
                throw StreamError(code);
            }
            if (available > 0) {
                DWORD got = 0;
                // Never asks for more than the peek reported, so ReadFile does not wait. With room
                // for 4 bytes and 100 available it reads 4, and the other 96 stay in the pipe for
                // the next call.
                const DWORD want = static_cast<DWORD>(std::min<std::size_t>({size, available, 1u << 20}));
                if (!ReadFile(pipe_, buffer, want, &got, nullptr)) throw StreamError(GetLastError());
                return got;
            }
            if (std::chrono::steady_clock::now() >= deadline_) throw StreamError(ERROR_TIMEOUT);
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    std::size_t write_some(const char*, std::size_t) override { throw StreamError(ERROR_INVALID_FUNCTION); }

private:
    // Borrowed: the caller keeps it open for as long as the stream is used.
    HANDLE pipe_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

// Whole seconds are written as seconds: 10000 gives "10 seconds", 1500 gives "1500 ms".
std::string no_reply_text(std::chrono::milliseconds within) {
    const auto count = within.count();
    return "no reply from Vorlent Service within " +
           (count % 1000 == 0 ? std::to_string(count / 1000) + " seconds" : std::to_string(count) + " ms");
}

IpcResult<std::string> read_pipe_frame(HANDLE pipe, std::optional<std::chrono::milliseconds> within) {
    PipeStream blocking(pipe, PipeStream::BrokenPipe::IsEnd);
    std::optional<DeadlinePipeStream> bounded;
    // One deadline for the whole frame, so a reply that trickles in cannot extend it with each
    // read.
    if (within) bounded.emplace(pipe, std::chrono::steady_clock::now() + *within);
    ByteStream& stream = bounded ? static_cast<ByteStream&>(*bounded) : blocking;
    try {
        FrameRead frame = read_frame(stream);
        switch (frame.status) {
        case FrameStatus::Ok: return std::move(frame.body);
        case FrameStatus::TooLarge: return IpcError::protocol("payload too large");
        default: return IpcError::io("failed to fill whole buffer");
        }
    } catch (const StreamError& e) {
        if (within && e.code() == ERROR_TIMEOUT) return IpcError::io(no_reply_text(*within));
        return ipc_error_from_io(e.code());
    }
}

namespace {

// One connection: the request frame out, the reply frame's body back.
IpcResult<std::string> exchange(const IpcRequest& request, std::chrono::milliseconds timeout,
                               std::optional<std::chrono::milliseconds> reply_within) {
    // The pipe lives until this function returns, so the share stays taken while the reply is
    // awaited. `timeout` covers connecting only, not the write or the reply.
    auto pipe = connect_service_pipe(timeout, request_length(request));
    if (!pipe.ok()) return pipe.error();
    if (auto failed = write_pipe_frame(pipe.value().get(), serialize_ipc_request(request))) return *failed;
    return read_pipe_frame(pipe.value().get(), reply_within);
}

IpcResult<nlohmann::ordered_json> reply_data(std::string_view body) {
    ResponseRead read = deserialize_ipc_response(body);
    if (!read.response) return IpcError::protocol(read.fault);
    if (auto* ok = std::get_if<reply::Ok>(&*read.response)) return std::move(ok->data);
    if (auto* err = std::get_if<reply::Err>(&*read.response)) return IpcError::remote(err->code + ": " + err->message);
    return IpcError::protocol("unexpected event frame on non-streaming request");
}

}  // namespace

IpcResult<nlohmann::ordered_json> send_service_request(const IpcRequest& request, std::chrono::milliseconds timeout,
                                               std::optional<std::chrono::milliseconds> reply_within) {
    auto body = exchange(request, timeout, reply_within);
    if (!body.ok()) return body.error();
    return reply_data(body.value());
}

IpcResult<ServiceStatusData> request_service_status(std::chrono::milliseconds timeout) {
    auto body = exchange(ops::Status{}, timeout, reply_deadline::quick);
    if (!body.ok()) return body.error();
    auto data = reply_data(body.value());
    if (!data.ok()) return data.error();
    // Needs the raw text: the parsed JSON keeps a single value for a repeated key, so the
    // repetition no longer shows there.
    if (auto repeated = repeated_status_key(body.value())) return IpcError::protocol(*repeated);
    StatusRead status = parse_service_status_data(data.value());
    if (!status.status) return IpcError::protocol(status.fault);
    return *status.status;
}

IpcResult<ServiceStatusData> StatusCache::query() {
    // Read before the fetch: a status fetched while the endpoint changed is the old one's.
    const std::uint64_t endpoint = endpoint_();
    {
        std::lock_guard hold(lock_);
        // The age must be below the limit: a result 1499 ms old is served, one of 1500 ms is
        // fetched again.
        if (slot_ && slot_->endpoint == endpoint && clock_() - slot_->arrived < max_age) return slot_->result;
    }
    IpcResult<ServiceStatusData> result = fetch_();
    std::lock_guard hold(lock_);
    // The time is read after the fetch, so a slow fetch does not use up the result's life. Threads
    // that found the slot stale together each fetch, and the last to finish fills it.
    slot_ = Entry{clock_(), endpoint, result};
    return result;
}

void StatusCache::invalidate() {
    std::lock_guard hold(lock_);
    slot_.reset();
}

namespace {
StatusCache& process_status_cache() {
    static StatusCache cache([] { return std::chrono::steady_clock::now(); },
                             [] { return request_service_status(connect_timeout::status_refresh); }, endpoint_changes);
    return cache;
}
}  // namespace

// Nothing refreshes the cache in the background: a caller that finds it stale waits for the
// connection and reply itself.
IpcResult<ServiceStatusData> query_service_status() { return process_status_cache().query(); }
void invalidate_service_status_cache() { process_status_cache().invalidate(); }

}  // namespace vorlent::ipc
