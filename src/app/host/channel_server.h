#pragma once
// The core's loopback server: the embedded page over HTTP and the page's channel as one
// WebSocket per page, on 127.0.0.1 only. Runs on a thread of its own; the handlers are
// called on that thread and must not block.

#include "app/host/assets.h"
#include "platform/tcp_peer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::app::host {

// The close code with which the server ends a channel opened with a page code that it does not
// hold (never issued, used already, or expired), as soon as the handshake is done. A refused
// upgrade reaches the page only as a failed connection, as when no program listens: the page
// could not tell the user that its address is spent.
inline constexpr std::uint16_t kPageCodeRefusedCloseCode = 4002;
inline constexpr std::string_view kPageCodeRefusedReason = "page code refused";

class ChannelServer {
public:
    struct Handlers {
        // One text frame of a page's channel.
        std::function<void(std::uint64_t connection, std::string text)> on_message;
        // The number of open channels changed (a page came or went).
        std::function<void(std::size_t open_channels)> on_channels_changed;
        // A page asked to be opened again in a fresh window (POST /reopen, see
        // channel_security.h) with a reopen ticket that this server holds; the host uses it up
        // (redeem_reopen_ticket) when it opens a window for it. A request without such a ticket
        // does not get here. The server answers 204 to both, whatever the host then does.
        std::function<void(std::string ticket)> on_reopen_request;
        // A channel offers a good one-time code over `connection` (as this server sees it):
        // whether the process at its other end may take it. Unset: any may.
        std::function<bool(const platform::TcpConnection& connection)> code_peer_admitted;
    };

    ChannelServer(AssetTable assets, std::string secret, Handlers handlers);
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    // Listens on 127.0.0.1:preferred_port, or on a free port when that one cannot be had
    // (or is 0), and starts serving. Returns the port. Throws std::runtime_error with the
    // reason when no port can be had.
    std::uint16_t start(std::uint16_t preferred_port);
    void stop();

    // Thread-safe. A frame for a channel that has closed is dropped.
    void send(std::uint64_t connection, std::string text);
    void broadcast(std::string text);
    // Closes every channel with the given WebSocket close code and reason.
    void close_channels(std::uint16_t code, std::string reason);

    std::uint16_t port() const;
    // A one-time code for a page address (see channel_security.h). Thread-safe.
    std::string issue_page_code();
    // How much longer an issued code opens a page: none once it is used, dropped or expired.
    // Thread-safe.
    std::optional<std::chrono::milliseconds> page_code_good_for(std::string_view code);
    // True once for a reopen ticket that a page was given and that has not been used or
    // dropped; it is then used up. Thread-safe.
    bool redeem_reopen_ticket(std::string_view ticket);
    // Forgets every reopen ticket handed out: the pages that hold them are gone. Thread-safe.
    void drop_reopen_tickets();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlent::app::host
