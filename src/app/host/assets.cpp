/*
 * Answers page requests from a table of gzip-compressed files held in memory. A request path is
 * decoded and matched against several candidate names, the content type follows from the entry
 * found, and the body goes out compressed or unpacked depending on what the requester accepts. An
 * empty table yields a built-in notice page instead. No state is kept between requests.
 */
#include "app/host/assets.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace vorlent::app::host {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An invalid escape is kept as written: it then simply matches no asset.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist within the text: "%41" becomes "A", while a trailing "%4" is
        // copied as it is. Decoding happens once, so "%2541" ends as "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Also lower-cases the result, which is what makes the extension and coding comparisons below
// ignore case.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) {
    auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
    return it == table.end() ? nullptr : &*it;
}

// Maps a request to a table key, where keys start with one slash. "/settings/" tries "/settings",
// "/settings.html", "/settings/index.html" and finally "/index.html". Because of that last
// candidate, an unknown path gets the start page, and null comes back only when the table has no
// "/index.html".
const EmbeddedAsset* resolve_asset(AssetTable table, std::string_view request_path) {
    std::string_view raw = request_path;
    // This runs before decoding and removes a single slash, so one written as "%2F" at the end
    // stays part of the name.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    if (path.empty()) path = "index.html";
    const std::string keyed = "/" + path;
    // Order matters: the exact name must win over the guessed ones, and the start page must come
    // last.
    for (const std::string& candidate : {keyed, keyed + ".html", keyed + "/index.html", std::string("/index.html")}) {
        if (const EmbeddedAsset* hit = find_asset(table, candidate)) return hit;
    }
    return nullptr;
}

// Takes the text after the last dot. A name without a dot, or with an extension not listed, is
// served as plain bytes.
std::string_view content_type_for(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::string ext = dot == std::string_view::npos ? std::string() : trim(path.substr(dot + 1));
    if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "json" || ext == "map") return "application/json";
    if (ext == "png") return "image/png";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "ico") return "image/x-icon";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Goes through the comma-separated codings and stops at the first acceptable one. An empty header
// returns false, so the body is then sent unpacked.
bool accepts_gzip(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        std::size_t comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        std::size_t semi = item.find(';');
        std::string coding = trim(item.substr(0, semi));
        if (coding == "gzip" || coding == "x-gzip" || coding == "*") {
            bool refused = false;
            if (semi != std::string_view::npos) {
                std::string params = trim(item.substr(semi + 1));
                if (params.rfind("q=", 0) == 0) {
                    std::string q = params.substr(2);
                    // A weight made only of zeros and dots, such as "0" or "0.000", means refusal;
                    // "0.5" contains another digit and counts as acceptance.
                    refused = !q.empty() && std::all_of(q.begin(), q.end(), [](char c) { return c == '0' || c == '.'; });
                }
            }
            if (!refused) return true;
        }
        if (comma == std::string_view::npos) break;
        accept_encoding.remove_prefix(comma + 1);
    }
    return false;
}

// Unpacks a complete gzip stream in 16 KB steps. It throws rather than return partial text when
// the data is damaged or ends early.
std::string gunzip(std::span<const unsigned char> stream) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("cannot start decompression");
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // z_stream has no destructor, so its memory must be released by hand before leaving.
            inflateEnd(&z);
            throw std::runtime_error("damaged embedded asset");
        }
        out.append(buffer, sizeof buffer - z.avail_out);
        // Input is used up and the buffer still has room, yet the end marker never came: the
        // stream is cut short. A full buffer proves nothing, as more output may be waiting, so the
        // loop goes on.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            throw std::runtime_error("damaged embedded asset");
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

std::string ui_not_built_page() {
    return "<!doctype html>\n"
           "<html lang=\"en\">\n"
           "<head><meta charset=\"UTF-8\"><title>Vorlent</title></head>\n"
           "<body>\n"
           "<h1>Vorlent</h1>\n"
           "<p>The user interface was not built. Build the front end in <code>ui/</code> "
           "(<code>npm ci &amp;&amp; npm run build</code>), then build the program again.</p>\n"
           "</body>\n"
           "</html>\n";
}

AssetResponse serve_asset(AssetTable table, std::string_view request_path, std::string_view accept_encoding) {
    AssetResponse response;
    // Checked before any lookup, since an empty table would otherwise turn every request into a
    // 404.
    if (table.empty()) {
        response.content_type = std::string(content_type_for(".html"));
        response.body = ui_not_built_page();
        return response;
    }
    const EmbeddedAsset* asset = resolve_asset(table, request_path);
    if (!asset) {
        response.status = 404;
        response.content_type = std::string(content_type_for(".txt"));
        response.body = "Not found";
        return response;
    }
    // The type comes from the entry found, not from the request, so a path that fell back to the
    // start page is labelled as HTML.
    response.content_type = std::string(content_type_for(asset->path));
    if (accepts_gzip(accept_encoding)) {
        response.body.assign(reinterpret_cast<const char*>(asset->gzip.data()), asset->gzip.size());
        // Tells the caller that the body is still compressed and has to be announced as such, or
        // the page would receive unreadable bytes.
        response.gzip_encoded = true;
    } else {
        response.body = gunzip(asset->gzip);
    }
    return response;
}

}  // namespace vorlent::app::host
