#pragma once
// The desktop program's side of the service pipe: one connection per request, the error
// type of every pipe failure, and the process-wide cache of the service's status.

#include "ipc/reply.h"
#include "ipc/request.h"
#include "platform/handles.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vorlent::ipc {

class IpcError {
public:
    enum class Kind { NotAvailable, Io, Protocol, Remote, Cancelled };

    static IpcError not_available() { return IpcError(Kind::NotAvailable, {}); }
    static IpcError io(std::string text) { return IpcError(Kind::Io, std::move(text)); }
    static IpcError protocol(std::string text) { return IpcError(Kind::Protocol, std::move(text)); }
    static IpcError remote(std::string code_colon_message) { return IpcError(Kind::Remote, std::move(code_colon_message)); }
    static IpcError cancelled() { return IpcError(Kind::Cancelled, {}); }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // The text shown to the user.
    std::string text() const;

private:
    IpcError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

// A value or the IpcError that prevented it.
template <typename T>
class IpcResult {
public:
    IpcResult(T value) : value_(std::move(value)) {}
    IpcResult(IpcError error) : error_(std::move(error)) {}
    bool ok() const { return value_.has_value(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    const IpcError& error() const { return *error_; }

private:
    std::optional<T> value_;
    std::optional<IpcError> error_;
};

// How long each kind of caller waits for the connection (the reply itself is not bounded).
namespace connect_timeout {
inline constexpr std::chrono::milliseconds request{3000};         // every request with one reply
inline constexpr std::chrono::milliseconds engine_stream{5000};   // run_engine_stream
inline constexpr std::chrono::milliseconds status_refresh{1000};  // query_service_status
inline constexpr std::chrono::milliseconds startup_probe{150};    // probes while the service starts
inline constexpr std::chrono::milliseconds wake{3000};            // the service waking its own pipe
}  // namespace connect_timeout

// How long a quick request (status, ping, cancel) waits for its reply once connected: a
// service that hangs must not hold its caller, the thread of the tray among them, for ever.
namespace reply_deadline {
inline constexpr std::chrono::milliseconds quick{10000};
}  // namespace reply_deadline

// A Win32 error of an I/O call on the pipe: the not-found kinds become NotAvailable.
IpcError ipc_error_from_io(std::uint32_t code);

// Connections one process keeps open to the service at a time. The service serves a few more
// than these for one user, all its processes together, and fewer while most of its instances
// are taken, and hangs up at once, unread, on any beyond (ipc/server.h), so a connection must
// never depend on the service's room: each first takes a share of these, and the last share is
// kept for quick requests, so that a cancel never waits behind long runs. Five for any request:
// a crowd of requests from one process is served nearly as fast as with eight (see the ping
// bench), and three users filling their shares leave a quarter of the instances free.
inline constexpr int connections_per_process = 6;

// Quick requests (status, ping, the cancels) are answered at once; long ones run an operation
// (an engine run, a system task, a drive optimisation...) before they are answered.
enum class RequestLength { Long, Quick };
RequestLength request_length(const IpcRequest& request);

// An open connection to the service and the share of this process's connections that it
// holds; the share is given back once the handle is closed.
class ServicePipe {
public:
    ServicePipe(platform::UniqueHandle handle, RequestLength length);
    ServicePipe(ServicePipe&& other) noexcept;
    ServicePipe& operator=(ServicePipe&&) = delete;
    ~ServicePipe();
    HANDLE get() const { return handle_.get(); }

private:
    platform::UniqueHandle handle_;
    RequestLength length_;
    bool holds_share_ = true;
};

// Takes a share and opens the pipe within the time-out, and checks that its server is the
// running service. A quick request waits for its share within the time-out too; a long one
// waits for its share as long as it takes, as it waits for its reply.
IpcResult<ServicePipe> connect_service_pipe(std::chrono::milliseconds timeout, RequestLength length = RequestLength::Long);

// Writes and reads one frame on an open client pipe.
// Writes and reads one frame on an open client pipe. A read `within` a time gives up then
// with the Io text of no_reply_text(); without one it waits as long as the frame takes.
std::optional<IpcError> write_pipe_frame(HANDLE pipe, std::string_view body);
IpcResult<std::string> read_pipe_frame(HANDLE pipe, std::optional<std::chrono::milliseconds> within = std::nullopt);
std::string no_reply_text(std::chrono::milliseconds within);

// One request, one reply: the data of the Ok reply; `reply_within` as for read_pipe_frame.
IpcResult<nlohmann::ordered_json> send_service_request(const IpcRequest& request, std::chrono::milliseconds timeout,
                                               std::optional<std::chrono::milliseconds> reply_within = std::nullopt);

// The status request with the caller's time-out (and the quick reply deadline); does not
// touch the cache.
IpcResult<ServiceStatusData> request_service_status(std::chrono::milliseconds timeout);

// One result slot, kept for 1.5 s, success or failure alike, and only while the endpoint is the
// one it was fetched from (`endpoint` gives the endpoint's change count, endpoint_changes()).
// The lock guards the slot only and is never held while the status is being fetched.
class StatusCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Fetch = std::function<IpcResult<ServiceStatusData>()>;
    using Endpoint = std::function<std::uint64_t()>;
    static constexpr std::chrono::milliseconds max_age{1500};

    StatusCache(Clock clock, Fetch fetch, Endpoint endpoint)
        : clock_(std::move(clock)), fetch_(std::move(fetch)), endpoint_(std::move(endpoint)) {}
    IpcResult<ServiceStatusData> query();
    void invalidate();

private:
    struct Entry {
        std::chrono::steady_clock::time_point arrived;
        std::uint64_t endpoint;  // the count the fetch began at
        IpcResult<ServiceStatusData> result;
    };
    Clock clock_;
    Fetch fetch_;
    Endpoint endpoint_;
    std::mutex lock_;
    std::optional<Entry> slot_;
};

// The process-wide cache over request_service_status with the 1 s time-out.
IpcResult<ServiceStatusData> query_service_status();
void invalidate_service_status_cache();

}  // namespace vorlent::ipc
