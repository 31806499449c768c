// A context-menu entry with its keys in the order the page reads them.

#include "key_order.h"
#include "shell/context_menu_inventory.h"

#include <gtest/gtest.h>

namespace vorlent::shell {
namespace {

TEST(ContextMenuKeyOrder, AnEntryKeepsItsOrder) {
    ContextMenuItem item;
    item.id = "verb|HKCU|Software\\Classes\\*\\shell\\Tool";
    item.name = "Tool";
    vorlent::testing::expect_key_orders(
        {{"ContextMenuItem", to_json(item), {"id", "name", "location", "clsid", "enabled", "hive", "keyPath", "kind", "scope", "source"}}});
}

}  // namespace
}  // namespace vorlent::shell
