// The main thread's loop with its real hidden window under Wine: posted work, a second
// start's arguments and the outcome it hears back, and the single-instance guard.

#include "app/host/main_loop.h"
#include "app/host/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string_view>
#include <thread>

namespace vorlent::app::host {
namespace {

// Checks the main loop and the start of a second copy, using real windows and window messages
// within one process. A second start's arguments go out as an encoded record to a window found by
// its class name, and the outcome comes back as a message value that is turned into a report line
// and an exit code. The test's own thread owns the window and pumps its messages while another
// thread plays the second copy, since the window can answer only while its thread handles
// messages. Results written by that other thread are read after it is joined. Each loop test uses
// its own window class name, so no test finds another's window.
TEST(SecondStartRecord, RoundTripAndRefusals) {
    std::vector<std::string> args;
    // The umlaut and the empty last argument must both survive: an argument "" is not the same as
    // no argument.
    ASSERT_TRUE(decode_second_start(encode_second_start({"--tray", "C:\\Pfad mit Ümlaut", ""}), args));
    EXPECT_EQ(args, (std::vector<std::string>{"--tray", "C:\\Pfad mit Ümlaut", ""}));
    // args still holds the three strings from above, so an empty result shows that decoding
    // replaces the vector and does not append to it.
    ASSERT_TRUE(decode_second_start(encode_second_start({}), args));
    EXPECT_TRUE(args.empty());
    // In ["a",null] the first element is fine and the second is not, which catches a decoder that
    // fills its output as it reads and refuses too late.
    for (const char* bad : {"", "{}", "[1]", "[\"a\",null]", "[\"unterminated"}) {
        std::vector<std::string> untouched{"keep"};
        EXPECT_FALSE(decode_second_start(bad, untouched)) << bad;
        EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
    }
}

TEST(MainLoop, PostedWorkRunsOnTheLoopThreadInOrder) {
    // The loop exists before the poster thread starts, so a job posted before run() begins must
    // wait in the queue and not be lost.
    MainLoop loop(L"Vorlent.Tests.MainLoop.Posted");
    const auto loop_thread = std::this_thread::get_id();
    std::vector<int> order;
    // This flag and the vector need no lock: the jobs run inside run(), which is on this same
    // thread.
    bool all_on_loop_thread = true;
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            loop.post([&, i] {
                order.push_back(i);
                all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
                // Only the last job ends the loop. With jobs run in order, the 49 before it are
                // done by then, and its 7 becomes the return value of run().
                if (i == 49) loop.quit(7);
            });
        }
    });
    EXPECT_EQ(loop.run(), 7);
    // run() can return while the poster is still coming back from its last post(). Joining here
    // keeps the loop and the captured locals alive until it has finished.
    poster.join();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(all_on_loop_thread);
    // After the loop has ended, posted work is dropped.
    bool ran = false;
    loop.post([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(MainLoop, ASecondStartHandsItsArgumentsToTheRunningCopyAndHearsWhatCameOfThem) {
    const wchar_t* window_class = L"Vorlent.Tests.MainLoop.SecondStart";
    MainLoop loop(window_class);
    std::vector<std::string> received;
    // The 47,500 ms are compared exactly below, so the way across must keep milliseconds and not
    // round to seconds.
    const LaunchDetail awaited{3, std::chrono::milliseconds(47'500)};
    // Set before the second thread starts, so the first start to arrive already finds a handler.
    // quit() is called before the answer is returned, and the answer still has to reach the second
    // start although the loop is ending.
    loop.on_second_start = [&](std::vector<std::string> args) {
        received = std::move(args);
        loop.quit(0);
        return SecondStartAnswer{ShowOutcome::LaunchAwaited, awaited};
    };
    HandOver hand_over;
    // The window class name is all the second start knows of the running copy. The call waits for
    // an answer, so on the loop's own thread it would block the one thread that can give it.
    std::thread second([&] { hand_over = hand_over_to_running_copy(window_class, {"--tray", "x y"}); });
    loop.run();
    second.join();
    EXPECT_TRUE(hand_over.taken);
    EXPECT_EQ(hand_over.outcome, ShowOutcome::LaunchAwaited);
    EXPECT_EQ(hand_over.detail, awaited);
    EXPECT_EQ(received, (std::vector<std::string>{"--tray", "x y"}));
}

// A window that takes a second start and never says what came of it.
LRESULT CALLBACK taking_but_silent(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // TRUE is the reply to the sender of WM_COPYDATA and counts as taken. With all other messages
    // left to the default handling, no outcome is ever sent back.
    return message == WM_COPYDATA ? TRUE : DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(MainLoop, NoRunningCopyMeansNothingIsDelivered) {
    // A zero wait keeps the search for a window that does not exist from holding up the run.
    EXPECT_FALSE(hand_over_to_running_copy(L"Vorlent.Tests.NoSuchWindow", {}, {std::chrono::milliseconds(0)}).taken);
}

TEST(MainLoop, ASecondStartThatHearsNothingEndsAndSaysSo) {
    const wchar_t* window_class = L"Vorlent.Tests.MainLoop.Silent";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &taking_but_silent;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class;
    ASSERT_TRUE(RegisterClassExW(&wc));
    // A window's messages are handled by the thread that created it, so this thread must pump
    // while the second start runs. Without WS_VISIBLE the window stays hidden.
    UniqueWindow silent(CreateWindowExW(0, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr));
    ASSERT_TRUE(silent);
    // Filled with the opposite of what is expected below, so a call that leaves either field alone
    // fails the test.
    HandOver hand_over{false, ShowOutcome::Launched, {}};
    std::atomic<bool> done{false};
    std::thread second([&] {
        // No outcome will come, so the call has to end by its time limits.
        hand_over = hand_over_to_running_copy(window_class, {}, {std::chrono::seconds(10), std::chrono::milliseconds(300)});
        done = true;
    });
    // The window's thread answers the start while the second start waits.
    while (!done) {
        // Wakes for a message or after 10 ms, so that done is noticed even when no further message
        // arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        // WM_COPYDATA is sent, not posted: PeekMessageW hands it to the window procedure itself
        // and does not return it. The call is needed even when it finds nothing to dispatch.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    second.join();
    EXPECT_TRUE(hand_over.taken);
    EXPECT_EQ(hand_over.outcome, std::nullopt);
    EXPECT_EQ(second_start_report(hand_over, UiLanguage::English).exit_code, 1);
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    silent.reset();
    UnregisterClassW(window_class, wc.hInstance);
}

TEST(SecondStartReport, OneLineEachInBothLanguagesAndSuccessOnlyWhereTheStartDidWhatItAsks) {
    // The exit code is 0 for NotAsked, Focused, LaunchAwaited and Launched, and 1 for the other
    // outcomes, for a start not taken and for one taken without an outcome.
    struct Case {
        HandOver hand_over;
        int exit_code;
    } cases[] = {
        {{false, std::nullopt, {}}, 1},
        {{true, std::nullopt, {}}, 1},
        {{true, ShowOutcome::NotAsked, {}}, 0},
        {{true, ShowOutcome::Ending, {}}, 1},
        {{true, ShowOutcome::Focused, {}}, 0},
        {{true, ShowOutcome::LaunchAwaited, {}}, 0},
        {{true, ShowOutcome::Launched, {}}, 0},
        {{true, ShowOutcome::LaunchFailed, {}}, 1},
        {{true, ShowOutcome::NoWindow, {}}, 1},
    };
    const struct {
        UiLanguage language;
        std::string_view lead;
    } languages[] = {{UiLanguage::English, "Vorlent is running already"}, {UiLanguage::Chinese, "Vorlent 已在运行"}};
    std::set<std::string_view> lines;
    for (const auto& language : languages) {
        for (const Case& c : cases) {
            const SecondStartReport report = second_start_report(c.hand_over, language.language);
            // Labels a failing case by its language, taken or not, and outcome. A missing outcome
            // shows as 0, a value that show_outcome_from_message refuses.
            const std::string name = std::string(language.lead) + " " + std::to_string(c.hand_over.taken) + "/" +
                                     std::to_string(c.hand_over.outcome ? static_cast<unsigned>(*c.hand_over.outcome) : 0);
            EXPECT_EQ(report.exit_code, c.exit_code) << name;
            EXPECT_TRUE(report.line.starts_with(language.lead)) << name << ": " << report.line;
            EXPECT_EQ(report.line.find('\n'), std::string_view::npos) << name;
            // The set keeps views after each report is gone, so a line must refer to text that
            // outlives its report.
            lines.insert(report.line);
        }
    }
    // Nine cases in two languages must give 18 different lines; two cases sharing a wording would
    // shrink the set.
    EXPECT_EQ(lines.size(), std::size(cases) * std::size(languages));
    // Values from another program are no outcome.
    EXPECT_EQ(show_outcome_from_message(0), std::nullopt);
    EXPECT_EQ(show_outcome_from_message(8), std::nullopt);
    EXPECT_EQ(show_outcome_from_message(5), ShowOutcome::Launched);
}

// The launch that answers a start crosses processes in the outcome message's LPARAM.
TEST(SecondStartAnswer, TheLaunchDetailCrossesInOneMessageValue) {
    using std::chrono::milliseconds;
    // Launch number and milliseconds take 32 bits each and together fill a 64-bit LPARAM. Cut to
    // 32 bits without clamping, -5 would become 4,294,967,291 and 2^40 would become 0.
    const struct {
        LaunchDetail sent;
        LaunchDetail received;
    } cases[] = {
        {{0, milliseconds(0)}, {0, milliseconds(0)}},
        {{1, milliseconds(59'999)}, {1, milliseconds(59'999)}},
        {{UINT32_MAX, milliseconds(UINT32_MAX)}, {UINT32_MAX, milliseconds(UINT32_MAX)}},
        // Out of range: clamped, never spilling into the launch number.
        {{2, milliseconds(-5)}, {2, milliseconds(0)}},
        {{2, milliseconds(1LL << 40)}, {2, milliseconds(UINT32_MAX)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launch_detail_from_message(launch_detail_message_value(c.sent)), c.received)
            << c.sent.launch << "/" << c.sent.address_good_for.count();
    }
}

// What a development run's script reads of a second start: the outcome by a name of its own,
// and only an answered start's launch.
TEST(SecondStartReport, TheOutcomeInWordsForAScript) {
    using std::chrono::milliseconds;
    // Also given to the not-taken and no-outcome cases, which must still print "0 0": the detail
    // counts only with a launch outcome. Seconds are cut, not rounded, so 47,900 ms prints as 47.
    const LaunchDetail detail{2, milliseconds(47'900)};
    const std::pair<HandOver, std::string> cases[] = {
        {{false, std::nullopt, detail}, "not-taken 0 0\n"},
        {{true, std::nullopt, detail}, "no-outcome 0 0\n"},
        {{true, ShowOutcome::NotAsked, {}}, "not-asked 0 0\n"},
        {{true, ShowOutcome::Ending, {}}, "ending 0 0\n"},
        {{true, ShowOutcome::Focused, {}}, "focused 0 0\n"},
        {{true, ShowOutcome::LaunchAwaited, detail}, "launch-awaited 2 47\n"},
        {{true, ShowOutcome::Launched, {3, milliseconds(60'000)}}, "launched 3 60\n"},
        {{true, ShowOutcome::LaunchFailed, {}}, "launch-failed 0 0\n"},
        {{true, ShowOutcome::NoWindow, {}}, "no-window 0 0\n"},
    };
    for (const auto& [hand_over, text] : cases) EXPECT_EQ(second_start_outcome_text(hand_over), text);
}

TEST(SingleInstance, OnlyTheFirstCopyHoldsTheGuard) {
    const wchar_t* name = L"Local\\Vorlent.Tests.SingleInstance";
    {
        // The guard lives until the end of this block, and leaving the block is what releases the
        // name.
        auto first = SingleInstanceGuard::acquire(name);
        ASSERT_TRUE(first.has_value());
        // Refused even within the same process, so the guard goes by the name and not by which
        // process asks.
        EXPECT_FALSE(SingleInstanceGuard::acquire(name).has_value());
    }
    // Released with the first copy: the next start is the first again.
    EXPECT_TRUE(SingleInstanceGuard::acquire(name).has_value());
}

}  // namespace
}  // namespace vorlent::app::host
