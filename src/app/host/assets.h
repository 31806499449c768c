#pragma once
// The built front end, carried inside the program as a table of gzip streams (zlib), and
// the rules by which a request of the page finds its asset.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vorlent::app::host {

struct EmbeddedAsset {
    std::string_view path;              // "/index.html", "/assets/index-….js"
    std::span<const unsigned char> gzip;
    std::size_t size = 0;               // bytes once decompressed
};

using AssetTable = std::span<const EmbeddedAsset>;

// Exact, case-sensitive match of the whole path.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view path);

// The request path (query and fragment already removed) → the asset served for it: trailing
// "/" dropped, percent-decoded, empty means index.html; then the path itself, the path with
// ".html", the path with "/index.html", and last the start page. Null only when the table
// has no start page either.
const EmbeddedAsset* resolve_asset(AssetTable table, std::string_view request_path);

// "text/html; charset=utf-8" … by extension; "application/octet-stream" for the rest.
std::string_view content_type_for(std::string_view path);

// Whether an Accept-Encoding header admits gzip (an explicit q=0 refuses it).
bool accepts_gzip(std::string_view accept_encoding);

// Decompresses a gzip stream; throws std::runtime_error on a damaged one.
std::string gunzip(std::span<const unsigned char> stream);

struct AssetResponse {
    unsigned status = 200;
    std::string content_type;
    std::string body;
    bool gzip_encoded = false;  // body is the stored gzip stream
};

// What the server answers for a page request: the asset (gzip as stored when accepted,
// else decompressed), or the plain page that says the front end was not built when the
// table is empty.
AssetResponse serve_asset(AssetTable table, std::string_view request_path, std::string_view accept_encoding);

// The page served when the program was built without a front end.
std::string ui_not_built_page();

}  // namespace vorlent::app::host
