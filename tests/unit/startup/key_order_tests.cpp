// The startup records with their keys in the order the page reads them.

#include "key_order.h"
#include "startup/startup_items.h"
#include "startup/startup_optimize.h"

#include <gtest/gtest.h>

namespace vorlent::startup {
namespace {

TEST(StartupKeyOrder, RecordsKeepTheirOrder) {
    StartupItem item;
    item.id = "registry:HKCU:Run:Tool";
    item.name = "Tool";
    vorlent::testing::expect_key_orders({
        {"StartupItem", to_json(item),
         {"id", "name", "command", "path", "location", "source", "enabled", "impactScore", "impactLevel"}},
        {"StartupOptimizeResult", to_json(StartupOptimizeResult{1, 2, {"registry:HKCU:Run:Tool"}}),
         {"disabledCount", "skippedCount", "ids"}},
    });
}

}  // namespace
}  // namespace vorlent::startup
