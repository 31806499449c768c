#pragma once
// The one door from the page to the core: matches a call's command by exact name and runs
// its row, synchronously on the calling (event-loop) thread or as a task on the runtime.

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/task_runtime.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace vorlent::app {

struct Call {
    std::string command;
    nlohmann::ordered_json args;  // the payload object (or whatever the page sent)
    // Takes exactly one answer: ok=true with the value, or ok=false with the error text.
    std::function<void(bool ok, nlohmann::ordered_json value)> respond;
};

class Dispatcher {
public:
    Dispatcher(const CommandTable& table, AppHandle& app, TaskRuntime& runtime);

    // True when the name is known: the call has been (or will be) answered. False when it is
    // unknown: nothing was answered and the host rejects it with its command-not-found error.
    bool invoke_handler(Call call);

private:
    const CommandTable& table_;
    AppHandle& app_;
    TaskRuntime& runtime_;
};

// The host's text for a call that no row takes.
std::string command_not_found_text(const std::string& command);

}  // namespace vorlent::app
