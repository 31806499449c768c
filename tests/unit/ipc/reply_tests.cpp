/*
 * Pins the JSON text of service replies and what is accepted when such text is read back. The
 * writer is compared with exact strings, the reader with a table of bodies, and the status record
 * carried in an ok reply goes through a parser of its own. The tests share no state and work on
 * strings and JSON values alone, without a pipe or a server.
 */
#include "ipc/reply.h"

#include <gtest/gtest.h>

namespace vorlent::ipc {
namespace {

// The outer keys keep a fixed order, while the keys inside data are sorted by the writer.
// ordered_json holds b before a here, as inserted, yet a is written first.
TEST(ReplyWriter, WritesStatusFirstAndDataKeysInByteOrder) {
    EXPECT_EQ(serialize_ipc_response(reply::Ok{nlohmann::ordered_json{{"b", 1}, {"a", 2}}}),
              R"({"status":"ok","data":{"a":2,"b":1}})");
    EXPECT_EQ(serialize_ipc_response(reply::Ok{nullptr}), R"({"status":"ok","data":null})");
    EXPECT_EQ(serialize_ipc_response(error_reply("DENIED", "no")), R"({"status":"err","code":"DENIED","message":"no"})");
    EXPECT_EQ(serialize_ipc_response(reply::Event{"progress", 5}), R"({"status":"event","event":"progress","data":5})");
    EXPECT_EQ(serialize_ipc_response(reply::Ok{status_reply_data({6, "1.2.0", true, false})}),
              R"({"status":"ok","data":{"elevated":false,"enginePresent":true,"protocolVersion":6,"serviceVersion":"1.2.0"}})");
}

TEST(ReplyReader, ReadsOrRefusesEachFrame) {
    struct Case {
        std::string body;
        // Reordering the alternatives of the response variant changes these numbers: 0 is ok, 1 is
        // err and 2 is event.
        int form;  // -1 unreadable, else the variant index
    };
    // Key order, a trailing newline and unknown keys are tolerated. A missing data, a status in
    // other letter case, a repeated status even with an equal value, and a second document after
    // the first are refused.
    const Case cases[] = {
        {R"({"status":"ok","data":null})", 0},
        {R"({"data":1,"status":"ok"})", 0},
        {"{\"status\":\"ok\",\"data\":1}\n", 0},
        {R"({"status":"err","code":"X","message":"m","data":1})", 1},
        {R"({"status":"event","event":"e","data":{}})", 2},
        {R"({"status":"ok"})", -1},
        {R"({"status":"OK","data":1})", -1},
        {R"({"status":"Ok","data":1})", -1},
        {R"({"status":"ok","status":"ok","data":1})", -1},
        {R"({"status":"err","code":"X"})", -1},
        {R"({"status":"err","code":1,"message":"m"})", -1},
        {R"({"status":"ok","data":1}{"status":"ok","data":1})", -1},
        {"", -1},
        {"[]", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ResponseRead read = deserialize_ipc_response(c.body);
        if (c.form < 0) {
            EXPECT_FALSE(read.response.has_value());
            EXPECT_FALSE(read.fault.empty());
        } else {
            // Stops the test here on failure, since the next line dereferences the optional.
            ASSERT_TRUE(read.response.has_value()) << read.fault;
            EXPECT_EQ(static_cast<int>(read.response->index()), c.form);
        }
    }
}

TEST(StatusRecord, ReadsOnlyWellFormedRecords) {
    const nlohmann::ordered_json good = {{"protocolVersion", 6}, {"serviceVersion", "1.2.0"}, {"enginePresent", true},
                                 {"elevated", false}, {"extra", 1}};
    StatusRead read = parse_service_status_data(good);
    ASSERT_TRUE(read.status.has_value()) << read.fault;
    EXPECT_EQ(*read.status, (ServiceStatusData{6, "1.2.0", true, false}));

    // The version must be a whole number that fits 32 unsigned bits: 4294967296 is one past the
    // largest.
    for (const nlohmann::ordered_json& version : {nlohmann::ordered_json(-1), nlohmann::ordered_json(4294967296ULL), nlohmann::ordered_json(6.5)}) {
        nlohmann::ordered_json bad = good;
        bad["protocolVersion"] = version;
        EXPECT_FALSE(parse_service_status_data(bad).status.has_value()) << version;
    }
    nlohmann::ordered_json missing = good;
    missing.erase("elevated");
    EXPECT_FALSE(parse_service_status_data(missing).status.has_value());
    EXPECT_FALSE(parse_service_status_data(nlohmann::ordered_json::array()).status.has_value());

    // Takes the raw reply text, because a parsed object keeps one value per key and the second
    // elevated would no longer show.
    EXPECT_TRUE(repeated_status_key(
        R"({"status":"ok","data":{"protocolVersion":6,"serviceVersion":"1.2.0","enginePresent":true,"elevated":false,"elevated":true}})"));
    // Absent fields are not repeats; parse_service_status_data is what refuses those.
    EXPECT_FALSE(repeated_status_key(R"({"status":"ok","data":{"protocolVersion":6,"serviceVersion":"1.2.0"}})"));
}

}  // namespace
}  // namespace vorlent::ipc
