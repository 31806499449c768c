/*
 * Runs a script in a PowerShell child process and turns the result into either a value or a
 * failure text. run_powershell_script hands the values over in the child's environment, waits in
 * run_process, then checks for a failed start, a timeout and the exit code, in that order.
 * parse_json_list is a separate step for the output of a successful run; neither keeps state
 * between calls.
 */
#include "platform/powershell.h"

#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/report_text.h"
#include "platform/text.h"

namespace vorlent::platform {

namespace {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_utf8(std::string_view bytes) { return is_valid_utf8(bytes) ? std::string(bytes) : narrow(widen(bytes)); }

struct TooDeep {};

}  // namespace

std::filesystem::path powershell_path() { return system_tool(L"WindowsPowerShell\\v1.0\\powershell.exe"); }

std::string timed_out_text(std::string_view tool, std::chrono::milliseconds time_limit) {
    // Whole seconds, rounded down: 90500 ms reads as 90 seconds.
    return std::string(tool) + " did not finish within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) + " seconds.";
}

ScriptOutcome run_powershell_script(std::string_view script, const ScriptValues& values,
                                    std::chrono::milliseconds time_limit) {
    RunOptions options;
    // A name that is empty or holds '=' or NUL, or a value with NUL, makes run_process throw
    // std::invalid_argument, which passes through to the caller.
    for (const auto& [name, value] : values) options.environment[name] = value;
    options.timeout = time_limit;
    // Processes the script leaves behind die once it exits, so they cannot hold its output streams
    // open.
    options.kill_on_close_job = true;
    RunResult run;
    try {
        run = run_process(powershell_path(),
                          {L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass", L"-Command", widen(script)},
                          options);
    } catch (const OsError& failure) {
        std::string text = failure.what();
        // run_process names the program first ("<program>: <cause>"); the cause is what counts.
        if (const auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
        return {std::nullopt, "Failed to start PowerShell: " + text};
    }
    // Checked before the exit code: a killed child's partial output would otherwise be reported as
    // the cause.
    if (run.timed_out) return {std::nullopt, timed_out_text("PowerShell", time_limit)};
    if (run.exit_code == 0) return {decode_utf8(run.stdout_bytes), {}};
    for (const std::string* stream : {&run.stderr_bytes, &run.stdout_bytes}) {
        std::string text = trim_unicode_space(decode_utf8(*stream));
        if (!text.empty()) return {std::nullopt, text};
    }
    return {std::nullopt, "PowerShell command failed"};
}

JsonListOutcome parse_json_list(std::string_view output) {
    const std::string text = trim_unicode_space(output);
    if (text.empty() || text == "null") return {std::vector<nlohmann::ordered_json>{}, {}};
    const auto limit_depth = [](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json&) {
        using Event = nlohmann::ordered_json::parse_event_t;
        // The depth counts containers already open: 128 nested arrays arrive as 0 to 127 and pass,
        // the 129th arrives as 128 and throws.
        if ((event == Event::object_start || event == Event::array_start) && depth >= 128) throw TooDeep{};
        return true;
    };
    try {
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, limit_depth);
        if (value.is_array()) return {std::vector<nlohmann::ordered_json>(value.begin(), value.end()), {}};
        return {std::vector<nlohmann::ordered_json>{std::move(value)}, {}};
    } catch (const TooDeep&) {
        return {std::nullopt, "JSON parse failed: nesting deeper than 128 levels"};
    } catch (const nlohmann::ordered_json::exception& error) {
        std::string message = error.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
        if (const auto bracket = message.find("] "); bracket != std::string::npos) message.erase(0, bracket + 2);
        return {std::nullopt, "JSON parse failed: " + message};
    }
}

}  // namespace vorlent::platform
