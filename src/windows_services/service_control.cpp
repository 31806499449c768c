#include "windows_services/service_control.h"

#include "ipc/privileged.h"
#include "ipc/validation.h"
#include "platform/elevation.h"
#include "windows_services/scm.h"

#include <windows.h>

namespace vorlent::windows_services {

bool is_win32_service_type(std::uint32_t type) {
    constexpr std::uint32_t drivers = SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER | SERVICE_ADAPTER |
                                      SERVICE_RECOGNIZER_DRIVER;
    return (type & drivers) == 0 && (type & SERVICE_WIN32) != 0;
}

std::optional<std::string> refuse_service_change(const std::string& name, ServiceChange change,
                                                 const std::optional<ScmService>& known) {
    if (!ipc::is_service_name(name)) return "Invalid service name: " + name;
    if (!known) return "Service not found: " + name;
    if (!is_win32_service_type(known->type)) return "Service is a driver and cannot be changed: " + name;
    if (change == ServiceChange::Stop && ipc::is_protected_service(known->key_name))
        return "Service is protected and cannot be changed: " + name;
    return std::nullopt;
}

std::optional<std::string> refuse_service_change(const std::string& name, ServiceChange change) {
    if (!ipc::is_service_name(name)) return "Invalid service name: " + name;
    return refuse_service_change(name, change, scm_service(name));
}

std::optional<std::string> change_service_checked(const std::string& name, ServiceChange change) {
    if (auto refused = refuse_service_change(name, change)) return refused;
    return change == ServiceChange::Start ? start_windows_service(name) : stop_windows_service(name);
}

ServiceChangeRoute pipe_service_route() {
    return {[] { return platform::is_elevated(); },
            [] { return ipc::service_is_elevated(); },
            [](const std::string& name, ServiceChange change) {
                return change == ServiceChange::Start ? ipc::privileged_start_win_service(name)
                                                      : ipc::privileged_stop_win_service(name);
            }};
}

std::optional<std::string> change_service_routed(const std::string& name, ServiceChange change,
                                                 const ServiceChangeRoute& route) {
    const bool elevated = route.program_elevated();
    const ipc::Route where = ipc::route_operation(ipc::ElevationRule::ServiceOrInProcess, elevated,
                                                  !elevated && route.service_reports_elevated());
    if (where == ipc::Route::Service) return route.through_service(name, change);
    return change_service_checked(name, change);
}

}  // namespace vorlent::windows_services
