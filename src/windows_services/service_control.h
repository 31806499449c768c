#pragma once
// Starting and stopping a service for the page: which names are refused, and where the
// change runs (the elevation rule). A name is checked in the Service Control Manager's own
// spelling, so no spelling of a protected service's name gets past the list. Stopping a
// protected service is refused; starting one is allowed, as that is the safe direction.

#include "windows_services/scm.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorlent::windows_services {

enum class ServiceChange { Start, Stop };

// True for a Win32 service (its own process or a shared one); false for kernel and
// file-system drivers and anything else the manager lists, which the page never switches.
bool is_win32_service_type(std::uint32_t type);

// The refusal text over what the manager said of the name (none: no such service), or none
// when the change may go ahead: "Invalid service name: {name}", "Service not found: {name}",
// "Service is a driver and cannot be changed: {name}", "Service is protected and cannot be
// changed: {name}". The protected list holds whatever the type says.
std::optional<std::string> refuse_service_change(const std::string& name, ServiceChange change,
                                                 const std::optional<ScmService>& known);
// The same, asking the Service Control Manager.
std::optional<std::string> refuse_service_change(const std::string& name, ServiceChange change);

// The refusal, else the Service Control Manager's start or stop (scm.h) and its failure text.
std::optional<std::string> change_service_checked(const std::string& name, ServiceChange change);

// Where a change requested by the page runs when this program is not elevated.
struct ServiceChangeRoute {
    std::function<bool()> program_elevated;
    // The privileged service answers its status and reports that it runs elevated.
    std::function<bool()> service_reports_elevated;
    std::function<std::optional<std::string>(const std::string& name, ServiceChange change)> through_service;
};

// The product's route: this process's elevation and the privileged service over the pipe.
ServiceChangeRoute pipe_service_route();

// Elevated: in-process. Otherwise through the service when it reports elevated, else
// in-process anyway, whose failure then reaches the user.
std::optional<std::string> change_service_routed(const std::string& name, ServiceChange change,
                                                 const ServiceChangeRoute& route);

}  // namespace vorlent::windows_services
