#pragma once
// Who may talk to the core's loopback server. Any local process can reach a loopback port,
// so the page proves itself with a secret made for this launch. The secret itself never
// leaves the process except over an accepted channel: the browser is started with a
// one-time code in the page address (a command line is visible to every account), and the
// page trades that code for the secret on its first channel:
//
//   page address:      http://127.0.0.1:<port>/#code=<64 hex digits, good for one channel>
//   first channel:     ws://127.0.0.1:<port>/ws?code=<the code>   → first frame {"secret": …},
//                                                                    then {"reopenTicket": …}
//   later channels:    ws://127.0.0.1:<port>/ws?token=<the secret>
//   a reloaded page:   POST /reopen?ticket=<its ticket>             → 204, a new window
//
// The page reads the code from its fragment (the fragment never reaches a server or a log)
// and keeps the secret in its memory alone: a browser writes its storage into the profile
// folder, which other programs may read. So a reload loses the secret, and the reloaded page
// asks the core to open the window again with a fresh code. Any local process can send that
// request, so it must carry the reopen ticket that the page was given on its first channel
// and keeps in its session storage, which survives a reload of the tab but not a closed
// window: a request without a ticket the core holds opens nothing, and the user's close
// stays. A ticket brings one window, only shortly after the page's channel closed, while the
// window is shown and no page is connected (page_window.h); the tickets are forgotten when
// the window goes away. The ticket lies in the profile folder, which only the user's own
// programs (elevated: only SYSTEM and Administrators) may read.
// A code opens one channel only: the core forgets it at its first use, or a minute after
// issuing it when it was not used by then (a command line lingers in process lists), and
// forgets every unused code once a page's channel is open. Run elevated, the code is on the
// command line of a browser that the user's unelevated programs may read: there a code opens
// a channel only for a process of the browser the program started (code_peer_refusal), and a
// refused attempt leaves the code good for the real page. The upgrade is
// refused (403) unless the secret or an unused code is given, the Host header is exactly
// 127.0.0.1:<port> (no DNS rebinding) and the Origin header is exactly
// http://127.0.0.1:<port> (no foreign page). Plain page requests need the same Host, and an
// Origin, when sent, must be the page's own; the reopen request needs both. No secret, code
// or ticket is written to the log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::app::host {

inline constexpr std::string_view kChannelPath = "/ws";
inline constexpr std::string_view kSecretParameter = "token";
inline constexpr std::string_view kCodeParameter = "code";
inline constexpr std::string_view kReopenPath = "/reopen";
inline constexpr std::string_view kTicketParameter = "ticket";

// 32 bytes of the system's random generator as 64 lower-case hexadecimal digits.
std::string generate_channel_secret();

std::string page_origin(std::uint16_t port);                 // http://127.0.0.1:<port>
std::string page_address(std::uint16_t port, std::string_view code);  // with #code=…

bool is_own_host(std::string_view host_header, std::uint16_t port);
bool is_own_origin(std::string_view origin_header, std::uint16_t port);
// Compares in time that does not depend on where the texts differ.
bool secrets_equal(std::string_view expected, std::string_view given);

// The raw (percent-decoded) value of one query parameter of a request target.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);
// The target without its query and fragment.
std::string_view target_path(std::string_view target);

// Random tokens (as generate_channel_secret) each good for one use: `redeem` takes a token
// once. With a lifetime, a token not used within it is forgotten.
class OneUseTokens {
public:
    using Clock = std::chrono::steady_clock;

    explicit OneUseTokens(std::optional<Clock::duration> lifetime) : lifetime_(lifetime) {}

    // A fresh token.
    std::string issue(Clock::time_point now = Clock::now());
    // True while the token was issued (within the lifetime before `now`) and not used; it
    // stays good. Every token that expired is forgotten.
    bool holds(std::string_view token, Clock::time_point now = Clock::now());
    // True once for each token issued (within the lifetime before `now`); the token is then
    // forgotten, as is every token that expired.
    bool redeem(std::string_view token, Clock::time_point now = Clock::now());
    // How much longer the token stays good while it is held (as `holds`); none when it is not.
    // Without a lifetime, Clock::duration::max().
    std::optional<Clock::duration> time_left(std::string_view token, Clock::time_point now = Clock::now());
    // Forgets every token not used yet.
    void drop_unused();

private:
    struct Issued {
        std::string token;
        Clock::time_point at;
    };
    void drop_expired(Clock::time_point now);
    // The unused token equal to `token` after the expired ones are dropped; the caller holds the lock.
    std::vector<Issued>::iterator find_unused(std::string_view token, Clock::time_point now);

    const std::optional<Clock::duration> lifetime_;
    std::mutex mutex_;
    std::vector<Issued> unused_;
};

// How long an issued page code stays good: a minute, or in the tests' build the whole positive
// count of seconds below the minute that the test setting VORLENT_TEST_PAGE_CODE_SECONDS gives
// (`setting`); a longer one leaves the minute.
inline constexpr std::chrono::seconds kPageCodeLifetime{60};
std::chrono::seconds page_code_lifetime(const std::optional<std::string>& setting);

// The one-time codes of the page addresses handed out in the last minute and not yet used.
// Once a page's channel is open, no other may take one (drop_unused).
class PageCodes : public OneUseTokens {
public:
    PageCodes();
};

// The reopen tickets handed to the pages that opened their first channel with a code, and not
// used yet. A ticket is good for one window brought by a reopen request; tickets do not
// expire, but are all forgotten when the window goes away (drop_unused).
class ReopenTickets : public OneUseTokens {
public:
    ReopenTickets() : OneUseTokens(std::nullopt) {}
};

// RefusedCode: a page's code that this program does not hold (never issued, used already, or
// expired); the page is told so, unlike a channel refused for any other reason.
enum class RequestVerdict { Allowed, AllowedByCode, ForeignHost, ForeignOrigin, BadSecret, ForeignPeer, RefusedCode };

// A request for a page asset.
RequestVerdict check_page_request(std::string_view host, std::optional<std::string_view> origin,
                                  std::uint16_t port);
// A page's request to be opened again (POST /reopen): Host and Origin (which a page's own
// request always sends) must be the page's.
RequestVerdict check_reopen_request(std::string_view host, std::optional<std::string_view> origin,
                                    std::uint16_t port);
// A WebSocket upgrade of the channel: Host, Origin (required) and the secret, or else an
// unused code of `codes`. A good code is first put to `code_peer_admitted` (when given): a
// peer it turns away is ForeignPeer and leaves the code unused; otherwise the code is used up
// (AllowedByCode). A code that `codes` does not hold is RefusedCode.
RequestVerdict check_channel_request(std::string_view host, std::optional<std::string_view> origin,
                                     std::string_view target, std::string_view secret, std::uint16_t port,
                                     PageCodes* codes = nullptr,
                                     const std::function<bool()>& code_peer_admitted = {});

// What is known of the process at the other end of a channel that offers a one-time code.
struct CodePeerFacts {
    bool elevated = false;          // this program runs elevated
    bool one_level_system = false;  // the system runs every process at one level (Wine)
    std::optional<std::uint32_t> peer_process;  // the connection table's owner of the other end
    bool peer_in_browser_job = false;           // the process now of that number is in the job of our browser
    // When the other end's socket was made, as the table says, and when the process now of
    // that number was made (FILETIME units; none: not known).
    std::optional<std::uint64_t> socket_created;
    std::optional<std::uint64_t> peer_created;
};
// Why such a channel is refused, or none when it is admitted. Unelevated, the code guards
// against nothing that the user's programs could not do already; where every process runs at
// one level, none runs below this program, so none is kept from the page's secret. Elevated
// elsewhere, only a process of the browser this program started (in the job it was started
// in, with all that it starts) may take the code, and only one made no later than the socket:
// the table keeps the number of the process that made a socket while any process holds a copy
// of it, and the system may give that number to a new process of the browser's job once its
// maker has ended.
std::optional<std::string> code_peer_refusal(const CodePeerFacts& facts);

// The Content-Security-Policy of every answer: only the page's own origin, its channel, and
// the inline scripts of the start page by their hashes ("'sha256-…'").
std::string content_security_policy(std::uint16_t port, const std::vector<std::string>& inline_script_hashes);

// The bodies of the inline (no src) scripts of an HTML page, in order.
std::vector<std::string> inline_script_bodies(std::string_view html);
// The page's text as a browser reads it before parsing (CRLF and a lone CR become LF): what
// the browser hashes an inline script's body over.
std::string with_parsed_line_ends(std::string_view html);
// "'sha256-<Base64 of SHA-256>'" of a script body.
std::string script_hash_source(std::string_view script_body);
std::string base64_encode(const unsigned char* data, std::size_t size);

}  // namespace vorlent::app::host
