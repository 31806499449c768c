/*
 * Runs defrag on one drive as a single background job and keeps the status that callers poll and
 * events carry. start_disk_optimize marks the job under the status lock and hands it to a worker,
 * which runs the tool here or asks the elevated service; the worker writes the final status under
 * the same lock. A stop sets a flag and kills the child through the shared slot. Where both locks
 * are held, the status lock is taken first and the child lock second; the reverse order could
 * deadlock. disk_optimize_service is the blocking form, without job state or progress.
 */
#include "disk/disk_optimize.h"

#include "disk/disk_volumes.h"
#include "platform/report_text.h"
#include "platform/console_text.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/background_thread.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorlent::disk {

using platform::trim_unicode_space;
using platform::unicode_lower;
using platform::split_lines;

nlohmann::ordered_json to_json(const DiskOptimizeStatus& status) {
    return {{"letter", status.letter},
            {"mode", status.mode},
            {"running", status.running},
            {"percent", status.percent},
            {"stage", status.stage},
            {"logLine", status.log_line},
            {"error", status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr)},
            {"finished", status.finished}};
}

std::shared_ptr<DiskOptimizeState> new_disk_optimize_state() { return std::make_shared<DiskOptimizeState>(); }

void manage_disk_optimize_state(app::AppHandle& app) { app.states().manage<DiskOptimizeState>(new_disk_optimize_state()); }

// Compares exactly, so "Defrag" with a capital or an empty text falls back to "auto".
std::string normalize_optimize_mode(std::string_view mode) {
    if (mode == "auto" || mode == "freespace" || mode == "retrim" || mode == "defrag") return std::string(mode);
    return "auto";
}

// "auto" and unknown modes share /O, which lets defrag choose what suits the media. Mode "retrim"
// on C: gives C: /L /U /V /H. /U makes the tool print the progress that apply_defrag_progress_line
// reads.
std::vector<std::string> build_defrag_args(std::string_view mode, std::string_view drive) {
    std::string mode_switch = "/O";
    if (mode == "freespace") mode_switch = "/X";
    else if (mode == "retrim") mode_switch = "/L";
    else if (mode == "defrag") mode_switch = "/D";
    return {normalize_volume_letter(drive), mode_switch, "/U", "/V", "/H"};
}

std::filesystem::path defrag_exe_path() { return platform::system_tool(L"defrag.exe"); }

std::string exit_status_text(std::uint32_t exit_code) {
    // Codes with the top bit set are system status values, usually written in hexadecimal:
    // 0xC0000005 gives "exit code: 0xc0000005", while 5 gives "exit code: 5".
    if (exit_code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(exit_code));
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(exit_code);
}

namespace {

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Digits with at most one decimal point and at least one digit: "12", "12.5", ".5", "5.".
std::optional<double> read_decimal(std::string_view run) {
    // Refuses runs such as "1.2.3", and the next test a lone ".", so stray dots in a sentence do
    // not count as a number.
    if (std::count(run.begin(), run.end(), '.') > 1) return std::nullopt;
    if (std::none_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    double value = 0;
    // Zero means the point has not been seen yet. For "12.5" the value reaches 12, the point sets
    // scale to 1, and the 5 is added as 5 * 0.1.
    double scale = 0;
    for (const char c : run) {
        if (c == '.') {
            scale = 1;
            continue;
        }
        if (scale == 0) {
            value = value * 10 + (c - '0');
        } else {
            scale /= 10;
            value += (c - '0') * scale;
        }
    }
    return value;
}

}  // namespace

// Prefers a number that touches a percent sign and otherwise takes the last number ended by
// another character. "Pass 2: 45% done" gives 45, "3 of 10 files" gives 10, and "12 %" gives 12
// because the blank has already ended the run.
std::optional<double> parse_percent_before_sign(std::string_view text) {
    std::optional<double> remembered;
    std::string_view::size_type run_start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_number_char(c)) {
            if (run_start == std::string_view::npos) run_start = i;
            continue;
        }
        if (run_start == std::string_view::npos) continue;  // a "%" after a blank is ignored
        const auto number = read_decimal(text.substr(run_start, i - run_start));
        run_start = std::string_view::npos;
        // A malformed run leaves an earlier number standing, so "7 1.2.3%" gives 7.
        if (number) remembered = number;
        if (c == '%') return number ? number : remembered;
    }
    if (remembered) return remembered;
    // A run that reaches the end of the text is read only when no earlier number was found: "Files
    // = 7" gives 7.
    if (run_start != std::string_view::npos) return read_decimal(text.substr(run_start));
    return std::nullopt;
}

// Changes the status in place and takes no lock; the caller must hold the job's lock when the
// status is shared.
void apply_defrag_progress_line(DiskOptimizeStatus& status, std::string_view line) {
    for (const auto piece : split_lines(line)) {
        // Lines without a percent sign may hold file counts or sizes, so they leave the percentage
        // as it was.
        if (piece.find('%') == std::string_view::npos) continue;
        if (const auto number = parse_percent_before_sign(piece)) {
            // Clamped before the cast, since a double outside the target range must not be
            // converted: "150%" gives 100. Fractions are cut, so 45.9 gives 45.
            status.percent = static_cast<std::uint32_t>(std::clamp(*number, 0.0, 100.0));
            break;
        }
    }
    const std::string lower = unicode_lower(line);
    if (lower.find("complete") != std::string::npos || line.find("完成") != std::string_view::npos) {
        status.stage = "complete";
        status.percent = 100;
    } else {
        status.stage = "running";
    }
    // Set once to a fixed text, so the tool's own wording does not get into the status here.
    if (status.log_line.empty()) status.log_line = "Optimizing…";
}

// Gathers raw bytes and passes on whole lines without their line ends. After "10%\r\n20" the
// callback gets "10%" and "20" waits; a following "%\n" completes "20%". When the callback returns
// false, its line counts as used and the later ones stay pending.
bool DefragLineSplitter::feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line) {
    pending_.append(bytes);
    std::size_t start = 0;
    bool go_on = true;
    for (std::size_t feed_at; go_on && (feed_at = pending_.find('\n', start)) != std::string::npos;) {
        // The view points into pending_, so it is valid only during the callback, which must not
        // feed this splitter again.
        std::string_view line(pending_.data() + start, feed_at - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        go_on = on_line(line);
        start = feed_at + 1;
    }
    // Erased once after the loop: doing it per line would shift the buffer each time and make the
    // start offset wrong.
    pending_.erase(0, start);
    return go_on;
}

// Delivers a last line that had no line feed; call it after the stream has ended. With nothing
// pending the callback is not called and the result is true.
bool DefragLineSplitter::finish(const std::function<bool(std::string_view)>& on_line) {
    if (pending_.empty()) return true;
    const std::string rest = std::move(pending_);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    pending_.clear();
    return on_line(rest);
}

namespace {

using JobStatus = DiskOptimizeState::JobStatus;
using ChildSlot = DiskOptimizeState::ChildSlot;

// Under the status lock, so that events leave in the order of the changes.
void emit_disk_optimize_progress(const app::Reporter& reporter, const DiskOptimizeStatus& status) {
    try {
        reporter.emit(disk_optimize_event, to_json(status));
    } catch (const std::exception&) {
        // A page that cannot be reached does not stop the job.
    }
}

// The slot is empty before the child starts and after it ends, and then nothing happens. The lock
// keeps the worker from closing the handle while it is being used.
void kill_child(ChildSlot& child) {
    std::lock_guard lock(child.mutex);
    if (child.process) TerminateProcess(child.process.get(), 1);  // a failure leaves the child be
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// One decoded line: false ("stop") once a stop was asked for, after the child is killed.
bool handle_defrag_line(const app::Reporter& reporter, JobStatus& job, ChildSlot& child, std::string_view line) {
    {
        // The lock is dropped before the kill and taken again for the update. A stop that arrives
        // in between is seen at the next line or through should_cancel.
        std::unique_lock lock(job.mutex);
        const bool stop = job.status.cancel_requested;
        lock.unlock();
        if (stop) {
            kill_child(child);
            return false;
        }
    }
    std::lock_guard lock(job.mutex);
    apply_defrag_progress_line(job.status, line);
    emit_disk_optimize_progress(reporter, job.status);
    return true;
}

// The optimiser runs to its end after the program's exit event or a test's end; only its
// reports stop then.
struct LocalJob {
    app::Reporter reporter;
    // Shared with the state object, so status and child slot stay alive for the worker even if
    // that object goes first.
    std::shared_ptr<JobStatus> job;
    std::shared_ptr<ChildSlot> child;
    std::filesystem::path program;
    std::vector<std::wstring> arguments;
    ConsoleDecoder decode;
};

void disk_optimize_local_thread(const LocalJob& work) {
    JobStatus& job = *work.job;
    ChildSlot& child = *work.child;

    // Turns false once a line handler says stop. Later output is still received but ignored, so
    // the child is not blocked on a full pipe.
    bool reading = true;
    DefragLineSplitter splitter;
    const auto on_line = [&](std::string_view bytes) {
        // Decoding waits for a whole line, so a multi-byte character split between two reads
        // arrives complete.
        const std::string text = work.decode(bytes);
        if (is_blank(text)) return true;
        return handle_defrag_line(work.reporter, job, child, text);
    };

    // Set once the child runs. It separates a failed start from a failed wait, both in the error
    // text and in the final stage.
    bool started = false;
    platform::RunOptions options;
    // Standard error is drained by the runner as well, so neither stream can stall the child.
    options.on_stdout = [&](std::string_view bytes) {
        if (reading) reading = splitter.feed(bytes, on_line);
    };
    options.on_started = [&](std::uint32_t, HANDLE process) {
        started = true;
        HANDLE own = nullptr;
        // The slot gets its own handle, limited to ending and waiting, so kill_child does not
        // depend on how long the runner keeps its handle open. If duplication fails the slot stays
        // empty and should_cancel is the remaining way to stop.
        if (DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, PROCESS_TERMINATE | SYNCHRONIZE,
                            FALSE, 0)) {
            std::lock_guard lock(child.mutex);
            child.process.reset(own);
        }
    };
    // Also covers a stop that came before the child reached its slot.
    options.should_cancel = [&] {
        std::lock_guard lock(job.mutex);
        return job.status.cancel_requested;
    };

    std::optional<platform::RunResult> result;
    std::string failure;
    try {
        result = platform::run_process(work.program, work.arguments, options);
        // Skipped after a stop, so a leftover partial line cannot be reported as progress.
        if (reading) splitter.finish(on_line);
    } catch (const platform::OsError& error) {
        failure = (started ? "defrag wait failed: " : "Failed to start defrag: ") + platform::io_error_text(error.code());
    } catch (const std::exception& error) {
        failure = (started ? "defrag wait failed: " : "Failed to start defrag: ") + std::string(error.what());
    }
    {
        // Emptied before the final status is written: a late stop request then finds no process to
        // end.
        std::lock_guard lock(child.mutex);
        child.process.reset();
    }

    // Writes the end state and sends its event under one lock, so no reader sees running cleared
    // without the stage that goes with it.
    std::lock_guard lock(job.mutex);
    DiskOptimizeStatus& status = job.status;
    status.running = false;
    status.finished = true;
    if (!result) {
        status.error = failure;
        if (started) status.stage = "failed";  // never started: the stage stays "starting"
    } else if (status.cancel_requested && result->exit_code != 0) {
        status.stage = "cancelled";
    } else if (result->exit_code != 0) {
        status.error = "defrag exited with status " + exit_status_text(result->exit_code);
        status.stage = "failed";
    } else {
        status.stage = "complete";
        status.percent = 100;
    }
    emit_disk_optimize_progress(work.reporter, status);
}

void disk_optimize_service_thread(const app::Reporter& reporter, std::shared_ptr<JobStatus> job, DiskOptimizeServiceRoute route,
                                  std::string letter, std::string mode) {
    std::optional<std::string> failure;
    try {
        // Runs without the job lock, so status queries are answered while the service works. None
        // means success, a text is the reason for failure.
        failure = route.optimize(letter, mode);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    std::lock_guard lock(job->mutex);
    DiskOptimizeStatus& status = job->status;
    status.running = false;
    status.finished = true;
    if (failure) {
        status.error = *failure;
        status.stage = "failed";
    } else {
        status.stage = "complete";
        status.percent = 100;
        status.log_line = "Completed via Vorlent Service";
    }
    emit_disk_optimize_progress(reporter, status);
}

// The route of a new job, decided before the job is marked.
enum class OptimizeRoute { Local, Service };

// Prefers running the tool here when this process is elevated. Otherwise both service callbacks
// must be set and the service must report itself elevated, or the start is refused with an
// exception.
OptimizeRoute choose_route(const DiskOptimizeState& state) {
    if (platform::is_elevated()) return OptimizeRoute::Local;
    const auto& route = state.service_route;
    if (route.service_elevated && route.optimize && route.service_elevated()) return OptimizeRoute::Service;
    throw app::CommandFailure(std::string(optimize_needs_service_text));
}

// An early test only, since the lock is released on return; the test that decides comes later in
// start_disk_optimize, under the lock that also marks the job.
void refuse_if_running(JobStatus& job) {
    std::lock_guard lock(job.mutex);
    if (job.status.running) throw app::CommandFailure(std::string(optimize_already_running_text));
}

}  // namespace

void start_disk_optimize(app::AppHandle& app, DiskOptimizeState& state, std::string_view letter,
                         std::string_view mode_text) {
    // The drive reaches a command line run with administrator rights: nothing but a drive.
    require_drive_text(letter);
    // Comes before the route is chosen, so a second start is told that a job is running and not
    // that the service is needed.
    refuse_if_running(*state.job);
    const std::string mode = normalize_optimize_mode(mode_text);
    const std::string drive = normalize_volume_letter(letter);
    // May throw, so it must come before the status is changed: a refused start leaves the previous
    // job's result readable.
    const OptimizeRoute route = choose_route(state);

    // Test and mark in one step, so that two starts can never both pass.
    std::lock_guard lock(state.job->mutex);
    DiskOptimizeStatus& status = state.job->status;
    if (status.running) throw app::CommandFailure(std::string(optimize_already_running_text));
    // Clears the previous job's error, finished mark and stop request; a leftover stop request
    // would cancel the new job at once.
    status = DiskOptimizeStatus{};
    status.running = true;
    status.letter = drive;
    status.mode = mode;
    // Set under the same lock as running, because cancel_disk_optimize reads the two together.
    state.job->via_service = route == OptimizeRoute::Service;
    const app::Reporter reporter(app);

    std::function<void()> work;
    if (route == OptimizeRoute::Local) {
        status.stage = "starting";
        emit_disk_optimize_progress(reporter, status);
        std::vector<std::wstring> arguments;
        for (const auto& argument : build_defrag_args(mode, drive)) arguments.push_back(platform::widen(argument));
        LocalJob local{reporter,
                       state.job,
                       state.child,
                       state.optimizer_program.empty() ? defrag_exe_path() : state.optimizer_program,
                       std::move(arguments),
                       state.decode ? state.decode : ConsoleDecoder(
                                                         [](std::string_view bytes) { return platform::decode_console_output(bytes); })};
        work = [local = std::move(local)] { disk_optimize_local_thread(local); };
    } else {
        status.percent = 5;
        status.stage = "service";
        status.log_line = "Running via Vorlent Service…";
        emit_disk_optimize_progress(reporter, status);
        // Copies or shares everything it needs, as the references passed to this function may be
        // gone when the worker runs. The letter goes as given; build_defrag_args normalises it on
        // the service side.
        work = [reporter, job = state.job, route = state.service_route, letter = std::string(letter), mode] {
            disk_optimize_service_thread(reporter, job, route, letter, mode);
        };
    }
    // The job lock is still held, so the worker cannot change the status until this function
    // returns. For the same reason the work must run on another thread and not be called in place.
    try {
        if (state.start_thread) state.start_thread(std::move(work));
        else platform::start_background_thread(std::move(work));
    } catch (const std::exception& error) {
        // No worker will end the job: it ends here, so that it does not stay running and the
        // next start is accepted.
        status.running = false;
        status.finished = true;
        status.stage = "failed";
        status.error = optimize_not_started_text(error.what());
        emit_disk_optimize_progress(reporter, status);
    }
}

std::string optimize_not_started_text(std::string_view cause) {
    return "Could not start the disk optimization: " + std::string(cause);
}

// Only asks for the stop; the worker writes the final stage once the child has ended. No event is
// sent from here, so "cancelling" shows up through a status query.
void cancel_disk_optimize(DiskOptimizeState& state) {
    std::lock_guard lock(state.job->mutex);
    DiskOptimizeStatus& status = state.job->status;
    // The service runs the optimiser to its end; claiming a stop there would be untrue.
    if (!status.running || state.job->via_service) return;
    // Flag and kill share one hold of the lock, so a worker that sees the killed child's exit code
    // also finds the flag and does not report a failure.
    status.cancel_requested = true;
    status.stage = "cancelling";
    kill_child(*state.child);
}

DiskOptimizeStatus get_disk_optimize_status(DiskOptimizeState& state) {
    // Returns a copy taken under the lock, so the caller can read it while the worker goes on.
    std::lock_guard lock(state.job->mutex);
    return state.job->status;
}

// Runs the tool on the calling thread until it ends, with no time limit set here. None means
// success and a text is the failure, the same contract that the service worker expects of
// route.optimize.
std::optional<std::string> disk_optimize_service(const std::string& letter, const std::string& mode,
                                                 const std::filesystem::path& program, const ConsoleDecoder& decode) {
    // Checked again here, because this entry point can be reached without start_disk_optimize and
    // its own check.
    if (!is_drive_text(letter)) return "Invalid drive: " + letter;
    std::vector<std::wstring> arguments;
    for (const auto& argument : build_defrag_args(normalize_optimize_mode(mode), letter))
        arguments.push_back(platform::widen(argument));

    platform::RunResult result;
    try {
        // Both streams are drained while the optimiser runs; it ends when it is done.
        result = platform::run_process(program.empty() ? defrag_exe_path() : program, arguments);
    } catch (const platform::OsError& error) {
        return "Failed to start defrag: " + platform::io_error_text(error.code());
    } catch (const std::exception& error) {
        return std::string("Failed to start defrag: ") + error.what();
    }
    if (result.exit_code == 0) return std::nullopt;

    const auto text = [&decode](const std::string& bytes) {
        // Trimmed, so a stream holding nothing but line ends counts as empty and the next source
        // is tried.
        return trim_unicode_space(decode ? decode(bytes) : platform::decode_console_output(bytes));
    };
    // Takes the most telling text first: error stream, then normal output, then the bare exit
    // code. With a blank error stream and "Access denied." on the output, the latter is returned.
    if (auto errors = text(result.stderr_bytes); !errors.empty()) return errors;
    if (auto output = text(result.stdout_bytes); !output.empty()) return output;
    return "defrag exited with status " + exit_status_text(result.exit_code);
}

void register_disk_optimize_commands(app::CommandTable& table) {
    const app::CommandParam state_param = app::param::state<DiskOptimizeState>("state");
    // Returns null as soon as the worker has been handed the job. How the job goes is learned from
    // the progress events or from get_disk_optimize_status.
    table.add({"start_disk_optimize", app::CommandMode::Sync,
               {state_param, app::param::text("letter"), app::param::text("mode")},
               [](const app::CommandArgs& args, app::CommandContext& ctx) {
                   auto& state = ctx.state<DiskOptimizeState>("state");
                   const std::string letter = args.text("letter");
                   const std::string mode = args.text("mode");
                   start_disk_optimize(ctx.app(), state, letter, mode);
                   return nlohmann::ordered_json(nullptr);
               },
               ""});
    table.add({"cancel_disk_optimize", app::CommandMode::Sync, {state_param},
               [](const app::CommandArgs&, app::CommandContext& ctx) {
                   cancel_disk_optimize(ctx.state<DiskOptimizeState>("state"));
                   return nlohmann::ordered_json(nullptr);
               },
               ""});
    table.add({"get_disk_optimize_status", app::CommandMode::Sync, {state_param},
               [](const app::CommandArgs&, app::CommandContext& ctx) {
                   return to_json(get_disk_optimize_status(ctx.state<DiskOptimizeState>("state")));
               },
               ""});
}

}  // namespace vorlent::disk
