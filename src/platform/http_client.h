#pragma once
// A small blocking HTTPS client over WinHTTP. Only https:// addresses are fetched, on every
// hop: redirects are followed by this code (never by WinHTTP), each target checked, and at
// most `max_redirects` of them. The body is handed out in chunks as it arrives, so a large
// download goes straight to a file.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::platform {

struct HttpSettings {
    // Name lookup, connection, request and the reply's status and headers, together.
    std::chrono::milliseconds headers_timeout{30000};
    // The whole body, from the first read to the last.
    std::chrono::milliseconds body_timeout{30000};
    unsigned max_redirects = 10;
};

class HttpResponse {
public:
    struct State;
    explicit HttpResponse(std::unique_ptr<State> state);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    unsigned status() const;
    // The charset parameter of Content-Type, lower-cased; empty when none is declared.
    std::string charset() const;
    // The address that answered, after redirects.
    std::string final_url() const;

    // Reads the body to its end, giving each chunk to `sink` (which returns false to stop
    // with `sink_failure`). nullopt at the end of the body, else the failure text.
    std::optional<std::string> read_body(const std::function<bool(std::string_view chunk)>& sink,
                                         const std::function<std::string()>& sink_failure = {});
    // The whole body in memory (small replies only).
    std::optional<std::string> read_text(std::string& out);

private:
    std::unique_ptr<State> state_;
};

struct HttpGetResult {
    std::optional<HttpResponse> response;
    std::string failure;  // when response is empty
};

// GET `url`. Fails (with a text for the user) on an address that is not https://, a
// redirect to one, more than max_redirects redirects, and every transport error or time-out.
HttpGetResult http_get(std::string_view url, const HttpSettings& settings);

// "404 Not Found"; "<code> <unknown status code>" for a code without a standard phrase.
std::string http_status_text(unsigned status);

// True for "https://" followed by a host (ASCII case ignored in the scheme).
bool is_https_url(std::string_view url);

// Resolves a Location header against the address that sent it (absolute or "/path").
std::optional<std::string> resolve_redirect(std::string_view base_url, std::string_view location);

}  // namespace vorlent::platform
