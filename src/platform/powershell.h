#pragma once
// Windows PowerShell scripts run as hidden child processes. A script is fixed text of the
// program; values that vary (a device id, an update id, a folder) reach it only through the
// child's environment (`$env:NAME`), so no value can change what a script does. Each run has
// a time limit, lives in a kill-on-close job (it dies with this program) and has both
// output streams drained while it runs.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::platform {

struct ScriptOutcome {
    std::optional<std::string> output;  // standard output (UTF-8, invalid bytes replaced) on exit code 0
    std::string failure;                // otherwise: the text for the caller to show or map
    bool ok() const { return output.has_value(); }
};

// Variables set in the child's environment only (names such as VORLENT_DEVICE_ID).
using ScriptValues = std::map<std::wstring, std::wstring>;

// The system's own Windows PowerShell: WindowsPowerShell\v1.0\powershell.exe in the System
// folder as the system names it, never %SystemRoot% nor the search path, which the caller's
// environment decides.
std::filesystem::path powershell_path();

// Runs `powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <script>`.
// Exit code 0: the output. Otherwise the first non-blank of: trimmed standard error, trimmed
// standard output, "PowerShell command failed". Out of time: "PowerShell did not finish
// within N seconds." (the child is killed). Not started: "Failed to start PowerShell: …".
ScriptOutcome run_powershell_script(std::string_view script, const ScriptValues& values,
                                    std::chrono::milliseconds time_limit);

// The failure text of a run that ran out of time; one place builds it for every tool.
std::string timed_out_text(std::string_view tool, std::chrono::milliseconds time_limit);

struct JsonListOutcome {
    std::optional<std::vector<nlohmann::ordered_json>> items;
    std::string failure;  // "JSON parse failed: …"
};

// A script's JSON output as a list: blank or "null" is empty, an array its elements, any
// other single value a list of one (ConvertTo-Json prints one item without brackets).
JsonListOutcome parse_json_list(std::string_view output);

}  // namespace vorlent::platform
