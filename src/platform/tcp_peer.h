#pragma once
// Which process holds the other end of a loopback TCP connection, from the system's table of
// TCP connections and their owners.

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlent::platform {

// An IPv4 end of a connection; the address in host byte order (127.0.0.1 is 0x7f000001).
struct TcpEndpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
};

// A connection as one of its two sides sees it.
struct TcpConnection {
    TcpEndpoint local;
    TcpEndpoint remote;
};

// One row of the system's table of IPv4 TCP connections.
struct TcpRow {
    TcpConnection connection;  // as its owner sees it
    std::uint32_t owner = 0;   // 0: the system names none (Wine names none at all)
    bool established = false;
    // When the socket was made, in the system's time (FILETIME units); 0: the table does not say.
    std::uint64_t created = 0;
};

// The process the table names for a socket. The row keeps the id of the process that made the
// socket for as long as any process holds it, also after that one has ended and its id has
// been given to another: only a process made no later than the socket can be its maker.
struct TcpPeer {
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> socket_created;  // FILETIME units; none when the table does not say
    friend bool operator==(const TcpPeer&, const TcpPeer&) = default;
};

// The owner of the established row that is the other side of `ours` (its local end our remote
// end, its remote end our local end); none without such a row or when the row names no owner.
std::optional<TcpPeer> peer_owner(const std::vector<TcpRow>& rows, const TcpConnection& ours);

// The system's table of IPv4 TCP connections with their owners and the times their sockets
// were made; none when it cannot be read.
std::optional<std::vector<TcpRow>> tcp_connection_table();

// The process that owns the other side of `ours`: the table's row whose local end is our
// remote end and whose remote end is our local end. None when there is no such row (the peer
// has gone, or is no process of this machine) or the table cannot be read. Tests present an
// owner through the connection-owner seam.
std::optional<TcpPeer> tcp_peer_process(const TcpConnection& ours);

}  // namespace vorlent::platform
