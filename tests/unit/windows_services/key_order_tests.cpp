// The service list as the page gets it: each service's keys in the order of its record.

#include "key_order.h"
#include "windows_services/windows_services.h"

#include <gtest/gtest.h>

namespace vorlent::windows_services {
namespace {

TEST(WindowsServicesKeyOrder, ListedServicesKeepTheirKeysInOrder) {
    vorlent::testing::EventRecorder app;
    app::CommandTable table;
    register_windows_services_commands(table);
    const auto services = vorlent::testing::row_answer(table, app, "list_services");
    ASSERT_FALSE(services.empty());  // Wine's own services at least
    vorlent::testing::expect_key_orders({{"ServiceInfo", services[0], {"name", "displayName", "description", "status", "startType"}}});
}

}  // namespace
}  // namespace vorlent::windows_services
