/*
 * Decides who may use the loopback server and makes the tokens that the decision rests on. The
 * check functions compare a request's Host and Origin as exact texts, take the token or code out
 * of its target, and answer with a verdict, on which the caller acts. One-use tokens lie in a list
 * under a mutex, and every lookup first drops the expired ones, so no timer is needed. The rest
 * builds the Content-Security-Policy: the inline scripts of a page are cut out, hashed and named
 * in the policy.
 */
#include "app/host/channel_security.h"

#include "app/logging.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/test_settings.h"
#include "platform/text.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vorlent::app::host {

namespace {

constexpr std::string_view kLoopback = "127.0.0.1";

using platform::UniqueAlgorithmProvider;

// The message is looked up through the HRESULT form of the status, while the error object keeps
// the plain NTSTATUS as its number.
[[noreturn]] void throw_bcrypt_failure(NTSTATUS status) {
    throw platform::OsError(platform::windows_error_text(HRESULT_FROM_NT(status)), static_cast<DWORD>(status));
}

// The -1 for any other character must be tested before two digits are put together, as
// decode_query_value does.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a query value ('+' is a blank in this part of an address).
std::optional<std::string> decode_query_value(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must lie inside the text: in "%4" (size 2, i = 0) 0 + 2 >= 2 refuses the
            // whole value, while "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= raw.size()) return std::nullopt;
            int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            // Skips the two digits; the loop's own step then passes the last of the three
            // characters.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string generate_channel_secret() {
    std::array<unsigned char, 32> bytes{};
    // With the system-preferred flag the algorithm handle has to be null. A failure throws, so no
    // caller ever goes on with the zeros the array starts with.
    NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) throw_bcrypt_failure(status);
    return platform::lower_hex(bytes.data(), bytes.size());
}

std::string page_origin(std::uint16_t port) { return "http://" + std::string(kLoopback) + ":" + std::to_string(port); }

std::string page_address(std::uint16_t port, std::string_view code) {
    return page_origin(port) + "/#" + std::string(kCodeParameter) + "=" + std::string(code);
}

std::chrono::seconds page_code_lifetime(const std::optional<std::string>& setting) {
    // A missing setting and one that does not read as a number both end as an empty optional,
    // which means the default. A value of 5 gives 5 seconds; 0, 60 and 90 all give the 60 of
    // kPageCodeLifetime.
    const std::optional<unsigned> seconds = setting ? platform::whole_number(*setting) : std::nullopt;
    // Only ever shorter: a hand-started program of a tree the tests configured reads the setting
    // too, and a code that stays good longer than the minute is one that lingers usable in a
    // process list or a shell's history.
    if (!seconds || *seconds == 0 || std::chrono::seconds(*seconds) >= kPageCodeLifetime) return kPageCodeLifetime;
    return std::chrono::seconds(*seconds);
}

namespace {

// Said in the log when it is not the default, so that a test that waits for a code to expire
// waits as long as this program keeps its codes, whichever build it is.
std::chrono::seconds configured_page_code_lifetime() {
    const std::chrono::seconds lifetime = page_code_lifetime(platform::test_setting("VORLENT_TEST_PAGE_CODE_SECONDS"));
    if (lifetime != kPageCodeLifetime)
        log::info("vorlent_lib", "page address codes stay good for " + std::to_string(lifetime.count()) +
                                     " seconds (test setting VORLENT_TEST_PAGE_CODE_SECONDS)");
    return lifetime;
}

}  // namespace

// The setting is read once, here: the lifetime is a const member, so a later change of the setting
// does not reach codes of this object.
PageCodes::PageCodes() : OneUseTokens(configured_page_code_lifetime()) {}

// The caller holds the lock. A token exactly as old as the lifetime is still kept, since only a
// greater age drops it; without a lifetime nothing expires.
void OneUseTokens::drop_expired(Clock::time_point now) {
    if (!lifetime_) return;
    std::erase_if(unused_, [now, this](const Issued& issued) { return now - issued.at > *lifetime_; });
}

std::string OneUseTokens::issue(Clock::time_point now) {
    // Made before the lock is taken, so other threads do not wait for the random generator, and a
    // throw leaves the list untouched.
    std::string token = generate_channel_secret();
    std::lock_guard lock(mutex_);
    drop_expired(now);
    unused_.push_back({token, now});
    return token;
}

// The iterator is good only while the caller keeps the lock, as another thread could change the
// vector afterwards. An empty token finds nothing, because secrets_equal needs equal lengths and
// refuses an empty expected text.
std::vector<OneUseTokens::Issued>::iterator OneUseTokens::find_unused(std::string_view token, Clock::time_point now) {
    drop_expired(now);
    return std::find_if(unused_.begin(), unused_.end(),
                        [token](const Issued& issued) { return secrets_equal(issued.token, token); });
}

bool OneUseTokens::holds(std::string_view token, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Found first, compared after: the search drops expired tokens, which moves the end that a
    // comparison in one expression could have read before it.
    const auto found = find_unused(token, now);
    return found != unused_.end();
}

std::optional<OneUseTokens::Clock::duration> OneUseTokens::time_left(std::string_view token, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto found = find_unused(token, now);
    if (found == unused_.end()) return std::nullopt;
    if (!lifetime_) return Clock::duration::max();
    // Not negative, because find_unused has just dropped everything older than the lifetime. With
    // 60 seconds and a token issued 20 seconds before `now`, 40 remain; at exactly 60 the answer
    // is zero, and the token is still held.
    return *lifetime_ - (now - found->at);
}

void OneUseTokens::drop_unused() {
    std::lock_guard lock(mutex_);
    unused_.clear();
}

bool OneUseTokens::redeem(std::string_view token, Clock::time_point now) {
    // Search and erase happen under one lock, so of two threads offering the same token only one
    // gets true.
    std::lock_guard lock(mutex_);
    const auto found = find_unused(token, now);
    if (found == unused_.end()) return false;
    unused_.erase(found);
    return true;
}

// An exact comparison: "localhost:<port>" is refused although it leads to the same machine, and so
// is the address without its port.
bool is_own_host(std::string_view host_header, std::uint16_t port) {
    return host_header == std::string(kLoopback) + ":" + std::to_string(port);
}

bool is_own_origin(std::string_view origin_header, std::uint16_t port) { return origin_header == page_origin(port); }

bool secrets_equal(std::string_view expected, std::string_view given) {
    // An empty expected text matches nothing, not even an empty one, so a secret that was not set
    // admits nobody. Texts of different lengths are told apart at once; the even timing holds for
    // texts of equal length.
    if (expected.empty() || expected.size() != given.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Gathers the differing bits of every position instead of leaving at the first difference;
        // one differing bit anywhere keeps the result from being zero.
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return diff == 0;
}

std::string_view target_path(std::string_view target) {
    std::size_t end = target.find_first_of("?#");
    return end == std::string_view::npos ? target : target.substr(0, end);
}

// The first parameter of that name decides, even if a later one would decode. A name without "="
// gives an empty text, while a missing name and a value with a broken percent escape both give
// none. Names are compared as they stand in the target, without decoding.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
    std::size_t start = target.find('?');
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(start + 1);
    // Without a '#' the search gives npos, and substr then keeps the whole query; the '&' and '='
    // searches below lean on the same rule.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        if (key == name) {
            if (eq == std::string_view::npos) return std::string();
            return decode_query_value(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

RequestVerdict check_page_request(std::string_view host, std::optional<std::string_view> origin,
                                  std::uint16_t port) {
    if (!is_own_host(host, port)) return RequestVerdict::ForeignHost;
    // A missing Origin passes here, since browsers send none when they simply navigate to a page.
    if (origin && !is_own_origin(*origin, port)) return RequestVerdict::ForeignOrigin;
    return RequestVerdict::Allowed;
}

RequestVerdict check_reopen_request(std::string_view host, std::optional<std::string_view> origin,
                                    std::uint16_t port) {
    // Only the missing Origin needs its own answer; the Host is still judged first, so that a
    // request wrong in both is reported as ForeignHost, as in the other checks.
    if (!origin) return is_own_host(host, port) ? RequestVerdict::ForeignOrigin : RequestVerdict::ForeignHost;
    return check_page_request(host, origin, port);
}

RequestVerdict check_channel_request(std::string_view host, std::optional<std::string_view> origin,
                                     std::string_view target, std::string_view secret, std::uint16_t port,
                                     PageCodes* codes, const std::function<bool()>& code_peer_admitted) {
    if (!is_own_host(host, port)) return RequestVerdict::ForeignHost;
    if (!origin || !is_own_origin(*origin, port)) return RequestVerdict::ForeignOrigin;
    if (target_path(target) != kChannelPath) return RequestVerdict::BadSecret;
    // A token that can be read settles the matter alone: with both parameters given, a wrong token
    // is BadSecret and the code is neither looked at nor spent.
    if (std::optional<std::string> given = query_parameter(target, kSecretParameter))
        return secrets_equal(secret, *given) ? RequestVerdict::Allowed : RequestVerdict::BadSecret;
    std::optional<std::string> code = query_parameter(target, kCodeParameter);
    if (!codes || !code || code->empty()) return RequestVerdict::BadSecret;
    // Only looks, without spending; the lock is free again while the peer is being checked, which
    // is why redeem below has the last word.
    if (!codes->holds(*code)) return RequestVerdict::RefusedCode;
    // Asked before the code is used, so that a peer turned away does not spend it.
    if (code_peer_admitted && !code_peer_admitted()) return RequestVerdict::ForeignPeer;
    // It may have expired, or gone to another channel, since it was looked at.
    return codes->redeem(*code) ? RequestVerdict::AllowedByCode : RequestVerdict::RefusedCode;
}

// The first fact that speaks against the peer gives the text, and unknown facts count against it.
// None means admitted, so a new check has to come before the last return.
std::optional<std::string> code_peer_refusal(const CodePeerFacts& facts) {
    if (!facts.elevated || facts.one_level_system) return std::nullopt;
    if (!facts.peer_process) return std::string("its other end is no connection of a process of this machine");
    const std::string peer = "its other end, process " + std::to_string(*facts.peer_process);
    if (!facts.peer_in_browser_job) return peer + ", is not of the browser this program started";
    if (!facts.socket_created || !facts.peer_created)
        return peer + ", cannot be told from a later process of that number (no times to compare)";
    // Equal times are admitted: with the socket made at 1000, a process made at 1000 passes and
    // one made at 1001 does not.
    if (*facts.peer_created > *facts.socket_created)
        return peer + ", was started after the connection's socket was made, so it did not make it";
    return std::nullopt;
}

std::string content_security_policy(std::uint16_t port, const std::vector<std::string>& inline_script_hashes) {
    std::string script_src = "script-src 'self'";
    // Each hash must come with its single quotes, as script_hash_source returns it, because it is
    // put into the policy unchanged.
    for (const std::string& hash : inline_script_hashes) script_src += " " + hash;
    // React sets style properties through the DOM (allowed); components that render style
    // attributes need 'unsafe-inline' for styles, which cannot run code.
    return "default-src 'self'; " + script_src +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ws://" +
           std::string(kLoopback) + ":" + std::to_string(port) +
           "; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
}

std::vector<std::string> inline_script_bodies(std::string_view html) {
    std::vector<std::string> bodies;
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    // Tags are searched in a lower-case copy. It is changed byte for byte, so its positions also
    // hold in `html`, from which the bodies are cut with their case kept; a hash over the lowered
    // text would not match.
    const std::string text = lower(html);
    std::size_t pos = 0;
    while ((pos = text.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = text.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string_view tag = std::string_view(text).substr(pos, tag_end - pos);
        std::size_t close = text.find("</script", tag_end);
        if (close == std::string::npos) break;
        // A blank, tab or line feed must stand before src=, so that an attribute such as data-src=
        // does not count. A carriage return is not looked for: the text is expected to have been
        // through with_parsed_line_ends.
        bool has_src = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                       tag.find("\nsrc=") != std::string_view::npos;
        // In "<script>a()</script>" the tag ends at 7 and the closing tag starts at 11, so the
        // body is the 11 - 7 - 1 = 3 characters from 8 on.
        if (!has_src) bodies.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return bodies;
}

std::string with_parsed_line_ends(std::string_view html) {
    std::string text;
    text.reserve(html.size());
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] != '\r') {
            text.push_back(html[i]);
        } else {
            text.push_back('\n');
            // The line feed of a CRLF pair is skipped, as its line end is already written:
            // "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < html.size() && html[i + 1] == '\n') ++i;
        }
    }
    return text;
}

std::string base64_encode(const unsigned char* data, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for sizes 0 and 1. After the loop,
    // none, one or two bytes are left.
    for (; i + 2 < size; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == size) {
        // One byte fills two digits: 0x4D becomes 0x4D0000, whose top six-bit groups are 19 and
        // 16, giving "TQ==".
        unsigned v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == size) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Hashes exactly the bytes given, so line ends must have been converted before, or the browser's
// hash will differ. The 32 bytes of the digest become 44 Base64 characters, the last one "=".
std::string script_hash_source(std::string_view script_body) {
    UniqueAlgorithmProvider sha256;
    NTSTATUS status = BCryptOpenAlgorithmProvider(sha256.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) throw_bcrypt_failure(status);
    std::array<unsigned char, 32> digest{};
    // BCryptHash takes its input through a non-const pointer but only reads it, hence the cast.
    status = BCryptHash(sha256.get(), nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(script_body.data())),
                        static_cast<ULONG>(script_body.size()), digest.data(), static_cast<ULONG>(digest.size()));
    if (!BCRYPT_SUCCESS(status)) throw_bcrypt_failure(status);
    return "'sha256-" + base64_encode(digest.data(), digest.size()) + "'";
}

}  // namespace vorlent::app::host
