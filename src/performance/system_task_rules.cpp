/*
 * Turns a task id into a command line, reduces the command's console output to useful lines and a
 * percentage, and words the result for the page or the service's answer. Raw bytes go through
 * TaskLineSplitter into lines, and TaskOutputStore keeps the newest percentage and the filtered
 * lines behind a mutex. Once a run ends, its outcome goes through finish_local_task, or through
 * service_task_result on the service side, with finish_service_task applying an answer from the
 * service. These paths share the same line filter and access-denied test, so a given output is
 * judged alike in each.
 */
#include "performance/system_task_rules.h"

#include "platform/compiler_warnings.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace vorlent::performance {

namespace {

// A text shorter than the prefix is simply unequal, since substr stops at the end of the text.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string percent_text(double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}

}  // namespace

const std::vector<SystemTask>& list_system_tasks() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<SystemTask> tasks{
        {"flush_dns", "sysTaskFlushDns", "sysTaskFlushDnsDesc", false, 1},
        {"delivery_optimization", "sysTaskDelivery", "sysTaskDeliveryDesc", true, 5},
    };
    return tasks;
}

nlohmann::ordered_json to_json(const SystemTask& task) {
    return {{"id", task.id},
            {"titleKey", task.title_key},
            {"descKey", task.desc_key},
            {"requiresAdmin", task.requires_admin},
            {"estimatedMinutes", task.estimated_minutes}};
}

TaskToolFolders system_task_tool_folders() {
    // From the system, not from the environment a caller could have set.
    std::array<wchar_t, MAX_PATH> buffer{};
    // The call returns 0 on failure and the needed size when the buffer is too small, so both
    // cases take the fixed path.
    const UINT length = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    std::filesystem::path windows = (length == 0 || length >= buffer.size())
                                        ? std::filesystem::path(L"C:\\Windows")
                                        : std::filesystem::path(std::wstring(buffer.data(), length));
    return {windows, platform::system_tool(L"")};
}

std::filesystem::path native_system_tool(const std::filesystem::path& windows, std::wstring_view file) {
    std::error_code ignored;
    // Sysnative is an alias that only 32-bit processes on 64-bit Windows can see; it leads past
    // the file redirection to the real System32. Where it doesn't resolve, System32 is used. The
    // error_code overload makes a failed lookup count as absent instead of throwing.
    std::filesystem::path native = windows / L"Sysnative" / file;
    if (std::filesystem::exists(native, ignored)) return native;
    return windows / L"System32" / file;
}

// Each path sets either a command or a failure, never both, so a caller can tell the cases apart
// by which one is present.
BuiltTaskCommand build_task_command(std::string_view task_id, const TaskToolFolders& folders) {
    BuiltTaskCommand built;
    if (task_id == "flush_dns") {
        built.command = TaskCommand{folders.system32 / L"ipconfig.exe", {L"/flushdns"}, std::nullopt};
    } else if (task_id == "delivery_optimization") {
        // The script switches output to UTF-8 without a byte order mark, and 'Stop' turns cmdlet
        // errors into terminating ones, so a failed deletion shows in the exit code.
        built.command = TaskCommand{
            folders.system32 / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe",
            {L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass", L"-Command",
             L"[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false);$ErrorActionPreference='Stop';"
             L"Delete-DeliveryOptimizationCache -Force"},
            std::nullopt};
    } else if (task_id == "winsxs_cleanup") {
        std::filesystem::path dism = native_system_tool(folders.windows, L"Dism.exe");
        std::error_code ignored;
        if (!std::filesystem::exists(dism, ignored)) {
            built.failure = "DISM not found: " + platform::path_to_utf8(dism);
            return built;
        }
        built.command = TaskCommand{dism,
                                    {L"/Online", L"/Cleanup-Image", L"/StartComponentCleanup", L"/NoRestart"},
                                    dism.parent_path()};
    } else {
        built.failure = "Unknown system task: " + std::string(task_id);
    }
    return built;
}

// ---- line rules ---------------------------------------------------------------------------

std::optional<double> parse_progress_percent(std::string_view line) {
    // Returns the first number that is followed by a percent sign, with blanks allowed between. In
    // "Step 3 of 5, 62.5 %" the 3 and the 5 are passed over because other characters follow them,
    // and 62.5 is returned.
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0;
    while (at < line.size()) {
        if (!is_digit(line[at])) {
            ++at;
            continue;
        }
        // Adding up in a double means a long run of digits can't overflow an integer; the clamp at
        // the end brings anything above 100 down to 100.
        double value = 0;
        std::size_t end = at;
        while (end < line.size() && is_digit(line[end])) value = value * 10 + (line[end++] - '0');
        // Digits after the point are optional, so "5.%" reads as 5.
        if (end < line.size() && line[end] == '.') {
            ++end;
            double scale = 0.1;
            while (end < line.size() && is_digit(line[end])) {
                value += (line[end++] - '0') * scale;
                scale /= 10;
            }
        }
        std::size_t next = end;
        while (next < line.size() &&
               (line[next] == ' ' || line[next] == '\t' || line[next] == '\n' || line[next] == '\r' || line[next] == '\f'))
            ++next;
        if (next < line.size() && line[next] == '%') return std::clamp(value, 0.0, 100.0);
        // Continue after the rejected number. At least one digit was consumed, so the scan always
        // moves forward.
        at = end;
    }
    return std::nullopt;
}

bool is_progress_bar_line(std::string_view line) {
    const std::string trimmed = platform::trim_unicode_space(line);
    const std::string_view t = trimmed;
    if (!contains(t, "%") || (!contains(t, "[") && !contains(t, "="))) return false;
    // Bar characters must make up a third of the bytes, unless the line opens with a bracket.
    // "==== 20% ====" has 8 of 13 against a threshold of 4 and passes; "Mode=fast 10%" has 1 of 13
    // and stays ordinary text.
    const auto bar_chars = std::count_if(t.begin(), t.end(), [](char c) { return c == '=' || c == '[' || c == ']'; });
    return static_cast<std::size_t>(bar_chars) >= t.size() / 3 || starts_with(t, "[");
}

bool is_dism_log_hint(std::string_view line) {
    const std::string t = platform::trim_unicode_space(line);
    // English wordings are compared in lower case, the Chinese ones against the trimmed text as it
    // came.
    const std::string l = platform::ascii_lower(t);
    return starts_with(l, "deployment image") || starts_with(l, "version:") || starts_with(l, "image version:") ||
           starts_with(t, "部署映像") || starts_with(t, "版本:") || starts_with(t, "映像版本:") || contains(l, "dism.log") ||
           contains(t, "DISM 日志");
}

bool is_dns_flushed_line(std::string_view line) {
    const std::string t = platform::trim_unicode_space(line);
    const std::string l = platform::ascii_lower(t);
    if (starts_with(l, "windows ip configuration") || starts_with(t, "Windows IP 配置") || starts_with(t, "Windows IP配置") ||
        contains(l, "successfully flushed the dns") || contains(t, "已成功刷新 DNS") || contains(t, "已成功刷新DNS") ||
        contains(t, "DNS 解析缓存") || contains(t, "DNS解析缓存"))
        return true;
    // A line of nothing but dashes, equals signs and spaces is a ruler and also matches, as does a
    // blank line.
    std::string without_rules;
    for (char c : t)
        if (c != '-' && c != '=') without_rules.push_back(c);
    return platform::trim_unicode_space(without_rules).empty();
}

namespace {

// Shared by tail_output_lines and TaskOutputStore::accept, so both drop the same lines.
bool is_boilerplate(std::string_view trimmed) {
    return is_progress_bar_line(trimmed) || is_dism_log_hint(trimmed) || is_dns_flushed_line(trimmed);
}

}  // namespace

// Filters first and counts afterwards, so n refers to useful lines, not raw ones. Repeats are
// dropped only when they directly follow the same kept line: "a\r\na\nb\nc" with n = 2 keeps a, b,
// c and returns "b\nc". The empty piece inside a CR LF pair is discarded with the other blank
// lines.
std::string tail_output_lines(std::string_view text, std::size_t n) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = platform::trim_unicode_space(text.substr(start, end - start));
        if (!line.empty() && !is_boilerplate(line) && (kept.empty() || kept.back() != line)) kept.push_back(std::move(line));
        start = end + 1;
    }
    std::string joined;
    // The comparison keeps the unsigned subtraction from wrapping when fewer than n lines were
    // kept; with 7 kept and n = 4 the loop starts at index 3.
    for (std::size_t i = kept.size() > n ? kept.size() - n : 0; i < kept.size(); ++i) {
        if (!joined.empty()) joined += '\n';
        joined += kept[i];
    }
    return joined;
}

// Unfinished text and the last-was-CR flag survive between calls, so chunks may be cut anywhere:
// "ab\r" followed by "\ncd" reports "ab" once and leaves "cd" pending. A lone CR also ends a line,
// which lets redrawn progress lines through one by one. When the callback returns false, the rest
// of the chunk is not processed.
bool TaskLineSplitter::feed(std::string_view bytes, const std::function<bool(std::string_view line)>& on_line) {
    for (char c : bytes) {
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') continue;  // the LF of a CR LF pair
        }
        if (c == '\r' || c == '\n') {
            after_cr_ = c == '\r';
            // The line is taken out and the buffer emptied before the callback runs, so the buffer
            // is ready for the next line even if the callback stops or throws.
            const std::string line = std::move(pending_);
            pending_.clear();
            if (!on_line(line)) return false;
            continue;
        }
        pending_.push_back(c);
    }
    return true;
}

// To be called after the last feed, to deliver a final line that had no line ending. With nothing
// pending the callback is not called and the result is true.
bool TaskLineSplitter::finish(const std::function<bool(std::string_view line)>& on_line) {
    if (pending_.empty()) return true;
    const std::string line = std::move(pending_);
    pending_.clear();
    return on_line(line);
}

void TaskOutputStore::accept(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Read before filtering, because progress bar lines carry the percentage yet are dropped as
    // text. A line without one leaves the earlier value in place.
    if (auto percent = parse_progress_percent(line)) percent_ = percent;
    std::string trimmed = platform::trim_unicode_space(line);
    if (trimmed.empty() || is_boilerplate(trimmed)) return;
    // Only the newest kept line is compared, so A, B, A keeps all three.
    if (!lines_.empty() && lines_.back() == trimmed) return;
    lines_.push_back(std::move(trimmed));
    // Dropping the oldest line bounds the memory a long-running task can use.
    if (lines_.size() > kept_lines) lines_.erase(lines_.begin());
}

std::optional<double> TaskOutputStore::percent() const {
    std::lock_guard lock(mutex_);
    return percent_;
}

std::optional<std::string> TaskOutputStore::newest_line() const {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    // Returned as a copy, so the caller holds nothing that a later accept could change.
    return lines_.back();
}

std::string TaskOutputStore::joined() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& line : lines_) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// ---- outcome texts ------------------------------------------------------------------------

bool is_access_denied(std::int32_t exit_code, std::string_view output) {
    // 5 is the Windows code for access denied. The output is searched as well, since a tool may
    // print the refusal but exit with another code.
    if (exit_code == 5 || contains(output, "拒绝访问")) return true;
    const std::string lower = platform::ascii_lower(output);
    return contains(lower, "access is denied") || contains(lower, "access denied");
}

std::string task_success_message(std::string_view task_id) {
    if (task_id == "flush_dns") return "FLUSH_DNS_OK";
    if (task_id == "delivery_optimization") return "DELIVERY_OPT_OK";
    // Any other id, winsxs_cleanup included, gives an empty message.
    return {};
}

std::string task_failure_message(std::string_view task_id, std::int32_t exit_code, std::string_view output) {
    const std::string tail = tail_output_lines(output, 4);
    // Access denial is tested first and puts its marker in front; finish_service_task looks for
    // that marker to keep such a log whole. Otherwise exit code 2 with the output "boom" gives
    // "Exit code 2." and "boom" on the next line, and output with no useful lines gives the
    // sentence naming the task.
    if (is_access_denied(exit_code, output))
        return std::string(access_denied_marker) + (tail.empty() ? std::string() : "\n" + tail);
    if (!tail.empty()) return "Exit code " + std::to_string(exit_code) + ".\n" + tail;
    return "Task '" + std::string(task_id) + "' exited with code " + std::to_string(exit_code);
}

nlohmann::ordered_json to_json(const SystemTaskProgress& progress) {
    // JSON has no form for NaN or infinity, so a non-finite percentage is sent as null, like a
    // missing one.
    return {{"taskId", progress.task_id},
            {"running", progress.running},
            {"logLine", progress.log_line},
            {"finished", progress.finished},
            {"error", progress.error ? nlohmann::ordered_json(*progress.error) : nlohmann::ordered_json(nullptr)},
            {"percent", progress.percent && std::isfinite(*progress.percent) ? nlohmann::ordered_json(*progress.percent)
                                                                             : nlohmann::ordered_json(nullptr)},
            {"cancelled", progress.cancelled}};
}

void apply_task_progress(SystemTaskProgress& progress, std::optional<double> percent,
                         const std::optional<std::string>& last_line) {
    // A percentage takes precedence over the text line. Without one, the last percentage stays and
    // only a useful line replaces the log line.
    if (percent) {
        progress.percent = percent;
        progress.log_line = percent_text(*percent);
    } else if (last_line && !last_line->empty() && !is_dns_flushed_line(*last_line) && !is_dism_log_hint(*last_line)) {
        progress.log_line = *last_line;
    }
}

void finish_local_task(SystemTaskProgress& progress, const TaskRunOutcome& outcome) {
    progress.running = false;
    progress.finished = true;
    if (outcome.percent) progress.percent = outcome.percent;
    // Judged before the exit code, so a stopped task is not reported as a failure.
    if (outcome.cancelled) {
        progress.cancelled = true;
        progress.error = std::nullopt;
        progress.log_line = std::string(task_cancelled_text);
        // Assigned even when empty: a cancelled run that gave no percentage clears the earlier
        // one, whereas the other outcomes keep it or set 100.
        progress.percent = outcome.percent;
        return;
    }
    // 3010 is the Windows code for success with a restart required, so it ends as a success with a
    // reminder added.
    if (outcome.exit_code == 3010) {
        progress.percent = 100;
        progress.error = std::nullopt;
        const std::string tail = tail_output_lines(outcome.output, 6);
        progress.log_line = tail.empty() ? "Task completed. Reboot recommended to finish cleanup."
                                         : tail + "\nReboot recommended to finish cleanup.";
        return;
    }
    if (outcome.exit_code == 0) {
        progress.percent = 100;
        progress.error = std::nullopt;
        progress.log_line = task_success_message(progress.task_id);
        return;
    }
    // The percentage is left where the task stopped.
    progress.error = task_failure_message(progress.task_id, outcome.exit_code, outcome.output);
    progress.log_line = *progress.error;
}

void finish_service_task(SystemTaskProgress& progress, const ServiceTaskAnswer& answer) {
    progress.running = false;
    progress.finished = true;
    progress.via_service = false;
    const auto cancelled = [&progress] {
        progress.cancelled = true;
        progress.error = std::nullopt;
        progress.log_line = std::string(task_cancelled_text);
    };
    const auto failed = [&progress](std::string text) {
        progress.error = text;
        progress.log_line = std::move(text);
    };
    // A stop that came after the service had finished the task changes nothing: the task ran.
    if (progress.cancel_requested && (answer.failure || !answer.success)) return cancelled();
    if (answer.failure) return failed(*answer.failure);
    // Tested before the success flag, so a log with this text ends as cancelled whatever the flag
    // says.
    if (contains(answer.log, "Task cancelled")) return cancelled();
    if (!answer.success) {
        if (platform::trim_unicode_space(answer.log).empty()) return failed("Task exited with an error");
        // A marked log is passed on uncut, because shortening it to the last lines could lose the
        // marker.
        if (contains(answer.log, access_denied_marker)) return failed(answer.log);
        return failed(tail_output_lines(answer.log, 8));
    }
    progress.percent = 100;
    progress.error = std::nullopt;
    progress.log_line = task_success_message(progress.task_id);
}

ServiceTaskResult service_task_result(std::string_view task_id, const TaskRunOutcome& outcome) {
    if (outcome.cancelled) return {false, std::string(task_cancelled_text)};
    const bool winsxs = task_id == "winsxs_cleanup";
    const bool success = outcome.exit_code == 0 || (winsxs && outcome.exit_code == 3010);
    const std::string summary = tail_output_lines(outcome.output, 12);
    constexpr std::string_view fallback_marker = "CLEANMGR_FALLBACK_OK:";
    // The marker settles the result before the exit code is looked at. Its first occurrence is
    // removed with the space after it, so "CLEANMGR_FALLBACK_OK: done" is sent as "done"; without
    // that space the log stays as it is.
    if (contains(outcome.output, fallback_marker)) {
        std::string log = outcome.output;
        // A long text goes to the new string's own allocation; GCC takes it for the inline buffer.
        VORLENT_GCC_FALSE_BOUNDS_BEGIN
        const std::string prefix = std::string(fallback_marker) + " ";
        VORLENT_GCC_FALSE_BOUNDS_END
        if (const auto at = log.find(prefix); at != std::string::npos) log.erase(at, prefix.size());
        return {true, log};
    }
    if (outcome.exit_code == 3010)
        return {true, summary + (summary.empty() ? "" : "\n") + "Reboot recommended to finish component store cleanup."};
    if (success && (task_id == "flush_dns" || task_id == "delivery_optimization"))
        return {true, task_success_message(task_id)};
    if (success) return {true, summary.empty() ? std::string("Task completed.") : summary};
    return {false, task_failure_message(task_id, outcome.exit_code, outcome.output)};
}

bool wants_disk_cleanup_fallback(std::string_view task_id, const TaskRunOutcome& dism) {
    // Success codes are ruled out first because is_access_denied also searches the output, and a
    // successful run could still print such a phrase.
    return task_id == "winsxs_cleanup" && !dism.cancelled && dism.exit_code != 0 && dism.exit_code != 3010 &&
           is_access_denied(dism.exit_code, dism.output);
}

TaskRunOutcome merge_disk_cleanup_outcome(const TaskRunOutcome& dism, const std::optional<TaskRunOutcome>& cleanmgr) {
    // No cleanmgr outcome leaves the DISM result standing.
    if (!cleanmgr) return dism;
    if (cleanmgr->cancelled) return *cleanmgr;
    // A successful cleanup replaces the DISM failure with a new outcome: exit code 0, the fixed
    // fallback text and no percentage. Should the cleanup fail too, the DISM outcome is returned,
    // so the first error is the one reported.
    if (cleanmgr->exit_code == 0) return TaskRunOutcome{std::nullopt, std::string(cleanmgr_fallback_text), 0, false};
    return dism;
}

}  // namespace vorlent::performance
