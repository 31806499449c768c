#pragma once
// The system maintenance tasks' fixed parts, shared by the desktop program's runner and the
// privileged service's: the catalog, the command of each task id, the rules that read the
// tools' output lines, and the texts of every outcome. Plain functions over plain data.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::performance {

inline constexpr std::string_view system_task_progress_event = "system-task-progress";
inline constexpr std::string_view task_already_running_text = "A system optimization task is already running";
inline constexpr std::string_view task_needs_service_text =
    "This task requires Vorlent Service. Start the service or reinstall Vorlent.";
inline constexpr std::string_view winsxs_removed_text = "Clean component store has been removed.";
inline constexpr std::string_view task_cancelled_text = "Task cancelled.";
inline constexpr std::string_view access_denied_marker = "COMPONENT_STORE_DENIED:";
inline constexpr std::string_view cleanmgr_fallback_text =
    "CLEANMGR_FALLBACK_OK: Cleaned via Disk Cleanup (Windows Update Cleanup). DISM was blocked by Windows (error 5).";

// One entry of `get_system_tasks`.
struct SystemTask {
    std::string id;
    std::string title_key;
    std::string desc_key;
    bool requires_admin = false;
    std::uint32_t estimated_minutes = 0;
};
const std::vector<SystemTask>& list_system_tasks();
nlohmann::ordered_json to_json(const SystemTask& task);

// What runs for a task id: a program by its full path, never a name found by search.
struct TaskCommand {
    std::filesystem::path program;
    std::vector<std::wstring> arguments;
    std::optional<std::filesystem::path> working_dir;
};
struct BuiltTaskCommand {
    std::optional<TaskCommand> command;
    std::string failure;  // "Unknown system task: …" or "DISM not found: …"
};

// The folders the commands are taken from; the product's come from the system.
struct TaskToolFolders {
    std::filesystem::path windows;   // the Windows folder (holds System32 and, for a 32-bit program, Sysnative)
    std::filesystem::path system32;  // where ipconfig and PowerShell live
};
TaskToolFolders system_task_tool_folders();
// <windows>\Sysnative\<file> when that exists, else <windows>\System32\<file>.
std::filesystem::path native_system_tool(const std::filesystem::path& windows, std::wstring_view file);
BuiltTaskCommand build_task_command(std::string_view task_id, const TaskToolFolders& folders = system_task_tool_folders());

// ---- line rules ---------------------------------------------------------------------------

// The first number followed (after blanks, not the vertical tab) by "%", clamped to 0..100.
std::optional<double> parse_progress_percent(std::string_view line);
bool is_progress_bar_line(std::string_view line);
bool is_dism_log_hint(std::string_view line);
bool is_dns_flushed_line(std::string_view line);
// The last n meaningful lines of a text (bars, banners, repeats and blanks dropped), LF-joined.
std::string tail_output_lines(std::string_view text, std::size_t n);

// Cuts a pipe's bytes into lines at CR, LF or CR LF, also when the pair is split across two
// chunks. Lines come out without their ends; the caller decodes them.
class TaskLineSplitter {
public:
    // Hands every complete line to `on_line` until it answers false; false then.
    bool feed(std::string_view bytes, const std::function<bool(std::string_view line)>& on_line);
    // The rest without a line end, as a last line.
    bool finish(const std::function<bool(std::string_view line)>& on_line);

private:
    std::string pending_;
    bool after_cr_ = false;
};

// What a run keeps of its tool's output: the last percent and the last 40 meaningful lines.
class TaskOutputStore {
public:
    static constexpr std::size_t kept_lines = 40;
    // One decoded line (not blank); stores its percent and, unless it is a bar or
    // boilerplate or repeats the line before, the trimmed line.
    void accept(std::string_view line);
    std::optional<double> percent() const;
    std::optional<std::string> newest_line() const;
    std::string joined() const;

private:
    mutable std::mutex mutex_;
    std::optional<double> percent_;
    std::vector<std::string> lines_;
};

// ---- outcome texts ------------------------------------------------------------------------

bool is_access_denied(std::int32_t exit_code, std::string_view output);
// "FLUSH_DNS_OK", "DELIVERY_OPT_OK", or "" for any other id.
std::string task_success_message(std::string_view task_id);
std::string task_failure_message(std::string_view task_id, std::int32_t exit_code, std::string_view output);

// The record the page sees, plus the two flags it never sees.
struct SystemTaskProgress {
    std::string task_id;
    bool running = false;
    std::string log_line;
    bool finished = false;
    std::optional<std::string> error;
    std::optional<double> percent;
    bool cancelled = false;
    bool cancel_requested = false;  // not sent
    bool via_service = false;       // not sent

    bool operator==(const SystemTaskProgress&) const = default;
};
nlohmann::ordered_json to_json(const SystemTaskProgress& progress);

// The run of one tool as the runner saw it.
struct TaskRunOutcome {
    std::optional<double> percent;
    std::string output;  // the kept lines, LF-joined
    std::int32_t exit_code = -1;
    bool cancelled = false;
};

// The record after a local run ended.
void finish_local_task(SystemTaskProgress& progress, const TaskRunOutcome& outcome);
// The record after a progress report of the local runner.
void apply_task_progress(SystemTaskProgress& progress, std::optional<double> percent,
                         const std::optional<std::string>& last_line);

// The service's answer as the desktop program got it: the reply, or the request's failure.
struct ServiceTaskAnswer {
    bool success = false;
    std::string log;
    std::optional<std::string> failure;
};
// The record after a run through the service ended.
void finish_service_task(SystemTaskProgress& progress, const ServiceTaskAnswer& answer);

// The service's reply for a run's outcome (success flag and log).
struct ServiceTaskResult {
    bool success = false;
    std::string log;
    bool operator==(const ServiceTaskResult&) const = default;
};
ServiceTaskResult service_task_result(std::string_view task_id, const TaskRunOutcome& outcome);
// The Disk Cleanup fallback's effect on DISM's outcome (none: the fallback does not run).
bool wants_disk_cleanup_fallback(std::string_view task_id, const TaskRunOutcome& dism);
TaskRunOutcome merge_disk_cleanup_outcome(const TaskRunOutcome& dism, const std::optional<TaskRunOutcome>& cleanmgr);

}  // namespace vorlent::performance
