// The loopback server for real: page requests, the channel's handshake checks, frames both
// ways, and the fall-back when the preferred port is taken.

#include "app/host/channel_server.h"
#include "app/host/channel_security.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace vorlent::app::host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::vector<unsigned char> gzip_of(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, text.size()) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Written with CRLF, as the front end's sources are.
const std::string kStartPage = "<html><head><script>\r\n  theme()\r\n</script></head><body>start</body></html>";

class ChannelServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        stream = gzip_of(kStartPage);
        table.push_back({"/index.html", stream, kStartPage.size()});
        server = std::make_unique<ChannelServer>(
            table, kSecret,
            ChannelServer::Handlers{
                [this](std::uint64_t connection, std::string text) {
                    {
                        std::lock_guard lock(mutex);
                        ++messages_handled;
                    }
                    // Echo each call back the way the host answers.
                    server->send(connection, "echo:" + text);
                },
                [this](std::size_t open) {
                    std::lock_guard lock(mutex);
                    open_channels = open;
                    ++channel_changes;
                    changed.notify_all();
                },
                [this](std::string ticket) {
                    std::lock_guard lock(mutex);
                    reopen_tickets.push_back(std::move(ticket));
                },
                [this](const platform::TcpConnection& connection) {
                    std::lock_guard lock(mutex);
                    offered_over.push_back(connection);
                    return admit_code_peers;
                },
            });
        port = server->start(0);
    }

    http::response<http::string_body> get(const std::string& target, const std::string& host,
                                          const std::string& accept = "") {
        return request(http::verb::get, target, host, std::nullopt, accept);
    }

    http::response<http::string_body> request(http::verb method, const std::string& target, const std::string& host,
                                              const std::optional<std::string>& origin, const std::string& accept = "") {
        net::io_context io;
        beast::tcp_stream s(io);
        s.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        http::request<http::empty_body> request(method, target, 11);
        request.set(http::field::host, host);
        if (origin) request.set(http::field::origin, *origin);
        if (!accept.empty()) request.set(http::field::accept_encoding, accept);
        http::write(s, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(s, buffer, response);
        return response;
    }

    std::string own_host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Opens a channel the way the page does (own Host and Origin) to the given target.
    void open_channel(websocket::stream<beast::tcp_stream>& ws, const std::string& target, beast::error_code& ec) {
        beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        ws.set_option(websocket::stream_base::decorator(
            [this](websocket::request_type& r) { r.set(http::field::origin, own_origin()); }));
        ws.handshake(own_host(), target, ec);
    }

    // Opens a page's first channel with `code` (a fresh one when empty); the reopen ticket it
    // was given.
    std::string open_page(websocket::stream<beast::tcp_stream>& page, std::string code = {}) {
        if (code.empty()) code = server->issue_page_code();
        beast::error_code ec;
        open_channel(page, "/ws?code=" + code, ec);
        if (ec) return "(no channel: " + ec.message() + ")";
        beast::flat_buffer buffer;
        page.read(buffer);  // the secret
        buffer.consume(buffer.size());
        page.read(buffer);
        const auto frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        return frame.is_object() && frame.contains("reopenTicket") && frame["reopenTicket"].is_string()
                   ? frame["reopenTicket"].get<std::string>()
                   : "(no ticket frame: " + beast::buffers_to_string(buffer.data()) + ")";
    }

    // Opens a channel with `target`, sends a call on it and reads on until it ends; the close
    // code it ended with, or none when it never opened, or carried a frame.
    std::optional<std::uint16_t> close_code_of(const std::string& target) {
        net::io_context io;
        websocket::stream<beast::tcp_stream> ws(io);
        beast::error_code ec;
        open_channel(ws, target, ec);
        if (ec) return std::nullopt;
        ws.write(net::buffer(std::string(R"({"id":1,"cmd":"x"})")), ec);
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec != websocket::error::closed) return std::nullopt;
        return static_cast<std::uint16_t>(ws.reason().code);
    }

    std::vector<std::string> tickets_that_reached_the_host() {
        std::lock_guard lock(mutex);
        return reopen_tickets;
    }

    void wait_for_open_channels(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open_channels == n; });
    }

    std::vector<unsigned char> stream;
    std::vector<EmbeddedAsset> table;
    std::unique_ptr<ChannelServer> server;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t open_channels = 0;
    int channel_changes = 0;   // calls of the host's on_channels_changed
    int messages_handled = 0;  // frames that reached the host
    std::vector<std::string> reopen_tickets;  // of the reopen requests that reached the host
    bool admit_code_peers = true;  // what the host answers for a code's peer
    std::vector<platform::TcpConnection> offered_over;
};

TEST_F(ChannelServerTest, ServesThePageWithItsPolicy) {
    auto plain = get("/", own_host());
    EXPECT_EQ(plain.result(), http::status::ok);
    EXPECT_EQ(plain.body(), kStartPage);
    const std::string policy(plain["Content-Security-Policy"]);
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    // The browser hashes the script's text with LF line ends, which it reads CRLF as.
    EXPECT_NE(policy.find(" " + script_hash_source("\n  theme()\n") + ";"), std::string::npos)
        << "the inline theme script is allowed by its hash: " << policy;
    EXPECT_EQ(plain["X-Content-Type-Options"], "nosniff");

    auto zipped = get("/anything", own_host(), "gzip");
    EXPECT_EQ(zipped[http::field::content_encoding], "gzip");
    EXPECT_EQ(zipped.body(), std::string(stream.begin(), stream.end()));

    EXPECT_EQ(get("/", "evil.example:" + std::to_string(port)).result(), http::status::forbidden);
}

TEST_F(ChannelServerTest, TheChannelCarriesFramesBothWays) {
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator(
        [this](websocket::request_type& r) { r.set(http::field::origin, own_origin()); }));
    ws.handshake(own_host(), "/ws?token=" + kSecret);
    wait_for_open_channels(1);

    ws.write(net::buffer(std::string(R"({"id":1,"cmd":"x"})")));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"(echo:{"id":1,"cmd":"x"})");

    buffer.consume(buffer.size());
    server->broadcast(R"({"event":"e","payload":1})");
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"event":"e","payload":1})");

    server->close_channels(4001, "window hidden");
    buffer.consume(buffer.size());
    beast::error_code ec;
    ws.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(ws.reason().code, 4001);
    wait_for_open_channels(0);
}

TEST_F(ChannelServerTest, HandshakesWithoutTheSecretOrFromAForeignPageAreRefused) {
    struct Case {
        const char* name;
        std::string target;
        std::string origin;
    } cases[] = {
        {"no secret", "/ws", own_origin()},
        {"wrong secret", "/ws?token=" + std::string(64, '0'), own_origin()},
        {"foreign origin", "/ws?token=" + kSecret, "http://evil.example"},
    };
    for (const Case& c : cases) {
        net::io_context io;
        websocket::stream<beast::tcp_stream> ws(io);
        beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        ws.set_option(websocket::stream_base::decorator(
            [&](websocket::request_type& r) { r.set(http::field::origin, c.origin); }));
        beast::error_code ec;
        ws.handshake(own_host(), c.target, ec);
        EXPECT_EQ(ec, websocket::error::upgrade_declined) << c.name;
    }
}

TEST_F(ChannelServerTest, ACodeOpensOneChannelWhoseFirstFrameIsTheSecret) {
    const std::string code = server->issue_page_code();
    net::io_context io;
    websocket::stream<beast::tcp_stream> page(io);
    beast::error_code ec;
    open_channel(page, "/ws?code=" + code, ec);
    ASSERT_FALSE(ec) << ec.message();
    beast::flat_buffer buffer;
    page.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"secret":")" + kSecret + R"("})");
    // Then the page's reopen ticket, which is neither the secret nor the code.
    buffer.consume(buffer.size());
    page.read(buffer);
    const auto ticket_frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    ASSERT_EQ(ticket_frame.size(), 1u) << ticket_frame.dump();
    const std::string ticket = ticket_frame.at("reopenTicket");
    EXPECT_EQ(ticket.size(), 64u);
    EXPECT_NE(ticket, kSecret);
    EXPECT_NE(ticket, code);

    EXPECT_EQ(close_code_of("/ws?code=" + code), kPageCodeRefusedCloseCode) << "used once already";

    // Channels opened with the secret get no such frame: the first is the answer to a call.
    websocket::stream<beast::tcp_stream> later(io);
    open_channel(later, "/ws?token=" + kSecret, ec);
    ASSERT_FALSE(ec) << ec.message();
    later.write(net::buffer(std::string(R"({"id":2,"cmd":"y"})")));
    buffer.consume(buffer.size());
    later.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"(echo:{"id":2,"cmd":"y"})");
}

// The host is asked about the process behind a code's connection, which it is given as the
// server sees it; one that the host turns away is refused and does not use the code up. Once
// a page is connected, codes still unused open nothing.
TEST_F(ChannelServerTest, ACodeOpensAChannelOnlyForAPeerTheHostAdmits) {
    const std::string code = server->issue_page_code();
    const std::string spare = server->issue_page_code();
    net::io_context io;
    beast::error_code ec;
    {
        std::lock_guard lock(mutex);
        admit_code_peers = false;
    }
    websocket::stream<beast::tcp_stream> racer(io);
    open_channel(racer, "/ws?code=" + code, ec);
    EXPECT_EQ(ec, websocket::error::upgrade_declined);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(offered_over.size(), 1u);
        const tcp::endpoint racer_end = beast::get_lowest_layer(racer).socket().local_endpoint();
        EXPECT_EQ(offered_over[0].local, (platform::TcpEndpoint{0x7f000001, port}));
        EXPECT_EQ(offered_over[0].remote,
                  (platform::TcpEndpoint{racer_end.address().to_v4().to_uint(), racer_end.port()}));
        admit_code_peers = true;
    }
    websocket::stream<beast::tcp_stream> page(io);
    open_channel(page, "/ws?code=" + code, ec);
    ASSERT_FALSE(ec) << "the refused attempt left the code good: " << ec.message();
    wait_for_open_channels(1);

    EXPECT_EQ(close_code_of("/ws?code=" + spare), kPageCodeRefusedCloseCode) << "a code left unused while a page is connected";
}

// A page whose code the server does not hold (its address opened late, or again) must be able
// to say so: such a channel opens, and is closed at once with a code of its own, before any
// frame, and counts as no page's channel. Every other refusal stays a refused upgrade.
TEST_F(ChannelServerTest, AChannelOpenedWithACodeTheServerDoesNotHoldIsClosedWithItsOwnCode) {
    const std::string used = server->issue_page_code();
    {
        net::io_context io;
        websocket::stream<beast::tcp_stream> page(io);
        ASSERT_EQ(open_page(page, used).size(), 64u);
        page.close(websocket::close_code::normal);
        wait_for_open_channels(0);
    }
    const auto [changes_before, handled_before] = [&] {
        std::lock_guard lock(mutex);
        return std::pair(channel_changes, messages_handled);
    }();
    struct Case {
        const char* name;
        std::string target;
        std::optional<std::uint16_t> close_code;
    } cases[] = {
        {"a code never issued", "/ws?code=" + std::string(64, 'c'), kPageCodeRefusedCloseCode},
        {"a used code", "/ws?code=" + used, kPageCodeRefusedCloseCode},
        {"an empty code", "/ws?code=", std::nullopt},
        {"a wrong secret", "/ws?token=" + std::string(64, '0'), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(close_code_of(c.target), c.close_code) << c.name;
    std::lock_guard lock(mutex);
    EXPECT_EQ(channel_changes, changes_before) << "a refused code's channel counted as a page's";
    EXPECT_EQ(messages_handled, handled_before) << "a frame of a refused code's channel reached the host";
}

// A reloaded page asks for a fresh window with a plain POST of its own origin that carries the
// reopen ticket it was given on its first channel; the answer carries nothing. Only the page's
// own request with a ticket the server holds reaches the host; the host uses the ticket up when
// it opens the window, and the tickets go with the window.
TEST_F(ChannelServerTest, AReopenRequestOfThePageReachesTheHost) {
    net::io_context io;
    websocket::stream<beast::tcp_stream> page(io), other_page(io);
    const std::string ticket = open_page(page);
    ASSERT_EQ(ticket.size(), 64u) << ticket;
    const std::string with_ticket = "/reopen?ticket=" + ticket;
    struct Case {
        const char* name;
        http::verb method;
        std::string target;
        std::string host;
        std::optional<std::string> origin;
        http::status status;
    } cases[] = {
        {"foreign Origin", http::verb::post, with_ticket, own_host(), "http://evil.example", http::status::forbidden},
        {"no Origin", http::verb::post, with_ticket, own_host(), std::nullopt, http::status::forbidden},
        {"foreign Host", http::verb::post, with_ticket, "localhost:" + std::to_string(port), own_origin(),
         http::status::forbidden},
        {"a GET", http::verb::get, with_ticket, own_host(), own_origin(), http::status::method_not_allowed},
        // Any local process can send these: they open nothing, and say nothing of why.
        {"no ticket", http::verb::post, "/reopen", own_host(), own_origin(), http::status::no_content},
        {"an empty ticket", http::verb::post, "/reopen?ticket=", own_host(), own_origin(), http::status::no_content},
        {"a ticket never given", http::verb::post, "/reopen?ticket=" + std::string(64, 'c'), own_host(), own_origin(),
         http::status::no_content},
        {"the secret as the ticket", http::verb::post, "/reopen?ticket=" + kSecret, own_host(), own_origin(),
         http::status::no_content},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(c.method, c.target, c.host, c.origin).result(), c.status) << c.name;
    }
    EXPECT_EQ(tickets_that_reached_the_host(), std::vector<std::string>{});
    auto answer = request(http::verb::post, with_ticket, own_host(), own_origin());
    EXPECT_EQ(answer.result(), http::status::no_content);
    EXPECT_EQ(answer.body(), "");
    EXPECT_EQ(tickets_that_reached_the_host(), std::vector<std::string>{ticket});
    // Until the host uses it up, a request with it reaches the host again (one that came before
    // the host saw the page's channel close opened nothing).
    EXPECT_EQ(request(http::verb::post, with_ticket, own_host(), own_origin()).result(), http::status::no_content);
    EXPECT_EQ(tickets_that_reached_the_host(), (std::vector<std::string>{ticket, ticket}));
    EXPECT_TRUE(server->redeem_reopen_ticket(ticket));
    EXPECT_FALSE(server->redeem_reopen_ticket(ticket)) << "used once already";
    EXPECT_EQ(request(http::verb::post, with_ticket, own_host(), own_origin()).result(), http::status::no_content);
    EXPECT_EQ(tickets_that_reached_the_host().size(), 2u) << "a used ticket";

    const std::string other = open_page(other_page);
    ASSERT_EQ(other.size(), 64u) << other;
    EXPECT_NE(other, ticket);
    server->drop_reopen_tickets();
    EXPECT_EQ(request(http::verb::post, "/reopen?ticket=" + other, own_host(), own_origin()).result(),
              http::status::no_content);
    EXPECT_EQ(tickets_that_reached_the_host().size(), 2u) << "a ticket of a page gone with the window";
    EXPECT_FALSE(server->redeem_reopen_ticket(other));
}

TEST_F(ChannelServerTest, APageThatStopsReadingIsDroppedInsteadOfQueuedWithoutEnd) {
    net::io_context io;
    websocket::stream<beast::tcp_stream> stalled(io);
    beast::error_code ec;
    open_channel(stalled, "/ws?token=" + kSecret, ec);
    ASSERT_FALSE(ec) << ec.message();
    wait_for_open_channels(1);
    // 96 MiB of events for a page that reads none of them.
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 96; ++i) server->broadcast(R"({"event":"e","payload":")" + big + R"("})");
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::minutes(3), [&] { return open_channels == 0; }))
        << "the stalled channel is still open";
}

TEST_F(ChannelServerTest, ATakenPreferredPortFallsBackToAFreeOne) {
    ChannelServer second(table, kSecret, {});
    const std::uint16_t other = second.start(port);
    EXPECT_NE(other, 0);
    EXPECT_NE(other, port);
}

}  // namespace
}  // namespace vorlent::app::host
