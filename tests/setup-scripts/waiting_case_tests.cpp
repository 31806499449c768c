// The case watchdog's own program (tests/support/case_watchdog.h): a case that ends at once, one
// that waits until the watchdog names it, and an end that waits when asked to;
// case-watchdog.test.sh reads what it wrote.
#include "case_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vorlent::testing {
namespace {

using namespace std::chrono_literals;

TEST(CaseWatchdog, EndsAtOnce) { SUCCEED(); }

TEST(CaseWatchdog, WaitsUntilItIsNamed) {
    // Bounded only so that a watchdog that never speaks does not hang the check.
    for (int i = 0; i < 1200 && !case_watchdog_has_reported(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(case_watchdog_has_reported());
}

// Asked to (VORLENT_WAIT_AT_EXIT), the program's end waits until the watchdog names it, as a
// program does whose static objects wait for a thread at exit.
struct WaitAtExit {
    ~WaitAtExit() {
        for (int i = 0; i < 1200 && !case_watchdog_has_reported(); ++i) std::this_thread::sleep_for(100ms);
    }
};

TEST(CaseWatchdog, MakesTheProgramsEndWaitWhenAsked) {
    // Made after the watchdog, so gone before it at exit.
    if (std::getenv("VORLENT_WAIT_AT_EXIT")) static WaitAtExit waiter;
}

TEST(CaseWatchdog, SpeaksAfterTheSecondsItIsGiven) {
    const struct {
        const char* setting;
        std::chrono::seconds report_at;
    } cases[] = {
        {nullptr, 240s}, {"", 240s}, {"3", 3s}, {"600", 600s}, {"0", 240s}, {"-5", 240s}, {"5s", 240s}, {"x", 240s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(case_report_at(c.setting), c.report_at) << (c.setting ? c.setting : "(none)");
}

}  // namespace
}  // namespace vorlent::testing
