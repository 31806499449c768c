// The HTTPS client against the local server (statuses, redirects, the HTTPS-only rule,
// streamed bodies), SHA-256, and the Authenticode verifier over the signed test installers.

#include "https_fixture.h"

#include "platform/authenticode.h"
#include "platform/handles.h"
#include "platform/http_client.h"
#include "platform/sha256.h"

#include <gtest/gtest.h>

namespace vorlent::platform {
namespace {

using testing::server_base_url;

// Runs http_get, the SHA-256 functions and verify_authenticode against a live local server and
// prepared executables, so real TLS, redirects and signatures are exercised. Most HTTPS tests go
// through fetch, which flattens a response or its failure into one Fetched value; the large-body
// test calls http_get itself because it needs the chunks. The server's port and the signed files
// are found through the build environment, so both must be prepared before these tests run.
struct Fetched {
    std::optional<unsigned> status;
    std::string body;
    std::string failure;
    std::string final_url;
};

// With no response, status stays empty and only failure is filled. A body that breaks off later
// leaves status set and failure filled too, so a status alone does not prove that the body is
// complete.
Fetched fetch(const std::string& url, unsigned max_redirects = 10) {
    HttpSettings settings;
    settings.max_redirects = max_redirects;
    auto got = http_get(url, settings);
    Fetched out;
    if (!got.response) {
        out.failure = got.failure;
        return out;
    }
    out.status = got.response->status();
    out.final_url = got.response->final_url();
    if (auto failure = got.response->read_text(out.body)) out.failure = *failure;
    return out;
}

TEST(HttpsClient, StatusesAndBodies) {
    const auto ok = fetch(server_base_url() + "/status/200");
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, "status 200");
    EXPECT_EQ(fetch(server_base_url() + "/status/404").status, 404u);
    EXPECT_EQ(fetch(server_base_url() + "/status/503").status, 503u);
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(HttpsClient, RedirectsAreFollowedUpToTheCapAndNeverOffHttps) {
    // The server redirects once more than the number in the path: /redirect/3 takes four steps,
    // /redirect/9 takes ten and just meets the default cap, and /redirect/10 takes eleven and
    // fails.
    const auto three = fetch(server_base_url() + "/redirect/3/status/200");
    EXPECT_EQ(three.status, 200u);
    EXPECT_EQ(three.final_url, server_base_url() + "/status/200");
    EXPECT_EQ(fetch(server_base_url() + "/redirect/9/status/200").status, 200u);  // ten redirects
    const auto eleven = fetch(server_base_url() + "/redirect/10/status/200");
    EXPECT_FALSE(eleven.status);
    EXPECT_EQ(eleven.failure, "Too many redirects (more than 10)");
    // Even /redirect/0 redirects once, so a cap of zero must refuse it.
    EXPECT_EQ(fetch(server_base_url() + "/redirect/0/status/200", 0).failure, "Too many redirects (more than 0)");

    const auto to_http = fetch(server_base_url() + "/to-http/status/200");
    EXPECT_FALSE(to_http.status);
    // Comparing rfind(prefix, 0) with 0 means "starts with"; the rest of the address holds a port
    // that varies between runs.
    EXPECT_EQ(to_http.failure.rfind("Only HTTPS addresses are allowed: http://localhost:", 0), 0u) << to_http.failure;
    // The scheme is refused with its own message, not a connection error, so nothing has to listen
    // on port 1.
    EXPECT_EQ(fetch("http://localhost:1/x").failure, "Only HTTPS addresses are allowed: http://localhost:1/x");
    EXPECT_EQ(fetch("ftp://localhost/x").failure, "Only HTTPS addresses are allowed: ftp://localhost/x");
}

TEST(HttpsClient, OnlyTheCertificatesNameIsAccepted) {
    // Wine sends an IP address as the server name, so the certificate of "localhost" does
    // not fit it: the connection is refused, not trusted blindly.
    const std::string port = testing::read_file(testing::server_state() / "port");
    const auto by_address = fetch("https://127.0.0.1:" + port + "/status/200");
    EXPECT_FALSE(by_address.status);
    EXPECT_NE(by_address.failure.find("os error"), std::string::npos) << by_address.failure;
}

TEST(HttpsClient, LargeBodiesArriveInChunksAndDigestAsAWhole) {
    std::string expected(3'000'000, '\0');
    // The bytes count from 0 to 250 and start again. As 251 is prime, the pattern does not line up
    // with power-of-two buffers, so a lost, repeated or swapped chunk of such a size changes the
    // digest.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
    HttpSettings settings;
    auto got = http_get(server_base_url() + "/bytes/3000000", settings);
    ASSERT_TRUE(got.response) << got.failure;
    Sha256 streamed;
    std::size_t chunks = 0, total = 0;
    // An empty result from read_body means success, and returning true from the callback asks for
    // the next chunk.
    EXPECT_FALSE(got.response->read_body([&](std::string_view chunk) {
        ++chunks;
        total += chunk.size();
        streamed.update(chunk);
        return true;
    }));
    EXPECT_EQ(total, expected.size());
    EXPECT_GT(chunks, 1u);
    EXPECT_EQ(streamed.hex_digest(), sha256_hex(expected));

    auto again = http_get(server_base_url() + "/bytes/300000", settings);
    ASSERT_TRUE(again.response);
    // The first callback stops the transfer by returning false; the second then supplies the text
    // that read_body returns as the failure.
    const auto stopped = again.response->read_body([](std::string_view) { return false; }, [] { return std::string("disk full"); });
    EXPECT_EQ(stopped, "disk full");
}

TEST(Sha256Digest, KnownValuesAndOpenFiles) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    testing::TempDir dir;
    const auto path = dir.write("x.bin", std::string(200'000, 'x'));
    // FILE_SHARE_READ lets others read but not write while the handle is open, so the digest is
    // taken from bytes that stay put.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_EQ(sha256_of_open_file(file.get()).hex, sha256_hex(std::string(200'000, 'x')));
}

TEST(AuthenticodeVerifier, SignedFilesAgainstTheirSigners) {
    struct Case {
        const char* file;
        bool trusted;
        std::string common_name;
        std::string organization;
        const char* failure_part;
    };
    // Trust and identity are separate answers: a file whose organization is "Impostor Ltd" still
    // has trusted set, and comparing names is left to the caller.
    const Case cases[] = {
        {"maker-signed.exe", true, VORLENT_UPDATE_PUBLISHER_FOR_TESTS, VORLENT_UPDATE_PUBLISHER_FOR_TESTS, ""},
        {"other-signed.exe", true, "Other Publisher Ltd", "Other Publisher Ltd", ""},
        {"maker-name-other-org-signed.exe", true, VORLENT_UPDATE_PUBLISHER_FOR_TESTS, "Impostor Ltd", ""},
        {"maker-name-only-signed.exe", true, VORLENT_UPDATE_PUBLISHER_FOR_TESTS, "", ""},
        {"untrusted-signed.exe", false, "", "", ""},
        {"untrusted-chain-signed.exe", false, "", "", "untrusted root"},
        {"unsigned.exe", false, "", "", "not signed"},
        {"tampered.exe", false, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto path = testing::signing_files() / c.file;
        // The handle stays open across the check, which keeps the file from being rewritten or
        // deleted between opening and verifying.
        UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held) << c.file;
        const auto check = verify_authenticode(path, held.get());
        EXPECT_EQ(check.trusted, c.trusted) << c.file << ": " << check.failure;
        if (c.trusted) {
            EXPECT_EQ(check.signer_common_name, c.common_name) << c.file;
            EXPECT_EQ(check.signer_organization, c.organization) << c.file;
            EXPECT_NE(check.signer_subject.find("CN=" + c.common_name), std::string::npos) << check.signer_subject;
        } else {
            // This is checked on its own because find succeeds for an empty failure_part even when
            // the failure text is empty.
            EXPECT_FALSE(check.failure.empty()) << c.file;
            EXPECT_NE(check.failure.find(c.failure_part), std::string::npos) << c.file << ": " << check.failure;
        }
    }
    // Letter case is ignored when an expected name is compared with the subject.
    EXPECT_TRUE(signer_matches("CN=Example Ltd, O=Example Ltd", {"EXAMPLE LTD"}));
    EXPECT_FALSE(signer_matches("CN=Example Ltd, O=Example Ltd", {"Other"}));
    EXPECT_TRUE(signer_matches("CN=Example Ltd", {"Other", ""}));
    EXPECT_TRUE(signer_matches("CN=Example Ltd", {}));
}

}  // namespace
}  // namespace vorlent::platform
