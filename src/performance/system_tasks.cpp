/*
 * Starts maintenance tasks for the page, follows them and stops them. A start checks the request,
 * claims the one record and hands the work to a background thread, which either runs the tool here
 * or waits for the service's answer. The threads and the commands share that record under its
 * mutex, and its running flag is the claim, set before the thread starts. Changes go to the page
 * as events while the mutex is held, except a stop request, which shows up with the next event of
 * the run.
 */
#include "performance/system_tasks.h"

#include "ipc/privileged.h"
#include "platform/background_thread.h"
#include "platform/elevation.h"

namespace vorlent::performance {

namespace {

using Record = SystemTaskState::Record;

// Best effort: a failure to build or send the event must not end a task thread before it has
// closed its record. Callers hold the record's mutex, so events leave in the order of the changes;
// the reporter must therefore not come back for that mutex on the same thread.
void emit_task_progress(const app::Reporter& reporter, const SystemTaskProgress& progress) {
    try {
        reporter.emit(system_task_progress_event, to_json(progress));
    } catch (...) {
        // The record stays right for get_system_task_progress.
    }
}

// Body of a local run's thread. The record is held by shared pointer, so it stays valid even if
// the state that started the task is gone.
void run_task_locally_thread(const app::Reporter& reporter, std::shared_ptr<Record> record, TaskCommand command,
                             TaskLineDecoder decode) {
    const auto on_progress = [&](std::optional<double> percent, const std::optional<std::string>& last_line) {
        std::lock_guard lock(record->mutex);
        // "Stopping…" stays until the end once a stop was asked for.
        if (!record->progress.cancel_requested) apply_task_progress(record->progress, percent, last_line);
        else if (percent) record->progress.percent = percent;
        emit_task_progress(reporter, record->progress);
    };
    // The runner calls this and on_progress one after the other, never nested. Each takes the
    // mutex itself, which is not recursive, so neither may be called with it held.
    const auto cancel_requested = [&] {
        std::lock_guard lock(record->mutex);
        return record->progress.cancel_requested;
    };
    TaskRunStart run = run_task_process(command, on_progress, cancel_requested, decode);

    // Taken only after the run has returned, since the callbacks above lock the same mutex from
    // inside it.
    std::lock_guard lock(record->mutex);
    SystemTaskProgress& progress = record->progress;
    // The tool never started, so there is no outcome for finish_local_task and the record is
    // closed by hand. The same text serves as error and as log line.
    if (!run.outcome) {
        progress.running = false;
        progress.finished = true;
        progress.error = run.failure;
        progress.log_line = run.failure;
    } else {
        finish_local_task(progress, *run.outcome);
    }
    emit_task_progress(reporter, progress);
}

// Body of a service run's thread. The blocking call is made without the mutex, so that a stop or a
// snapshot can get through meanwhile. An exception becomes the answer's failure, and the record is
// finished the same way as after a reply.
void run_task_via_service_thread(const app::Reporter& reporter, std::shared_ptr<Record> record, SystemTaskServiceRoute route,
                                 std::string task_id) {
    ServiceTaskAnswer answer;
    try {
        answer = route.run(task_id);
    } catch (const std::exception& error) {
        answer.failure = error.what();
    }
    std::lock_guard lock(record->mutex);
    finish_service_task(record->progress, answer);
    emit_task_progress(reporter, record->progress);
}

}  // namespace

SystemTaskServiceRoute pipe_system_task_route() {
    return {[] { return ipc::service_is_elevated(); },
            [](const std::string& task_id) {
                ServiceTaskAnswer answer;
                auto reply = ipc::privileged_run_system_task(task_id);
                // Two kinds of failure are kept apart: without a value the request itself failed,
                // while a value with success false is the service's own report on the task.
                if (!reply.value) {
                    answer.failure = reply.failure;
                } else {
                    answer.success = reply.value->success;
                    answer.log = reply.value->log;
                }
                return answer;
            },
            [] { (void)ipc::privileged_cancel_system_task(); }};
}

std::shared_ptr<SystemTaskState> new_system_task_state() { return std::make_shared<SystemTaskState>(); }

void manage_system_task_state(app::AppHandle& app) { app.states().manage<SystemTaskState>(new_system_task_state()); }

// Success is fixed to true because refusals leave start_system_task as exceptions. The log is
// empty because output reaches the page through the progress record.
nlohmann::ordered_json to_json(const SystemTaskStart& start) {
    return {{"taskId", start.task_id}, {"success", true}, {"message", start.message}, {"log", ""}};
}

// Refuses by throwing, and makes its checks before it rewrites the record, so a refused start
// leaves the last run's result readable. The running flag is tested twice: the first look spares a
// hopeless start the service query, which may be slow and is made without the mutex; only the
// second look, under the lock that also claims, decides.
SystemTaskStart start_system_task(app::AppHandle& app, SystemTaskState& state, std::string_view task_id) {
    Record& record = *state.record;
    {
        std::lock_guard lock(record.mutex);
        if (record.progress.running) throw app::CommandFailure(std::string(task_already_running_text));
    }
    bool via_service = false;
    if (task_id == "delivery_optimization") {
        // An elevated program runs this task itself. Otherwise the service must be there and
        // elevated; a route without a service_elevated function counts as no service.
        if (!platform::is_elevated()) {
            if (!state.service_route.service_elevated || !state.service_route.service_elevated())
                throw app::CommandFailure(std::string(task_needs_service_text));
            via_service = true;
        }
    }
    if (task_id == "winsxs_cleanup") throw app::CommandFailure(std::string(winsxs_removed_text));
    // Also built for a service run, which does not use the command: an unknown id or a missing
    // tool is then refused before anything is claimed.
    BuiltTaskCommand built = build_task_command(task_id, state.tool_folders);
    if (!built.command) throw app::CommandFailure(built.failure);

    // Test and claim in one step, so that two starts can never both pass.
    std::lock_guard lock(record.mutex);
    if (record.progress.running) throw app::CommandFailure(std::string(task_already_running_text));
    // Kept to undo the claim if the thread cannot be started.
    const SystemTaskProgress before = record.progress;
    SystemTaskProgress& progress = record.progress;
    // Starts from a blank record. A cancel_requested left over from the last run would stop the
    // new tool at its first poll.
    progress = SystemTaskProgress{};
    progress.task_id = std::string(task_id);
    progress.running = true;
    progress.via_service = via_service;
    // A local run counts up from 0. The service sends nothing until the end, so its percent stays
    // empty rather than standing at 0.
    progress.percent = via_service ? std::nullopt : std::optional<double>(0);
    progress.log_line = via_service ? "Running via Vorlent Service…" : "Starting…";
    // The task runs to its end also after the program's exit event or a test's end; only its
    // reports stop then.
    const app::Reporter reporter(app);
    emit_task_progress(reporter, progress);

    std::function<void()> work;
    if (via_service) {
        // Everything is captured by value, the record through its shared pointer, because the
        // thread may outlive this call and its references.
        work = [reporter, shared = state.record, route = state.service_route, id = std::string(task_id)] {
            run_task_via_service_thread(reporter, shared, route, id);
        };
    } else {
        work = [reporter, shared = state.record, command = *built.command, decode = state.decode] {
            run_task_locally_thread(reporter, shared, command, decode);
        };
    }
    try {
        // The record's mutex is still held, so the new thread waits at its first lock until this
        // function returns. A replacement start_thread must not run the work on the calling
        // thread, which would lock the same mutex twice.
        if (state.start_thread) state.start_thread(std::move(work));
        else platform::start_background_thread(std::move(work));
    } catch (const std::exception& error) {
        // Unclaimed, so that the next start is not refused.
        progress = before;
        emit_task_progress(reporter, progress);
        throw app::CommandFailure(std::string("Could not start the task: ") + error.what());
    }
    return {std::string(task_id), via_service ? "Task started via Vorlent Service" : "Task started"};
}

// Only asks for the stop and does not wait for a local tool to end. The record keeps running set
// until the task thread finishes it, so a new start is refused until then.
void request_task_cancel(SystemTaskState& state) {
    bool via_service = false;
    {
        std::lock_guard lock(state.record->mutex);
        SystemTaskProgress& progress = state.record->progress;
        // With nothing running, the finished record keeps its last log line and no request is left
        // behind.
        if (!progress.running) return;
        progress.cancel_requested = true;
        progress.log_line = "Stopping…";
        // Copied out so that the service can be called after the mutex is released; the task
        // thread needs that mutex to finish the record while the call may still be waiting.
        via_service = progress.via_service;
    }
    // A local run sees the request at its next poll and ends its tool with everything the
    // tool started; the service stops its own child.
    if (via_service && state.service_route.cancel) state.service_route.cancel();
}

// Returns a copy made under the lock, so the caller never sees a half-changed record.
SystemTaskProgress task_progress_snapshot(SystemTaskState& state) {
    std::lock_guard lock(state.record->mutex);
    return state.record->progress;
}

void register_system_task_commands(app::CommandTable& table) {
    table.add({"get_system_tasks", app::CommandMode::Sync, [](const app::CommandArgs&, app::CommandContext&) {
                   // Made an array explicitly, since a default json value would be sent as null if
                   // the catalog were empty.
                   nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
                   for (const auto& task : list_system_tasks()) tasks.push_back(to_json(task));
                   return tasks;
               }});
    // The service-status query may wait for the pipe: off the event-loop thread.
    const app::CommandParam state_param = app::param::state<SystemTaskState>("state");
    table.add({"run_system_task", app::CommandMode::Async, {state_param, app::param::text("taskId")},
               [](const app::CommandArgs& args, app::CommandContext& ctx) {
                   auto& state = ctx.state<SystemTaskState>("state");
                   return to_json(start_system_task(ctx.app(), state, args.text("taskId")));
               },
               "System task failed to start: "});
    table.add({"cancel_system_task", app::CommandMode::Async, {state_param},
               [](const app::CommandArgs&, app::CommandContext& ctx) {
                   request_task_cancel(ctx.state<SystemTaskState>("state"));
                   return nlohmann::ordered_json(nullptr);
               },
               "System task cancel failed: "});
    // Can be synchronous because it only copies the record and asks neither the service nor a
    // tool.
    table.add({"get_system_task_progress", app::CommandMode::Sync, {state_param},
               [](const app::CommandArgs&, app::CommandContext& ctx) {
                   return to_json(task_progress_snapshot(ctx.state<SystemTaskState>("state")));
               }});
}

}  // namespace vorlent::performance
