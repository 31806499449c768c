// The main thread's loop with its real hidden window under Wine: posted work, a second
// start's arguments, and the single-instance guard.

#include "app/host/main_loop.h"
#include "app/host/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vorlent::app::host {
namespace {

TEST(SecondStartRecord, RoundTripAndRefusals) {
    std::vector<std::string> args;
    ASSERT_TRUE(decode_second_start(encode_second_start({"--tray", "C:\\Pfad mit Ümlaut", ""}), args));
    EXPECT_EQ(args, (std::vector<std::string>{"--tray", "C:\\Pfad mit Ümlaut", ""}));
    ASSERT_TRUE(decode_second_start(encode_second_start({}), args));
    EXPECT_TRUE(args.empty());
    for (const char* bad : {"", "{}", "[1]", "[\"a\",null]", "[\"unterminated"}) {
        std::vector<std::string> untouched{"keep"};
        EXPECT_FALSE(decode_second_start(bad, untouched)) << bad;
        EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
    }
}

TEST(MainLoop, PostedWorkRunsOnTheLoopThreadInOrder) {
    MainLoop loop(L"Vorlent.Tests.MainLoop.Posted");
    const auto loop_thread = std::this_thread::get_id();
    std::vector<int> order;
    bool all_on_loop_thread = true;
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            loop.post([&, i] {
                order.push_back(i);
                all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
                if (i == 49) loop.quit(7);
            });
        }
    });
    EXPECT_EQ(loop.run(), 7);
    poster.join();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(all_on_loop_thread);
    // After the loop has ended, posted work is dropped.
    bool ran = false;
    loop.post([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(MainLoop, ASecondStartHandsItsArgumentsToTheRunningCopy) {
    const wchar_t* window_class = L"Vorlent.Tests.MainLoop.SecondStart";
    MainLoop loop(window_class);
    std::vector<std::string> received;
    loop.on_second_start = [&](std::vector<std::string> args) {
        received = std::move(args);
        loop.quit(0);
    };
    bool delivered = false;
    std::thread second([&] {
        delivered = send_to_running_copy(window_class, {"--tray", "x y"}, std::chrono::seconds(10));
    });
    loop.run();
    second.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(received, (std::vector<std::string>{"--tray", "x y"}));
}

TEST(MainLoop, NoRunningCopyMeansNothingIsDelivered) {
    EXPECT_FALSE(send_to_running_copy(L"Vorlent.Tests.NoSuchWindow", {}, std::chrono::milliseconds(0)));
}

TEST(SingleInstance, OnlyTheFirstCopyHoldsTheGuard) {
    const wchar_t* name = L"Local\\Vorlent.Tests.SingleInstance";
    {
        auto first = SingleInstanceGuard::acquire(name);
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(SingleInstanceGuard::acquire(name).has_value());
    }
    // Released with the first copy: the next start is the first again.
    EXPECT_TRUE(SingleInstanceGuard::acquire(name).has_value());
}

}  // namespace
}  // namespace vorlent::app::host
