#include "app/host/channel_server.h"

#include "app/host/channel_protocol.h"
#include "app/host/channel_security.h"
#include "app/logging.h"

// Asio's awaitable.hpp uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace vorlent::app::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kLogTarget = "vorlent_lib::host";
// Set on every request's parser, so each request of a kept connection is measured on its own.
constexpr std::size_t kMaxRequestBody = 64 * 1024;
// A longer message makes the read fail, which ends the channel as any other read error does.
constexpr std::size_t kMaxChannelMessage = 16 * 1024 * 1024;
// Counted from the start of each read and not renewed for the answer, so it bounds waiting,
// reading and writing together. A kept connection on which no request arrives ends by it too.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// A page that stops reading (hung, or a foreign client that holds the secret) would make the
// frames waiting for it grow without end: past this much the channel is dropped, and the page
// reconnects once it reads again.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// What a waiting frame costs beyond its text (a scan sends many small progress frames).
constexpr std::size_t kQueuedFrameOverhead = 64;

// Declared ahead because Impl's map names the type, while the class itself needs Impl complete.
class ChannelSession;

}  // namespace

// State shared by all sessions, which hold plain references to it; it therefore has to outlive the
// server thread, which the destructor ensures by joining first.
struct ChannelServer::Impl {
    AssetTable assets;
    std::string secret;
    PageCodes codes;
    ReopenTickets tickets;
    Handlers handlers;
    // The 1 tells Asio that a single thread runs this context. A handler that blocks holds up
    // every connection.
    net::io_context io{1};
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;
    // Like `csp`, written by start() before the thread exists and only read afterwards, so neither
    // needs a lock.
    std::uint16_t port = 0;
    // Raised by the stop: from then on the server's work ends as asked.
    std::atomic<bool> stopping{false};
    // Found once in the constructor; the policy itself waits for start(), as it names the port.
    std::vector<std::string> inline_script_hashes;
    std::string csp;

    // Touched only on the server thread.
    std::uint64_t next_connection = 1;
    // Weak, so that an entry does not keep a finished session alive; whoever uses one has to lock
    // it and check the result.
    std::map<std::uint64_t, std::weak_ptr<ChannelSession>> channels;

    void accept_next();
    void channel_opened(std::uint64_t id, const std::shared_ptr<ChannelSession>& session);
    void channel_closed(std::uint64_t id);
};

namespace {

// Lives as long as one of its asynchronous operations is pending, normally the read. It has to be
// owned by a shared_ptr before `run` or `refuse_code` is called, since both use shared_from_this,
// and is used on the server thread only.
class ChannelSession : public std::enable_shared_from_this<ChannelSession> {
public:
    ChannelSession(ChannelServer::Impl& server, beast::tcp_stream&& stream, std::uint64_t id)
        : server_(server), ws_(std::move(stream)), id_(id) {}

    // `hand_over_secret`: the channel was opened with a one-time code, and its first frame
    // gives the page the secret for the channels it opens later, its second the page's
    // reopen ticket.
    void run(http::request<http::string_body> request, bool hand_over_secret) {
        // The stream still carries the deadline of the HTTP request. Left on, it would cut the
        // channel some 30 seconds after that request's read began; the WebSocket layer's own
        // timeouts take over.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxChannelMessage);
        ws_.async_accept(request, [self = shared_from_this(), hand_over_secret](beast::error_code ec) {
            if (ec) return;
            // Registers the session and drops the unused codes. A frame that the change handler
            // sends through ChannelServer is only posted, so it runs after this handler, and the
            // secret and ticket below still go out first.
            self->server_.channel_opened(self->id_, self);
            if (hand_over_secret) {
                self->send(secret_frame(self->server_.secret));
                self->send(reopen_ticket_frame(self->server_.tickets.issue()));
            }
            // Started last, so no message of the page is handled before the channel is registered.
            self->read_next();
        });
    }

    // A channel opened with a page code that the server does not hold: the handshake is
    // completed only to close it with a code the page can read. It counts as no page's
    // channel, and nothing read on it is handled.
    void refuse_code(http::request<http::string_body> request) {
        beast::get_lowest_layer(ws_).expires_never();
        // The suggested timeouts bound the closing handshake too, for a peer that never answers.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            // No read is started and the session is not entered in the map, so it ends with the
            // closing handshake and no broadcast reaches it.
            self->close(kPageCodeRefusedCloseCode, std::string(kPageCodeRefusedReason));
        });
    }

    // Takes the text into the queue and starts writing if nothing is under way. A frame of 16
    // bytes costs 80 with the overhead, so 838,860 of them fit into the 64 MiB; the next one drops
    // the channel, as would a single frame larger than the limit.
    void send(std::string text) {
        if (dropped_) return;
        const std::size_t cost = text.size() + kQueuedFrameOverhead;
        if (queued_bytes_ + cost > kMaxQueuedBytes) {
            drop();
            return;
        }
        queued_bytes_ += cost;
        outbox_.push_back(std::move(text));
        // A Beast stream allows one write at a time. Size 1 means that the queue was empty and no
        // write is running; otherwise the running write's handler takes the next frame.
        if (outbox_.size() == 1) write_next();
    }

    void close(std::uint16_t code, std::string reason) {
        // The closing handshake may be started only once on a stream, so later calls do nothing,
        // and the first code and reason stand.
        if (closing_) return;
        closing_ = true;
        ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), [self = shared_from_this()](beast::error_code) {});
    }

private:
    // Reads one message and starts itself again from the handler, so messages reach on_message one
    // by one in their order. Any error, whether a close, a timeout or a message over the limit,
    // takes the channel out of the map and starts no further read, which lets the session end.
    void read_next() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->server_.channel_closed(self->id_);
                return;
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            // Beast appends to the buffer, so without this the next message would arrive behind
            // the text of this one.
            self->buffer_.consume(self->buffer_.size());
            // Binary messages are dropped without an answer. got_text speaks of the last message
            // read, so it is asked before the next read starts.
            if (self->ws_.got_text() && self->server_.handlers.on_message) {
                self->server_.handlers.on_message(self->id_, std::move(text));
            }
            self->read_next();
        });
    }

    void write_next() {
        ws_.text(true);
        // The buffer only points at the text, so the frame must stay at the front until the
        // handler runs. Appending to a deque does not move its elements, so `send` may add frames
        // meanwhile.
        ws_.async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                // The waiting frames cannot arrive any more. The channel is not reported closed
                // here; the pending read does that when it fails.
                self->outbox_.clear();
                self->queued_bytes_ = 0;
                return;
            }
            // Must give back exactly what `send` charged, and before the pop, while the text's
            // size can still be read; otherwise the count drifts and channels are dropped too
            // early or too late.
            self->queued_bytes_ -= self->outbox_.front().size() + kQueuedFrameOverhead;
            self->outbox_.pop_front();
            if (!self->outbox_.empty()) self->write_next();
        });
    }

    // Ends a channel whose page does not read: the socket goes at once, and the channel is
    // counted closed now rather than when the pending read reports it (under load, Wine does
    // not always complete a read that was pending on a closed socket).
    void drop() {
        // Set first, so that frames sent before the posted call below takes the channel out of the
        // map are discarded instead of being queued for a closed socket.
        dropped_ = true;
        log::warn(kLogTarget, "dropped a channel whose page stopped reading (" + std::to_string(outbox_.size()) +
                                  " frames waiting)");
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
        // Posted: a drop happens while the server walks its channels to send to each.
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->server_.channel_closed(self->id_); });
    }

    ChannelServer::Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::uint64_t id_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    // The sum over `outbox_` of text size plus kQueuedFrameOverhead, including the frame being
    // written.
    std::size_t queued_bytes_ = 0;
    bool closing_ = false;
    bool dropped_ = false;
};

// The view points into the request and ends with it. A missing header gives none, which the Origin
// checks tell apart from an empty one.
std::optional<std::string_view> header_value(const http::request<http::string_body>& request, http::field field) {
    auto it = request.find(field);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// One connection while it speaks HTTP. It reads, answers and reads again as long as the connection
// is kept; after an upgrade its stream has been moved out and it starts nothing more, so it goes
// when the handler returns.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(ChannelServer::Impl& server, tcp::socket&& socket) : server_(server), stream_(std::move(socket)) {}

    void read_next() {
        // A Beast parser reads a single message, so each request needs a new one. `buffer_` is
        // kept, because it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(kMaxRequestBody);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // Also the ordinary end, when the other side closes or the deadline passes: nothing is
            // answered, and without a new read the session ends.
            if (ec) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->handle(self->parser_->release());
        });
    }

private:
    void handle(http::request<http::string_body> request) {
        // These three are views into `request`, so they must not be used once it has been moved
        // into a channel session below.
        const std::string_view host = header_value(request, http::field::host).value_or("");
        const std::optional<std::string_view> origin = header_value(request, http::field::origin);
        const std::string_view target(request.target().data(), request.target().size());

        // Asked before everything else and for any path: check_channel_request itself refuses an
        // upgrade whose path is not the channel's.
        if (websocket::is_upgrade(request)) {
            // Runs inside check_channel_request, before that returns, while the socket still
            // belongs to this session. Without a handler every peer is admitted; with one, a
            // connection whose two ends cannot be read as IPv4 is turned away and the code stays
            // unused.
            const auto peer_admitted = [this] {
                if (!server_.handlers.code_peer_admitted) return true;
                beast::error_code local_error, remote_error;
                const tcp::endpoint local = stream_.socket().local_endpoint(local_error);
                const tcp::endpoint remote = stream_.socket().remote_endpoint(remote_error);
                if (local_error || remote_error || !local.address().is_v4() || !remote.address().is_v4()) return false;
                return server_.handlers.code_peer_admitted(platform::TcpConnection{
                    {local.address().to_v4().to_uint(), local.port()}, {remote.address().to_v4().to_uint(), remote.port()}});
            };
            RequestVerdict verdict = check_channel_request(host, origin, target, server_.secret, server_.port,
                                                           &server_.codes, peer_admitted);
            const bool allowed = verdict == RequestVerdict::Allowed || verdict == RequestVerdict::AllowedByCode;
            if (!allowed) log::warn(kLogTarget, std::string("refused a channel connection: ") + verdict_text(verdict));
            // A browser does not tell a page why an upgrade failed, so a plain 403 would say
            // nothing. The socket therefore goes to a channel session that shakes hands and closes
            // with a code the page can see.
            if (verdict == RequestVerdict::RefusedCode) {
                auto id = server_.next_connection++;
                std::make_shared<ChannelSession>(server_, std::move(stream_), id)->refuse_code(std::move(request));
                return;
            }
            if (!allowed) {
                respond_plain(request, http::status::forbidden, "Forbidden");
                return;
            }
            // Taken on the server thread, so a plain counter is enough. A refused code uses up a
            // number too, and none is given twice in a run.
            auto id = server_.next_connection++;
            std::make_shared<ChannelSession>(server_, std::move(stream_), id)
                ->run(std::move(request), verdict == RequestVerdict::AllowedByCode);
            return;
        }

        // Comes before the asset checks because its rules differ: it needs an Origin and takes
        // POST, which the checks below would refuse.
        if (target_path(target) == kReopenPath) {
            handle_reopen(request, host, origin, target);
            return;
        }
        if (check_page_request(host, origin, server_.port) != RequestVerdict::Allowed) {
            respond_plain(request, http::status::forbidden, "Forbidden");
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            respond_plain(request, http::status::method_not_allowed, "Method not allowed");
            return;
        }
        // A plain request for the channel's path that passed the checks above; it is answered with
        // 426 instead of being looked up among the assets.
        if (target_path(target) == kChannelPath) {
            respond_plain(request, http::status::upgrade_required, "Upgrade required");
            return;
        }
        const std::string_view accept = header_value(request, http::field::accept_encoding).value_or("");
        AssetResponse asset;
        // An exception that left this handler would end up in the server thread's loop, and the
        // connection would get no answer.
        try {
            asset = serve_asset(server_.assets, target_path(target), accept);
        } catch (const std::exception& e) {
            log::error(kLogTarget, std::string("cannot serve a page asset: ") + e.what());
            respond_plain(request, http::status::internal_server_error, "Internal error");
            return;
        }
        auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(asset.status),
                                                                             request.version());
        response->set(http::field::content_type, asset.content_type);
        if (asset.gzip_encoded) response->set(http::field::content_encoding, "gzip");
        // The same address may be answered packed or unpacked, depending on what the request
        // accepts.
        response->set(http::field::vary, "Accept-Encoding");
        response->body() = std::move(asset.body);
        finish(request, response);
    }

    // Answers 204 whether or not the ticket was held, so the sender does not learn which; only the
    // log tells.
    void handle_reopen(const http::request<http::string_body>& request, std::string_view host,
                       std::optional<std::string_view> origin, std::string_view target) {
        if (check_reopen_request(host, origin, server_.port) != RequestVerdict::Allowed) {
            respond_plain(request, http::status::forbidden, "Forbidden");
            return;
        }
        if (request.method() != http::verb::post) {
            respond_plain(request, http::status::method_not_allowed, "Method not allowed");
            return;
        }
        std::optional<std::string> ticket = query_parameter(target, kTicketParameter);
        // Only looks at the ticket. It is handed to the handler unspent and is used up by
        // redeem_reopen_ticket, so a request that brings no window need not cost the page its
        // ticket.
        if (ticket && server_.tickets.holds(*ticket)) {
            if (server_.handlers.on_reopen_request) server_.handlers.on_reopen_request(std::move(*ticket));
        } else {
            // Only the page that was given a ticket holds one: anyone else would undo the
            // user's close.
            log::warn(kLogTarget, "ignored a request to open the window again: it carries no reopen ticket that a page was given");
        }
        respond_plain(request, http::status::no_content, "");
    }

    static const char* verdict_text(RequestVerdict verdict) {
        switch (verdict) {
            case RequestVerdict::ForeignHost: return "foreign Host";
            case RequestVerdict::ForeignOrigin: return "foreign or missing Origin";
            case RequestVerdict::BadSecret: return "missing or wrong secret";
            case RequestVerdict::RefusedCode: return "a page code never issued, used already or expired (closed with its own code)";
            case RequestVerdict::ForeignPeer: return "a good code from a process that may not take it (the code stays good)";
            default: return "allowed";
        }
    }

    void respond_plain(const http::request<http::string_body>& request, http::status status, std::string_view text) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->body() = std::string(text);
        finish(request, response);
    }

    // Every HTTP answer passes through here, so the policy and the other protective headers need
    // to be set in this one place. The caller fills in status, type and body first.
    void finish(const http::request<http::string_body>& request,
                const std::shared_ptr<http::response<http::string_body>>& response) {
        response->set(http::field::server, "Vorlent");
        response->set(http::field::cache_control, "no-store");
        response->set("Content-Security-Policy", server_.csp);
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
        response->set("Cross-Origin-Resource-Policy", "same-origin");
        response->keep_alive(request.keep_alive());
        // Sets the length from the body, so the body must be complete by now.
        response->prepare_payload();
        // An answer to HEAD names the length that GET would have but carries no body: 1200 bytes
        // of text give a Content-Length of 1200 and nothing after the headers. The size is read
        // before the body is cleared.
        if (request.method() == http::verb::head) {
            const auto length = response->body().size();
            response->body().clear();
            response->content_length(length);
        }
        // async_write does not copy the message, so the handler holds `response` until the write
        // is over, and `self` with it for the stream.
        http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
            if (ec) return;
            // The next request is read only after this answer is out, so answers keep the order of
            // the requests.
            if (response->keep_alive()) {
                self->read_next();
            } else {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            }
        });
    }

    ChannelServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

// Binds only when no other socket holds the port: on Windows SO_REUSEADDR would let us
// take a port that another program listens on.
bool try_listen(tcp::acceptor& acceptor, std::uint16_t port, beast::error_code& ec) {
    acceptor.open(tcp::v4(), ec);
    if (ec) return false;
    // Has to be set before the bind to have an effect on it.
    BOOL exclusive = TRUE;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    // With port 0 the system picks a free one; start() asks the acceptor afterwards which it was.
    acceptor.bind(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        // Opening an acceptor that is already open is an error, so it is closed here for start()
        // to try again with another port.
        acceptor.close(ignored);
        return false;
    }
    return true;
}

}  // namespace

// Takes one connection and then arms itself again, so one accept is pending at a time. Each socket
// gets a strand of its own as its executor.
void ChannelServer::Impl::accept_next() {
    acceptor->async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) {
            // Only the stop cancels an accept on purpose: any other cancel ends the serving,
            // which must not go unsaid.
            if (!stopping) log::error(kLogTarget, "page server: taking a connection was cancelled (" + ec.message() + ")");
            return;
        }
        // A failed accept creates no session but does not end the serving: the next line waits for
        // another connection. The session stays alive through the read it starts here.
        if (!ec) std::make_shared<HttpSession>(*this, std::move(socket))->read_next();
        if (acceptor && acceptor->is_open()) accept_next();
    });
}

void ChannelServer::Impl::channel_opened(std::uint64_t id, const std::shared_ptr<ChannelSession>& session) {
    channels[id] = session;
    // A page is connected: a code still unused would only open a second page, for whoever
    // read it off a command line.
    codes.drop_unused();
    if (handlers.on_channels_changed) handlers.on_channels_changed(channels.size());
}

void ChannelServer::Impl::channel_closed(std::uint64_t id) {
    // A dropped channel may be reported twice, by the posted call and by its failing read. The
    // second erase finds nothing, so the handler hears of each closing once; the same holds for a
    // channel that was not registered.
    if (channels.erase(id) && handlers.on_channels_changed) handlers.on_channels_changed(channels.size());
}

// Prepares the script hashes but opens no socket. The start page is unpacked and its line ends
// converted before the scripts are cut out, since the browser hashes the converted text. Without a
// start page the list stays empty, and the policy allows no inline script.
ChannelServer::ChannelServer(AssetTable assets, std::string secret, Handlers handlers) : impl_(std::make_unique<Impl>()) {
    impl_->assets = assets;
    impl_->secret = std::move(secret);
    impl_->handlers = std::move(handlers);
    if (const EmbeddedAsset* start_page = find_asset(assets, "/index.html")) {
        for (const std::string& body : inline_script_bodies(with_parsed_line_ends(gunzip(start_page->gzip)))) {
            impl_->inline_script_hashes.push_back(script_hash_source(body));
        }
    }
}

ChannelServer::~ChannelServer() { stop(); }

// Tries the preferred port and falls back to a free one, so the caller must use the port returned.
// A preferred port of 0 goes straight to the free one, without a warning.
std::uint16_t ChannelServer::start(std::uint16_t preferred_port) {
    impl_->acceptor.emplace(impl_->io);
    beast::error_code ec;
    bool listening = preferred_port != 0 && try_listen(*impl_->acceptor, preferred_port, ec);
    if (!listening) {
        if (preferred_port != 0) {
            log::warn(kLogTarget, "port " + std::to_string(preferred_port) + " is taken (" + ec.message() +
                                      "); using a free port instead");
        }
        if (!try_listen(*impl_->acceptor, 0, ec)) {
            // Thrown before the thread exists, so a later stop() finds nothing to join.
            throw std::runtime_error("cannot listen on 127.0.0.1: " + ec.message());
        }
    }
    // Port and policy must be in place before the first accept, because every request is checked
    // against the one and answered with the other.
    impl_->port = impl_->acceptor->local_endpoint().port();
    impl_->csp = content_security_policy(impl_->port, impl_->inline_script_hashes);
    impl_->accept_next();
    impl_->thread = std::thread([impl = impl_.get()] {
        // An exception from a handler leaves io.run(), which may then be called again without a
        // restart; the other connections' pending work goes on. A normal return means stopped or
        // out of work, and ends the thread.
        for (;;) {
            try {
                impl->io.run();
                if (!impl->stopping)
                    log::error(kLogTarget, "page server: it takes no connections any more, so no page can connect to "
                                           "this run of Vorlent");
                return;
            } catch (const std::exception& e) {
                log::error(kLogTarget, std::string("page server: ") + e.what());
            }
        }
    });
    return impl_->port;
}

// May be called repeatedly, and before start(): without a running thread it returns at once. It
// must not be called from a handler, as the server thread would wait for itself.
void ChannelServer::stop() {
    if (!impl_->thread.joinable()) return;
    // Raised before the context is stopped, so that the server thread does not log the asked-for
    // end as a failure.
    impl_->stopping = true;
    impl_->io.stop();
    impl_->thread.join();
}

void ChannelServer::send(std::uint64_t connection, std::string text) {
    // Posted, so any thread may call this and it returns before anything is sent. If the channel
    // has gone by the time the work runs, the text is discarded without a word to the caller.
    net::post(impl_->io, [impl = impl_.get(), connection, text = std::move(text)]() mutable {
        auto it = impl->channels.find(connection);
        if (it == impl->channels.end()) return;
        if (auto session = it->second.lock()) session->send(std::move(text));
    });
}

void ChannelServer::broadcast(std::string text) {
    net::post(impl_->io, [impl = impl_.get(), text = std::move(text)] {
        for (auto& [id, weak] : impl->channels) {
            // Each session gets its own copy of the text. A session over its limit drops itself
            // here but leaves the map only later, so the loop's iterator stays valid.
            if (auto session = weak.lock()) session->send(text);
        }
    });
}

void ChannelServer::close_channels(std::uint16_t code, std::string reason) {
    net::post(impl_->io, [impl = impl_.get(), code, reason = std::move(reason)] {
        for (auto& [id, weak] : impl->channels) {
            // Only starts the closing handshakes. The entries leave the map when each channel's
            // read ends, not within this loop.
            if (auto session = weak.lock()) session->close(code, reason);
        }
    });
}

std::uint16_t ChannelServer::port() const { return impl_->port; }

// Goes straight to the code list, which has its own lock, without the detour through the server
// thread. An unused code ends early when any page's channel opens, see channel_opened.
std::string ChannelServer::issue_page_code() { return impl_->codes.issue(); }

std::optional<std::chrono::milliseconds> ChannelServer::page_code_good_for(std::string_view code) {
    const std::optional<PageCodes::Clock::duration> left = impl_->codes.time_left(code);
    if (!left) return std::nullopt;
    // Cuts to whole milliseconds: with 0.4 ms left the answer is 0, which still means held, unlike
    // none.
    return std::chrono::duration_cast<std::chrono::milliseconds>(*left);
}

// The step that spends a ticket which handle_reopen only looked at; true comes once per ticket, so
// repeated requests with the same one bring a single true.
bool ChannelServer::redeem_reopen_ticket(std::string_view ticket) { return impl_->tickets.redeem(ticket); }

void ChannelServer::drop_reopen_tickets() { impl_->tickets.drop_unused(); }

}  // namespace vorlent::app::host
