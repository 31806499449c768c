#include "engine/paused_services.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "platform/compiler_warnings.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/machine_folder.h"
#include "platform/process.h"
#include "platform/stored_file.h"
#include "platform/text.h"
#include "windows_services/scm.h"

#include <windows.h>

#include <algorithm>

namespace vorlent::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vorlent_lib::paused_services";
// Far more than any record we write: a larger file is not one of ours.
constexpr std::size_t max_record_bytes = 4096;
// How long a stop may take before a start is tried anyway (the engine waits as long).
constexpr int stop_polls = 150;
constexpr DWORD stop_poll_ms = 200;

// A name from a file, fit for a log line: printable ASCII only, cut short.
std::string shown_name(std::string_view text) {
    std::string shown;
    for (char c : text.substr(0, 64)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (text.size() > 64) shown += "…";
    return shown;
}

std::optional<std::wstring> pausable_spelling(std::string_view name) {
    for (const std::wstring_view known : pausable_services)
        if (platform::iequals_ascii(name, platform::narrow(known))) return std::wstring(known);
    return std::nullopt;
}

// Waits while a stop is under way, then reads the state; 0 when it cannot be read.
DWORD settled_state(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return 0;
    for (int i = 0; i < stop_polls && status.dwCurrentState == SERVICE_STOP_PENDING; ++i) {
        Sleep(stop_poll_ms);
        if (!QueryServiceStatus(service, &status)) return 0;
    }
    return status.dwCurrentState;
}

enum class StartResult { Started, AlreadyRunning, NoRights, NotStarted };

StartResult start_stopped_service(const std::wstring& name) {
    const std::string shown = platform::narrow(name);
    const auto failed = [&](const char* step, DWORD code) {
        log::warn(log_target, "Could not start the service " + shown + " again (" + step +
                                  "): " + platform::windows_error_text_from_win32(code));
        return code == ERROR_ACCESS_DENIED ? StartResult::NoRights : StartResult::NotStarted;
    };
    platform::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return failed("opening the Service Control Manager", GetLastError());
    platform::UniqueServiceHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service) return failed("opening it", GetLastError());
    if (const DWORD state = settled_state(service.get()); state != SERVICE_STOPPED && state != 0)
        return StartResult::AlreadyRunning;
    if (!platform::start_service_with_retries(service.get(), shown)) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_ALREADY_RUNNING) return StartResult::AlreadyRunning;
        return failed("starting it", code);
    }
    log::info(log_target, "Started the service " + shown + " again, which a clean had stopped");
    return StartResult::Started;
}

// Starts what one record names and removes it; the one restore every caller goes through.
void restore_from_record(const fs::path& record) {
    const platform::FileRead read = platform::read_whole_file(record);
    if (read.missing) return;
    const std::string shown_path = platform::path_to_utf8(record);
    if (!read.bytes) {
        log::warn(log_target, "Cannot read " + shown_path + ": " + read.failure);
        return;
    }
    const PausedRecordReading reading = read_paused_record(*read.bytes);
    for (const std::string& problem : reading.problems) log::warn(log_target, "Record " + shown_path + ": " + problem);
    bool keep = false;
    for (const std::wstring& service : reading.services)
        keep = start_stopped_service(service) == StartResult::NoRights || keep;
    if (keep) return;
    std::error_code ignored;
    fs::remove(record, ignored);
}

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// Records are read, and deleted, only in the folder an elevated engine made: one that someone
// else planted, or a link put in its place, is not followed.
bool records_folder_trusted() {
    for (const fs::path& folder : {app::program_data_dir(), paused_records_folder()}) {
        if (auto refused = platform::machine_folder_refusal(folder)) {
            log::warn(log_target, "Not restoring stopped services: the folder " + platform::path_to_utf8(folder) + " " + *refused);
            return false;
        }
    }
    return true;
}

bool engine_still_runs(std::uint32_t pid) {
    platform::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    // No such process; any other failure (no right to look) cannot tell: leave it be.
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code) || exit_code != STILL_ACTIVE) return false;
    std::wstring image(MAX_PATH * 4, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return true;  // cannot tell: leave it be
    image.resize(size);
    return platform::ascii_lower(image).ends_with(L"vorlent-engine.exe");
}

}  // namespace

std::string paused_record_text(const std::vector<std::wstring>& services) {
    std::string text(paused_record_header);
    text += '\n';
    for (const std::wstring& service : services) text += platform::narrow(service) + '\n';
    return text;
}

PausedRecordReading read_paused_record(std::string_view text) {
    PausedRecordReading reading;
    if (text.size() > max_record_bytes) {
        reading.problems.push_back("it is larger than any record of paused services (" + std::to_string(text.size()) +
                                   " bytes); ignored");
        return reading;
    }
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (std::exchange(first, false)) {
            if (line != paused_record_header) {
                // A long text goes to the new string's own allocation; GCC takes it for the inline buffer.
                VORLENT_GCC_FALSE_BOUNDS_BEGIN
                reading.problems.push_back("it is not a record of paused services; ignored");
                VORLENT_GCC_FALSE_BOUNDS_END
                return reading;
            }
            continue;
        }
        if (line.empty()) continue;
        const auto service = pausable_spelling(line);
        if (!service) {
            reading.problems.push_back("it names a service that is never paused, left alone: " + shown_name(line));
            continue;
        }
        if (std::find(reading.services.begin(), reading.services.end(), *service) == reading.services.end())
            reading.services.push_back(*service);
    }
    // A long text goes to the new string's own allocation; GCC takes it for the inline buffer.
    VORLENT_GCC_FALSE_BOUNDS_BEGIN
    if (first) reading.problems.push_back("it is empty; ignored");
    VORLENT_GCC_FALSE_BOUNDS_END
    return reading;
}

fs::path paused_records_folder() { return app::program_data_dir() / L"paused-services"; }

fs::path paused_record_path(std::uint32_t engine_pid) {
    return paused_records_folder() / (std::to_wstring(engine_pid) + L".txt");
}

std::optional<std::uint32_t> record_engine_pid(const std::wstring& file_name) {
    if (!file_name.ends_with(L".txt")) return std::nullopt;
    const std::wstring digits = file_name.substr(0, file_name.size() - 4);
    if (digits.empty() || digits.size() > 10 || digits.front() == L'0') return std::nullopt;
    std::uint64_t pid = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (pid > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

bool pause_may_own_failed_stop(std::uint32_t error) {
    return error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && windows_services::stop_judged_by_state(error);
}

PausedService::PausedService(std::wstring_view name) : name_(name) {
    platform::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return;
    platform::UniqueServiceHandle service(
        OpenServiceW(manager.get(), name_.c_str(), SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service) return;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status) || status.dwCurrentState != SERVICE_RUNNING) return;
    // Recorded first: whatever ends this process from here on, its parent starts the service.
    const fs::path record = paused_record_path(GetCurrentProcessId());
    auto refused = platform::prepare_machine_folder(record.parent_path().parent_path());
    if (!refused) refused = platform::prepare_machine_folder(record.parent_path());
    if (refused) {
        left_running_ = "the folder " + *refused;
        return;
    }
    if (auto failure = platform::replace_file_contents(record, paused_record_text({name_}))) {
        left_running_ = *failure;
        return;
    }
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        // A request whose answer was lost (the service's process ended as it answered, say) may
        // have stopped the service all the same: then it is started again like any other.
        const DWORD error = GetLastError();
        if (!pause_may_own_failed_stop(error) ||
            windows_services::judge_failed_stop(service.get(), platform::narrow(name_), error) ==
                windows_services::JudgedStop::NotStopped) {
            std::error_code ignored;
            fs::remove(record, ignored);
            return;
        }
    }
    stopped_ = true;
    for (int i = 0; i < stop_polls && status.dwCurrentState != SERVICE_STOPPED; ++i) {
        Sleep(stop_poll_ms);
        if (!QueryServiceStatus(service.get(), &status)) break;
    }
}

PausedService::~PausedService() {
    if (stopped_) restore_services_paused_by(GetCurrentProcessId());
}

void restore_services_paused_by(std::uint32_t engine_pid) {
    try {
        const fs::path record = paused_record_path(engine_pid);
        if (present(record) && records_folder_trusted()) restore_from_record(record);
    } catch (const std::exception& failure) {
        log::warn(log_target, std::string("Restoring paused services failed: ") + failure.what());
    }
}

void restore_services_left_paused() {
    try {
        if (!present(paused_records_folder()) || !records_folder_trusted()) return;
        std::error_code error;
        for (fs::directory_iterator it(paused_records_folder(), error), end; !error && it != end; it.increment(error)) {
            const auto pid = record_engine_pid(it->path().filename().native());
            std::error_code kind_error;
            if (!pid || !it->is_regular_file(kind_error) || it->is_symlink(kind_error)) continue;
            if (engine_still_runs(*pid)) continue;
            restore_from_record(it->path());
        }
    } catch (const std::exception& failure) {
        log::warn(log_target, std::string("Restoring paused services failed: ") + failure.what());
    }
}

}  // namespace vorlent::engine
