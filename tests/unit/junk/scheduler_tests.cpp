// The scheduled clean: the unattended deny list and category switches, the due rule with an
// explicit clock, and passes over scripted engine routes.

#include "cleaning/clean_history.h"
#include "cleaning/scheduler.h"
#include "junk_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlent::cleaning {
namespace {

using namespace junk_testing;
using ::testing::ElementsAre;

// Milliseconds in one hour. The preferences keep the interval in hours and the last run in
// milliseconds, so expected times are built as the last run plus interval times this value.
constexpr std::int64_t hour = 3'600'000;

TEST(ScheduledSelection, NeverTakesWhatThePageCallsDestructiveOrWarnsAbout) {
    // The same id appears in several spellings because the deny list has to match without regard
    // to case.
    const std::vector<std::string> denied{"app_temp_files.wechat_images", "APP_TEMP_FILES.WECHAT_IMAGES",
                                          "User_Data_Files.User_Documents", "windows_explorer.thumbnails",
                                          "Windows_Explorer.ShellBags", "windows_explorer.recent_documents"};
    for (const auto& id : denied) EXPECT_TRUE(scheduled_item_denied(id)) << id;
    // This id is the beginning of a denied one, so it pins that the list matches whole ids and not
    // prefixes.
    EXPECT_FALSE(scheduled_item_denied("app_temp_files.wechat"));
    // Adding or removing a denied id has to change this count too, which keeps the list from
    // growing or shrinking unnoticed.
    EXPECT_EQ(scheduled_deny_list().size(), 32u);
}

TEST(ScheduledSelection, CategorySwitchesDecideInTheirOrder) {
    struct Case {
        std::string id;
        CategorySwitches switches;
        bool allowed;
    };
    // The switches stand in the order cookies, history, logs, and the first category that fits an
    // id decides alone. "firefox.cookie_history" is allowed with only the cookie switch on,
    // although history is off. An id ending in "log" counts as a log, even "app.catalog", while
    // "log" in the middle of "app.dialog_cache" does not. An id of no category passes with all
    // three switches off.
    const std::vector<Case> cases{
        {"firefox.COOKIES", {false, true, true}, false},
        {"firefox.cookie_history", {true, false, false}, true},
        {"firefox.History", {false, false, true}, false},
        {"firefox.history", {false, true, false}, true},
        {"system.logs", {true, true, false}, false},
        {"app.trace.log", {true, true, false}, false},
        {"app.catalog", {true, true, false}, false},
        {"app.dialog_cache", {true, true, false}, true},
        {"app.dialog.log", {true, true, false}, false},
        {"app.system_logs_x", {true, true, true}, true},
        {"vlc.mru", {false, false, false}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(scheduled_item_allowed(c.id, c.switches), c.allowed) << c.id;
    // One entry for each way through the selection: a kept id of size 0, an id on the deny list,
    // an id stopped by its category, and a repeat of the first.
    const std::vector<SidecarItem> items{{"vlc.mru", "", "", "", "", 0, ""},
                                         {"user_data_files.user_music", "", "", "", "", 9, ""},
                                         {"firefox.cookies", "", "", "", "", 9, ""},
                                         {"vlc.mru", "", "", "", "", 1, ""}};
    // Default switches leave the cookies out. The size plays no part, and duplicates stay in the
    // order of the scan.
    EXPECT_THAT(select_scheduled_items(items, {}), ElementsAre("vlc.mru", "vlc.mru"));
}

TEST(ScheduleTiming, DueRuleAndNextRun) {
    struct Case {
        bool enabled;
        std::uint32_t interval;
        std::int64_t last;
        std::int64_t now;
        bool due;
        std::int64_t next;
    };
    const std::int64_t t = 1'700'000'000'000;
    // The next run is the last run plus the interval, and a run is due once that time is not after
    // now. With 7 hours and a last run at t - 7 h + 60,000 ms, the next run is t + 60,000, so it
    // is not yet due; a minute earlier it is. A last run below 1 means never run and gives now
    // itself. An overdue time is not moved up to now, as the result t - hour for interval 0 shows,
    // and a sum beyond the 64-bit range stops at INT64_MAX.
    const std::vector<Case> cases{
        {false, 7, 0, t, false, 0},
        {false, 7, t - 100 * hour, t, false, 0},
        {true, 7, 0, t, true, t},
        {true, 7, -5, t, true, t},
        {true, 7, t - 7 * hour + 60'000, t, false, t + 60'000},
        {true, 7, t - 7 * hour, t, true, t},
        {true, 7, t + hour, t, false, t + 8 * hour},            // clock set back
        // Interval 0: due at every wake-up, from the last run on.
        {true, 0, t - hour, t, true, t - hour},
        {true, 0, t, t, true, t},
        {true, 0, t + hour, t, false, t + hour},                // clock set back
        {true, 0, INT64_MAX, t, false, INT64_MAX},
        {true, 0, INT64_MIN, t, true, t},                       // below 1: never run
        // The largest interval counts in full (about 490,000 years), without overflow.
        {true, 4'294'967'295u, t - hour, t, false, t - hour + 4'294'967'295LL * hour},
        {true, 4'294'967'295u, 1, t, false, 1 + 4'294'967'295LL * hour},
        {true, 24, INT64_MAX - hour, t, false, INT64_MAX},       // no overflow
        {true, 4'294'967'295u, INT64_MAX - hour, t, false, INT64_MAX},
    };
    for (const auto& c : cases) {
        app::AppPreferences prefs;
        prefs.schedule_enabled = c.enabled;
        prefs.schedule_interval_hours = c.interval;
        prefs.schedule_last_run_ms = c.last;
        EXPECT_EQ(schedule_due(prefs, c.now), c.due) << c.interval << " " << c.last;
        EXPECT_EQ(next_run_ms(prefs, c.now), c.next) << c.interval << " " << c.last;
    }
}

// Runs whole passes without a real engine, clock or preferences file. A test sets the members
// first, runs a pass through env(), then reads what the scripted routes, the saved marks, the
// history and the recorded events hold.
class ScheduledPass : public ::testing::Test {
protected:
    RedirectedAppData data;
    RecordingApp app;
    app::PreferencesState prefs;
    ScriptedRoutes script;
    std::int64_t now = 1'700'000'000'000;
    // Last-run marks of the saves that succeeded, in order; empty means the run is still due after
    // a restart.
    std::vector<std::int64_t> saved;
    // When set, a save throws this text and adds nothing to the saved marks.
    std::optional<std::string> save_failure;
    bool exiting = false;

    // The callbacks read the fixture's members when called, so a test can move the clock or raise
    // the exit after this returns. The result points into the fixture and must not outlive it.
    SchedulerEnvironment env() {
        SchedulerEnvironment e;
        e.app = &app;
        e.prefs = &prefs;
        e.routes = script.routes();
        e.now_ms = [this] { return now; };
        e.save_preferences = [this](const app::AppPreferences& p) {
            if (save_failure) throw std::runtime_error(*save_failure);
            saved.push_back(p.schedule_last_run_ms);
        };
        e.exiting = [this] { return exiting; };
        return e;
    }
    // Catches only the scheduler's own error type, so an exception of another type that escapes a
    // pass fails the test instead of passing as an expected message.
    std::string pass_failure() {
        try {
            run_scheduled_clean(env());
        } catch (const ScheduledCleanError& e) {
            return e.what();
        }
        return "(no failure)";
    }
};

TEST_F(ScheduledPass, NothingToCleanMarksTheRunOnly) {
    // Both ids are on the deny list, so the scan finds something but the selection is empty. The
    // run is still marked as done, or an idle machine would be scanned again at each wake-up.
    script.local_answers = {scan_text({{"user_data_files.user_documents", 5}, {"windows_explorer.shellbags", 1}})};
    const auto summary = run_scheduled_clean(env());
    EXPECT_EQ(summary.items_cleaned, 0u);
    EXPECT_THAT(saved, ElementsAre(now));
    EXPECT_TRUE(load_clean_history().empty());
    EXPECT_TRUE(app.payloads("scheduled-clean-done").empty());
}

TEST_F(ScheduledPass, MixedPassCleansRecordsMarksAndAnnounces) {
    // The third item is denied. Of the other two, the system id goes to the service and the user
    // id to the local engine, and both results are merged: 5 + 3 = 8 bytes.
    script.local_answers = {scan_text({{"system.logs", 5}, {"vlc.mru", 3}, {"app_temp_files.slack_data", 9}}), clean_text(3, {"u"})};
    script.service_answers = {clean_text(5, {"s"})};
    const auto summary = run_scheduled_clean(env());
    EXPECT_THAT(script.service_calls[0], ElementsAre("clean", "system.logs"));
    // Index 1, because local call 0 was the scan.
    EXPECT_THAT(script.local_calls[1], ElementsAre("clean", "vlc.mru"));
    EXPECT_EQ(summary.bytes_cleaned, 8u);
    EXPECT_EQ(summary.items_cleaned, 2u);
    // Errors of the service part come before those of the local part, whatever the order of the
    // items.
    EXPECT_THAT(summary.errors, ElementsAre("s", "u"));
    EXPECT_EQ(prefs.prefs.schedule_last_run_ms, now);
    ASSERT_EQ(load_clean_history().size(), 1u);
    EXPECT_EQ(load_clean_history()[0].kind, "scheduled");
    const auto done = app.payloads("scheduled-clean-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["itemsCleaned"], 2);
}

TEST_F(ScheduledPass, MissingServiceWithUserIdsCountsOnlyTheUserPart) {
    script.service_ready = false;
    // With a user id left to clean, the missing service is an error in the summary and not a
    // failure of the pass; system.logs is not counted.
    script.local_answers = {scan_text({{"system.logs", 5}, {"vlc.mru", 3}}), clean_text(3)};
    const auto summary = run_scheduled_clean(env());
    EXPECT_EQ(summary.items_cleaned, 1u);
    EXPECT_THAT(summary.errors, ElementsAre(
        "Vorlent Service is not running. Start it from Windows Services (Vorlent Service), or reinstall Vorlent."));
}

TEST_F(ScheduledPass, FailuresLeaveTheRunDueAndRecordWhatWasCleaned) {
    script.service_ready = false;
    // Only a system id is left here, so without the service nothing can be cleaned and the whole
    // pass fails. No mark is saved, which leaves the run due.
    script.local_answers = {scan_text({{"system.logs", 5}})};
    EXPECT_THAT(pass_failure(), ::testing::StartsWith("Vorlent Service is not running."));
    EXPECT_TRUE(saved.empty());

    script.service_ready = true;
    // An answer that starts with "!" makes the scripted route fail with the rest as its message.
    // The service part has already cleaned 5 bytes by then, so the history must keep them although
    // the pass fails.
    script.local_answers = {scan_text({{"system.logs", 5}, {"vlc.mru", 1}}), "!Failed to run cleaning engine: gone"};
    script.service_answers = {clean_text(5)};
    EXPECT_EQ(pass_failure(), "Failed to run cleaning engine: gone");
    EXPECT_TRUE(saved.empty());
    const auto history = load_clean_history();
    ASSERT_EQ(history.size(), 1u);  // the system part did clean
    EXPECT_EQ(history[0].bytes_cleaned, 5u);
    EXPECT_THAT(history[0].errors, ElementsAre("Failed to run cleaning engine: gone"));

    // Three ways a scan can fail: the engine run itself, output that is not readable as a result,
    // and a readable result that reports failure. Only the start is compared, since the parser
    // adds its own text.
    const std::vector<std::pair<std::string, std::string>> scan_failures{
        {"!Engine exited with error: x", "Engine exited with error: x"},
        {"nope", "Failed to parse scan result: "},
        {scan_text({}, false, "scan broke"), "scan broke"},
    };
    for (const auto& [answer, expected] : scan_failures) {
        script.local_answers = {answer};
        EXPECT_THAT(pass_failure(), ::testing::StartsWith(expected));
    }
    EXPECT_TRUE(saved.empty());
}

TEST_F(ScheduledPass, AFailedSaveFailsThePassAfterRecordingTheClean) {
    save_failure = "Access is denied. (os error 5)";
    script.local_answers = {scan_text({{"vlc.mru", 1}}), clean_text(1)};
    EXPECT_EQ(pass_failure(), "Access is denied. (os error 5)");
    // The mark in memory is set before the save is tried and stays after it fails, so the running
    // program counts the interval from this pass. The announcement comes after the save and is
    // therefore not sent.
    EXPECT_EQ(prefs.prefs.schedule_last_run_ms, now);
    EXPECT_EQ(load_clean_history().size(), 1u);
    EXPECT_TRUE(app.payloads("scheduled-clean-done").empty());
}

TEST(SchedulerWait, EndsOnlyOnceThePeriodHasPassedOnTheClockAndAtOnceWhenEnding) {
    struct Case {
        std::string name;
        std::uint64_t clock_step_per_sleep;  // how far a sleep moves the clock (0: as far as asked)
        int ending_after_sleeps;             // -1: never
        bool waited_out;
    };
    // With steps of at most 1,000 ms the first case needs at least ten sleeps. In the second each
    // sleep moves the clock by 1 ms, so 10,000 are needed; a wait that added up the requested
    // times would end far too early.
    const std::vector<Case> cases{
        {"sleeps as long as asked", 0, -1, true},
        {"sleeps that come back at once", 1, -1, true},
        {"the program ends during the wait", 0, 3, false},
    };
    constexpr std::chrono::milliseconds period{10'000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts above zero so that the period has to be measured from the start of the wait and
        // not from the clock's zero.
        std::uint64_t clock = 5'000;
        int sleeps = 0;
        std::uint64_t longest_step = 0;
        const SchedulerWait wait{[&] { return clock; },
                                 [&](std::uint32_t ms) {
                                     ++sleeps;
                                     longest_step = std::max<std::uint64_t>(longest_step, ms);
                                     clock += c.clock_step_per_sleep ? c.clock_step_per_sleep : ms;
                                 },
                                 [&] { return c.ending_after_sleeps >= 0 && sleeps >= c.ending_after_sleeps; }};
        EXPECT_EQ(wait_scheduler_period(wait, period), c.waited_out);
        if (c.waited_out) {
            EXPECT_GE(clock - 5'000, 10'000u) << "the wait ended before its period had passed";
        } else {
            EXPECT_EQ(sleeps, c.ending_after_sleeps) << "it slept on after the program began to end";
        }
        EXPECT_LE(longest_step, 1'000u) << "an exiting program would wait out a longer step";
    }
}

TEST_F(ScheduledPass, ThreadChecksOnlyRunWhenDueAndNeverWhileExiting) {
    prefs.prefs.schedule_enabled = true;
    prefs.prefs.schedule_interval_hours = 7;
    // 6 hours and 59 minutes ago, one minute short of the interval, so the check must not even
    // start a scan.
    prefs.prefs.schedule_last_run_ms = now - 6 * hour - 59 * 60'000;
    EXPECT_FALSE(scheduler_check(env()));
    EXPECT_TRUE(script.local_calls.empty());

    // Now 7 hours and 29 minutes since the last run. The interval is judged only at a check, so
    // the run comes 29 minutes late and the next one counts from this later time.
    now += 30 * 60'000;  // the next wake-up
    script.local_answers = {scan_text({{"vlc.mru", 1}}), clean_text(1)};
    EXPECT_TRUE(scheduler_check(env()));
    EXPECT_EQ(prefs.prefs.schedule_last_run_ms, now);
    EXPECT_FALSE(scheduler_check(env()));  // just ran

    // Exactly one interval later the run is due again, so only the exit flag can hold it back.
    now += 7 * hour;
    exiting = true;
    EXPECT_FALSE(scheduler_check(env()));
    // Both calls, a scan and a clean, belong to the one pass that ran.
    EXPECT_EQ(script.local_calls.size(), 2u);

    // Exit raised while the scan ran: nothing is cleaned.
    exiting = false;
    script.local_answers = {scan_text({{"vlc.mru", 1}})};
    auto e = env();
    // Replaces the scripted route so that the exit is raised between the scan and the clean. It
    // has to record its call itself, because the replaced route no longer does.
    e.routes.local_to_completion = [&](const std::vector<std::string>& args) {
        exiting = true;
        script.local_calls.push_back(args);
        return scan_text({{"vlc.mru", 1}});
    };
    EXPECT_THROW(run_scheduled_clean(e), ScheduledCleanError);
    // One more call than before: the scan was made and no clean followed.
    EXPECT_EQ(script.local_calls.size(), 3u);
}

TEST_F(ScheduledPass, ScheduleInfoFollowsThePreferences) {
    prefs.prefs.schedule_enabled = true;
    prefs.prefs.schedule_interval_hours = 24;
    prefs.prefs.schedule_last_run_ms = 1000;
    const auto info = schedule_info_json(compute_schedule_info(prefs, now));
    // 1,000 + 24 * 3,600,000 = 86,401,000. That time lies long before now and is reported as it
    // is. Comparing the dumped text pins the order of the keys too.
    EXPECT_EQ(info.dump(), R"({"enabled":true,"intervalHours":24,"lastRunMs":1000,"nextRunMs":86401000})");
}

}  // namespace
}  // namespace vorlent::cleaning
