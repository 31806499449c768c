#include "windows_services/scm.h"

#include "app/logging.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/text.h"

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vorlent::windows_services {

namespace {

using platform::UniqueServiceHandle;

constexpr std::string_view log_target = "vorlent_lib::windows_services";
constexpr auto pending_wait_limit = std::chrono::seconds(10);
constexpr auto pending_poll_interval = std::chrono::milliseconds(200);

std::optional<std::uint32_t> configured_start_type(SC_HANDLE manager, const wchar_t* name) {
    UniqueServiceHandle service(OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
    if (!service) return std::nullopt;
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    if (needed == 0) return std::nullopt;
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return std::nullopt;
    return config->dwStartType;
}

// Polls while the service is still on its way (`on_its_way` of its state), up to the limit,
// and gives the state it was last seen in (0 when it cannot be read).
template <typename OnItsWay>
DWORD wait_while(SC_HANDLE service, OnItsWay on_its_way) {
    const auto deadline = std::chrono::steady_clock::now() + pending_wait_limit;
    for (;;) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status)) return 0;
        if (!on_its_way(status.dwCurrentState) || std::chrono::steady_clock::now() >= deadline)
            return status.dwCurrentState;
        std::this_thread::sleep_for(pending_poll_interval);
    }
}

// Waits while a request the manager accepted is on its way: in `pending`, or for a stop, still
// running (a service reports its stop only once it has seen the control). The state it ends in
// is not judged here.
void wait_while_pending(SC_HANDLE service, DWORD pending) {
    wait_while(service, [pending](DWORD state) {
        return state == pending || (pending == SERVICE_STOP_PENDING && state == SERVICE_RUNNING);
    });
}

std::string change_failure(const char* verb, const std::string& name, DWORD code) {
    return std::string("Failed to ") + verb + " service '" + name + "' (exit " + std::to_string(code) + ")";
}

enum class Change { Start, Stop };

struct EnumeratedService {
    std::wstring name;
    std::wstring display_name;
    DWORD state = 0;
    DWORD type = 0;
};

struct Enumeration {
    std::optional<std::vector<EnumeratedService>> value;
    std::string failure;
};

// Every service of the given types, in any state, as the manager lists them.
Enumeration enumerate_services(SC_HANDLE manager, DWORD types) {
    std::vector<EnumeratedService> services;
    std::vector<unsigned char> buffer(64 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL done = EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, types, SERVICE_STATE_ALL, buffer.data(),
                                                static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        const DWORD error = done ? ERROR_SUCCESS : GetLastError();
        if (!done && error != ERROR_MORE_DATA) return {std::nullopt, platform::io_error_text(error)};
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            if (!entries[i].lpServiceName || !*entries[i].lpServiceName) continue;
            services.push_back({entries[i].lpServiceName, entries[i].lpDisplayName ? entries[i].lpDisplayName : L"",
                                entries[i].ServiceStatusProcess.dwCurrentState, entries[i].ServiceStatusProcess.dwServiceType});
        }
        if (done) break;
        // Not one entry fitted: grow the buffer to what the manager asked for.
        if (count == 0 && needed > buffer.size()) buffer.resize(needed);
    }
    return {std::move(services), {}};
}

std::optional<std::string> change_service(const std::string& name, Change change) {
    const char* verb = change == Change::Start ? "start" : "stop";
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return change_failure(verb, name, GetLastError());
    const std::wstring wide = platform::widen(name);
    const DWORD access = SERVICE_QUERY_STATUS | (change == Change::Start ? SERVICE_START : SERVICE_STOP);
    UniqueServiceHandle service(OpenServiceW(manager.get(), wide.c_str(), access));
    if (!service) return change_failure(verb, name, GetLastError());
    if (change == Change::Start) {
        if (!platform::start_service_with_retries(service.get(), name)) return change_failure(verb, name, GetLastError());
        wait_while_pending(service.get(), SERVICE_START_PENDING);
    } else {
        SERVICE_STATUS status{};
        if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
            const DWORD error = GetLastError();
            if (!stop_judged_by_state(error) || judge_failed_stop(service.get(), name, error) == JudgedStop::NotStopped)
                return change_failure(verb, name, error);
            return std::nullopt;
        }
        wait_while_pending(service.get(), SERVICE_STOP_PENDING);
    }
    return std::nullopt;
}

}  // namespace

bool stop_judged_by_state(std::uint32_t error) {
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_SERVICE_REQUEST_TIMEOUT:
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        return true;
    default:
        return false;
    }
}

bool judged_stop_under_way(std::uint32_t error, std::uint32_t state) {
    if (state == SERVICE_STOP_PENDING) return true;
    return state == SERVICE_RUNNING && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

JudgedStop judge_stop(std::uint32_t state) {
    if (state == SERVICE_STOPPED) return JudgedStop::Stopped;
    if (state == SERVICE_STOP_PENDING) return JudgedStop::Stopping;
    return JudgedStop::NotStopped;
}

std::string judged_stop_text(const std::string& name, std::uint32_t error, std::uint32_t state) {
    std::string outcome;
    switch (judge_stop(state)) {
    case JudgedStop::Stopped: outcome = "the service has stopped, so the stop is done"; break;
    case JudgedStop::Stopping:
        outcome = "the service is still stopping " + std::to_string(pending_wait_limit.count()) +
                  " s later, so the stop is under way";
        break;
    case JudgedStop::NotStopped:
        outcome = state == 0 ? "the service's state cannot be read, so the stop counts as failed"
                             : "the service still runs, so the stop failed";
        break;
    }
    std::string message = platform::system_message(error);
    return "Stop of service '" + name + "': the request failed with exit " + std::to_string(error) +
           (message.empty() ? "" : " (" + message + ")") + "; " + outcome;
}

JudgedStop judge_failed_stop(SC_HANDLE service, const std::string& name, std::uint32_t error) {
    const DWORD state = wait_while(service, [error](DWORD seen) { return judged_stop_under_way(error, seen); });
    const JudgedStop verdict = judge_stop(state);
    log::write(verdict == JudgedStop::NotStopped ? log::Level::Warn : log::Level::Info, log_target,
               judged_stop_text(name, error, state));
    return verdict;
}

ServiceList list_windows_services() {
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return {std::nullopt, "Failed to run sc query: " + platform::last_io_error_text()};
    auto entries = enumerate_services(manager.get(), SERVICE_WIN32);
    if (!entries.value) return {std::nullopt, "Failed to run sc query: " + entries.failure};

    std::vector<ServiceInfo> services;
    for (const EnumeratedService& entry : *entries.value) {
        ServiceInfo info;
        info.name = platform::narrow(entry.name);
        info.displayName = platform::narrow(entry.display_name);
        info.status = status_text(entry.state);
        info.startType = start_type_text(configured_start_type(manager.get(), entry.name.c_str()));
        services.push_back(std::move(info));
    }
    sort_by_display_name(services);
    return {std::move(services), {}};
}

std::optional<std::string> start_windows_service(const std::string& name) { return change_service(name, Change::Start); }

std::optional<std::string> stop_windows_service(const std::string& name) { return change_service(name, Change::Stop); }

std::optional<ScmService> scm_service(const std::string& name) {
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return std::nullopt;
    // The manager's own list, matched the way it matches names (case-insensitively). Asking
    // for the display name and back fails under Wine for services registered without one.
    auto entries = enumerate_services(manager.get(), SERVICE_WIN32 | SERVICE_DRIVER);
    if (!entries.value) return std::nullopt;
    const std::wstring wide = platform::widen(name);
    for (const EnumeratedService& entry : *entries.value) {
        if (CompareStringOrdinal(entry.name.c_str(), -1, wide.c_str(), -1, TRUE) == CSTR_EQUAL)
            return ScmService{platform::narrow(entry.name), entry.type};
    }
    return std::nullopt;
}

}  // namespace vorlent::windows_services
