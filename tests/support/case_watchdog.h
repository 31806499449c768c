#pragma once
// Names the test case that still runs when a test program nears its time limit. ctest ends a
// program at its limit without saying which case it was in (the suites run with
// --gtest_brief, which names no case that passes), so a case that waits without end would
// leave only the program's name in the log. Every test program links the watchdog: a listener
// of GoogleTest's keeps the running case, and a thread of its own (joined as the program ends)
// writes "still running: <Suite.Case> after <N> s" to the error stream once the program has
// run for VORLENT_TEST_REPORT_AT seconds (240 by default, before ctest's 300), or "still
// running: the program's end, …" when every case has ended and the program has not.

#include <chrono>
#include <optional>

namespace vorlent::testing {

// When the watchdog speaks, from the setting's text (none or not a count of seconds: the default).
std::chrono::seconds case_report_at(const char* setting);

// Whether the watchdog has named a running case (its own test waits for it).
bool case_watchdog_has_reported();

}  // namespace vorlent::testing
