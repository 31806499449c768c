/*
 * Makes one blocking GET under two time budgets, the first up to the reply's headers and the
 * second for its body. http_get opens a session once and loops over the hops, with a new
 * connection and request each time, until a status that is_redirect does not match. It then moves
 * the three handles into a State, so the HttpResponse it returns can still pull the body from the
 * live request. The body's budget starts only when read_body is called. Failures travel back as
 * text, built from the WinHTTP error code.
 */
#include "platform/http_client.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>
#include <winhttp.h>

#include <map>

namespace vorlent::platform {

namespace {

using UniqueInternet = UniqueHandleOf<NullableHandleTraits<HINTERNET, &WinHttpCloseHandle>>;
using Clock = std::chrono::steady_clock;

// Uses the table first, then the system's message, then a plain fallback, and puts the code at the
// end in each case. ERROR_WINHTTP_TIMEOUT, 12002, gives "The operation timed out (os error
// 12002)".
std::string winhttp_error_text(DWORD code) {
    static const std::map<DWORD, const char*> known = {
        {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name could not be resolved"},
        {ERROR_WINHTTP_CANNOT_CONNECT, "Could not connect to the server"},
        {ERROR_WINHTTP_CONNECTION_ERROR, "The connection to the server was reset or ended"},
        {ERROR_WINHTTP_SECURE_FAILURE, "The server's certificate is not trusted"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "A secure connection could not be made"},
        {ERROR_WINHTTP_INVALID_URL, "The address is not valid"},
        {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The address scheme is not supported"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server's reply could not be read"},
        {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "The server asks for a client certificate"},
    };
    const auto found = known.find(code);
    const std::string text = found != known.end() ? found->second : system_message(code);
    return (text.empty() ? std::string("WinHTTP error") : text) + " (os error " + std::to_string(code) + ")";
}

// Call this directly after the WinHTTP call that failed, as another API call in between may
// overwrite the thread's last error. In the return statements of http_get the text is built before
// the local handles are closed.
std::string last_winhttp_error() { return winhttp_error_text(GetLastError()); }

// Asks for the size first, then for the value. An absent header and a failed query both come back
// as an empty string.
std::wstring query_header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    // Sizes are in bytes, and this first one counts the terminator while the one from the second
    // call does not. For "abc" they are 8 and then 6, so the string starts with 4 characters and
    // is cut to 3.
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    value.resize(size / sizeof(wchar_t));
    return value;
}

// Keeps a timeout between 1 and the largest int. The lower bound matters because WinHTTP reads 0
// as waiting without limit.
int clamp_ms(std::chrono::milliseconds ms) {
    return static_cast<int>(std::max<long long>(1, std::min<long long>(ms.count(), 0x7fffffff)));
}

// Other 3xx statuses, such as 304, are not followed and reach the caller as ordinary replies.
bool is_redirect(unsigned status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

// Members are destroyed in reverse order, so the request closes before its connection and the
// connection before the session. Keep this order when adding handles.
struct HttpResponse::State {
    UniqueInternet session;
    UniqueInternet connection;
    UniqueInternet request;
    unsigned status = 0;
    std::string charset;
    std::string url;
    std::chrono::milliseconds body_timeout{0};
};

// The special members are defined here because State is complete only in this file, and unique_ptr
// needs the full type to delete it. A moved-from response holds no state, so it may only be
// assigned to or destroyed.
HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

unsigned HttpResponse::status() const { return state_->status; }
std::string HttpResponse::charset() const { return state_->charset; }
std::string HttpResponse::final_url() const { return state_->url; }

// The deadline is fixed on entry, and each read may wait only for what is left of it. With a 30 s
// budget and 29 s used, the next read gets 1 s, so a server that trickles data cannot stretch the
// total. Chunks delivered before a failure stay with the sink.
std::optional<std::string> HttpResponse::read_body(const std::function<bool(std::string_view)>& sink,
                                                   const std::function<std::string()>& sink_failure) {
    const auto deadline = Clock::now() + state_->body_timeout;
    std::string buffer(65536, '\0');
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return winhttp_error_text(ERROR_WINHTTP_TIMEOUT);
        int timeout = clamp_ms(left);
        WinHttpSetOption(state_->request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        DWORD got = 0;
        if (!WinHttpReadData(state_->request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return last_winhttp_error();
        // A successful read of zero bytes is how WinHTTP marks the end of the body.
        if (got == 0) return std::nullopt;
        // The view points into the buffer that the next read overwrites, so a sink must copy
        // whatever it wants to keep.
        if (!sink(std::string_view(buffer.data(), got)))
            return sink_failure ? sink_failure() : std::string("The download could not be stored");
    }
}

// On failure `out` keeps the part that had arrived.
std::optional<std::string> HttpResponse::read_text(std::string& out) {
    out.clear();
    return read_body([&out](std::string_view chunk) {
        out.append(chunk);
        return true;
    });
}

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    // The size test comes first, so that index 8, the first character after the scheme, exists. A
    // slash there would mean an empty host.
    return url.size() > scheme.size() && iequals_ascii(url.substr(0, scheme.size()), scheme) &&
           url[scheme.size()] != '/';
}

std::optional<std::string> resolve_redirect(std::string_view base_url, std::string_view location) {
    if (location.empty()) return std::nullopt;
    if (location.find("://") != std::string_view::npos) return std::string(location);
    if (location.substr(0, 2) == "//") {
        // Keeps the scheme with its colon: for a base starting with "https:" the colon is at 5, so
        // six characters are taken and the location supplies the rest.
        const auto colon = base_url.find(':');
        return std::string(base_url.substr(0, colon + 1)) + std::string(location);
    }
    if (location.front() != '/') return std::nullopt;
    const auto scheme_end = base_url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    // The search starts behind the "://", so it finds the slash that ends the host. When the base
    // has no path, npos makes substr take the whole base.
    const auto path_start = base_url.find('/', scheme_end + 3);
    return std::string(base_url.substr(0, path_start)) + std::string(location);
}

// A reply with an error status such as 404 still counts as a response; `failure` is for cases
// where no usable reply came. The deadline is set once, before the loop, so all hops share it.
HttpGetResult http_get(std::string_view url_text, const HttpSettings& settings) {
    const auto deadline = Clock::now() + settings.headers_timeout;
    std::string url(url_text);
    UniqueInternet session(WinHttpOpen(L"Vorlent", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    // The automatic proxy mode is refused by older Windows versions, so the default proxy setting
    // is tried next.
    if (!session) session.reset(WinHttpOpen(L"Vorlent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                            WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return {std::nullopt, last_winhttp_error()};
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    // A system that does not know TLS 1.3 rejects the whole set of flags, so TLS 1.2 is then set
    // alone.
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }

    for (unsigned redirects = 0;; ++redirects) {
        if (!is_https_url(url)) return {std::nullopt, "Only HTTPS addresses are allowed: " + url};
        const std::wstring wide_url = widen(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the text it was
        // given instead of copying. The parts are therefore not terminated, and `wide_url` must
        // outlive their use.
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return {std::nullopt, last_winhttp_error()};
        if (parts.nScheme != INTERNET_SCHEME_HTTPS) return {std::nullopt, "Only HTTPS addresses are allowed: " + url};
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return {std::nullopt, winhttp_error_text(ERROR_WINHTTP_TIMEOUT)};
        const int timeout = clamp_ms(left);
        // Set before the request is opened, as a request takes its timeouts from the session. Each
        // of the four phases may use all the time left, so the deadline is checked again once the
        // headers are in.
        WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);

        UniqueInternet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) return {std::nullopt, last_winhttp_error()};
        UniqueInternet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request) return {std::nullopt, last_winhttp_error()};
        // With WinHTTP's own redirects off, the 3xx reply comes back here and its target passes
        // the address checks at the top of the loop.
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr))
            return {std::nullopt, last_winhttp_error()};
        if (Clock::now() > deadline) return {std::nullopt, winhttp_error_text(ERROR_WINHTTP_TIMEOUT)};

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return {std::nullopt, last_winhttp_error()};

        if (is_redirect(status)) {
            // With a limit of 10, ten redirects are followed and an eleventh fails, so at most 11
            // requests are sent.
            if (redirects >= settings.max_redirects)
                return {std::nullopt, "Too many redirects (more than " + std::to_string(settings.max_redirects) + ")"};
            const auto target = resolve_redirect(url, narrow(query_header(request.get(), WINHTTP_QUERY_LOCATION)));
            if (!target) return {std::nullopt, "The server sent a redirect without a usable address"};
            url = *target;
            continue;
        }

        auto state = std::make_unique<HttpResponse::State>();
        state->status = status;
        state->url = url;
        state->body_timeout = settings.body_timeout;
        const std::string content_type = ascii_lower(narrow(query_header(request.get(), WINHTTP_QUERY_CONTENT_TYPE)));
        if (const auto at = content_type.find("charset="); at != std::string::npos) {
            // Skips the 8 characters of "charset=", cuts at the next semicolon and strips blanks
            // and quotes from both ends: `charset="utf-8"; x=1` yields utf-8.
            std::string charset = content_type.substr(at + 8);
            if (const auto end = charset.find(';'); end != std::string::npos) charset.resize(end);
            while (!charset.empty() && (charset.back() == ' ' || charset.back() == '"')) charset.pop_back();
            while (!charset.empty() && (charset.front() == ' ' || charset.front() == '"')) charset.erase(0, 1);
            state->charset = charset;
        }
        state->session = std::move(session);
        state->connection = std::move(connection);
        state->request = std::move(request);
        return {HttpResponse(std::move(state)), {}};
    }
}

// The phrase comes from this table, not from the server's status line.
std::string http_status_text(unsigned status) {
    static const std::map<unsigned, const char*> phrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
        {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
        {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    const auto found = phrases.find(status);
    return std::to_string(status) + " " + (found != phrases.end() ? found->second : "<unknown status code>");
}

}  // namespace vorlent::platform
