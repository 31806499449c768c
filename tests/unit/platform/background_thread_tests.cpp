// Threads that nobody waits for: each start runs exactly the work it was given, once, also
// while the threads of earlier starts are ending, and the ended ones are joined.

#include "platform/background_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlent::platform {
namespace {

// Shared with the threads, so that one that comes late finds it still there.
struct Round {
    explicit Round(std::size_t size) : runs(size, 0) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> runs;  // by index: how often that start's work ran
    std::size_t done = 0;

    void ran(std::size_t index) {
        std::lock_guard lock(mutex);
        ++runs.at(index);
        ++done;
        changed.notify_all();
    }
    // The bound only keeps a lost thread from hanging the suite.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return done >= count; });
    }
};

// Every thread ended is joined, none left for the process's end to meet; what still runs.
std::size_t join_all_that_end() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t left = join_ended_background_threads();
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = join_ended_background_threads();
    }
    return left;
}

TEST(BackgroundThreads, EveryStartRunsItsOwnWorkOnceWhileOthersEnd) {
    // Each round starts while the threads of the one before are on their way out.
    constexpr std::size_t rounds = 500;
    constexpr std::size_t per_round = 32;
    for (std::size_t r = 0; r < rounds; ++r) {
        auto round = std::make_shared<Round>(per_round);
        for (std::size_t i = 0; i < per_round; ++i) start_background_thread([round, i] { round->ran(i); });
        const bool all_came = round->wait_for(per_round);
        std::lock_guard lock(round->mutex);
        ASSERT_TRUE(all_came) << "round " << r << ": " << round->done << " of " << per_round << " ran";
        for (std::size_t i = 0; i < per_round; ++i) ASSERT_EQ(round->runs[i], 1) << "round " << r << ", start " << i;
    }

    EXPECT_EQ(join_all_that_end(), 0u);
}

TEST(BackgroundThreads, WorkThatCanOnlyBeMovedRunsWithWhatItOwns) {
    std::promise<int> seen;
    std::future<int> value = seen.get_future();
    start_background_thread([owned = std::make_unique<int>(7), seen = std::move(seen)]() mutable {
        seen.set_value(*owned);
    });
    ASSERT_EQ(value.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(value.get(), 7);
    EXPECT_EQ(join_all_that_end(), 0u);
}

}  // namespace
}  // namespace vorlent::platform
