// Key order on both sides of the pipe: the service writes every object of its data with the
// keys in ascending byte order, however its handlers built them; the desktop program answers
// the page with its own records in their order.

#include "../commands/fake_app.h"
#include "in_process_server.h"
#include "ipc/keep_running.h"
#include "ipc/reply.h"
#include "ipc/service_commands.h"
#include "key_order.h"
#include "test_service.h"

#include <gtest/gtest.h>

namespace vorlent::ipc {
namespace {

using json = nlohmann::ordered_json;

const std::vector<std::string> service_status_keys{"available",     "protocolVersion", "serviceVersion",
                                                   "enginePresent", "elevated",        "message"};

app::CommandTable service_rows() {
    app::CommandTable table;
    register_service_commands(table);
    return table;
}

TEST(ServiceReplyKeyOrder, EveryObjectOfTheDataGoesOutInByteOrder) {
    const json data{{"zeta", {{"b", 1}, {"a", {{"y", 1}, {"x", 2}}}}},
                    {"Zulu", json::array({json{{"d", 1}, {"c", 2}}, 3})},
                    {"alpha", json::object()}};
    EXPECT_EQ(serialize_ipc_response(reply::Ok{data}),
              R"({"status":"ok","data":{"Zulu":[{"c":2,"d":1},3],"alpha":{},"zeta":{"a":{"x":2,"y":1},"b":1}}})");
    // The item event as the engine run builds it, in the order the page's items use.
    const json item{{"id", "system.tmp"}, {"name", "System - Temp"}, {"sizeBytes", 9}, {"description", "d"}};
    EXPECT_EQ(serialize_ipc_response(reply::Event{"item", item}),
              R"({"status":"event","event":"item","data":{"description":"d","id":"system.tmp","name":"System - Temp","sizeBytes":9}})");
    EXPECT_EQ(serialize_ipc_response(reply::Ok{status_reply_data({6, "1.2.0", true, false})}),
              R"({"status":"ok","data":{"elevated":false,"enginePresent":true,"protocolVersion":6,"serviceVersion":"1.2.0"}})");
}

class ServiceKeyOrderWithService : public InProcessServer {};

TEST_F(ServiceKeyOrderWithService, ThePageGetsTheStatusViewInItsOrder) {
    invalidate_service_status_cache();
    testing::FakeApp app;
    const auto table = service_rows();
    // What came over the pipe stays in the order it came in.
    EXPECT_EQ(testing::object_keys(testing::row_answer(table, app, "ping_vorlent_service")),
              (std::vector<std::string>{"pong", "protocolVersion"}));
    testing::expect_key_orders({{"ServiceStatus", testing::row_answer(table, app, "get_vorlent_service_status"), service_status_keys}});
}

TEST(ServiceKeyOrderWithoutService, TheViewsOfAMissingServiceKeepTheirOrder) {
    testing::AbsentService absent;
    invalidate_service_status_cache();
    testing::FakeApp app;
    const auto table = service_rows();
    testing::expect_key_orders({
        {"ServiceStatus", testing::row_answer(table, app, "get_vorlent_service_status"), service_status_keys},
        {"ServiceEnsureResult", testing::row_answer(table, app, "ensure_vorlent_service"),
         {"available", "elevated", "started", "message"}},
    });
}

}  // namespace
}  // namespace vorlent::ipc
