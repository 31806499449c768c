// Game Boost's steps on this machine: powercfg through the power modes, the six services
// through the Service Control Manager, the trimming pass of the memory tab, and process
// priorities through handles.

#include "app/logging.h"
#include "performance/game_boost.h"
#include "performance/memory.h"
#include "performance/power_plan.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "platform/token_folders.h"
#include "windows_services/scm.h"

#include <windows.h>
#include <tlhelp32.h>

namespace vorlent::performance {

namespace {

// Joins the two 32-bit halves of the creation FILETIME into one number. Zero stands for times that
// could not be read.
std::uint64_t creation_time_of(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
    // undefined. A high half of 1 and a low half of 5 give 4294967301.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Walks a process snapshot until the id turns up; none when the listing ends without it.
std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
    platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return std::nullopt;
    PROCESSENTRY32W entry{};
    // The size must be set before the first call, or Process32FirstW fails.
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
    return std::nullopt;
}

// Turns a throwing call into an optional. The call must return a value, as an optional of void
// cannot be formed.
template <typename Call>
auto ignoring_failure(Call call) -> std::optional<decltype(call())> {
    try {
        return call();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// The lambdas outlive this function, so they hold the powercfg runner by value.
GameBoostActions system_game_boost_actions() {
    GameBoostActions actions;
    const PowercfgRunner powercfg = system_powercfg();
    actions.active_scheme = [powercfg]() -> std::optional<std::string> {
        auto guid = ignoring_failure([&] { return get_active_power_scheme(powercfg); });
        // An empty GUID counts as a failed read, so callers never get a scheme they could not set
        // again.
        if (!guid || guid->empty()) return std::nullopt;
        return guid;
    };
    actions.performance_scheme = [powercfg]() -> std::optional<std::string> {
        auto guid = ignoring_failure([&] { return ensure_power_mode_scheme(powercfg, "performance"); });
        if (!guid || guid->empty()) return std::nullopt;
        return guid;
    };
    actions.set_scheme = [powercfg](const std::string& guid) {
        // Failure arrives as an exception; the lambda returns true only to give the wrapper a
        // value, and an empty result becomes false.
        return ignoring_failure([&] {
                   set_active_power_scheme(powercfg, guid);
                   return true;
               })
            .value_or(false);
    };
    actions.service_states = []() -> std::optional<std::vector<std::pair<std::string, std::string>>> {
        const windows_services::ServiceList list = windows_services::list_windows_services();
        // A failed listing stays distinct from a list without services.
        if (!list.services) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> states;
        for (const auto& service : *list.services) states.emplace_back(service.name, service.status);
        return states;
    };
    actions.stop_service = [](const std::string& name) { return windows_services::stop_windows_service(name); };
    actions.start_service = [](const std::string& name) { return windows_services::start_windows_service(name); };
    actions.trim_memory = []() -> TrimOutcome {
        try {
            return {optimize_memory_body().freed_bytes, std::nullopt};
        } catch (const std::exception& failure) {
            // The text is copied into the outcome before the exception is destroyed.
            return {0, failure.what()};
        }
    };
    actions.foreground_process = []() -> std::optional<std::uint32_t> {
        HWND window = GetForegroundWindow();
        if (!window) return std::nullopt;
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        return pid;
    };
    // Only this process and its direct children match. The own id is tested first, which spares a
    // snapshot.
    actions.is_own_window_process = [](std::uint32_t pid) {
        const DWORD own = GetCurrentProcessId();
        // The page's window belongs to the browser this program started.
        return pid == own || parent_of(pid) == std::optional<std::uint32_t>(own);
    };
    actions.open_process = [](std::uint32_t pid) -> std::optional<RaisedPriority> {
        // Both rights are asked for now because the later restore sets the class through this same
        // handle.
        HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION, FALSE, pid);
        if (!opened) return std::nullopt;
        // Copies of the record share the handle, and the last one closes it. Taking ownership here
        // also closes it on the early return below.
        std::shared_ptr<void> handle(opened, [](void* h) { CloseHandle(static_cast<HANDLE>(h)); });
        const DWORD previous = GetPriorityClass(opened);
        // GetPriorityClass returns zero only on failure; without a previous class there would be
        // nothing to restore.
        if (previous == 0) return std::nullopt;
        return RaisedPriority{pid, previous, creation_time_of(opened), handle};
    };
    actions.set_priority = [](const RaisedPriority& process, std::uint32_t priority_class) {
        if (process.handle) return SetPriorityClass(static_cast<HANDLE>(process.handle.get()), priority_class) != FALSE;
        // The creation time is checked and the class set through one handle, so the id cannot pass
        // to another process in between.
        platform::UniqueHandle opened(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION, FALSE, process.pid));
        // A process id named by the file counts only while the same process holds it.
        if (!opened || creation_time_of(opened.get()) != process.creation_time) return false;
        return SetPriorityClass(opened.get(), priority_class) != FALSE;
    };
    actions.running_processes = []() -> std::optional<std::vector<RunningProcess>> {
        platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return std::nullopt;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        std::vector<RunningProcess> processes;
        // None rather than an empty list, which the watcher would read as the game having exited.
        if (!Process32FirstW(snapshot.get(), &entry)) return std::nullopt;
        do {
            processes.push_back({platform::narrow(entry.szExeFile), entry.th32ProcessID});
        } while (Process32NextW(snapshot.get(), &entry));
        return processes;
    };
    // The own SID is read once, when the table is built. If it is empty no process matches, so two
    // failed reads cannot pass as the same user.
    actions.of_own_user = [own = platform::own_user_sid()](std::uint32_t pid) {
        const auto user = platform::process_user_sid(pid);
        return !own.empty() && user == own;
    };
    actions.log = [](log::Level level, std::string_view target, const std::string& message) {
        log::write(level, target, message);
    };
    return actions;
}

}  // namespace vorlent::performance
