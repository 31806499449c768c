#pragma once
// Who may talk to the core's loopback server. Any local process can reach a loopback port,
// so the page proves itself with a secret made for this launch:
//
//   page address:      http://127.0.0.1:<port>/#token=<64 hex digits>
//   channel address:   ws://127.0.0.1:<port>/ws?token=<the same digits>
//
// The page reads the secret from its fragment (the fragment never reaches a server or a log)
// and opens the channel with it as the query parameter `token`. The upgrade is refused
// (403) unless the secret matches, the Host header is exactly 127.0.0.1:<port> (no DNS
// rebinding) and the Origin header is exactly http://127.0.0.1:<port> (no foreign page).
// Plain page requests need the same Host, and an Origin, when sent, must be the page's own.
// The secret is never written to the log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::app::host {

inline constexpr std::string_view kChannelPath = "/ws";
inline constexpr std::string_view kSecretParameter = "token";

// 32 bytes of the system's random generator as 64 lower-case hexadecimal digits.
std::string generate_channel_secret();

std::string page_origin(std::uint16_t port);                 // http://127.0.0.1:<port>
std::string page_address(std::uint16_t port, std::string_view secret);  // with #token=…

bool is_own_host(std::string_view host_header, std::uint16_t port);
bool is_own_origin(std::string_view origin_header, std::uint16_t port);
// Compares in time that does not depend on where the texts differ.
bool secrets_equal(std::string_view expected, std::string_view given);

// The raw (percent-decoded) value of one query parameter of a request target.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);
// The target without its query and fragment.
std::string_view target_path(std::string_view target);

enum class RequestVerdict { Allowed, ForeignHost, ForeignOrigin, BadSecret };

// A request for a page asset.
RequestVerdict check_page_request(std::string_view host, std::optional<std::string_view> origin,
                                  std::uint16_t port);
// A WebSocket upgrade of the channel: Host, Origin (required) and the secret.
RequestVerdict check_channel_request(std::string_view host, std::optional<std::string_view> origin,
                                     std::string_view target, std::string_view secret, std::uint16_t port);

// The Content-Security-Policy of every answer: only the page's own origin, its channel, and
// the inline scripts of the start page by their hashes ("'sha256-…'").
std::string content_security_policy(std::uint16_t port, const std::vector<std::string>& inline_script_hashes);

// The bodies of the inline (no src) scripts of an HTML page, in order.
std::vector<std::string> inline_script_bodies(std::string_view html);
// "'sha256-<Base64 of SHA-256>'" of a script body.
std::string script_hash_source(std::string_view script_body);
std::string base64_encode(const unsigned char* data, std::size_t size);

}  // namespace vorlent::app::host
