/*
 * Runs one tool as a child process and boils its output down to a TaskRunOutcome. The bytes of
 * stdout and stderr each pass through their own StreamLines, which cuts and decodes them, into one
 * store shared by both. The cancel poll of the process call doubles as the clock for progress
 * reports, and the stop flag it sets also makes both streams discard what still arrives. Once the
 * process call returns, unfinished last lines are flushed first, so that the final report and the
 * outcome include them.
 */
#include "performance/system_task_runner.h"

#include "platform/console_text.h"
#include "platform/error_text.h"
#include "platform/process.h"

#include <atomic>
#include <chrono>

namespace vorlent::performance {

namespace {

constexpr auto progress_interval = std::chrono::milliseconds(200);

// One output stream's lines, decoded and handed to the shared store until a stop.
class StreamLines {
public:
    StreamLines(TaskOutputStore& store, const std::atomic<bool>& stopped, const TaskLineDecoder& decode)
        : store_(store), stopped_(stopped), decode_(decode) {}

    void feed(std::string_view bytes) {
        if (reading_) reading_ = splitter_.feed(bytes, [this](std::string_view line) { return accept(line); });
    }
    void finish() {
        if (reading_) splitter_.finish([this](std::string_view line) { return accept(line); });
    }

private:
    bool accept(std::string_view bytes) {
        // After a stop the rest is drained unread, so the tool never blocks on a full pipe.
        if (stopped_) return false;
        store_.accept(decode_ ? decode_(bytes) : platform::decode_console_output(bytes));
        return true;
    }

    // Held by reference, so the store, the flag and the decoder must outlive this object.
    TaskOutputStore& store_;
    const std::atomic<bool>& stopped_;
    const TaskLineDecoder& decode_;
    // One splitter per stream: half a line from stdout must not be joined with bytes from stderr.
    TaskLineSplitter splitter_;
    // Turns false at the first refused line and stays false, so later chunks and finish do
    // nothing.
    bool reading_ = true;
};

}  // namespace

TaskRunStart run_task_process(const TaskCommand& command, const TaskProgressCallback& on_progress,
                              const TaskCancelCheck& cancel_requested, const TaskLineDecoder& decode) {
    TaskOutputStore store;
    std::atomic<bool> stopped{false};
    StreamLines output(store, stopped, decode);
    StreamLines errors(store, stopped, decode);

    const auto report = [&] {
        if (on_progress) on_progress(store.percent(), store.newest_line());
    };
    // Already due, so the first poll reports at once, even with nothing read yet.
    auto next_report = std::chrono::steady_clock::now();

    platform::RunOptions options;
    options.working_dir = command.working_dir;
    options.keep_output = false;
    options.kill_on_close_job = true;
    options.on_stdout = [&](std::string_view bytes) { output.feed(bytes); };
    options.on_stderr = [&](std::string_view bytes) { errors.feed(bytes); };
    options.should_cancel = [&] {
        if (std::chrono::steady_clock::now() >= next_report) {
            report();
            next_report = std::chrono::steady_clock::now() + progress_interval;
        }
        if (cancel_requested && cancel_requested()) stopped = true;
        return stopped.load();
    };

    TaskRunStart start;
    platform::RunResult result;
    try {
        result = platform::run_process(command.program, command.arguments, options);
    } catch (const platform::OsError& error) {
        // The outcome stays empty here; callers tell a failed start from a finished run by that.
        start.failure = "Failed to start command: " + platform::io_error_text(error.code());
        return start;
    } catch (const std::exception& error) {
        start.failure = std::string("Failed to start command: ") + error.what();
        return start;
    }
    output.finish();
    errors.finish();
    report();

    TaskRunOutcome outcome;
    outcome.percent = store.percent();
    outcome.output = store.joined();
    // A code with the top bit set turns negative: 0x80070005 becomes -2147024891.
    outcome.exit_code = static_cast<std::int32_t>(result.exit_code);
    // Only a stop that ended a running tool counts; one that came after the tool had
    // finished leaves its own outcome.
    outcome.cancelled = result.cancelled;
    start.outcome = std::move(outcome);
    return start;
}

}  // namespace vorlent::performance
