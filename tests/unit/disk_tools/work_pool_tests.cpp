/*
 * Checks that parallel_for runs each index once, also when loops are nested or empty, and that an
 * exception reaches the caller only after the other items ran.
 */
#include "disk/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace vorlent::disk {
namespace {

TEST(WorkPool, EveryItemRunsOnceAlsoInNestedLoops) {
    std::vector<std::atomic<int>> runs(1000);
    parallel_for(10, [&](std::size_t outer) {
        // Each pair gets its own slot: outer 3 and inner 7 count in slot 307.
        parallel_for(100, [&](std::size_t inner) { runs[outer * 100 + inner].fetch_add(1); });
    });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    parallel_for(0, [](std::size_t) { FAIL() << "no items to run"; });
}

TEST(WorkPool, AFailingItemIsRethrownAfterTheOthersRan) {
    std::atomic<int> finished{0};
    EXPECT_THROW(parallel_for(50,
                              [&](std::size_t i) {
                                  if (i == 7) throw std::runtime_error("item 7");
                                  finished.fetch_add(1);
                              }),
                 std::runtime_error);
    // 50 items less the one that threw.
    EXPECT_EQ(finished.load(), 49);
}

}  // namespace
}  // namespace vorlent::disk
