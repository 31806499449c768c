#pragma once
// The machine's Windows services through the Service Control Manager: the list with states
// and start types, and starting or stopping one service. No checks of their own: callers
// that act for the page go through service_control.h, which refuses protected services.
// Other features (the game mode) start and stop services with these functions directly.

#include "windows_services/service_records.h"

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
// stop-pending state.
std::optional<std::string> stop_windows_service(const std::string& name);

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
