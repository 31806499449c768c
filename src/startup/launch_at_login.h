#pragma once
// Launch at login: the per-user Run value `Vorlent` that starts the program hidden in the
// tray (`--tray`), the removal of the older elevated scheduled task `Vorlent\Autostart`
// (queried and deleted, never created), the two command-line switches that turn it on and
// off without a window, and the small autostart.log and autostart_marker.txt beside them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::startup {

inline constexpr std::wstring_view kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kRunValueName = L"Vorlent";
inline constexpr std::string_view kLegacyTaskName = "Vorlent\\Autostart";
inline constexpr std::string_view kRegisterSwitch = "--vorlent-autostart-register";
inline constexpr std::string_view kUnregisterSwitch = "--vorlent-autostart-unregister";
inline constexpr std::string_view kTrayToken = "--tray";
// A schtasks run that takes longer is killed; a query cut off this way means "no task".
inline constexpr std::chrono::seconds kSchtasksTimeout{10};

// None on success, else the failure text.
using LaunchFailure = std::optional<std::string>;

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::string failure;  // when value is empty
};

// The running executable, canonical when it resolves, without a leading \\?\;
// "Cannot resolve app path: …" when the system cannot give it.
Outcome<std::filesystem::path> current_exe_path();
// True when the text (possibly in double quotes) names the running executable.
bool is_own_executable(std::string_view command_path);
// The Run value's data: the path (in double quotes when it holds a blank) and `--tray`.
std::string autostart_command_line(const std::filesystem::path& exe);

// Decisions over the Run value's text.
bool is_set_run_value(const std::optional<std::string>& value);
bool is_tray_form(std::string_view value);

struct SchtasksResult {
    std::string stdout_text;
    std::int32_t exit_code = 0;
    std::string stderr_text;
    bool timed_out = false;

    bool operator==(const SchtasksResult&) const = default;
};
// A finished run's outputs decoded (UTF-8, else the given code pages) and trimmed.
SchtasksResult schtasks_result(std::string_view stdout_bytes, std::string_view stderr_bytes, std::uint32_t exit_code,
                               bool timed_out, unsigned ansi_code_page, unsigned oem_code_page);
// Runs System32\schtasks.exe hidden with the arguments, bounded by kSchtasksTimeout; both
// outputs decoded and trimmed. "Failed to run schtasks: …" when it cannot be started.
Outcome<SchtasksResult> run_schtasks(const std::vector<std::string>& arguments);
// A query's answer means the task exists only when it ran to the end with code 0 and its
// output names the task (a tool that answers every query with 0 and nothing else does not).
bool query_shows_legacy_task(const SchtasksResult& query);
bool legacy_task_exists();

LaunchFailure delete_legacy_task_locally();
// Deletes the task in-process, else through an elevated service; never fails.
void remove_legacy_autostart_task();

std::optional<std::string> read_autostart_run_value();
LaunchFailure write_autostart_run_value(bool enabled, const std::optional<std::filesystem::path>& exe);
LaunchFailure write_launch_at_startup(bool enabled);
bool get_launch_at_startup();
void upgrade_autostart_to_tray();

struct CliOutcome {
    bool handled = false;
    int exit_code = 0;
};
CliOutcome autostart_cli_helper(const std::vector<std::string>& args);
// The same over this process's own arguments: the first thing the program's entry does.
CliOutcome autostart_cli_helper();

std::filesystem::path autostart_data_dir();
void append_autostart_log(std::string_view message);
void write_autostart_marker(bool ok, std::string_view text);

}  // namespace vorlent::startup
