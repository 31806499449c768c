#pragma once
// The service's pipe server. Any local user can reach the pipe, so no client may crash it or
// tie it up: several instances listen at once (a connect never finds the pipe busy while the
// service has room), at most `max_connections` are served at a time (the rest wait in the
// pipe's backlog), one client process gets a few of them and no more (ClientShares), each
// connection's request must arrive whole within `request_deadline` and be no larger than
// max_request_body, and each connection thread catches everything. One request and one
// reply (event frames first for a streamed engine run) per connection.

#include "ipc/client.h"
#include "ipc/reply.h"
#include "ipc/service_operations.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorlent::ipc {

using RunningFlag = std::shared_ptr<std::atomic<bool>>;

// Connections served at the same time (and pipe instances, each listening while idle).
inline constexpr int max_connections = 32;
// Of those, served for one client process at a time: as many as its pipe client opens.
inline constexpr int served_per_client = connections_per_process;
// Its further connections that wait for one of those to end (a client that has just closed
// one may connect again before the server has seen the close); any more are hung up on unread.
inline constexpr int waiting_per_client = connections_per_process;

// A fair share of the pipe for each client process, so that one process holding connections
// open, or opening them by the hundred, keeps no other process waiting.
class ClientShares {
public:
    using Clock = std::chrono::steady_clock;

    ClientShares(int served, int waiting) : served_limit_(served), waiting_limit_(waiting) {}

    // True when a connection of `pid` may be served, at once or once another of its
    // connections has ended before `wait_until`; false when it is to be hung up on.
    bool admit(std::uint32_t pid, Clock::time_point wait_until);
    // One of the process's served connections has ended.
    void release(std::uint32_t pid);
    // The server is stopping: the connections waiting now, and any that would wait later,
    // are refused.
    void stop();
    int waiting(std::uint32_t pid) const;

private:
    struct Counts {
        int served = 0;
        int waiting = 0;
    };
    const int served_limit_;
    const int waiting_limit_;
    mutable std::mutex lock_;
    std::condition_variable freed_;
    std::map<std::uint32_t, Counts> counts_;
    bool stopped_ = false;
};
// From connect to the last byte of the request.
inline constexpr std::chrono::milliseconds request_deadline{10000};
// For one reply or event frame to be taken by the client, and for the client to close its
// end after the final reply.
inline constexpr std::chrono::milliseconds reply_take_deadline{30000};

// Serves the pipe of the current endpoint until the flag is cleared. Returns an error text
// when the pipe cannot be set up at all.
std::optional<std::string> run_pipe_server(const RunningFlag& running,
                                           const ServiceOperations& operations = service_operations());

// After the running flag was cleared: the server of this process stops listening at once (it
// would notice the flag within a quarter of a second otherwise), and this returns once none
// of its instances takes a client any more (each has closed, or serves the one it has), or
// after 2 seconds.
void wake_pipe_server();

}  // namespace vorlent::ipc
