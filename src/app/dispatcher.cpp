#include "app/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace vorlent::app {

using json = nlohmann::ordered_json;

namespace {

using Responder = std::function<void(bool ok, json value)>;

// Every call gets exactly one answer, even if some path tried to answer twice.
Responder answer_once(Responder respond) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, respond = std::move(respond)](bool ok, json value) {
        if (answered->exchange(true)) return;
        if (respond) respond(ok, std::move(value));
    };
}

struct Outcome {
    bool ok = false;
    json value;
};

// The text of a failure that no body announced (the runtime's description of it).
std::string unexpected_failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "task ended without a result";
    }
}

// Reads the parameters in the row's order, then runs the body. Parameter errors and the
// body's own failures become rejections with their texts unchanged; anything else is left to
// the caller.
Outcome run_body(const CommandRow& row, const std::string& command, const json& payload, AppHandle& app) {
    CommandArgs args(command, payload, row.params);
    CommandContext ctx(app, command);
    try {
        read_params(row.params, args, ctx);
        return {true, row.body(args, ctx)};
    } catch (const ArgumentError& e) {
        return {false, json(e.what())};
    } catch (const CommandFailure& e) {
        return {false, json(e.what())};
    }
}

}  // namespace

std::string command_not_found_text(const std::string& command) { return "command " + command + " not found"; }

Dispatcher::Dispatcher(const CommandTable& table, AppHandle& app, TaskRuntime& runtime)
    : table_(table), app_(app), runtime_(runtime) {}

bool Dispatcher::invoke_handler(Call call) {
    const CommandRow* row = table_.find(call.command);
    if (row == nullptr) return false;

    Responder respond = answer_once(std::move(call.respond));

    if (row->mode != CommandMode::Async) {
        // Sync and inline rows run here, on the thread that delivered the call.
        Outcome outcome;
        try {
            outcome = run_body(*row, call.command, call.args, app_);
        } catch (...) {
            outcome = {false, json(unexpected_failure_text(std::current_exception()))};
        }
        respond(outcome.ok, std::move(outcome.value));
        return true;
    }

    // The task owns everything it needs: the call may outlive this frame by far.
    auto job = [row = *row, command = std::move(call.command), payload = std::move(call.args), respond, &app = app_]() {
        Outcome outcome;
        try {
            outcome = run_body(row, command, payload, app);
        } catch (...) {
            outcome = {false, json(row.task_failure_prefix + unexpected_failure_text(std::current_exception()))};
        }
        respond(outcome.ok, std::move(outcome.value));
    };
    // The task itself only hands the work to the blocking pool, so no worker thread waits.
    const std::string prefix = row->task_failure_prefix;
    try {
        runtime_.spawn([&runtime = runtime_, job = std::move(job), respond, prefix]() mutable {
            try {
                runtime.spawn_blocking(std::move(job));
            } catch (...) {
                respond(false, json(prefix + unexpected_failure_text(std::current_exception())));
            }
        });
    } catch (...) {
        respond(false, json(prefix + unexpected_failure_text(std::current_exception())));
    }
    return true;
}

}  // namespace vorlent::app
