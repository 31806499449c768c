// Who may reach the page and its channel: Host, Origin and the launch secret.

#include "app/host/channel_security.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace vorlent::app::host {
namespace {

constexpr std::uint16_t kPort = 47213;
const std::string kSecret(64, 'a');

TEST(ChannelSecurity, ChannelRequestsAsATable) {
    const std::string own_host = "127.0.0.1:47213";
    const std::string own_origin = "http://127.0.0.1:47213";
    const std::string good = "/ws?token=" + kSecret;
    struct Case {
        const char* name;
        std::string host;
        std::optional<std::string> origin;
        std::string target;
        RequestVerdict verdict;
    } cases[] = {
        {"the page itself", own_host, own_origin, good, RequestVerdict::Allowed},
        {"secret among other parameters", own_host, own_origin, "/ws?x=1&token=" + kSecret + "&y", RequestVerdict::Allowed},
        {"no secret", own_host, own_origin, "/ws", RequestVerdict::BadSecret},
        {"empty secret", own_host, own_origin, "/ws?token=", RequestVerdict::BadSecret},
        {"wrong secret", own_host, own_origin, "/ws?token=" + std::string(64, 'b'), RequestVerdict::BadSecret},
        {"secret one short", own_host, own_origin, "/ws?token=" + std::string(63, 'a'), RequestVerdict::BadSecret},
        {"secret with a tail", own_host, own_origin, good + "a", RequestVerdict::BadSecret},
        {"secret under another name", own_host, own_origin, "/ws?secret=" + kSecret, RequestVerdict::BadSecret},
        {"another path", own_host, own_origin, "/channel?token=" + kSecret, RequestVerdict::BadSecret},
        {"foreign origin", own_host, "http://evil.example", good, RequestVerdict::ForeignOrigin},
        {"origin on another port", own_host, "http://127.0.0.1:5173", good, RequestVerdict::ForeignOrigin},
        {"https origin", own_host, "https://127.0.0.1:47213", good, RequestVerdict::ForeignOrigin},
        {"localhost origin", own_host, "http://localhost:47213", good, RequestVerdict::ForeignOrigin},
        {"null origin", own_host, "null", good, RequestVerdict::ForeignOrigin},
        {"no origin", own_host, std::nullopt, good, RequestVerdict::ForeignOrigin},
        {"foreign host", "evil.example:47213", own_origin, good, RequestVerdict::ForeignHost},
        {"localhost host", "localhost:47213", own_origin, good, RequestVerdict::ForeignHost},
        {"host without port", "127.0.0.1", own_origin, good, RequestVerdict::ForeignHost},
        {"host on another port", "127.0.0.1:80", own_origin, good, RequestVerdict::ForeignHost},
        {"empty host", "", own_origin, good, RequestVerdict::ForeignHost},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> origin;
        if (c.origin) origin = *c.origin;
        EXPECT_EQ(check_channel_request(c.host, origin, c.target, kSecret, kPort), c.verdict) << c.name;
    }
}

TEST(ChannelSecurity, AOneTimeCodeOpensOneChannelOnly) {
    PageCodes codes;
    const std::string first = codes.issue();
    const std::string second = codes.issue();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);
    const auto check = [&](const std::string& target) {
        return check_channel_request("127.0.0.1:47213", "http://127.0.0.1:47213", target, kSecret, kPort, &codes);
    };
    // A code it does not hold is told apart from every other refusal: the page says so.
    EXPECT_EQ(check("/ws?code=" + std::string(64, 'c')), RequestVerdict::RefusedCode) << "a code never issued";
    EXPECT_EQ(check("/ws?token=" + first), RequestVerdict::BadSecret) << "a code is no secret";
    EXPECT_EQ(check("/ws?token=" + std::string(64, 'b') + "&code=" + first), RequestVerdict::BadSecret)
        << "a wrong secret is not saved by a code";
    EXPECT_EQ(check("/ws?code=" + first), RequestVerdict::AllowedByCode);
    EXPECT_EQ(check("/ws?code=" + first), RequestVerdict::RefusedCode) << "used once already";
    EXPECT_EQ(check("/ws?code="), RequestVerdict::BadSecret);
    EXPECT_EQ(check_channel_request("127.0.0.1:47213", "http://evil.example", "/ws?code=" + second, kSecret, kPort, &codes),
              RequestVerdict::ForeignOrigin);
    EXPECT_EQ(check("/ws?code=" + second), RequestVerdict::AllowedByCode) << "a refused foreign page did not use it up";
    EXPECT_EQ(check("/ws?token=" + kSecret), RequestVerdict::Allowed);
    EXPECT_EQ(page_address(kPort, first), "http://127.0.0.1:47213/#code=" + first);
}

// Elevated, a good code is first put to the question whether its peer may take it: one turned
// away leaves the code good for the real page, which then takes it.
TEST(ChannelSecurity, ACodeOfferedByAPeerTurnedAwayStaysGood) {
    PageCodes codes;
    const std::string code = codes.issue();
    int asked = 0;
    bool admit = false;
    const auto check = [&](const std::string& target) {
        return check_channel_request("127.0.0.1:47213", "http://127.0.0.1:47213", target, kSecret, kPort, &codes, [&] {
            ++asked;
            return admit;
        });
    };
    EXPECT_EQ(check("/ws?code=" + std::string(64, 'c')), RequestVerdict::RefusedCode);
    EXPECT_EQ(check("/ws?token=" + kSecret), RequestVerdict::Allowed);
    EXPECT_EQ(asked, 0) << "only a good code is worth the question";
    EXPECT_EQ(check("/ws?code=" + code), RequestVerdict::ForeignPeer);
    EXPECT_EQ(check("/ws?code=" + code), RequestVerdict::ForeignPeer);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(codes.holds(code));
    admit = true;
    EXPECT_EQ(check("/ws?code=" + code), RequestVerdict::AllowedByCode);
    EXPECT_EQ(check("/ws?code=" + code), RequestVerdict::RefusedCode) << "used once already";
}

// Once a page is connected, the codes handed out and not used are good for nobody.
TEST(ChannelSecurity, UnusedCodesCanBeDroppedAtOnce) {
    PageCodes codes;
    const std::string first = codes.issue();
    const std::string second = codes.issue();
    EXPECT_TRUE(codes.holds(first));
    codes.drop_unused();
    EXPECT_FALSE(codes.holds(first));
    EXPECT_EQ(check_channel_request("127.0.0.1:47213", "http://127.0.0.1:47213", "/ws?code=" + first, kSecret, kPort, &codes),
              RequestVerdict::RefusedCode);
    EXPECT_FALSE(codes.redeem(second));
    const std::string later = codes.issue();
    EXPECT_TRUE(codes.redeem(later));
}

// A reloaded page's reopen ticket: good until it is used once or the window goes away, and
// never out of date (a page lives for as long as the user keeps it); one page's use leaves
// another's good.
TEST(ChannelSecurity, AReopenTicketIsGoodForOneUseUntilTheWindowGoes) {
    using namespace std::chrono_literals;
    ReopenTickets tickets;
    const ReopenTickets::Clock::time_point t0{1h};
    const std::string first = tickets.issue(t0);
    const std::string second = tickets.issue(t0);
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);
    struct Case {
        const char* name;
        std::string ticket;
        bool good;
    } never_issued[] = {
        {"none", "", false},
        {"never issued", std::string(64, 'c'), false},
        {"a prefix of one", first.substr(0, 32), false},
        {"one with more after it", first + "0", false},
    };
    for (const Case& c : never_issued) EXPECT_EQ(tickets.holds(c.ticket, t0), c.good) << c.name;
    EXPECT_TRUE(tickets.holds(first, t0 + 24h)) << "asking does not use it up, and it does not expire";
    EXPECT_TRUE(tickets.redeem(first, t0 + 24h));
    EXPECT_FALSE(tickets.holds(first, t0 + 24h)) << "used once already";
    EXPECT_FALSE(tickets.redeem(first, t0 + 24h));
    EXPECT_TRUE(tickets.holds(second, t0 + 24h)) << "another page's ticket";
    tickets.drop_unused();
    EXPECT_FALSE(tickets.redeem(second, t0 + 24h)) << "the window went away";
    EXPECT_TRUE(tickets.redeem(tickets.issue(t0 + 25h), t0 + 25h)) << "a later page's ticket";
}

// Who may take a one-time code: unelevated and on a system that runs every process at one
// level anyone (nobody runs below this program); elevated elsewhere only a process in the job
// of the browser this program started, made no later than the socket the table names it for.
TEST(ChannelSecurity, CodePeersAsATable) {
    struct Case {
        const char* name;
        CodePeerFacts facts;
        std::optional<std::string> refusal;
    } cases[] = {
        {"unelevated", {false, false, std::nullopt, false, std::nullopt, std::nullopt}, std::nullopt},
        {"unelevated, a stranger", {false, false, 1234u, false, std::nullopt, std::nullopt}, std::nullopt},
        {"one level", {true, true, std::nullopt, false, std::nullopt, std::nullopt}, std::nullopt},
        {"one level, a stranger", {true, true, 1234u, false, std::nullopt, std::nullopt}, std::nullopt},
        {"elevated, our browser", {true, false, 1234u, true, 200u, 100u}, std::nullopt},
        {"elevated, our browser made in the tick its socket was", {true, false, 1234u, true, 200u, 200u}, std::nullopt},
        {"elevated, a later process of our browser given the socket maker's number", {true, false, 1234u, true, 200u, 201u},
         "its other end, process 1234, was started after the connection's socket was made, so it did not make it"},
        {"elevated, our browser, the table does not say when the socket was made", {true, false, 1234u, true, std::nullopt, 100u},
         "its other end, process 1234, cannot be told from a later process of that number (no times to compare)"},
        {"elevated, our browser, its start cannot be asked", {true, false, 1234u, true, 200u, std::nullopt},
         "its other end, process 1234, cannot be told from a later process of that number (no times to compare)"},
        {"elevated, a stranger made before the socket", {true, false, 1234u, false, 200u, 100u},
         "its other end, process 1234, is not of the browser this program started"},
        {"one level, a later process", {true, true, 1234u, true, 200u, 300u}, std::nullopt},
        {"unelevated, a later process", {false, false, 1234u, true, 200u, 300u}, std::nullopt},
        {"elevated, a stranger", {true, false, 1234u, false, std::nullopt, std::nullopt},
         "its other end, process 1234, is not of the browser this program started"},
        {"elevated, no owner in the table", {true, false, std::nullopt, false, std::nullopt, std::nullopt},
         "its other end is no connection of a process of this machine"},
        {"elevated, no owner, a stale job answer", {true, false, std::nullopt, true, std::nullopt, std::nullopt},
         "its other end is no connection of a process of this machine"},
    };
    for (const Case& c : cases) EXPECT_EQ(code_peer_refusal(c.facts), c.refusal) << c.name;
}

// A page address lingers in process lists and files: its code is good for one minute only.
TEST(ChannelSecurity, APageCodeNotUsedWithinAMinuteExpires) {
    using namespace std::chrono_literals;
    PageCodes codes;
    const PageCodes::Clock::time_point t0{1h};
    const std::string on_time = codes.issue(t0);
    const std::string at_the_minute = codes.issue(t0);
    const std::string late = codes.issue(t0);
    EXPECT_TRUE(codes.redeem(on_time, t0 + 59s));
    EXPECT_TRUE(codes.redeem(at_the_minute, t0 + 60s));
    EXPECT_FALSE(codes.redeem(late, t0 + 61s));
    // Expired is gone: a clock read out of order does not bring it back.
    EXPECT_FALSE(codes.redeem(late, t0 + 1s));
    // A code issued later has its own minute.
    const std::string fresh = codes.issue(t0 + 120s);
    EXPECT_TRUE(codes.redeem(fresh, t0 + 175s));
}

// What is left of a code's minute, for a second start that hands on the address still waiting.
TEST(ChannelSecurity, ACodeSaysHowMuchLongerItIsGoodWhileItIsHeld) {
    using namespace std::chrono_literals;
    PageCodes codes;
    const PageCodes::Clock::time_point t0{1h};
    const std::string waiting = codes.issue(t0);
    const std::string used = codes.issue(t0 + 10s);
    EXPECT_EQ(codes.time_left(waiting, t0 + 13s), PageCodes::Clock::duration(47s));
    EXPECT_EQ(codes.time_left(used, t0 + 13s), PageCodes::Clock::duration(57s));
    ASSERT_TRUE(codes.redeem(used, t0 + 14s));
    EXPECT_EQ(codes.time_left(used, t0 + 14s), std::nullopt);
    EXPECT_EQ(codes.time_left(std::string(64, 'c'), t0 + 14s), std::nullopt);
    EXPECT_EQ(codes.time_left(waiting, t0 + 60s), PageCodes::Clock::duration(0s));
    EXPECT_EQ(codes.time_left(waiting, t0 + 61s), std::nullopt);
    // Without a lifetime (reopen tickets), a held token is good for good.
    OneUseTokens tickets(std::nullopt);
    const std::string ticket = tickets.issue(t0);
    EXPECT_EQ(tickets.time_left(ticket, t0 + 24h), OneUseTokens::Clock::duration::max());
}

// Asking after a code that was never issued, at the moment another one expires, is still no.
TEST(ChannelSecurity, AForgedCodeIsNotHeldWhileAnExpiredOneIsDropped) {
    using namespace std::chrono_literals;
    PageCodes codes;
    const PageCodes::Clock::time_point t0{1h};
    const std::string expiring = codes.issue(t0);
    const std::string kept = codes.issue(t0 + 30s);
    EXPECT_FALSE(codes.holds(std::string(64, 'c'), t0 + 61s));
    EXPECT_FALSE(codes.holds(expiring, t0 + 61s));
    EXPECT_TRUE(codes.holds(kept, t0 + 61s));
}

// The tests' build lets its end-to-end cases keep codes for seconds; anything but a whole
// positive count of seconds below the minute leaves the minute (a tree the tests configured also
// builds the programs people start by hand).
TEST(ChannelSecurity, PageCodeLifetimeSetting) {
    using namespace std::chrono_literals;
    const std::pair<std::optional<std::string>, std::chrono::seconds> cases[] = {
        {std::nullopt, 60s}, {"", 60s},    {"3", 3s},     {"59", 59s},   {"60", 60s},
        {"120", 60s},        {"86400", 60s}, {"0", 60s},  {"-3", 60s},   {"3s", 60s},
        {" 3", 60s},         {"3.5", 60s},
    };
    for (const auto& [setting, lifetime] : cases) EXPECT_EQ(page_code_lifetime(setting), lifetime) << setting.value_or("(unset)");
}

TEST(ChannelSecurity, PageRequestsNeedTheOwnHostAndAtMostTheOwnOrigin) {
    EXPECT_EQ(check_page_request("127.0.0.1:47213", std::nullopt, kPort), RequestVerdict::Allowed);
    EXPECT_EQ(check_page_request("127.0.0.1:47213", "http://127.0.0.1:47213", kPort), RequestVerdict::Allowed);
    EXPECT_EQ(check_page_request("127.0.0.1:47213", "http://evil.example", kPort), RequestVerdict::ForeignOrigin);
    EXPECT_EQ(check_page_request("rebound.example:47213", std::nullopt, kPort), RequestVerdict::ForeignHost);
}

// A reloaded page's request for a fresh window: the page's own Host and Origin, both required.
TEST(ChannelSecurity, ReopenRequestsNeedTheOwnHostAndOrigin) {
    struct Case {
        const char* host;
        std::optional<std::string_view> origin;
        RequestVerdict verdict;
    } cases[] = {
        {"127.0.0.1:47213", "http://127.0.0.1:47213", RequestVerdict::Allowed},
        {"127.0.0.1:47213", std::nullopt, RequestVerdict::ForeignOrigin},
        {"127.0.0.1:47213", "http://evil.example", RequestVerdict::ForeignOrigin},
        {"127.0.0.1:47213", "http://127.0.0.1:47214", RequestVerdict::ForeignOrigin},
        {"localhost:47213", "http://127.0.0.1:47213", RequestVerdict::ForeignHost},
        {"rebound.example:47213", std::nullopt, RequestVerdict::ForeignHost},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_reopen_request(c.host, c.origin, kPort), c.verdict) << c.host << " " << c.origin.value_or("-");
}

TEST(ChannelSecurity, AnEmptyExpectedSecretNeverMatches) {
    EXPECT_FALSE(secrets_equal("", ""));
    EXPECT_EQ(check_channel_request("127.0.0.1:47213", "http://127.0.0.1:47213", "/ws?token=", "", kPort),
              RequestVerdict::BadSecret);
}

TEST(ChannelSecurity, QueryParameters) {
    EXPECT_EQ(query_parameter("/ws?token=abc", "token"), "abc");
    EXPECT_EQ(query_parameter("/ws?a=1&token=x%2By&b=2", "token"), "x+y");
    EXPECT_EQ(query_parameter("/ws?token=a+b", "token"), "a b");
    EXPECT_EQ(query_parameter("/ws?token", "token"), "");
    EXPECT_EQ(query_parameter("/ws?tokens=abc", "token"), std::nullopt);
    EXPECT_EQ(query_parameter("/ws", "token"), std::nullopt);
    EXPECT_EQ(query_parameter("/ws?token=%zz", "token"), std::nullopt);
    EXPECT_EQ(query_parameter("/ws?token=abc#frag", "token"), "abc");
    EXPECT_EQ(target_path("/ws?token=abc"), "/ws");
    EXPECT_EQ(target_path("/a/b#c"), "/a/b");
}

TEST(ChannelSecurity, SecretsAreFreshHexOfThirtyTwoBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        std::string secret = generate_channel_secret();
        ASSERT_EQ(secret.size(), 64u);
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(ContentSecurityPolicy, OwnOriginChannelAndInlineScriptHashes) {
    const std::string policy = content_security_policy(kPort, {"'sha256-AAA='"});
    EXPECT_EQ(policy.rfind("default-src 'self'; ", 0), 0u);
    EXPECT_NE(policy.find("script-src 'self' 'sha256-AAA='"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:47213"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST(ContentSecurityPolicy, InlineScriptsAreFoundAndHashed) {
    const std::string html =
        "<html><head><script>one()</script>\r\n"
        "<script type=\"module\" crossorigin src=\"/assets/index-x.js\"></script>"
        "<SCRIPT>\n  two();\n</SCRIPT></head></html>";
    EXPECT_EQ(inline_script_bodies(html), (std::vector<std::string>{"one()", "\n  two();\n"}));
    EXPECT_EQ(inline_script_bodies("<p>no scripts</p>"), std::vector<std::string>{});
    // Line ends as the browser reads them, before it hashes a script's body.
    EXPECT_EQ(with_parsed_line_ends("a\r\nb\rc\n\r\r\nd\r"), "a\nb\nc\n\n\nd\n");
    // Known digests: SHA-256 of "" and of "abc".
    EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ContentSecurityPolicy, Base64) {
    auto b64 = [](std::string_view s) {
        return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    EXPECT_EQ(b64(""), "");
    EXPECT_EQ(b64("f"), "Zg==");
    EXPECT_EQ(b64("fo"), "Zm8=");
    EXPECT_EQ(b64("foo"), "Zm9v");
    EXPECT_EQ(b64("foobar"), "Zm9vYmFy");
}

}  // namespace
}  // namespace vorlent::app::host
