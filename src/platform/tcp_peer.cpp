#include "platform/tcp_peer.h"

#include "platform/seams.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace vorlent::platform {

namespace {

// The table keeps addresses in network byte order and ports in the low 16 bits of a DWORD,
// also in network byte order.
TcpEndpoint endpoint_of(DWORD address, DWORD port) {
    return {ntohl(address), ntohs(static_cast<u_short>(port & 0xffff))};
}

}  // namespace

std::optional<TcpPeer> peer_owner(const std::vector<TcpRow>& rows, const TcpConnection& ours) {
    for (const TcpRow& row : rows) {
        if (!row.established || row.connection.local != ours.remote || row.connection.remote != ours.local) continue;
        if (row.owner == 0) return std::nullopt;
        TcpPeer peer{row.owner, std::nullopt};
        if (row.created != 0) peer.socket_created = row.created;
        return peer;
    }
    return std::nullopt;
}

std::optional<std::vector<TcpRow>> tcp_connection_table() {
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the size query and the read: ask again with the new size.
    for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size + sizeof(MIB_TCPROW_OWNER_MODULE) * 16);
        size = static_cast<DWORD>(buffer.size());
        // The form whose rows say when each socket was made.
        status = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_MODULE_ALL, 0);
    }
    if (status != NO_ERROR) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_MODULE*>(buffer.data());
    std::vector<TcpRow> rows;
    rows.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_MODULE& row = table->table[i];
        rows.push_back({{endpoint_of(row.dwLocalAddr, row.dwLocalPort), endpoint_of(row.dwRemoteAddr, row.dwRemotePort)},
                        row.dwOwningPid, row.dwState == MIB_TCP_STATE_ESTAB,
                        static_cast<std::uint64_t>(row.liCreateTimestamp.QuadPart)});
    }
    return rows;
}

std::optional<TcpPeer> tcp_peer_process(const TcpConnection& ours) {
    if (auto given = seams::connection_owner_override()) {
        if (given->pid == 0) return std::nullopt;
        return TcpPeer{given->pid, given->socket_created};
    }
    const std::optional<std::vector<TcpRow>> rows = tcp_connection_table();
    if (!rows) return std::nullopt;
    return peer_owner(*rows, ours);
}

}  // namespace vorlent::platform
