#pragma once
// The machine's Windows services through the Service Control Manager: the list with states
// and start types, and starting or stopping one service. No checks of their own: callers
// that act for the page go through service_control.h, which refuses protected services.
// Other features (the game mode) start and stop services with these functions directly.

#include "windows_services/service_records.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::windows_services {

struct ServiceList {
    std::optional<std::vector<ServiceInfo>> services;  // sorted by display name
    std::string failure;                               // "Failed to run sc query: …" when empty
};

// Every Win32 service of the machine, in any state.
ServiceList list_windows_services();

// None on success; else "Failed to start service '{name}' (exit {code})" with the Win32 code
// (1056 already running, 1060 no such service…), the number sc.exe would exit with. After the
// request the call waits up to 10 seconds for the start-pending state to end; a service still
// pending then is no failure.
std::optional<std::string> start_windows_service(const std::string& name);
// The same with "Failed to stop service '{name}' (exit {code})" (1062 not started…) and the
// stop-pending state. A stop request that fails in a way the service may still have carried
// out (stop_judged_by_state) is judged by the state the service reaches within the same 10
// seconds, and the log says which way it went.
std::optional<std::string> stop_windows_service(const std::string& name);

// Whether a stop request that ControlService failed with `error` is judged by the service's
// state: its answer was lost (the service's process ended as it answered, as one does that
// ends right after it has reported its stop: ERROR_BROKEN_PIPE, ERROR_NO_DATA,
// ERROR_PIPE_NOT_CONNECTED) or came too late (ERROR_SERVICE_REQUEST_TIMEOUT), or the service
// could not take it then (ERROR_SERVICE_CANNOT_ACCEPT_CTRL: stopping already, or starting).
// Every other failure is final: no such service, no rights, and a service that was not running
// (ERROR_SERVICE_NOT_ACTIVE: nothing was stopped).
bool stop_judged_by_state(std::uint32_t error);
// Whether the wait for such a stop goes on while the service is in `state` (SERVICE_RUNNING…,
// 0 when it could not be read): while it stops, and while it runs after a request that may
// have reached it (not one it could not take).
bool judged_stop_under_way(std::uint32_t error, std::uint32_t state);
// What such a stop came to, by the state the wait ended in: stopped, still stopping when the
// wait ran out (as a stop request that succeeded may be), or not stopped (it runs, starts, or
// its state could not be read), in which case the failure stands.
enum class JudgedStop { Stopped, Stopping, NotStopped };
JudgedStop judge_stop(std::uint32_t state);
// The log's line for such a stop, by the state its wait ended in: "Stop of service '{name}':
// the request failed with exit {code} ({the system's message}); the service has stopped, so the
// stop is done" (or: is still stopping, still runs, its state cannot be read).
std::string judged_stop_text(const std::string& name, std::uint32_t error, std::uint32_t state);
// The verdict on a stop request to `service` (opened with SERVICE_QUERY_STATUS) that
// ControlService failed with an `error` that stop_judged_by_state lets the state decide: waits
// up to 10 seconds while the stop may be under way, and writes which way it went to the log (a
// warning when it was not stopped).
JudgedStop judge_failed_stop(SC_HANDLE service, const std::string& name, std::uint32_t error);

// A service as the Service Control Manager knows it: the key name as it spells it, and its
// type (SERVICE_WIN32_OWN_PROCESS, SERVICE_KERNEL_DRIVER…).
struct ScmService {
    std::string key_name;
    std::uint32_t type = 0;
};
// The service of a key name in any letter case (drivers included); none when no such exists.
std::optional<ScmService> scm_service(const std::string& name);
inline std::optional<std::string> scm_key_name(const std::string& name) {
    auto service = scm_service(name);
    if (!service) return std::nullopt;
    return service->key_name;
}

}  // namespace vorlent::windows_services
