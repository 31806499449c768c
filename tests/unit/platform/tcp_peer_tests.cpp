// The owner of a loopback connection's other end, read from the system's connection table.

#include "platform/process.h"
#include "platform/tcp_peer.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace vorlent::platform {
namespace {

// A socket closed when it goes out of scope.
struct Socket {
    SOCKET s = INVALID_SOCKET;
    ~Socket() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

TcpEndpoint endpoint_of(SOCKET s, bool peer) {
    sockaddr_in address{};
    int size = sizeof address;
    if (peer)
        getpeername(s, reinterpret_cast<sockaddr*>(&address), &size);
    else
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// The other side of a connection is the established row with both ends swapped, and its owner
// counts only when the table names one; the time its socket was made comes with it, when the
// table gives one.
TEST(TcpPeer, TheOtherSideIsTheRowWithBothEndsSwapped) {
    const TcpEndpoint server{0x7f000001, 47213}, client{0x7f000001, 50001};
    const TcpConnection ours{server, client};
    struct Case {
        const char* name;
        std::vector<TcpRow> rows;
        std::optional<TcpPeer> owner;
    } cases[] = {
        {"the peer's row", {{{server, client}, 10, true, 500}, {{client, server}, 20, true, 600}}, TcpPeer{20, 600u}},
        {"the peer's row without a time", {{{client, server}, 20, true}}, TcpPeer{20, std::nullopt}},
        {"only our own row", {{{server, client}, 10, true, 500}}, std::nullopt},
        {"the peer's row not established", {{{client, server}, 20, false}}, std::nullopt},
        {"another port of the client", {{{{0x7f000001, 50002}, server}, 20, true}}, std::nullopt},
        {"another loopback address", {{{{0x7f000002, 50001}, server}, 20, true}}, std::nullopt},
        {"a row to another server port", {{{client, {0x7f000001, 47214}}, 20, true}}, std::nullopt},
        {"a row that names no owner", {{{client, server}, 0, true, 600}}, std::nullopt},
        {"an empty table", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(peer_owner(c.rows, ours), c.owner) << c.name;
}

// The system's table holds both sides of a loopback connection of this process, each with its
// ends in host order, owned by this process and made since it started (Wine names no owner
// and gives no time); the seam presents one.
TEST(TcpPeer, TheSystemsTableHoldsBothSidesOfALoopbackConnection) {
    WSADATA wsa{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    Socket listener, client, accepted;
    listener.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.s, 1), 0);
    int size = sizeof address;
    ASSERT_EQ(getsockname(listener.s, reinterpret_cast<sockaddr*>(&address), &size), 0);
    client.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(client.s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    accepted.s = accept(listener.s, nullptr, nullptr);
    ASSERT_NE(accepted.s, INVALID_SOCKET);

    const TcpConnection as_server{endpoint_of(accepted.s, false), endpoint_of(accepted.s, true)};
    ASSERT_EQ(as_server.local.address, 0x7f000001u);
    const std::optional<std::vector<TcpRow>> rows = tcp_connection_table();
    ASSERT_TRUE(rows);
    const auto side = [&](const TcpEndpoint& local, const TcpEndpoint& remote) -> const TcpRow* {
        for (const TcpRow& row : *rows)
            if (row.connection.local == local && row.connection.remote == remote) return &row;
        return nullptr;
    };
    const TcpRow* server_side = side(as_server.local, as_server.remote);
    const TcpRow* client_side = side(as_server.remote, as_server.local);
    ASSERT_TRUE(server_side && client_side);
    EXPECT_TRUE(client_side->established);
    const std::optional<std::uint64_t> started = process_created(GetCurrentProcess());
    ASSERT_TRUE(started);
    const std::uint64_t now = testing::system_time_now();
    for (const TcpRow* row : {server_side, client_side}) {
        EXPECT_TRUE(row->owner == GetCurrentProcessId() || row->owner == 0) << row->owner;
        if (row->created != 0) {
            EXPECT_GE(row->created, *started);
            EXPECT_LE(row->created, now);
        }
    }
    {
        const testing::ConnectionOwnerOverride presented(4242, 77u);
        EXPECT_EQ(tcp_peer_process(as_server), (TcpPeer{4242, 77u}));
    }
    WSACleanup();
}

}  // namespace
}  // namespace vorlent::platform
