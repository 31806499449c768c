#pragma once
// The desktop program's client functions for the operations that need administrator
// rights, and the two tests the elevation rule rests on. Each sends one request with the
// 3-second connect time-out and turns every failure into one text for the user.

#include "ipc/request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::ipc {

// Shown when the pipe does not open in time (every client function but privileged_ping).
inline constexpr std::string_view service_not_running_sentence =
    "Vorlent Service is not running. Start it from Windows Services (Vorlent Service), or reinstall Vorlent.";

// None on success, else the text for the user.
using PrivilegedFailure = std::optional<std::string>;

template <typename T>
struct PrivilegedValue {
    std::optional<T> value;
    std::string failure;  // when value is empty
};

struct TaskOutcome {
    bool success = false;
    std::string log;
};

PrivilegedFailure privileged_disk_optimize(const std::string& letter, const std::string& mode);
PrivilegedValue<TaskOutcome> privileged_run_system_task(const std::string& task_id);
PrivilegedValue<bool> privileged_cancel_system_task();
PrivilegedFailure privileged_start_win_service(const std::string& name);
PrivilegedFailure privileged_stop_win_service(const std::string& name);
PrivilegedFailure privileged_remove_registry_key(const std::string& hive, const std::string& subkey);
PrivilegedValue<std::uint64_t> privileged_remove_registry_keys(std::vector<RegistryKeyIpc> keys);
PrivilegedFailure privileged_set_context_menu_verb(const std::string& hive, const std::string& key_path, bool enabled);
PrivilegedFailure privileged_set_launch_at_startup(bool enabled, const std::string& exe_path,
                                                   const std::string& user_name);
PrivilegedFailure privileged_set_shell_ext_blocked(const std::string& clsid, bool blocked);
PrivilegedValue<nlohmann::ordered_json> privileged_ping();

// The in-process implementation an elevated program (or a fallback) runs instead.
using LocalOperation = std::function<PrivilegedFailure()>;

// Elevated: `create_locally` in-process. Otherwise the service, without asking its status.
PrivilegedFailure privileged_create_restore_point(const std::string& description, const LocalOperation& create_locally);
// Elevated: in-process. Otherwise the service when it reports elevated, else in-process
// anyway, with a denied failure turned into the front end's text key.
PrivilegedFailure privileged_enable_pnp_device(const std::string& instance_id, const LocalOperation& enable_locally);
PrivilegedFailure privileged_remove_pnp_device(const std::string& instance_id, const LocalOperation& remove_locally);

// The text key a failed in-process device fallback becomes, or the text unchanged.
std::string enable_fallback_failure_text(const std::string& local_failure);
std::string remove_fallback_failure_text(const std::string& local_failure);

// This program is elevated, or the service reports that it is.
bool has_privileged_access();
// The service's own report only.
bool service_is_elevated();

// How the elevation rule routes an operation of a program that is not elevated.
enum class ElevationRule {
    ServiceOrRefuse,      // service when it reports elevated, else the feature's refusal
    ServiceOrInProcess,   // service when it reports elevated, else in-process anyway
    ServiceWithoutCheck,  // the service, without asking its status
};
enum class Route { InProcess, Service, Refuse };
// Where an operation runs: an elevated program always runs it in-process.
Route route_operation(ElevationRule rule, bool program_elevated, bool service_reports_elevated);

}  // namespace vorlent::ipc
