#pragma once
// The system task job of the desktop program: one task at a time, run here through the
// task runner or, for a task that needs administrator rights in a program that is not
// elevated, handed to the privileged service; its record goes to the page as
// `system-task-progress`.

#include "app/app_handle.h"
#include "app/command_table.h"
#include "performance/system_task_rules.h"
#include "performance/system_task_runner.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlent::performance {

// How a task reaches the privileged service.
struct SystemTaskServiceRoute {
    std::function<bool()> service_elevated;
    // Runs the task there to its end (blocks).
    std::function<ServiceTaskAnswer(const std::string& task_id)> run;
    // Asks the service to stop its task; its answer does not matter.
    std::function<void()> cancel;
};
SystemTaskServiceRoute pipe_system_task_route();

struct SystemTaskState {
    struct Record {
        std::mutex mutex;
        SystemTaskProgress progress;
    };
    // Shared with the task threads, which outlive no state but may outlive a command.
    std::shared_ptr<Record> record = std::make_shared<Record>();

    SystemTaskServiceRoute service_route = pipe_system_task_route();
    TaskToolFolders tool_folders = system_task_tool_folders();
    TaskLineDecoder decode;                  // empty: decode_console_output
    // Starts a task thread that nobody waits for; throws when it cannot.
    std::function<void(std::function<void()>)> start_thread;  // empty: start_background_thread
};

std::shared_ptr<SystemTaskState> new_system_task_state();
// Set-up step: registers the process's one SystemTaskState with the application.
void manage_system_task_state(app::AppHandle& app);

struct SystemTaskStart {
    std::string task_id;
    std::string message;  // "Task started" or "Task started via Vorlent Service"
};
nlohmann::ordered_json to_json(const SystemTaskStart& start);

// The three commands' bodies. start throws CommandFailure with the refusal texts.
SystemTaskStart start_system_task(app::AppHandle& app, SystemTaskState& state, std::string_view task_id);
void request_task_cancel(SystemTaskState& state);
SystemTaskProgress task_progress_snapshot(SystemTaskState& state);

void register_system_task_commands(app::CommandTable& table);

}  // namespace vorlent::performance
