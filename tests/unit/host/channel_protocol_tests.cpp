// The frames of the page's channel.

#include "app/host/channel_protocol.h"

#include <gtest/gtest.h>

namespace vorlent::app::host {
namespace {

using json = nlohmann::ordered_json;

TEST(CallFrames, WellFormedCalls) {
    ParsedFrame numbered = parse_call_frame(R"({"id":7,"cmd":"get_all_preferences","args":{"a":1}})");
    ASSERT_TRUE(numbered.call);
    EXPECT_EQ(numbered.call->id, json(7));
    EXPECT_EQ(numbered.call->command, "get_all_preferences");
    EXPECT_EQ(numbered.call->args, json({{"a", 1}}));

    for (const char* text : {R"({"id":"x1","cmd":"c"})", R"({"id":"x1","cmd":"c","args":null})"}) {
        ParsedFrame parsed = parse_call_frame(text);
        ASSERT_TRUE(parsed.call) << text;
        EXPECT_EQ(parsed.call->args, json::object()) << text;
        EXPECT_EQ(parsed.call->id, json("x1"));
    }
}

TEST(CallFrames, MalformedFramesAreAnsweredWhenTheyHaveAnId) {
    struct Case {
        const char* text;
        bool answerable;
    } cases[] = {
        {"not json", false},
        {"[1,2]", false},
        {R"({"cmd":"c"})", false},
        {R"({"id":1.5,"cmd":"c"})", false},
        {R"({"id":{},"cmd":"c"})", false},
        {R"({"id":1})", true},
        {R"({"id":1,"cmd":5})", true},
        {R"({"id":1,"cmd":"c","args":[1]})", true},
        {R"({"id":1,"cmd":"c","args":"text"})", true},
    };
    for (const Case& c : cases) {
        ParsedFrame parsed = parse_call_frame(c.text);
        EXPECT_FALSE(parsed.call) << c.text;
        EXPECT_EQ(parsed.error.id.has_value(), c.answerable) << c.text;
        EXPECT_EQ(parsed.error.text.rfind("malformed call frame: ", 0), 0u) << c.text;
    }
}

TEST(CallFrames, NestingIsLimitedBeforeTheFrameIsRead) {
    const auto nested = [](std::size_t levels) {
        // The frame and its args count as two levels; the rest are arrays inside args.
        return R"({"id":1,"cmd":"c","args":{"a":)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
    };
    EXPECT_TRUE(parse_call_frame(nested(kMaxCallNesting)).call);
    for (std::size_t levels : {kMaxCallNesting + 1, std::size_t{1'000'000}}) {
        const ParsedFrame parsed = parse_call_frame(nested(levels));
        EXPECT_FALSE(parsed.call) << levels;
        EXPECT_EQ(parsed.error.text, "malformed call frame: nested more than 127 levels deep") << levels;
    }
    // Brackets inside texts, escaped quotes among them, are no nesting.
    const std::string in_text = R"({"id":1,"cmd":"c","args":{"a":"\"[[[[)" + std::string(500, '[') + R"("}})";
    EXPECT_EQ(shape_fault(in_text, 2, kMaxObjectMembers, kMaxMemberComparisons, kMaxComparedNameBytes), std::nullopt);
    EXPECT_TRUE(parse_call_frame(in_text).call);
}

TEST(CallFrames, AnObjectOfTooManyMembersIsRefusedBeforeTheFrameIsRead) {
    const auto with_members = [](std::size_t count) {
        std::string args;
        for (std::size_t i = 0; i < count; ++i) args += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"a:b\"";
        return R"({"id":1,"cmd":"c","args":{)" + args + "}}";
    };
    const ParsedFrame largest = parse_call_frame(with_members(kMaxObjectMembers));
    ASSERT_TRUE(largest.call) << largest.error.text;
    EXPECT_EQ(largest.call->args.size(), kMaxObjectMembers);
    // Far more would take the reader minutes: it is refused at once, and answered.
    for (std::size_t count : {kMaxObjectMembers + 1, std::size_t{500'000}}) {
        const ParsedFrame parsed = parse_call_frame(with_members(count));
        EXPECT_FALSE(parsed.call) << count;
        EXPECT_EQ(parsed.error.text, "malformed call frame: an object holds more than 10000 members") << count;
    }
    // An array holds any number of items.
    std::string items = "0";
    for (int i = 0; i < 50'000; ++i) items += ",{\"k\":1}";
    EXPECT_TRUE(parse_call_frame(R"({"id":1,"cmd":"c","args":{"a":[)" + items + "]}}").call);
}

// Each object within its own bound, but many of them: a frame of 16 MiB holds about 180 objects
// of 10,000 members, whose reading would take some 10^10 comparisons. It is refused unread.
TEST(CallFrames, ManyLargeObjectsAreRefusedBeforeTheFrameIsRead) {
    std::string object = "{";
    for (std::size_t i = 0; i < kMaxObjectMembers; ++i) object += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    object += "}";
    const auto frame_of = [&](std::size_t objects) {
        std::string items;
        for (std::size_t i = 0; i < objects; ++i) items += (i ? "," : "") + object;
        return R"({"id":7,"cmd":"c","args":{"a":[)" + items + "]}}";
    };
    const std::string huge = frame_of(180);
    EXPECT_GT(huge.size(), 15u << 20);
    const ParsedFrame parsed = parse_call_frame(huge);
    EXPECT_FALSE(parsed.call);
    EXPECT_EQ(parsed.error.text,
              "malformed call frame: its objects hold too many members together (more than 100000000 comparisons to read them)");
    // Two of the largest objects are still read.
    const ParsedFrame two = parse_call_frame(frame_of(2));
    ASSERT_TRUE(two.call) << two.error.text;
    EXPECT_EQ(two.call->args["a"].size(), 2u);
    EXPECT_FALSE(parse_call_frame(frame_of(3)).call);
}

// Names of 800 bytes that differ only at their ends are compared whole: 20,000 of them in a
// frame of 15 MiB (within the comparisons allowed) held the core for seconds. Refused before
// the frame is read, in two objects or in twenty, while the same texts as an array's items, or
// a few hundred such names, are read.
TEST(CallFrames, LongNamesComparedWholeAreRefusedBeforeTheFrameIsRead) {
    const auto long_names = [](std::size_t objects, std::size_t names) {
        std::string args;
        for (std::size_t o = 0; o < objects; ++o) {
            std::string object;
            for (std::size_t n = 0; n < names; ++n) {
                std::string name = std::to_string(n);
                name.insert(0, 800 - name.size(), 'k');
                object += (n ? ",\"" : "\"") + name + "\":0";
            }
            args += (o ? ",\"o" : "\"o") + std::to_string(o) + "\":{" + object + "}";
        }
        return R"({"id":7,"cmd":"c","args":{)" + args + "}}";
    };
    const auto long_items = [](std::size_t count) {
        std::string items;
        for (std::size_t n = 0; n < count; ++n) items += (n ? ",\"" : "\"") + std::string(795, 'k') + std::to_string(10000 + n) + "\"";
        return R"({"id":7,"cmd":"c","args":{"paths":[)" + items + "]}}";
    };
    const std::string too_long =
        "malformed call frame: its objects' member names are too long together (more than 536870912 bytes compared to "
        "read them)";
    struct Case {
        const char* what;
        std::string frame;
        bool read;
    };
    const Case cases[] = {
        {"20,000 names in two objects", long_names(2, 10'000), false},
        {"20,000 names in twenty objects", long_names(20, 1'000), false},
        {"the same texts as items of an array", long_items(20'000), true},
        {"1,000 such names", long_names(1, 1'000), true},
    };
    for (const Case& c : cases) {
        if (!c.read) {
            EXPECT_GT(c.frame.size(), 15u << 20) << c.what;
        }
        const ParsedFrame parsed = parse_call_frame(c.frame);
        EXPECT_EQ(parsed.call.has_value(), c.read) << c.what << ": " << parsed.error.text;
        if (c.read) continue;
        EXPECT_EQ(parsed.error.text, too_long) << c.what;
        // Not read, so the next call is read at once.
        const ParsedFrame next = parse_call_frame(R"({"id":8,"cmd":"get_all_preferences"})");
        ASSERT_TRUE(next.call) << c.what;
        EXPECT_EQ(next.call->id, json(8));
    }
}

TEST(AnswerFrames, OkErrorAndEvent) {
    EXPECT_EQ(json::parse(answer_frame(3, true, nullptr)), json({{"id", 3}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(json::parse(answer_frame("a", false, "Unknown preference key: x")),
              json({{"id", "a"}, {"ok", false}, {"error", "Unknown preference key: x"}}));
    EXPECT_EQ(json::parse(event_frame("scan-progress", {{"n", 1}})),
              json({{"event", "scan-progress"}, {"payload", {{"n", 1}}}}));
    EXPECT_EQ(json::parse(secret_frame("abc")), json({{"secret", "abc"}}));
    EXPECT_EQ(json::parse(reopen_ticket_frame("t1")), json({{"reopenTicket", "t1"}}));
    // Text that is not UTF-8 cannot break the frame.
    EXPECT_EQ(json::parse(answer_frame(1, false, std::string("bad \xff byte")))["error"], "bad \xef\xbf\xbd byte");
}

}  // namespace
}  // namespace vorlent::app::host
