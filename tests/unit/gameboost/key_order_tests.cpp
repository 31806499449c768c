// The game mode's status with its keys in the order the page reads them.

#include "key_order.h"
#include "performance/game_boost.h"
#include "performance/game_catalog.h"

#include <gtest/gtest.h>

namespace vorlent::performance {
namespace {

TEST(GameBoostKeyOrder, TheStatusKeepsItsOrder) {
    testing::EventRecorder app;
    app.states().manage<GameBoostState>(std::make_shared<GameBoostState>(GameBoostActions{}, GameBoostFiles{}, builtin_game_catalog()));
    app::CommandTable table;
    register_game_boost_commands(table);
    testing::expect_key_orders({
        {"GameBoostStatus", testing::row_answer(table, app, "get_game_boost_status"),
         {"active", "stoppedServices", "priorityRaisedPids", "memoryFreedBytes", "message", "autoDetectAvailable",
          "autoDetectEnabled", "detectedGame", "catalogCount", "customCount"}},
    });
}

}  // namespace
}  // namespace vorlent::performance
