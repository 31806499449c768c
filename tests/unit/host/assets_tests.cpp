// Which asset a page request gets, and how it is sent.

#include "app/host/assets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vorlent::app::host {
namespace {

// Checks how a request path is matched to an embedded asset and how its body, encoding and content
// type are sent. The fixture compresses a handful of small texts with gzip_of and builds the table
// that the lookup and serving tests share; the other tests call the header, content type and
// decompression functions directly. gzip_of compresses in one deflate call, so the output buffer
// must hold the whole stream: deflateBound gives the worst case, and Z_STREAM_END shows that
// nothing was left over. Adding 16 to MAX_WBITS makes zlib write a gzip wrapper instead of its
// own.
std::vector<unsigned char> gzip_of(const std::string& text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> out(deflateBound(&z, text.size()) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // total_out is read before deflateEnd and cuts the buffer from its worst-case size to the
    // bytes written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class AssetTableTest : public ::testing::Test {
protected:
    struct Source {
        std::string path;
        std::string text;
    };
    // The order matters: streams and table use the same indexes, and the gzip test takes
    // streams[1] to be the script.
    std::vector<Source> sources{
        {"/index.html", "<start page>"},
        {"/assets/index-ab12.js", "console.log(1)"},
        {"/assets/with space.css", "body{}"},
        {"/docs.html", "<docs>"},
        {"/guide/index.html", "<guide>"},
        {"/app-icon.png", "\x89PNG"},
    };
    std::vector<std::vector<unsigned char>> streams;
    std::vector<EmbeddedAsset> table;

    void SetUp() override {
        // Every stream is made before the first table entry, so growth of streams cannot move an
        // element after an entry was made from it.
        for (const Source& s : sources) streams.push_back(gzip_of(s.text));
        for (std::size_t i = 0; i < sources.size(); ++i) {
            table.push_back({sources[i].path, streams[i], sources[i].text.size()});
        }
    }

    std::string served_path(std::string_view request) {
        const EmbeddedAsset* hit = resolve_asset(table, request);
        return hit ? std::string(hit->path) : "(none)";
    }
};

// An exact path wins, after percent-decoding and without a trailing slash; /docs then finds
// /docs.html and /guide finds /guide/index.html. What matches nothing gets the start page, as do a
// path in the wrong case and the bad escape %zz.
TEST_F(AssetTableTest, LookupRules) {
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-ab12.js", "/assets/index-ab12.js"},
        {"/assets/index-ab12.js/", "/assets/index-ab12.js"},
        {"/assets/with%20space.css", "/assets/with space.css"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/app-icon.png", "/app-icon.png"},
        {"/settings", "/index.html"},
        {"/ASSETS/INDEX-AB12.JS", "/index.html"},
        {"/%zz", "/index.html"},
    };
    for (const Case& c : cases) EXPECT_EQ(served_path(c.request), c.served) << c.request;
}

TEST_F(AssetTableTest, GzipIsSentAsStoredWhenAcceptedElseDecompressed) {
    AssetResponse zipped = serve_asset(table, "/assets/index-ab12.js", "gzip, deflate, br");
    EXPECT_TRUE(zipped.gzip_encoded);
    // Equality with the stored bytes shows that the stream was passed on, not unpacked and
    // compressed again.
    EXPECT_EQ(zipped.body, std::string(streams[1].begin(), streams[1].end()));
    EXPECT_EQ(zipped.content_type, "text/javascript; charset=utf-8");

    AssetResponse plain = serve_asset(table, "/assets/index-ab12.js", "identity");
    EXPECT_FALSE(plain.gzip_encoded);
    EXPECT_EQ(plain.body, "console.log(1)");
    EXPECT_EQ(plain.status, 200u);
}

// A weight of zero refuses gzip, a bare * admits it, and names are compared whole, so "gzipped"
// does not count.
TEST(AcceptEncoding, GzipAdmittedUnlessRefused) {
    struct Case {
        const char* header;
        bool gzip;
    } cases[] = {
        {"gzip", true},           {"GZIP", true},         {"deflate, gzip;q=0.5", true}, {"br, *", true},
        {"x-gzip", true},         {"", false},            {"identity", false},           {"gzip;q=0", false},
        {"gzip; q=0.0", false},   {"deflate, br", false}, {"gzipped", false},
    };
    for (const Case& c : cases) EXPECT_EQ(accepts_gzip(c.header), c.gzip) << c.header;
}

TEST(ContentTypes, ByExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/a/b.css"), "text/css; charset=utf-8");
    // Unlike asset paths, extensions match in either case.
    EXPECT_EQ(content_type_for("/a/b.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/app-icon.png"), "image/png");
    EXPECT_EQ(content_type_for("/data.bin"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/noextension"), "application/octet-stream");
}

TEST(EmptyTable, EveryRequestGetsThePageThatSaysTheUiWasNotBuilt) {
    for (const char* request : {"/", "/index.html", "/assets/x.js"}) {
        // Gzip is offered here, yet the built-in page must come back uncompressed.
        AssetResponse response = serve_asset({}, request, "gzip");
        EXPECT_EQ(response.status, 200u);
        EXPECT_FALSE(response.gzip_encoded);
        EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
        EXPECT_NE(response.body.find("The user interface was not built"), std::string::npos);
    }
}

TEST(Gunzip, DamagedStreamsAreRefused) {
    const std::string text(100000, 'x');
    std::vector<unsigned char> stream = gzip_of(text);
    EXPECT_EQ(gunzip(stream), text);
    // Half the stream still starts with a valid header, so the fault shows only when the input
    // runs out before the stream's end; the garbage below fails at the header.
    std::vector<unsigned char> truncated(stream.begin(), stream.begin() + stream.size() / 2);
    EXPECT_THROW(gunzip(truncated), std::runtime_error);
    std::vector<unsigned char> garbage{'n', 'o', 't', ' ', 'g', 'z'};
    EXPECT_THROW(gunzip(garbage), std::runtime_error);
}

}  // namespace
}  // namespace vorlent::app::host
