#pragma once
// The service's pipe server. Any local user can reach the pipe, so no client may crash it or
// tie it up: several instances listen at once (a connect never finds the pipe busy while the
// service has room), at most `max_connections` are served at a time (the rest wait in the
// pipe's backlog), one user gets a few of them and no more (UserShares), each connection's
// request must arrive whole within `request_deadline` and be no larger than
// max_request_body, and each connection thread catches everything. One request and one
// reply (event frames first for a streamed engine run) per connection.

#include "ipc/client.h"
#include "ipc/reply.h"
#include "ipc/service_operations.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorlent::ipc {

using RunningFlag = std::shared_ptr<std::atomic<bool>>;

// Connections served at the same time (and pipe instances, each listening while idle).
inline constexpr int max_connections = 32;
// Of those, served for one user at a time, all its processes together: the pipe client of one
// process opens at most connections_per_process, and the rest leaves room for a connection
// the client has closed while the server has not yet seen it go, and for another program of
// the same user. A connection beyond it is hung up on at once, unread, so that no user's
// connections, however many processes open them, hold the instances the others need.
inline constexpr int served_per_user = connections_per_process + 4;

// The connections each user (its token's user, by SID text) is being served.
class UserShares {
public:
    explicit UserShares(int served) : served_limit_(served) {}

    // True when a connection of `user` may be served now (it then holds one of the user's
    // shares until released); false when the user holds all of them.
    bool admit(const std::wstring& user);
    void release(const std::wstring& user);
    int served(const std::wstring& user) const;

private:
    const int served_limit_;
    mutable std::mutex lock_;
    std::map<std::wstring, int> served_;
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
