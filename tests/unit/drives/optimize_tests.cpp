#include "disk/disk_optimize.h"

#include "platform/console_text.h"
#include "recorded_outputs.h"
#include "recording_app.h"
#include "standin.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorlent::disk {
namespace {

using json = nlohmann::ordered_json;
using vorlent::testing::ElevationOverride;
using vorlent::testing::StandinScript;

// Looks at the finished flag and not at the stage, because "complete" can already show while the
// optimiser is still running.
bool is_final(const json& status) { return status["finished"] == true; }

// Gives each line a delay of 20 ms, so the output comes spread over time. Starting from
// json::array() keeps an empty list an array, where a default json value would stay null.
json steps_of(const std::vector<std::string>& lines) {
    json steps = json::array();
    for (const auto& line : lines) steps.push_back({{"stdout", line}, {"delayMs", 20}});
    return steps;
}

// The same steps with the bytes as hex, since code page 936 text is not valid UTF-8 and cannot
// stand in JSON as it is.
json hex_steps_of(const std::vector<std::string>& hex_lines) {
    json steps = json::array();
    for (const auto& hex : hex_lines) steps.push_back({{"stdoutHex", hex}, {"delayMs", 20}});
    return steps;
}

// The drive is reduced to its letter and a colon, in the case given, so "D" becomes "D:". Modes
// match only in exact lower case; "DEFRAG" and an empty mode fall back to auto and its /O switch.
TEST(OptimizerCommandLine, ModeSwitchAndDrive) {
    struct Case {
        const char* mode;
        const char* drive;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"auto", "C:", {"C:", "/O", "/U", "/V", "/H"}},
        {"freespace", "D", {"D:", "/X", "/U", "/V", "/H"}},
        {"retrim", "C", {"C:", "/L", "/U", "/V", "/H"}},
        {"defrag", "e:\\", {"e:", "/D", "/U", "/V", "/H"}},
        {"DEFRAG", "C:", {"C:", "/O", "/U", "/V", "/H"}},
        {"", "C:", {"C:", "/O", "/U", "/V", "/H"}},
    };
    for (const auto& c : cases) EXPECT_EQ(build_defrag_args(c.mode, c.drive), c.expected) << c.mode << " " << c.drive;

    EXPECT_EQ(normalize_optimize_mode("retrim"), "retrim");
    EXPECT_EQ(normalize_optimize_mode("Retrim"), "auto");
    EXPECT_EQ(normalize_optimize_mode("trim"), "auto");
    EXPECT_EQ(exit_status_text(5), "exit code: 5");
    // A status with the top bit set is shown in hex, a small one such as 5 in decimal.
    EXPECT_EQ(exit_status_text(0xC0000005u), "exit code: 0xc0000005");
    EXPECT_EQ(defrag_exe_path().filename(), "defrag.exe");
}

// The percentage is cut, not rounded, so 45.9 gives 45, and it is held to 100 at most. A line that
// speaks of completion sets 100 even when it names 45%.
TEST(OptimizerProgress, EachLineMovesPercentAndStage) {
    struct Case {
        const char* line;
        std::uint32_t percent;
        const char* stage;
    };
    const Case cases[] = {
        {"Retrim: 45%", 45, "running"},
        {"Retrim: 45% complete", 100, "complete"},
        {"Pass 2: 45.9%", 45, "running"},
        {"Invoking defragmentation on Data (D:)...", 20, "running"},  // no number: percent stays
        {"Analysis: 150%", 100, "running"},
        {"The operation completed successfully.", 100, "complete"},
        {"\xE6\x93\x8D\xE4\xBD\x9C\xE5\xB7\xB2\xE6\x88\x90\xE5\x8A\x9F\xE5\xAE\x8C\xE6\x88\x90\xE3\x80\x82", 100,
         "complete"},  // 操作已成功完成。
        {"\xE7\xAC\xAC 2 \xE9\x81\x8D: 45%", 45, "running"},
    };
    for (const auto& c : cases) {
        DiskOptimizeStatus status;
        // Still true after each row: a progress line can set the stage to complete, but it does
        // not end the job.
        status.running = true;
        status.percent = 20;
        apply_defrag_progress_line(status, c.line);
        EXPECT_EQ(status.percent, c.percent) << c.line;
        EXPECT_EQ(status.stage, c.stage) << c.line;
        EXPECT_EQ(status.log_line, "Optimizing…") << c.line;
        EXPECT_TRUE(status.running) << c.line;
    }
    // The fixed text goes in only when the log line is empty, so one already there survives.
    DiskOptimizeStatus status;
    status.log_line = "earlier line";
    apply_defrag_progress_line(status, "Pass 1: 10%");
    EXPECT_EQ(status.log_line, "earlier line");
}

// Chunks may break anywhere: "Pass 1: 3" is held back until the next chunk brings "0%" and the
// line end. A carriage return is removed only right before a line feed, and empty lines are passed
// on.
TEST(OptimizerProgress, OutputIsCutIntoLinesAtLineFeeds) {
    DefragLineSplitter splitter;
    std::vector<std::string> lines;
    // Copies the text, since a view is only good while the characters behind it last. Returning
    // true asks for more lines.
    const auto collect = [&lines](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    EXPECT_TRUE(splitter.feed("Pass 1: 3", collect));
    EXPECT_TRUE(splitter.feed("0%\r\nPass 2: 4", collect));
    EXPECT_TRUE(splitter.feed("5%\r\n\r\nRetrim: 10%\rRetrim: 20%\n", collect));
    EXPECT_TRUE(splitter.feed("tail", collect));
    // "tail" has no line feed after it, so only finish can hand it over.
    EXPECT_TRUE(splitter.finish(collect));
    EXPECT_EQ(lines, (std::vector<std::string>{"Pass 1: 30%", "Pass 2: 45%", "", "Retrim: 10%\rRetrim: 20%", "tail"}));

    DefragLineSplitter stopping;
    int seen = 0;
    // The callback returns false at the second line; feed then stops, returns false itself and
    // does not pass on "c".
    EXPECT_FALSE(stopping.feed("a\nb\nc\n", [&seen](std::string_view) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
}

class OptimizeJob : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, the state first and the tools last, so a test that
    // starts a job has to wait for its end before returning.
    StandinScript tools;
    testing::RecordingApp app;
    DiskOptimizeState state;

    // Returns a copy of the newest event once a finished one has come. EXPECT is used because the
    // ASSERT macros need a function that returns void.
    json wait_for_end() {
        EXPECT_TRUE(app.wait_for(is_final));
        return app.payloads(disk_optimize_event).back();
    }
};

TEST_F(OptimizeJob, LocalRunReportsEachStageToTheEnd) {
    ElevationOverride elevated(true);
    tools.answer("defrag", {{"steps", steps_of(recorded::english_progress)}});

    start_disk_optimize(app, state, "C:\\", "retrim");
    const json last = wait_for_end();

    const auto calls = tools.calls("defrag");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], json({"C:", "/L", "/U", "/V", "/H"}));

    const auto events = app.payloads(disk_optimize_event);
    // The start, at least one progress step and the end.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), json({{"letter", "C:"},
                                    {"mode", "retrim"},
                                    {"running", true},
                                    {"percent", 0},
                                    {"stage", "starting"},
                                    {"logLine", ""},
                                    {"error", nullptr},
                                    {"finished", false}}));
    // Takes only the "running" events, so the 100 set on completion does not hide the last
    // progress value, 45.
    std::vector<std::uint32_t> percents;
    for (const auto& event : events)
        if (event["stage"] == "running") percents.push_back(event["percent"]);
    EXPECT_EQ(percents.back(), 45u);
    EXPECT_NE(std::find(percents.begin(), percents.end(), 30u), percents.end());
    EXPECT_EQ(last, json({{"letter", "C:"},
                          {"mode", "retrim"},
                          {"running", false},
                          {"percent", 100},
                          {"stage", "complete"},
                          {"logLine", "Optimizing…"},
                          {"error", nullptr},
                          {"finished", true}}));
    // The stored status and the last event must agree, so a caller that asks and one that listens
    // see the same end.
    EXPECT_EQ(to_json(get_disk_optimize_status(state)), last);
}

TEST_F(OptimizeJob, ChineseProgressInTheAnsiCodePage) {
    ElevationOverride elevated(true);
    tools.answer("defrag", {{"steps", hex_steps_of(recorded::chinese_progress_gbk_hex)}});
    // Set before the start, because the job decodes the optimiser's output with it.
    state.decode = [](std::string_view bytes) { return platform::decode_console_output(bytes, 936, 936); };

    start_disk_optimize(app, state, "d", "DEFRAG");
    const json last = wait_for_end();
    EXPECT_EQ(tools.calls("defrag")[0]["args"], json({"d:", "/O", "/U", "/V", "/H"}));
    // The status shows the mode actually used: "DEFRAG" is no exact match, so the job runs as
    // auto.
    EXPECT_EQ(last["mode"], "auto");
    EXPECT_EQ(last["stage"], "complete");

    bool saw_45 = false;
    bool saw_complete_while_running = false;
    for (const auto& event : app.payloads(disk_optimize_event)) {
        saw_45 = saw_45 || (event["stage"] == "running" && event["percent"] == 45);
        saw_complete_while_running =
            saw_complete_while_running || (event["stage"] == "complete" && event["running"] == true);
    }
    EXPECT_TRUE(saw_45);
    EXPECT_TRUE(saw_complete_while_running);  // 操作已成功完成 marks the end before the exit
}

// A nonzero exit decides the outcome even after normal progress output.
TEST_F(OptimizeJob, FailingOptimiserEndsTheJobFailed) {
    ElevationOverride elevated(true);
    tools.answer("defrag", {{"stdout", "Pass 1: 5%\r\n"}, {"exitCode", 5}});
    start_disk_optimize(app, state, "C:", "auto");
    const json last = wait_for_end();
    EXPECT_EQ(last["stage"], "failed");
    EXPECT_EQ(last["error"], "defrag exited with status exit code: 5");
    EXPECT_EQ(last["running"], false);
}

// A failed launch is reported through the last event, not as an exception from the start call.
// Stage and percent stay as the start set them, so the error text is what tells of the failure.
TEST_F(OptimizeJob, OptimiserThatCannotStart) {
    ElevationOverride elevated(true);
    // The folder is missing too, so Windows answers with error 3, path not found, and not with
    // error 2 for a missing file.
    state.optimizer_program = tools.dir() / "missing" / "defrag.exe";
    start_disk_optimize(app, state, "C:", "auto");
    const json last = wait_for_end();
    EXPECT_EQ(last["stage"], "starting");
    EXPECT_EQ(last["percent"], 0);
    EXPECT_EQ(last["running"], false);
    EXPECT_TRUE(last["error"].get<std::string>().starts_with("Failed to start defrag: ")) << last["error"];
    EXPECT_NE(last["error"].get<std::string>().find("(os error 3)"), std::string::npos) << last["error"];
}

// The second step waits 120,000 ms, two minutes, which leaves the job running while the refused
// start and the stop are tried.
TEST_F(OptimizeJob, StopKillsTheOptimiserAndEndsCancelled) {
    ElevationOverride elevated(true);
    // Tied to /D, so that the later answer for /O serves the second job.
    tools.answer("defrag", {{"argsContain", {"/D"}},
                            {"steps", {{{"stdout", "Pass 1: 30%\r\n"}}, {{"delayMs", 120000}, {"stdout", "Pass 2: 60%\r\n"}}}}});
    start_disk_optimize(app, state, "C:", "defrag");
    ASSERT_TRUE(app.wait_for([](const json& s) { return s["stage"] == "running"; }));

    // A second start while this one runs is refused and changes nothing.
    const DiskOptimizeStatus before = get_disk_optimize_status(state);
    try {
        start_disk_optimize(app, state, "D:", "auto");
        ADD_FAILURE() << "second start accepted";
    } catch (const app::CommandFailure& failure) {
        EXPECT_STREQ(failure.what(), "A disk optimization task is already running");
    }
    // The optimiser is silent during its long delay, so a difference here would come from the
    // refused start.
    EXPECT_EQ(get_disk_optimize_status(state), before);

    cancel_disk_optimize(state);
    const DiskOptimizeStatus stopping = get_disk_optimize_status(state);
    // Either stage is right, since the worker may already have ended the job by the time the
    // status is read.
    EXPECT_TRUE(stopping.stage == "cancelling" || stopping.stage == "cancelled") << stopping.stage;

    const json last = wait_for_end();
    EXPECT_EQ(last["stage"], "cancelled");
    EXPECT_EQ(last["running"], false);
    EXPECT_EQ(last["finished"], true);
    EXPECT_EQ(last["error"], nullptr);
    // "cancelling" can be seen in the status but is not sent as an event; listeners get
    // "cancelled" at the end.
    for (const auto& event : app.payloads(disk_optimize_event)) EXPECT_NE(event["stage"], "cancelling");
    EXPECT_EQ(tools.calls("defrag").size(), 1u);

    // Once ended, a new job may start.
    tools.answer("defrag", {{"argsContain", {"/O"}}, {"stdout", "ok\r\n"}});
    EXPECT_NO_THROW(start_disk_optimize(app, state, "C:", "auto"));
    // The cancelled job left a finished event as well, so the condition also asks for the stage.
    ASSERT_TRUE(app.wait_for([](const json& s) { return s["finished"] == true && s["stage"] == "complete"; }));
}

// A stop on an idle state must not leave "cancelling" behind, as there is no worker to move it on.
TEST_F(OptimizeJob, StopWithoutAJobChangesNothing) {
    cancel_disk_optimize(state);
    EXPECT_EQ(get_disk_optimize_status(state), DiskOptimizeStatus{});
    EXPECT_TRUE(app.payloads(disk_optimize_event).empty());
}

TEST_F(OptimizeJob, DriveTextIsCheckedBeforeAnythingRuns) {
    ElevationOverride elevated(true);
    // A drive may carry a colon and a root backslash but nothing after them, so a switch, a shell
    // command or a folder is refused, and so is a second letter.
    for (const char* letter : {"C: /X", "C:\" & calc", "", "CD", "C:\\Windows"}) {
        EXPECT_THROW(start_disk_optimize(app, state, letter, "auto"), app::CommandFailure) << letter;
    }
    EXPECT_TRUE(app.payloads(disk_optimize_event).empty());
    EXPECT_TRUE(tools.calls().empty());
}

TEST_F(OptimizeJob, NotElevatedWithoutServiceIsRefused) {
    ElevationOverride not_elevated(false);
    try {
        start_disk_optimize(app, state, "C:", "auto");
        ADD_FAILURE() << "started without rights";
    } catch (const app::CommandFailure& failure) {
        EXPECT_STREQ(failure.what(), "Disk optimization requires Vorlent Service. Start the service or reinstall Vorlent.");
    }
    state.service_route.service_elevated = [] { return false; };
    // An empty optional means success, so if this route were taken the start would not throw.
    state.service_route.optimize = [](const std::string&, const std::string&) { return std::optional<std::string>(); };
    EXPECT_THROW(start_disk_optimize(app, state, "C:", "auto"), app::CommandFailure);
    EXPECT_TRUE(app.payloads(disk_optimize_event).empty());
    EXPECT_EQ(get_disk_optimize_status(state), DiskOptimizeStatus{});
    EXPECT_TRUE(tools.calls().empty());
}

// A service that answers when the test lets it.
struct HeldService {
    std::mutex mutex;
    std::condition_variable released;
    // Stays true once set, so a release that comes before the request is not lost.
    bool go = false;
    // Empty means success. It has to be set before the job starts, because the worker reads it.
    std::optional<std::string> failure;
    // Written by the worker under the mutex; a test reads it after the job's last event.
    std::vector<std::pair<std::string, std::string>> requests;

    // The second function captures this, so the object has to outlive the worker that calls it. It
    // blocks that worker until release, while the start call returns to the test.
    DiskOptimizeServiceRoute route() {
        return {[] { return true; }, [this](const std::string& letter, const std::string& mode) {
                    std::unique_lock lock(mutex);
                    requests.emplace_back(letter, mode);
                    released.wait(lock, [this] { return go; });
                    return failure;
                }};
    }
    // The flag changes under the mutex, so a waiter cannot miss it between checking the flag and
    // going to sleep.
    void release() {
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    }
};

// The service gets the drive text just as the caller gave it, while the status shows it reduced to
// "d:".
TEST_F(OptimizeJob, ServiceRouteShowsStartAndEndAndCannotBeStopped) {
    ElevationOverride not_elevated(false);
    HeldService service;
    state.service_route = service.route();

    start_disk_optimize(app, state, "d:\\", "freespace");
    // Read without waiting, because the first event is sent before start_disk_optimize returns.
    const auto first = app.payloads(disk_optimize_event).front();
    EXPECT_EQ(first, json({{"letter", "d:"},
                           {"mode", "freespace"},
                           {"running", true},
                           {"percent", 5},
                           {"stage", "service"},
                           {"logLine", "Running via Vorlent Service…"},
                           {"error", nullptr},
                           {"finished", false}}));

    // The service runs the optimiser to its end: a stop must not pretend otherwise.
    cancel_disk_optimize(state);
    EXPECT_EQ(get_disk_optimize_status(state).stage, "service");

    service.release();
    const json last = wait_for_end();
    EXPECT_EQ(last["stage"], "complete");
    EXPECT_EQ(last["percent"], 100);
    EXPECT_EQ(last["logLine"], "Completed via Vorlent Service");
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0], (std::pair<std::string, std::string>("d:\\", "freespace")));
    EXPECT_TRUE(tools.calls("defrag").empty());
}

TEST_F(OptimizeJob, ServiceFailureEndsTheJobWithItsText) {
    ElevationOverride not_elevated(false);
    HeldService service;
    service.failure = "DISK: The volume is locked.";
    service.release();
    state.service_route = service.route();

    start_disk_optimize(app, state, "C:", "auto");
    const json last = wait_for_end();
    EXPECT_EQ(last["stage"], "failed");
    // Percent and log line keep their values from the start; only a success moves them on.
    EXPECT_EQ(last["percent"], 5);
    EXPECT_EQ(last["error"], "DISK: The volume is locked.");
    EXPECT_EQ(last["logLine"], "Running via Vorlent Service…");
}

// A worker that cannot be had (no thread left) ends the job at once with the reason, on either
// route: the job does not stay running, and the next start is accepted.
TEST_F(OptimizeJob, AJobWhoseWorkerCannotStartEndsFailedAndTheNextStarts) {
    struct Case {
        const char* route;
        bool elevated;
    };
    // Stands outside the loop because the start_thread lambdas hold a reference to it.
    const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again));
    for (const Case c : {Case{"local", true}, Case{"service", false}}) {
        ElevationOverride elevation(c.elevated);
        testing::RecordingApp events;
        DiskOptimizeState job;
        HeldService service;
        service.release();
        job.service_route = service.route();
        // Throws in place of starting a thread, just as std::thread does when the system has none
        // left.
        job.start_thread = [&no_thread](std::function<void()>) { throw no_thread; };

        EXPECT_NO_THROW(start_disk_optimize(events, job, "C:", "auto")) << c.route;
        const DiskOptimizeStatus ended = get_disk_optimize_status(job);
        EXPECT_FALSE(ended.running) << c.route;
        EXPECT_TRUE(ended.finished) << c.route;
        EXPECT_EQ(ended.stage, "failed") << c.route;
        EXPECT_EQ(ended.error, optimize_not_started_text(no_thread.what())) << c.route;
        EXPECT_EQ(events.payloads(disk_optimize_event).back(), to_json(ended)) << c.route;

        // An empty function brings back the ordinary thread start.
        job.start_thread = nullptr;
        tools.answer("defrag", {{"stdout", "The operation completed successfully.\r\n"}});
        EXPECT_NO_THROW(start_disk_optimize(events, job, "C:", "auto")) << c.route;
        EXPECT_TRUE(events.wait_for([](const json& s) { return s["finished"] == true && s["stage"] == "complete"; }))
            << c.route;
    }
}

// The job's worker runs on after the handle it was started for has gone (a test's end, the
// program's exit): the optimiser still runs to its end, and nothing reaches the gone handle.
TEST_F(OptimizeJob, AWorkerOutlivingItsHandleFinishesTheJobAndReportsToNobody) {
    struct Case {
        const char* route;
        bool elevated;
    };
    for (const Case c : {Case{"local", true}, Case{"service", false}}) {
        ElevationOverride elevation(c.elevated);
        // The two delays of 300 ms keep the optimiser at work after the handle has gone.
        tools.answer("defrag", {{"steps", {{{"delayMs", 300}, {"stdout", "Pass 1: 30%\r\n"}},
                                           {{"delayMs", 300}, {"stdout", "The operation completed successfully.\r\n"}}}}});
        HeldService service;
        DiskOptimizeState job;
        job.service_route = service.route();
        {
            // Destroyed at the closing brace, while the job is still under way.
            testing::RecordingApp gone;
            start_disk_optimize(gone, job, "C:", "auto");
        }
        // Let go only now, so on the service route the answer comes after the handle is gone.
        service.release();
        // With no recorder left to wait on, the status is polled, for 60 seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!get_disk_optimize_status(job).finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const DiskOptimizeStatus ended = get_disk_optimize_status(job);
        EXPECT_TRUE(ended.finished) << c.route;
        EXPECT_EQ(ended.stage, "complete") << c.route;
    }
}

TEST_F(OptimizeJob, CommandsReachTheSharedState) {
    app::CommandTable table;
    register_disk_optimize_commands(table);
    const auto call = [&](const char* name, const json& payload) {
        const app::CommandRow* row = table.find(name);
        EXPECT_NE(row, nullptr) << name;
        EXPECT_EQ(row->mode, app::CommandMode::Sync) << name;
        app::CommandArgs args(name, payload, row->params);
        app::CommandContext ctx(app, name);
        return row->body(args, ctx);
    };
    // No state is managed yet, and the command reports that as an argument error.
    EXPECT_THROW(call("get_disk_optimize_status", json::object()), app::ArgumentError);

    app.states().manage(new_disk_optimize_state());
    EXPECT_EQ(call("get_disk_optimize_status", json::object()), json({{"letter", ""},
                                                                     {"mode", ""},
                                                                     {"running", false},
                                                                     {"percent", 0},
                                                                     {"stage", ""},
                                                                     {"logLine", ""},
                                                                     {"error", nullptr},
                                                                     {"finished", false}}));
    // A missing mode is refused, unlike an unknown one, which becomes auto.
    EXPECT_THROW(call("start_disk_optimize", json({{"letter", "C:"}})), app::ArgumentError);

    ElevationOverride elevated(true);
    tools.answer("defrag", {{"stdout", "The operation completed successfully.\r\n"}});
    EXPECT_EQ(call("start_disk_optimize", json({{"letter", "C:"}, {"mode", "auto"}})), nullptr);
    wait_for_end();
    // The job has already ended, so the stop is accepted but leaves the stage at "complete".
    EXPECT_EQ(call("cancel_disk_optimize", json::object()), nullptr);
    EXPECT_EQ(call("get_disk_optimize_status", json::object())["stage"], "complete");
}

class ServiceOptimizer : public ::testing::Test {
protected:
    StandinScript tools;
};

// The result is empty on success. Otherwise it is the first text to be had, trimmed: error output,
// then standard output, then the exit status. "Retrim" is no exact match, so it runs as auto.
TEST_F(ServiceOptimizer, RunsToTheEndAndReportsTheOptimisersOwnWords) {
    struct Case {
        const char* name;
        json rule;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"success", {{"stdout", "The operation completed successfully.\r\n"}}, std::nullopt},
        {"error output first", {{"stdout", "some output"}, {"stderr", "  The volume is locked.\r\n"}, {"exitCode", 2}},
         "The volume is locked."},
        {"output when there is no error output", {{"stdout", "\r\n  Optimization failed.\r\n"}, {"exitCode", 1}},
         "Optimization failed."},
        {"nothing printed", {{"exitCode", 1}}, "defrag exited with status exit code: 1"},
        {"status with the top bit", {{"exitCode", -1073741819}}, "defrag exited with status exit code: 0xc0000005"},
    };
    for (const auto& c : cases) {
        // A script of its own for each case keeps the expected number of calls at one.
        StandinScript script;
        // The exit code -1073741819 read as an unsigned 32-bit value is 3221225477, which is
        // 0xC0000005, so the text shows it in hex.
        script.answer("defrag", c.rule);
        EXPECT_EQ(disk_optimize_service("d:\\", "Retrim"), c.expected) << c.name;
        const auto calls = script.calls("defrag");
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0]["args"], json({"d:", "/O", "/U", "/V", "/H"})) << c.name;
    }
}

TEST_F(ServiceOptimizer, ChineseErrorOutputIsDecoded) {
    // "卷已锁定。" in code page 936.
    tools.answer("defrag", {{"stderrHex", "beedd2d1cbf8b6a8a1a30d0a"}, {"exitCode", 3}});
    const auto failure = disk_optimize_service("C:", "defrag", {}, [](std::string_view bytes) {
        return platform::decode_console_output(bytes, 936, 936);
    });
    // The line end of the output, bytes 0d 0a, has been trimmed off.
    EXPECT_EQ(failure, "\xE5\x8D\xB7\xE5\xB7\xB2\xE9\x94\x81\xE5\xAE\x9A\xE3\x80\x82");
    EXPECT_EQ(tools.calls("defrag")[0]["args"], json({"C:", "/D", "/U", "/V", "/H"}));
}

// Problems come back as text here, where start_disk_optimize throws for a bad drive.
TEST_F(ServiceOptimizer, RefusesAnythingButADriveAndReportsAMissingOptimiser) {
    EXPECT_EQ(disk_optimize_service("C: /X", "auto"), "Invalid drive: C: /X");
    EXPECT_TRUE(tools.calls().empty());
    const auto missing = disk_optimize_service("C:", "auto", tools.dir() / "missing" / "defrag.exe");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->starts_with("Failed to start defrag: ")) << *missing;
}

}  // namespace
}  // namespace vorlent::disk
