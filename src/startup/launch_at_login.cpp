/*
 * Turns starting at login on or off in the user's Run key, clears an older scheduled task through
 * schtasks, and reports each outcome as failure text. write_launch_at_startup carries the main
 * path: it writes or deletes the Run value, then removes the task if a query finds it, then reads
 * the Run value back and judges success by what is really there. The command-line switches run
 * that same path and turn its result into an exit code. The task is deleted by this process first
 * and through the service only if that fails; service_contacted remembers that contact so that the
 * switches can sign off afterwards.
 */
#include "startup/launch_at_login.h"

#include "app/log_file.h"
#include "ipc/client.h"
#include "ipc/keep_running.h"
#include "ipc/privileged.h"
#include "platform/console_text.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "startup/registry_values.h"
#include "startup/startup_places.h"
#include "startup/startup_text.h"

#include <shellapi.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <system_error>

namespace vorlent::startup {

namespace fs = std::filesystem;

namespace {

// Set once this process has asked the service to run (and so registered as one of its UI
// clients); the command-line switches sign off again before the process ends.
std::atomic<bool> service_contacted{false};

const std::vector<std::string>& query_arguments() {
    static const std::vector<std::string> args{"/Query", "/TN", std::string(kLegacyTaskName)};
    return args;
}

// /F suppresses the confirmation question of schtasks; without it the hidden run would wait for an
// answer nobody can give.
const std::vector<std::string>& delete_arguments() {
    static const std::vector<std::string> args{"/Delete", "/TN", std::string(kLegacyTaskName), "/F"};
    return args;
}

// Drops only the four characters of the prefix: \\?\C:\Apps\vorlent.exe becomes
// C:\Apps\vorlent.exe, the plain form that is compared and stored in the Run value.
std::wstring strip_verbatim_prefix(std::wstring text) {
    if (text.starts_with(LR"(\\?\)")) text.erase(0, 4);
    return text;
}

// fs::canonical needs the path to exist, so none means a missing or unreachable file, and callers
// must have a fallback.
std::optional<fs::path> canonical_of(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return fs::path(strip_verbatim_prefix(resolved.wstring()));
}

// The comparison is ordinal and so does not depend on the user's language. A failed call returns
// 0, which is not CSTR_EQUAL and therefore counts as different.
bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Windows paths: the same components, letter case aside.
bool same_path(const fs::path& a, const fs::path& b) {
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib)
        if (!same_text_ignoring_case(ia->wstring(), ib->wstring())) return false;
    // Both paths must end together: C:\Apps against C:\Apps\vorlent.exe leaves the loop without a
    // mismatch but is still unequal.
    return ia == a.end() && ib == b.end();
}

std::string local_time_stamp() {
    const std::tm time = log::local_time_now();
    char stamp[32];
    // The stamp takes 19 characters plus the NUL, well within the buffer; strftime returns the
    // length without the NUL.
    const std::size_t size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &time);
    return std::string(stamp, size);
}

fs::path marker_path() { return autostart_data_dir() / L"autostart_marker.txt"; }

// After the task was found: delete it here, else through a service that runs elevated.
// True when the task is still there afterwards.
bool legacy_task_survives_removal() {
    if (!delete_legacy_task_locally()) return false;
    (void)ipc::ensure_service_running();
    // Set whatever the service answered, because the request alone may have registered this
    // process as a client that autostart_cli_helper must sign off.
    service_contacted = true;
    auto status = ipc::query_service_status();
    // Only a service that reports itself elevated is asked, since an unelevated one would have no
    // more rights than this process. In every other case the answer comes from querying the task
    // again.
    if (status.ok() && status.value().elevated && !ipc::privileged_set_launch_at_startup(false, "", "")) return false;
    return legacy_task_exists();
}

}  // namespace

// An unset running_executable callback is treated like one that returned no path. When the path
// cannot be made canonical it is still returned, only without its prefix.
Outcome<fs::path> current_exe_path() {
    const StartupPlaces places = startup_places();
    std::optional<fs::path> exe = places.running_executable ? places.running_executable() : std::nullopt;
    if (!exe) return {std::nullopt, "Cannot resolve app path: " + platform::last_io_error_text()};
    if (auto resolved = canonical_of(*exe)) return {*resolved, {}};
    return {fs::path(strip_verbatim_prefix(exe->wstring())), {}};
}

// Expects a path alone, not a whole command line: outer quotes are removed but arguments are not
// split off, so text ending in --tray does not match.
bool is_own_executable(std::string_view command_path) {
    const auto exe = current_exe_path();
    if (!exe.value) return false;
    std::string_view candidate_text = command_path;
    while (!candidate_text.empty() && candidate_text.front() == '"') candidate_text.remove_prefix(1);
    while (!candidate_text.empty() && candidate_text.back() == '"') candidate_text.remove_suffix(1);
    if (candidate_text.empty()) return false;
    const fs::path candidate = platform::path_from_utf8(candidate_text);
    const auto own = canonical_of(*exe.value);
    const auto other = own ? canonical_of(candidate) : std::nullopt;
    // If either file cannot be resolved, the texts themselves are compared, ignoring ASCII case.
    // Links and relative parts are then not seen through.
    if (!own || !other)
        return platform::iequals_ascii(platform::path_to_utf8(*exe.value), std::string(candidate_text));
    return same_path(*own, *other);
}

// The quotes keep a path such as C:\Program Files\Vorlent\vorlent.exe in one piece when Windows
// splits the command line at blanks.
std::string autostart_command_line(const fs::path& exe) {
    const std::string text = platform::path_to_utf8(exe);
    if (text.find(' ') != std::string::npos) return "\"" + text + "\" " + std::string(kTrayToken);
    return text + " " + std::string(kTrayToken);
}

bool is_set_run_value(const std::optional<std::string>& value) {
    return value && !trim_white_space(*value).empty();
}

// Looks for --tray as a whole word between white space, so --tray-old does not count. A path with
// blanks is split too, which does no harm because each piece is compared in full.
bool is_tray_form(std::string_view value) {
    const std::wstring text = platform::widen(value);
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_white_space(text[i])) ++i;
        std::size_t end = i;
        while (end < text.size() && !is_white_space(text[end])) ++end;
        // Trailing white space leaves an empty word (end equals i), which is skipped before the
        // loop ends.
        if (end > i && platform::narrow(text.substr(i, end - i)) == kTrayToken) return true;
        i = end;
    }
    return false;
}

SchtasksResult schtasks_result(std::string_view stdout_bytes, std::string_view stderr_bytes, std::uint32_t exit_code,
                               bool timed_out, unsigned ansi_code_page, unsigned oem_code_page) {
    SchtasksResult result;
    result.stdout_text = trim_white_space(platform::decode_console_output(stdout_bytes, ansi_code_page, oem_code_page));
    result.stderr_text = trim_white_space(platform::decode_console_output(stderr_bytes, ansi_code_page, oem_code_page));
    // Same bits read as signed: 0xFFFFFFFF becomes -1, the form shown in failure texts.
    result.exit_code = static_cast<std::int32_t>(exit_code);
    result.timed_out = timed_out;
    return result;
}

// A value here means only that the tool was run. A nonzero exit code or a timeout still comes back
// as a value, so callers must check both.
Outcome<SchtasksResult> run_schtasks(const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide;
    for (const auto& argument : arguments) wide.push_back(platform::widen(argument));
    platform::RunOptions options;
    options.timeout = kSchtasksTimeout;
    try {
        platform::RunResult run = platform::run_process(platform::system_tool(L"schtasks.exe"), wide, options);
        return {schtasks_result(run.stdout_bytes, run.stderr_bytes, run.exit_code, run.timed_out, GetACP(), GetOEMCP()),
                {}};
    } catch (const platform::OsError& e) {
        return {std::nullopt, "Failed to run schtasks: " + platform::io_error_text(e.code())};
    } catch (const std::exception& e) {
        return {std::nullopt, std::string("Failed to run schtasks: ") + e.what()};
    }
}

bool query_shows_legacy_task(const SchtasksResult& query) {
    return !query.timed_out && query.exit_code == 0 && query.stdout_text.find("Autostart") != std::string::npos;
}

bool legacy_task_exists() {
    auto query = run_schtasks(query_arguments());
    return query.value && query_shows_legacy_task(*query.value);
}

// None means the task is gone, including when it was never there, so calling this twice does no
// harm.
LaunchFailure delete_legacy_task_locally() {
    if (!legacy_task_exists()) return std::nullopt;
    auto deleted = run_schtasks(delete_arguments());
    if (!deleted.value) return deleted.failure;
    if (deleted.value->exit_code == 0 && !deleted.value->timed_out) {
        append_autostart_log("legacy elevated task removed");
        return std::nullopt;
    }
    // The exit code alone does not decide. If the deletion reported an error or ran out of time
    // but a new query no longer shows the task, it counts as removed.
    if (legacy_task_exists()) {
        const std::string failure = "schtasks delete failed (exit " + std::to_string(deleted.value->exit_code) +
                                    "): " + deleted.value->stderr_text + " " + deleted.value->stdout_text;
        append_autostart_log(failure);
        return failure;
    }
    append_autostart_log("legacy elevated task removed");
    return std::nullopt;
}

void remove_legacy_autostart_task() {
    if (legacy_task_exists()) (void)legacy_task_survives_removal();
}

std::optional<std::string> read_autostart_run_value() {
    return read_text_value(startup_places().user_hive, std::wstring(kRunKey), std::wstring(kRunValueName));
}

LaunchFailure write_autostart_run_value(bool enabled, const std::optional<fs::path>& exe) {
    // Opens the key without creating it, so a missing or unwritable Run key is a failure even when
    // turning off.
    auto key = open_key(startup_places().user_hive, std::wstring(kRunKey), KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
    if (!key.value) return key.failure;
    // The result of the deletion is dropped because a value that was already absent gives an error
    // too. write_launch_at_startup reads the value afterwards to learn whether it is really gone.
    if (!enabled) {
        (void)delete_value(key.value->get(), std::wstring(kRunValueName));
        return std::nullopt;
    }
    // Only a file named vorlent.exe, letter case aside, may be registered; a copy under another
    // name, or no path, is refused before anything is written.
    if (!exe || !same_text_ignoring_case(exe->filename().wstring(), L"vorlent.exe")) return std::string("AUTOSTART_DENIED");
    std::error_code ec;
    if (!fs::is_regular_file(*exe, ec)) return "Executable not found: " + platform::path_to_utf8(*exe);
    return write_value(key.value->get(), text_value(std::wstring(kRunValueName), platform::widen(autostart_command_line(*exe))));
}

// The order matters: the old marker goes first so that it cannot be taken for this run's result,
// and the task is touched only after the Run value was written, so a failed write leaves the older
// autostart in place.
LaunchFailure write_launch_at_startup(bool enabled) {
    std::error_code ignored;
    fs::remove(marker_path(), ignored);
    append_autostart_log(std::string("set_launch_at_startup(") + (enabled ? "true" : "false") + ") [tray Run key]");

    LaunchFailure written;
    if (enabled) {
        auto exe = current_exe_path();
        if (!exe.value) return exe.failure;
        written = write_autostart_run_value(true, exe.value);
    } else {
        written = write_autostart_run_value(false, std::nullopt);
    }
    if (written) {
        write_autostart_marker(false, *written);
        return written;
    }

    // The first query spares the service when there is no task. The result counts only when
    // turning off; when turning on, a leftover task does not make the call fail.
    const bool task_remains = legacy_task_exists() && legacy_task_survives_removal();
    write_autostart_marker(true, enabled ? "run key enabled (tray)" : "run key disabled");

    const bool run_value_set = is_set_run_value(read_autostart_run_value());
    if (enabled) return run_value_set ? LaunchFailure{} : LaunchFailure{"AUTOSTART_TASK_CREATE_FAILED"};
    // Off means off: a legacy task that could not be removed still starts the program.
    if (run_value_set || task_remains) return std::string("AUTOSTART_TASK_REMOVE_FAILED");
    return std::nullopt;
}

bool get_launch_at_startup() { return is_set_run_value(read_autostart_run_value()) || legacy_task_exists(); }

// Rewrites an existing Run value that lacks --tray. A missing value is left missing, so this never
// turns autostart on for someone who had it off.
void upgrade_autostart_to_tray() {
    const auto value = read_autostart_run_value();
    if (!value || is_tray_form(*value)) return;
    auto exe = current_exe_path();
    if (!exe.value) return;
    if (!write_autostart_run_value(true, exe.value)) append_autostart_log("upgraded Run key to tray-only autostart");
}

CliOutcome autostart_cli_helper(const std::vector<std::string>& args) {
    bool do_register = false;
    bool do_unregister = false;
    for (const auto& arg : args) {
        do_register = do_register || arg == kRegisterSwitch;
        do_unregister = do_unregister || arg == kUnregisterSwitch;
    }
    if (!do_register && !do_unregister) return {false, 0};
    append_autostart_log(std::string("cli_helper register=") + (do_register ? "true" : "false") +
                         " unregister=" + (do_unregister ? "true" : "false"));
    // With both switches present, registering wins, because only do_register is passed on.
    const LaunchFailure failure = write_launch_at_startup(do_register);
    CliOutcome outcome{true, 0};
    if (!failure) {
        write_autostart_marker(true, "cli helper ok");
    } else {
        write_autostart_marker(false, *failure);
        append_autostart_log("cli_helper error: " + *failure);
        outcome.exit_code = 1;
    }
    // exchange clears the flag while reading it, so the sign-off happens once per contact and not
    // at all when the service was never asked.
    if (service_contacted.exchange(false)) ipc::stop_service_on_ui_exit();
    return outcome;
}

CliOutcome autostart_cli_helper() {
    int count = 0;
    // The argument pointers lie inside the one block that memory owns, so it must outlive the
    // loop. If the call fails, argv is null, no arguments are collected and the result is not
    // handled.
    platform::UniqueLocalMemory memory(CommandLineToArgvW(GetCommandLineW(), &count));
    auto** argv = static_cast<wchar_t**>(memory.get());
    std::vector<std::string> args;
    // An argument that is not valid text keeps a replacement character and so never matches.
    for (int i = 0; argv && i < count; ++i) args.push_back(platform::narrow(argv[i]));
    return autostart_cli_helper(args);
}

fs::path autostart_data_dir() {
    fs::path dir;
    if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData)) {
        dir = *local / L"Vorlent";
    } else {
        std::error_code ec;
        dir = fs::temp_directory_path(ec) / L"Vorlent";
    }
    std::error_code ignored;
    // Created on each call, so callers need no setup. An error is ignored here and shows up later
    // as a stream that does not open, which the log and marker writers pass over silently.
    fs::create_directories(dir, ignored);
    return dir;
}

void append_autostart_log(std::string_view message) {
    std::ofstream out(autostart_data_dir() / L"autostart.log", std::ios::binary | std::ios::app);
    if (!out) return;
    out << local_time_stamp() << ' ' << message << '\n';
}

void write_autostart_marker(bool ok, std::string_view text) {
    // Truncating keeps only the latest outcome: OK or ERR on the first line, the text after it.
    std::ofstream out(marker_path(), std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << (ok ? "OK\n" : "ERR\n") << text;
}

}  // namespace vorlent::startup
