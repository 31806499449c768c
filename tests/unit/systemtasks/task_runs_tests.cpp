// System task runs against the stand-in tools: the desktop program's job (starts, refusals,
// progress, stops that end the whole tree, the service route with a fake service) and the
// service's own runner (one run at a time, stops from elsewhere, the Disk Cleanup fallback).

#include "command_failure.h"
#include "performance/system_task_service.h"
#include "performance/system_tasks.h"
#include "platform/console_text.h"
#include "platform/process.h"
#include "standin.h"
#include "test_seams.h"

#include "../drives/recording_app.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vorlent::performance {
namespace {

using disk::testing::RecordingApp;
using vorlent::testing::failure_of;
using vorlent::testing::StandinScript;

// Held as bytes so that the tool prints exactly these, whatever the encoding of this source file.
// The decoder below turns them into text.
constexpr const char* chinese_flush_hex =
    "57696e646f777320495020c5e4d6c30d0a0d0ad2d1b3c9b9a6cba2d0c220444e5320bde2cef6bbbab4e6a1a30d0a";
constexpr const char* chinese_denied_hex =
    "b4edcef33a20350d0a0d0abedcbef8b7c3cecaa1a30d0a0d0abfc9d2d4d4da20433a5c57696e646f77735c4c6f67735c4449534d5c6469736d2e6c6f"
    "6720c9cfd5d2b5bd204449534d20c8d5d6becec4bcfe0d0a";

// Both code pages are fixed to 936, so the decoded text does not depend on the settings of the
// machine that runs the tests.
TaskLineDecoder chinese_console() {
    return [](std::string_view bytes) { return platform::decode_console_output(bytes, 936, 936); };
}

// Reads the command without a check, so it may only be given ids that have one; an unknown id
// gives a failure text and no command.
TaskCommand command_of(std::string_view task_id) { return *build_task_command(task_id).command; }

// Stand-in copies of this test still alive (the stand-in is installed under the tools' names).
int running_standins(const wchar_t* name) {
    // The snapshot covers the whole machine, so processes with this name are counted no matter who
    // started them. The handle is closed when the function returns.
    platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set before the call.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (bool more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (_wcsicmp(entry.szExeFile, name) == 0) ++count;
    return count;
}

// The second run shows how both streams feed one outcome: the percent comes from the bars on
// standard output and the text from standard error.
TEST(SystemTaskRunner, ReadsBothStreamsKeepsTheTailAndAPercent) {
    StandinScript tools;
    tools.answer("ipconfig", {{"stdoutHex", chinese_flush_hex}, {"exitCode", 0}});
    // The two empty arguments are the progress callback and the stop check; a run works without
    // either.
    TaskRunStart flushed = run_task_process(command_of("flush_dns"), {}, {}, chinese_console());
    ASSERT_TRUE(flushed.outcome) << flushed.failure;
    EXPECT_EQ(flushed.outcome->exit_code, 0);
    EXPECT_EQ(flushed.outcome->output, "");  // the header and the success line are boilerplate

    // DISM's Chinese denial on standard error, bars rewritten with CR on standard output.
    tools.answer("powershell", {{"stdout", "[===  12.5%  ===]\r[=====  45.0%  =====]\r\n"},
                                {"stderrHex", chinese_denied_hex},
                                {"exitCode", 5}});
    // The entries stay optional because a report can come without a percent.
    std::vector<std::optional<double>> reported;
    TaskRunStart denied = run_task_process(
        command_of("delivery_optimization"),
        [&](std::optional<double> percent, const std::optional<std::string>&) { reported.push_back(percent); }, {},
        chinese_console());
    ASSERT_TRUE(denied.outcome) << denied.failure;
    EXPECT_EQ(denied.outcome->exit_code, 5);
    // Both bars stand on one screen line, parted by a bare CR. Each is read as a line of its own,
    // and the later figure replaces 12.5.
    EXPECT_EQ(denied.outcome->percent, 45.0);
    EXPECT_EQ(denied.outcome->output, "错误: 5\n拒绝访问。");
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 45.0);  // the last report comes after the end
    // Passes the real outcome on to the rule that ends a desktop run, so that reading, decoding
    // and wording are tested as one chain.
    SystemTaskProgress progress;
    progress.task_id = "delivery_optimization";
    finish_local_task(progress, *denied.outcome);
    EXPECT_EQ(progress.error, "COMPONENT_STORE_DENIED:\n错误: 5\n拒绝访问。");
}

// 50000 repeats of two lines make 100000 lines. A pipe holds only a limited amount, so if the
// runner stopped reading, the tool would block on a write and the run would not end.
TEST(SystemTaskRunner, AHundredThousandErrorLinesAreDrainedNotKept) {
    StandinScript tools;
    tools.answer("ipconfig", {{"stderr", "The requested operation failed.\r\nline two\r\n"},
                              {"stderrRepeat", 50000},
                              {"exitCode", 1}});
    TaskRunStart run = run_task_process(command_of("flush_dns"), {}, {});
    ASSERT_TRUE(run.outcome) << run.failure;
    EXPECT_EQ(run.outcome->exit_code, 1);
    // The two lines alternate, so all are kept by the repeat rule; only the last forty stay.
    EXPECT_EQ(std::count(run.outcome->output.begin(), run.outcome->output.end(), '\n'), 39);
}

// A reader sees the end of a pipe only when the last handle for writing is closed. The child
// inherits such handles, so ending the tool alone would leave the runner waiting for the child.
// The stop therefore has to reach the whole tree.
TEST(SystemTaskRunner, AStopEndsTheToolAndTheChildHoldingItsPipes) {
    StandinScript tools;
    // The child copy sleeps a minute with the tool's output handles; the tool itself waits too.
    tools.answer("powershell", {{"args", {"child"}}, {"delayMs", 60000}});
    // This answer is for the tool itself. It starts a copy with the argument "child", which is
    // then served by the answer above.
    tools.answer("powershell", {{"childArgs", {"child"}},
                                {"steps", {{{"stdout", "10%\r\n"}, {"delayMs", 10}}, {{"delayMs", 60000}, {"stdout", "20%\r\n"}}}}});
    // Both flags are shared between this thread and the one inside the run, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<bool> saw_percent{false};
    // The call returns only when the tool has ended, so it needs a thread of its own for the stop
    // to be given meanwhile.
    auto run = std::async(std::launch::async, [&] {
        return run_task_process(
            command_of("delivery_optimization"),
            [&](std::optional<double> percent, const std::optional<std::string>&) {
                if (percent) saw_percent = true;
            },
            [&] { return stop.load(); });
    });
    while (!saw_percent) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set only after a percent has arrived. By then the tool is surely running and its 10% has
    // been read, which the check of the percent below relies on.
    stop = true;
    const auto stopped_at = std::chrono::steady_clock::now();
    TaskRunStart ended = run.get();
    // Not a timing assertion: a child left holding the pipes would keep this a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(20));
    ASSERT_TRUE(ended.outcome);
    EXPECT_TRUE(ended.outcome->cancelled);
    EXPECT_EQ(ended.outcome->percent, 10.0);
    // The child runs under the same name, so a count of zero proves that both processes are gone.
    EXPECT_EQ(running_standins(L"powershell.exe"), 0);
}

// A program that cannot be started gives a failure text and no outcome, which keeps it apart from
// a tool that ran and returned an error code.
TEST(SystemTaskRunner, AMissingProgramCannotStart) {
    TaskCommand missing{std::filesystem::path(L"C:\\no\\such\\tool.exe"), {}, std::nullopt};
    TaskRunStart run = run_task_process(missing, {}, {});
    EXPECT_FALSE(run.outcome);
    // A search that may only begin at position 0 is a test for the start of the text. What follows
    // the prefix is left open.
    EXPECT_EQ(run.failure.rfind("Failed to start command: ", 0), 0u) << run.failure;
}

// ---- the desktop program's job ------------------------------------------------------------

struct FakeService {
    // The answer of the route's first function. If it is false, a task that needs the service is
    // refused.
    std::atomic<bool> elevated{true};
    // The service's answer is held back until a test sets it. The run function waits for it, so a
    // test decides how long the task stays running.
    std::promise<ServiceTaskAnswer> answer;
    // Must be declared after the promise, because members are initialised in the order of their
    // declaration. It is shared so that get can be called more than once.
    std::shared_future<ServiceTaskAnswer> answered = answer.get_future().share();
    std::atomic<int> cancels{0};
    // Filled inside the run function and read by the tests only after the finished event, so it
    // needs no lock.
    std::vector<std::string> runs;

    // Gives the three functions of a route: the check, the run and the stop. They hold a pointer
    // to this object, so it has to stay alive until the task has ended. The tests therefore wait
    // for the end before they leave the scope.
    SystemTaskServiceRoute route() {
        return {[this] { return elevated.load(); },
                [this](const std::string& task_id) {
                    runs.push_back(task_id);
                    return answered.get();
                },
                [this] { ++cancels; }};
    }
};

std::shared_ptr<SystemTaskState> job_state(FakeService& service) {
    auto state = new_system_task_state();
    state->service_route = service.route();
    return state;
}

// The condition for wait_for that picks out the final event of a task.
bool finished(const nlohmann::ordered_json& payload) { return payload["finished"] == true; }

// The refusals without a running task come first, because they must leave the idle record as it is
// and send no event. After that one task is kept running on purpose.
TEST(SystemTaskJob, StartsAreRefusedInOrderAndLeaveTheRecord) {
    FakeService service;
    auto state = job_state(service);
    RecordingApp app;
    // Without elevation delivery_optimization can only go through the service, so the fake's own
    // flag decides whether it may start. The override lasts until the end of the test.
    vorlent::testing::ElevationOverride not_elevated(false);

    service.elevated = false;
    EXPECT_EQ(failure_of([&] { start_system_task(app, *state, "delivery_optimization"); }),
              "This task requires Vorlent Service. Start the service or reinstall Vorlent.");
    EXPECT_EQ(failure_of([&] { start_system_task(app, *state, "winsxs_cleanup"); }), "Clean component store has been removed.");
    EXPECT_EQ(failure_of([&] { start_system_task(app, *state, "ipconfig /all"); }), "Unknown system task: ipconfig /all");
    // Compares with a fresh record, so a refusal may not leave even a task id or a text behind.
    EXPECT_EQ(task_progress_snapshot(*state), SystemTaskProgress{});
    EXPECT_TRUE(app.payloads(system_task_progress_event).empty());

    // A running task is tested first, before every other refusal.
    service.elevated = true;
    // The fake service has not answered yet, so this task stays running through the loop below.
    // There flush_dns, which could start on its own, gets the same refusal as the removed and the
    // unknown id.
    EXPECT_EQ(start_system_task(app, *state, "delivery_optimization").message, "Task started via Vorlent Service");
    for (const char* id : {"flush_dns", "winsxs_cleanup", "nonsense"})
        EXPECT_EQ(failure_of([&] { start_system_task(app, *state, id); }), "A system optimization task is already running");
    // Lets the worker come to its end while the fake service and the app still exist.
    service.answer.set_value({true, "DELIVERY_OPT_OK", std::nullopt});
    ASSERT_TRUE(app.wait_for(finished));
}

TEST(SystemTaskJob, ALocalRunSendsProgressAndEndsWithItsCode) {
    StandinScript tools;
    // The pauses keep the tool alive after each of its lines, so that progress can be reported
    // between the start and the end.
    tools.answer("ipconfig", {{"steps", {{{"stdout", "Windows IP Configuration\r\n\r\n"}, {"delayMs", 300}},
                                         {{"stdout", "Successfully flushed the DNS Resolver Cache.\r\n"}, {"delayMs", 300}}}}});
    FakeService service;
    auto state = job_state(service);
    RecordingApp app;
    // The override stands for a program without elevation, and the run list checked below must
    // still be empty.
    vorlent::testing::ElevationOverride not_elevated(false);  // flush_dns runs here regardless

    const SystemTaskStart start = start_system_task(app, *state, "flush_dns");
    EXPECT_EQ(to_json(start), nlohmann::ordered_json::parse(R"({"taskId":"flush_dns","success":true,"message":"Task started","log":""})"));
    ASSERT_TRUE(app.wait_for(finished));
    const auto events = app.payloads(system_task_progress_event);
    // A lower bound, because the number of reports in between depends on timing. Only the first
    // and the last event have fixed contents.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["logLine"], "Starting…");
    EXPECT_EQ(events.front()["percent"], 0.0);
    // The header is boilerplate, so it may not replace the starting text on the page at any
    // moment.
    for (const auto& event : events) EXPECT_NE(event["logLine"], "Windows IP Configuration");
    // The last event and the stored record must agree, so that a page which asks for the record
    // sees the same end as one that listened.
    EXPECT_EQ(events.back(), to_json(task_progress_snapshot(*state)));
    EXPECT_EQ(events.back()["logLine"], "FLUSH_DNS_OK");
    EXPECT_EQ(events.back()["percent"], 100.0);
    EXPECT_TRUE(service.runs.empty());

    // Nothing runs: a cancel changes nothing and sends nothing.
    request_task_cancel(*state);
    EXPECT_EQ(app.payloads(system_task_progress_event).size(), events.size());
    EXPECT_EQ(task_progress_snapshot(*state).log_line, "FLUSH_DNS_OK");
}

TEST(SystemTaskJob, AStoppedLocalRunEndsCancelled) {
    StandinScript tools;
    // The tool reports 30% at once and then waits a minute, so the stop meets a running process.
    tools.answer("powershell", {{"steps", {{{"stdout", "Removing 30%\r\n"}, {"delayMs", 10}}, {{"delayMs", 60000}}}}});
    FakeService service;
    auto state = job_state(service);
    RecordingApp app;
    // With elevation the task that otherwise needs the service runs in this program, hence the
    // plain "Task started".
    vorlent::testing::ElevationOverride elevated(true);

    EXPECT_EQ(start_system_task(app, *state, "delivery_optimization").message, "Task started");
    // Waiting for this event makes sure that 30 is in the record before the stop. The percent of
    // the cancelled record is checked against it.
    ASSERT_TRUE(app.wait_for([](const nlohmann::ordered_json& p) { return p["logLine"] == "30.0%"; }));
    request_task_cancel(*state);
    // The request writes this text itself. The worker replaces it with the final one after the
    // tool has ended.
    EXPECT_EQ(task_progress_snapshot(*state).log_line, "Stopping…");
    ASSERT_TRUE(app.wait_for(finished));
    const SystemTaskProgress ended = task_progress_snapshot(*state);
    EXPECT_TRUE(ended.cancelled);
    EXPECT_EQ(ended.log_line, "Task cancelled.");
    EXPECT_EQ(ended.percent, 30.0);
    EXPECT_FALSE(ended.error);
    // The stop of a local run must not be passed on to the service, where it could meet another
    // task.
    EXPECT_EQ(service.cancels, 0);
    EXPECT_EQ(running_standins(L"powershell.exe"), 0);
}

TEST(SystemTaskJob, AServiceRunIsStoppedThroughTheService) {
    FakeService service;
    auto state = job_state(service);
    RecordingApp app;
    vorlent::testing::ElevationOverride not_elevated(false);

    start_system_task(app, *state, "delivery_optimization");
    // The task is surely still running here, since the fake service answers only further down.
    const SystemTaskProgress running = task_progress_snapshot(*state);
    EXPECT_EQ(running.log_line, "Running via Vorlent Service…");
    // Null and not 0: the service route has no percent to show while it runs, unlike a local
    // start.
    EXPECT_FALSE(running.percent);
    request_task_cancel(*state);
    // The count is right at once, so the stop is sent before request_task_cancel returns and not
    // later by the worker.
    EXPECT_EQ(service.cancels, 1);
    // The stop request alone does not end the task. The record is closed only when the service has
    // answered.
    service.answer.set_value({false, "Task cancelled.", std::nullopt});
    ASSERT_TRUE(app.wait_for(finished));
    const SystemTaskProgress ended = task_progress_snapshot(*state);
    EXPECT_TRUE(ended.cancelled);
    EXPECT_EQ(ended.log_line, "Task cancelled.");
    EXPECT_EQ(service.runs, std::vector<std::string>{"delivery_optimization"});
    // Only the start and the end were sent.
    EXPECT_EQ(app.payloads(system_task_progress_event).size(), 2u);
}

// The task's worker runs on after the handle it was started for has gone (a test's end, the
// program's exit): the task still ends in its record, and nothing reaches the gone handle.
TEST(SystemTaskJob, AWorkerOutlivingItsHandleFinishesTheTaskAndReportsToNobody) {
    // One case for each route: flush_dns runs the local tool, and delivery_optimization without
    // elevation goes through the service.
    struct Case {
        const char* task;
        bool elevated;
    };
    StandinScript tools;
    // The pauses make the tool outlast the inner block below, so its output arrives when the
    // handle is already gone.
    tools.answer("ipconfig", {{"steps", {{{"delayMs", 300}, {"stdout", "Windows IP Configuration\r\n"}},
                                         {{"delayMs", 300}, {"stdout", "Successfully flushed the DNS Resolver Cache.\r\n"}}}}});
    for (const Case c : {Case{"flush_dns", true}, Case{"delivery_optimization", false}}) {
        vorlent::testing::ElevationOverride elevation(c.elevated);
        FakeService service;
        auto state = job_state(service);
        {
            // Destroyed right after the start. The state lives outside this block, so the worker
            // still has a record to finish.
            RecordingApp gone;
            start_system_task(gone, *state, c.task);
        }
        // Set only after the block, so the service run is still waiting when the handle goes. The
        // local case does not use the answer.
        service.answer.set_value({true, "DELIVERY_OPT_OK", std::nullopt});
        // No app is left to receive the finished event, so the record is polled. The limit of a
        // minute turns a worker that does not end into a failed test instead of one that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!task_progress_snapshot(*state).finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const SystemTaskProgress ended = task_progress_snapshot(*state);
        EXPECT_TRUE(ended.finished) << c.task;
        EXPECT_FALSE(ended.error) << c.task;
    }
}

TEST(SystemTaskJob, AThreadThatCannotStartLeavesTheRecordFree) {
    FakeService service;
    auto state = job_state(service);
    RecordingApp app;
    // Throws what std::thread throws when the system cannot create another thread.
    state->start_thread = [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
    EXPECT_EQ(failure_of([&] { start_system_task(app, *state, "flush_dns"); }).rfind("Could not start the task: ", 0), 0u);
    // If the record stayed marked as running, each later start would be refused as already
    // running.
    EXPECT_FALSE(task_progress_snapshot(*state).running);
    // An empty function brings back the usual way of starting a thread, as the successful start
    // below shows.
    state->start_thread = {};
    StandinScript tools;
    tools.answer("ipconfig", {{"exitCode", 0}});
    EXPECT_EQ(start_system_task(app, *state, "flush_dns").message, "Task started");
    ASSERT_TRUE(app.wait_for(finished));
}

// ---- the service's runner -----------------------------------------------------------------

TEST(ServiceTaskRunner, OneRunAtATimeAndStopsFromElsewhere) {
    StandinScript tools;
    tools.answer("powershell", {{"steps", {{{"stdout", "5%\r\n"}, {"delayMs", 10}}, {{"delayMs", 60000}}}}});
    ServiceTaskRunner runner;

    EXPECT_FALSE(runner.cancel());  // idle: nothing to stop, and the next run is not affected
    // The call blocks until the task has ended, so it runs on another thread while this one tries
    // the second start and the stop.
    auto first = std::async(std::launch::async, [&] { return runner.run("delivery_optimization"); });
    while (tools.calls("powershell").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The first tool has been called by now, so the runner is taken. The second run is refused
    // without waiting for the first one.
    const auto second = runner.run("flush_dns");
    EXPECT_FALSE(second.value);
    EXPECT_EQ(second.failure, "A system optimization task is already running");
    EXPECT_TRUE(runner.cancel());
    const auto stopped = first.get();
    // A stopped run still gives a value, one without success, whereas the refused run above has
    // only a failure text.
    ASSERT_TRUE(stopped.value) << stopped.failure;
    EXPECT_FALSE(stopped.value->success);
    EXPECT_EQ(stopped.value->log, "Task cancelled.");
    EXPECT_EQ(running_standins(L"powershell.exe"), 0);

    tools.answer("ipconfig", {{"stdout", "Windows IP Configuration\r\n"}, {"exitCode", 0}});
    // The runner must be free again, and the earlier stop may not carry over, or this run would
    // end as cancelled.
    const auto flushed = runner.run("flush_dns");
    ASSERT_TRUE(flushed.value) << flushed.failure;
    EXPECT_TRUE(flushed.value->success);
    EXPECT_EQ(flushed.value->log, "FLUSH_DNS_OK");
}

TEST(ServiceTaskRunner, AStandardUserStopsOnlyTheTaskItsProcessStarted) {
    StandinScript tools;
    tools.answer("powershell", {{"steps", {{{"stdout", "5%\r\n"}, {"delayMs", 10}}, {{"delayMs", 60000}}}}});
    ServiceTaskRunner runner;
    // Starts a task in the name of process 111 and returns once the tool has been called the given
    // number of times in all. The calls add up within this test, so the second start has to wait
    // for 2.
    const auto run_until_started = [&](std::size_t runs) {
        auto run = std::async(std::launch::async, [&] { return runner.run("delivery_optimization", 111); });
        while (tools.calls("powershell").size() < runs) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The future has to be handed out. Dropping one that came from std::async waits for its
        // run to end, which would leave nobody to give the stop.
        return run;
    };

    auto first = run_until_started(1);
    // The arguments are the asking process and whether it is an administrator. The result tells
    // whether the stop was accepted.
    EXPECT_FALSE(runner.cancel(222, false));  // another process's task goes on
    EXPECT_TRUE(runner.cancel(111, false));   // its own stops
    // Also waits for the first run to end, without which the next start would be refused.
    EXPECT_EQ(first.get().value->log, "Task cancelled.");

    auto second = run_until_started(2);
    EXPECT_TRUE(runner.cancel(222, true));  // an administrator stops any
    EXPECT_EQ(second.get().value->log, "Task cancelled.");
    EXPECT_EQ(running_standins(L"powershell.exe"), 0);
}

// Makes handler keys below a test root of the current user and removes them again at the end, so
// the machine's own Disk Cleanup settings stay untouched and the test needs no elevation.
struct HandlerKeys {
    std::wstring root = L"Software\\VorlentTests\\VolumeCaches";
    explicit HandlerKeys(std::initializer_list<const wchar_t*> handlers) {
        // Clears what an aborted earlier run may have left, since an old flag could make a check
        // pass that should fail.
        RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
        for (const wchar_t* handler : handlers) {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, (root + L"\\" + handler).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr);
            RegCloseKey(key);
        }
    }
    ~HandlerKeys() { RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str()); }
    // Gives nothing if the value is missing or is not a DWORD, so a flag that was not written
    // differs from one that is 0.
    std::optional<DWORD> flags(const wchar_t* handler) const {
        DWORD value = 0;
        // Goes in as the size of the buffer and comes back as the size of the data, so it has to
        // be set before the call.
        DWORD size = sizeof value;
        // Disk Cleanup ties the number at the end of this name to the one in its /sagerun switch,
        // so it must match the 91 expected in the command line below.
        if (RegGetValueW(HKEY_CURRENT_USER, (root + L"\\" + handler).c_str(), L"StateFlags0091", RRF_RT_REG_DWORD, nullptr,
                         &value, &size) != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }
};

TEST(ServiceTaskRunner, ADeniedDismFallsBackToDiskCleanup) {
    HandlerKeys keys{L"Update Cleanup", L"Temporary Setup Files"};
    ServiceTaskEnvironment environment;
    // Points the runner at the test keys. They have to exist before a run, because the fallback is
    // prepared from them.
    environment.handlers_root = HKEY_CURRENT_USER;
    environment.handlers_key = keys.root;
    int trusted_installer_starts = 0;
    // Counts the starts instead of touching the real Windows service.
    environment.start_trusted_installer = [&] { ++trusted_installer_starts; };
    ServiceTaskRunner runner(environment);
    const std::string denied = "Error: 5\r\n\r\nAccess is denied.\r\n\r\nThe DISM log file can be found at C:\\dism.log\r\n";
    {
        // Each block has its own script, so the answers and recorded calls of one step do not
        // reach the next.
        StandinScript tools;
        tools.answer("dism", {{"args", {"/Online", "/Cleanup-Image", "/StartComponentCleanup", "/NoRestart"}},
                              {"stdout", "\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.19041.844\r\n\r\n"
                                         "[==========================100.0%==========================] \r\n"},
                              {"exitCode", 3010}});
        // Code 3010 is a success, so cleanmgr must not be called. The output is only a banner, a
        // version and a bar, which leaves the reboot sentence alone in the reply.
        auto reboot = runner.run("winsxs_cleanup");
        ASSERT_TRUE(reboot.value) << reboot.failure;
        EXPECT_TRUE(reboot.value->success);
        EXPECT_EQ(reboot.value->log, "Reboot recommended to finish component store cleanup.");
        EXPECT_EQ(trusted_installer_starts, 1);
        EXPECT_TRUE(tools.calls("cleanmgr").empty());
    }
    {
        StandinScript tools;
        tools.answer("dism", {{"stdout", denied}, {"exitCode", 5}});
        // The printed words must not show up in the reply, which takes the fixed text after a
        // fallback that worked.
        tools.answer("cleanmgr", {{"args", {"/sagerun:91"}}, {"stdout", "cleanmgr's own words\r\n"}, {"exitCode", 0}});
        auto cleaned = runner.run("winsxs_cleanup");
        ASSERT_TRUE(cleaned.value) << cleaned.failure;
        EXPECT_TRUE(cleaned.value->success);
        EXPECT_EQ(cleaned.value->log, "Cleaned via Disk Cleanup (Windows Update Cleanup). DISM was blocked by Windows (error 5).");
        // The keys were made without any value, so the 2 can only have been written by this run.
        // Both handlers that exist get it.
        EXPECT_EQ(keys.flags(L"Update Cleanup"), 2u);
        EXPECT_EQ(keys.flags(L"Temporary Setup Files"), 2u);
        EXPECT_EQ(tools.calls("cleanmgr").size(), 1u);
    }
    {
        StandinScript tools;
        tools.answer("dism", {{"stdout", denied}, {"exitCode", 5}});
        // The fallback is tried and fails here, so the reply has to keep DISM's denial and say
        // nothing of the second tool.
        tools.answer("cleanmgr", {{"exitCode", 1}});
        auto kept = runner.run("winsxs_cleanup");
        ASSERT_TRUE(kept.value) << kept.failure;
        EXPECT_FALSE(kept.value->success);
        EXPECT_EQ(kept.value->log, "COMPONENT_STORE_DENIED:\nError: 5\nAccess is denied.");
    }
}

TEST(ServiceTaskRunner, DiskCleanupNeedsAHandlerKey) {
    // With an empty list the constructor only deletes, so not even the root key exists.
    HandlerKeys none{};
    const auto prepared = prepare_disk_cleanup_fallback(HKEY_CURRENT_USER, none.root, system_task_tool_folders().windows);
    // Without a handler no command is built, so cleanmgr is not started with nothing to clean.
    EXPECT_FALSE(prepared.command);
    EXPECT_EQ(prepared.failure, "No Disk Cleanup update handlers available");
}

}  // namespace
}  // namespace vorlent::performance
