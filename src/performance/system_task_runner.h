#pragma once
// Runs one system task's tool hidden, in a kill-on-close job so that a stop ends the tool
// and everything it started. Both output streams are read while it runs; only the last
// percent and the kept lines are held, never the whole output.

#include "performance/system_task_rules.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::performance {

// Called about every 200 ms while the tool runs, and once more after it ended.
using TaskProgressCallback = std::function<void(std::optional<double> percent, const std::optional<std::string>& last_line)>;
// Asked about every 50 ms; true stops the tool (and its children).
using TaskCancelCheck = std::function<bool()>;
// Turns a console tool's line bytes into text (decode_console_output in the product).
using TaskLineDecoder = std::function<std::string(std::string_view bytes)>;

struct TaskRunStart {
    std::optional<TaskRunOutcome> outcome;
    std::string failure;  // "Failed to start command: …" when the tool could not be started
};

TaskRunStart run_task_process(const TaskCommand& command, const TaskProgressCallback& on_progress,
                              const TaskCancelCheck& cancel_requested, const TaskLineDecoder& decode = {});

}  // namespace vorlent::performance
