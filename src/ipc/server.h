#pragma once
// The service's pipe server. Any local user can reach the pipe, so no client may crash it or
// tie it up: several instances listen at once (a connect never finds the pipe busy while the
// service has room), at most `max_connections` are served at a time (the rest wait in the
// pipe's backlog), one user gets a few of them and no more, and some are kept for users who hold
// none (UserShares), a client whose user cannot be read is not served, each connection's
// request must arrive whole within `request_deadline` and be no larger than
// max_request_body, and each connection thread catches everything. One request and one
// reply (event frames first for a streamed engine run) per connection.

#include "ipc/client.h"
#include "ipc/reply.h"
#include "ipc/service_operations.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
// process opens at most connections_per_process, and the rest leaves room for another program
// of the same user. A connection beyond it is hung up on at once, unread, so that no user's
// connections, however many processes open them, hold the instances the others need.
inline constexpr int served_per_user = connections_per_process + 2;
// Instances that a user who already holds a connection never takes: they stay free for the
// first connection of users who hold none, so that a few users together (three filling their
// shares hold 24) never leave another user waiting.
inline constexpr int kept_for_new_users = 8;

struct ShareLimits {
    int per_user = served_per_user;
    int instances = max_connections;
    int kept_free = kept_for_new_users;
};

enum class ShareVerdict {
    Serve,
    UserHoldsItsShare,   // the user holds per_user connections already
    KeptForOtherUsers,   // serving it would leave fewer than kept_free instances free
};

// One more connection of a user who holds `user_holds` while all users together hold
// `all_held`: a user holding none is served (its connection has an instance); one holding
// some is served while it holds fewer than its share and, once served, at least `kept_free`
// instances stay free.
ShareVerdict share_verdict(int user_holds, int all_held, const ShareLimits& limits);

// The connections each user (its token's user, by SID text) is being served, by the rule of
// share_verdict. A connection that has been answered still counts until the server sees its
// client close; a client that closed one and opens the next must not be refused for the one
// not yet seen to go, so before refusing, each answered connection of the user is asked
// whether its client has closed (and no longer counts if so).
class UserShares {
public:
    explicit UserShares(ShareLimits limits = {}) : limits_(limits) {}

    using Ticket = std::uint64_t;
    struct Admission {
        ShareVerdict verdict = ShareVerdict::Serve;
        Ticket ticket = 0;  // when served: the connection's hold, until released
    };
    Admission admit(const std::wstring& user);
    // The connection's reply has been written; `client_closed` is asked, under this object's
    // lock, while the connection is held (so what it reads stays valid until release).
    void answered(Ticket ticket, std::function<bool()> client_closed);
    // The connection has ended; nothing when it no longer counted.
    void release(Ticket ticket);
    int served(const std::wstring& user) const;
    int served_all() const;

private:
    struct Held {
        std::wstring user;
        std::function<bool()> client_closed;  // set once answered
    };
    // Under the lock.
    int held_by(const std::wstring& user) const;
    void drop(std::map<Ticket, Held>::iterator held);
    // Under the lock: the user's answered connections whose clients have closed stop counting.
    void reclaim_closed(const std::wstring& user);

    const ShareLimits limits_;
    mutable std::mutex lock_;
    std::map<std::wstring, int> served_;
    std::map<Ticket, Held> held_;
    Ticket next_ticket_ = 1;
};
// From connect to the last byte of the request.
inline constexpr std::chrono::milliseconds request_deadline{10000};
// For one reply or event frame to be taken by the client, and for the client to close its
// end after the final reply.
inline constexpr std::chrono::milliseconds reply_take_deadline{30000};

// Serves the pipe of the current endpoint until the flag is cleared. Returns an error text
// when the pipe cannot be set up at all. It waits at most 5 seconds for the connections still
// served once the flag is cleared; a thread that serves one past that (a long operation) runs
// on and keeps `operations` alive until it ends, so the caller may drop its hold on the table
// at once (what the slots themselves capture must live on as well).
std::optional<std::string> run_pipe_server(const RunningFlag& running,
                                           std::shared_ptr<const ServiceOperations> operations = shared_service_operations());

// After the running flag was cleared: the server of this process stops listening at once (it
// would notice the flag within a quarter of a second otherwise), and this returns once none
// of its instances takes a client any more (each has closed, or serves the one it has), or
// after 2 seconds.
void wake_pipe_server();

}  // namespace vorlent::ipc
