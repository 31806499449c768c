#include "case_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vorlent::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds default_report_at{240};

// Taken while the program starts: ctest's limit counts from the program's start, not a case's
// (a case that waits after a long run of others is cut off sooner).
const Clock::time_point program_started = Clock::now();

std::atomic<bool> reported{false};

class CaseWatchdog {
public:
    static CaseWatchdog& instance() {
        static CaseWatchdog watchdog;
        return watchdog;
    }

    // Joined as the program ends, after its other static objects made later have gone (one of
    // them may be what keeps the program from ending). The thread waits on a plain condition
    // variable: a stop token's wait sets up the library's waiting table when first woken, which
    // at exit waited for the C runtime's exit lock while the exiting thread waited for that
    // table (a program that hung after its last case).
    ~CaseWatchdog() {
        {
            std::lock_guard hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (watcher_.joinable()) watcher_.join();
    }
    CaseWatchdog(const CaseWatchdog&) = delete;
    CaseWatchdog& operator=(const CaseWatchdog&) = delete;

    void start() {
        std::lock_guard hold(lock_);
        if (watcher_.joinable()) return;
        watcher_ = std::thread([this] { watch(); });
    }

    // The cases have all ended: what still runs is the program's end (its static objects
    // going, the threads it leaves), which the watchdog names too.
    void cases_ended() {
        {
            std::lock_guard hold(lock_);
            running_.clear();
            cases_ended_ = Clock::now();
        }
        changed_.notify_all();
    }

    void case_started(std::string name) {
        {
            std::lock_guard hold(lock_);
            running_ = std::move(name);
            case_started_ = Clock::now();
        }
        changed_.notify_all();
    }

    void case_ended() {
        std::lock_guard hold(lock_);
        running_.clear();
    }

private:
    CaseWatchdog() = default;

    void watch() {
        const auto report_at = case_report_at(std::getenv("VORLENT_TEST_REPORT_AT"));
        std::unique_lock hold(lock_);
        changed_.wait_until(hold, program_started + report_at, [this] { return stopping_; });
        // Between two cases (or before the first) the next one to start is the one that waits.
        changed_.wait(hold, [this] { return stopping_ || !running_.empty() || cases_ended_; });
        // A program that ends (its watchdog going with it) is not what waits.
        if (stopping_) return;
        const auto since = [](Clock::time_point then) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - then).count());
        };
        if (!running_.empty())
            std::fprintf(stderr, "still running: %s after %lld s\n", running_.c_str(), since(case_started_));
        else
            std::fprintf(stderr, "still running: the program's end, %lld s after its last case\n", since(*cases_ended_));
        std::fflush(stderr);
        reported = true;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::string running_;
    Clock::time_point case_started_{};
    std::optional<Clock::time_point> cases_ended_;
    bool stopping_ = false;
    std::thread watcher_;
};

class WatchdogListener : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override { CaseWatchdog::instance().start(); }
    void OnTestStart(const ::testing::TestInfo& info) override {
        CaseWatchdog::instance().case_started(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { CaseWatchdog::instance().case_ended(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { CaseWatchdog::instance().cases_ended(); }
};

// GoogleTest owns the listener; the test programs' main (GoogleMock's) is not ours to change.
const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener);
    return true;
}();

// Written to a pipe, the standard output waits in a buffer until the program ends through the
// C runtime: a program killed from outside, or ended by TerminateProcess or abort, loses all of
// GoogleTest's lines, down to its first ("Running main() …"). Unbuffered, the test's output shows
// how far the program got (or that it never reached main).
const bool unbuffered_output = [] { return std::setvbuf(stdout, nullptr, _IONBF, 0) == 0; }();

// On a busy machine Wine now and then ends a start before the program ran: the start ends with
// status 1 and no word of Wine's. wine-run names a file (VORLENT_TEST_STARTED_MARK) that the
// program makes before its main: a start whose file is not there never ran, and only such a
// start is made again. Taken out of the environment, so that what the program starts does not
// make it for it.
const bool start_marked = [] {
    const char* mark = std::getenv("VORLENT_TEST_STARTED_MARK");
    if (!mark || !*mark) return false;
    const bool made = static_cast<bool>(std::ofstream(mark));
    _putenv("VORLENT_TEST_STARTED_MARK=");
    return made;
}();

}  // namespace

std::chrono::seconds case_report_at(const char* setting) {
    if (!setting) return default_report_at;
    long long seconds = 0;
    const char* end = setting + std::strlen(setting);
    const auto [last, error] = std::from_chars(setting, end, seconds);
    if (error != std::errc{} || last != end || seconds <= 0) return default_report_at;
    return std::chrono::seconds(seconds);
}

bool case_watchdog_has_reported() { return reported.load(); }

}  // namespace vorlent::testing
