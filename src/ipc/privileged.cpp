/*
 * Hands operations that need administrator rights to the service and turns each answer into a
 * value or a failure text. Requests go through ask, or ask_done where only success matters;
 * privileged_ping alone sends its own. Restore points and the two device operations can also run
 * inside this program, and route_operation picks the place from the elevation of the program and
 * the service. Reply fields are read leniently: a missing or mistyped one keeps its default, and
 * the call still counts as answered.
 */
#include "ipc/privileged.h"

#include "ipc/client.h"
#include "platform/elevation.h"
#include "platform/text.h"

namespace vorlent::ipc {

namespace {

// The request-and-answer steps shared by every client function.
PrivilegedValue<nlohmann::ordered_json> ask(const IpcRequest& request) {
    auto reply = send_service_request(request, connect_timeout::request);
    if (reply.ok()) return {std::move(reply.value()), {}};
    // A service that cannot be reached gets one fixed sentence for the user; other errors keep
    // their own text.
    if (reply.error().kind() == IpcError::Kind::NotAvailable) return {std::nullopt, std::string(service_not_running_sentence)};
    return {std::nullopt, reply.error().text()};
}

// The sense is inverted: an empty result means success, and the content of the reply is dropped.
PrivilegedFailure ask_done(const IpcRequest& request) {
    auto reply = ask(request);
    if (reply.value) return std::nullopt;
    return reply.failure;
}

// A service that does not answer counts as not elevated.
bool status_reports_elevated() {
    auto status = query_service_status();
    return status.ok() && status.value().elevated;
}

// Runs the operation in the service if that is elevated, otherwise through `local`. For example,
// with neither side elevated, a local "Access is denied" while enabling a device comes back as
// "repair_need_admin".
PrivilegedFailure device_operation(const IpcRequest& request, const LocalOperation& local,
                                   std::string (*fallback_text)(const std::string&)) {
    // An elevated program works in-process whatever the service says, so the service is not asked
    // for its status then.
    Route route = route_operation(ElevationRule::ServiceOrInProcess, platform::is_elevated(),
                                  platform::is_elevated() ? false : status_reports_elevated());
    if (route == Route::Service) return ask_done(request);
    PrivilegedFailure failure = local();
    // The failure is reworded only for a program that is not elevated, where missing rights can be
    // the cause; an elevated one returns it unchanged.
    if (!failure || platform::is_elevated()) return failure;
    return fallback_text(*failure);
}

}  // namespace

// An elevated program stays in-process under every rule. If neither side is elevated,
// ServiceOrRefuse gives Refuse, ServiceOrInProcess gives InProcess and ServiceWithoutCheck gives
// Service.
Route route_operation(ElevationRule rule, bool program_elevated, bool service_reports_elevated) {
    if (program_elevated) return Route::InProcess;
    switch (rule) {
    case ElevationRule::ServiceOrRefuse: return service_reports_elevated ? Route::Service : Route::Refuse;
    case ElevationRule::ServiceOrInProcess: return service_reports_elevated ? Route::Service : Route::InProcess;
    case ElevationRule::ServiceWithoutCheck: return Route::Service;
    }
    // Reached only by a value outside the enumeration, which is refused.
    return Route::Refuse;
}

PrivilegedFailure privileged_disk_optimize(const std::string& letter, const std::string& mode) {
    return ask_done(ops::DiskOptimize{letter, mode});
}

// A value here means that the service answered; whether the task itself succeeded is in
// outcome.success.
PrivilegedValue<TaskOutcome> privileged_run_system_task(const std::string& task_id) {
    auto reply = ask(ops::RunSystemTask{task_id});
    if (!reply.value) return {std::nullopt, reply.failure};
    const nlohmann::ordered_json& data = *reply.value;
    TaskOutcome outcome;
    // find on JSON that is not an object returns end(), so it can run ahead of the is_object test.
    if (auto it = data.find("success"); data.is_object() && it != data.end() && it->is_boolean()) outcome.success = it->get<bool>();
    if (auto it = data.find("log"); data.is_object() && it != data.end() && it->is_string()) outcome.log = it->get<std::string>();
    return {outcome, {}};
}

// False covers both a reply that says nothing was cancelled and one without a boolean `cancelled`.
PrivilegedValue<bool> privileged_cancel_system_task() {
    auto reply = ask(ops::CancelSystemTask{});
    if (!reply.value) return {std::nullopt, reply.failure};
    const nlohmann::ordered_json& data = *reply.value;
    bool cancelled = false;
    if (auto it = data.find("cancelled"); data.is_object() && it != data.end() && it->is_boolean()) cancelled = it->get<bool>();
    return {cancelled, {}};
}

PrivilegedFailure privileged_start_win_service(const std::string& name) { return ask_done(ops::StartWinService{name}); }
PrivilegedFailure privileged_stop_win_service(const std::string& name) { return ask_done(ops::StopWinService{name}); }

PrivilegedFailure privileged_remove_registry_key(const std::string& hive, const std::string& subkey) {
    return ask_done(ops::RemoveRegistryKey{hive, subkey});
}

PrivilegedValue<std::uint64_t> privileged_remove_registry_keys(std::vector<RegistryKeyIpc> keys) {
    auto reply = ask(ops::RemoveRegistryKeys{std::move(keys)});
    if (!reply.value) return {std::nullopt, reply.failure};
    const nlohmann::ordered_json& data = *reply.value;
    std::uint64_t removed = 0;
    // A negative or fractional count is not an unsigned number and leaves `removed` at 0.
    if (auto it = data.find("removed"); data.is_object() && it != data.end() && it->is_number_unsigned())
        removed = it->get<std::uint64_t>();
    return {removed, {}};
}

PrivilegedFailure privileged_set_context_menu_verb(const std::string& hive, const std::string& key_path, bool enabled) {
    return ask_done(ops::SetContextMenuVerb{hive, key_path, enabled});
}

PrivilegedFailure privileged_set_launch_at_startup(bool enabled, const std::string& exe_path,
                                                   const std::string& user_name) {
    return ask_done(ops::SetLaunchAtStartup{enabled, exe_path, user_name});
}

PrivilegedFailure privileged_set_shell_ext_blocked(const std::string& clsid, bool blocked) {
    return ask_done(ops::SetShellExtBlocked{clsid, blocked});
}

// Uses the quick reply deadline, and passes on the error's own text even when the service is not
// available.
PrivilegedValue<nlohmann::ordered_json> privileged_ping() {
    auto reply = send_service_request(ops::Ping{}, connect_timeout::request, reply_deadline::quick);
    if (!reply.ok()) return {std::nullopt, reply.error().text()};
    return {std::move(reply.value()), {}};
}

PrivilegedFailure privileged_create_restore_point(const std::string& description, const LocalOperation& create_locally) {
    // The last argument is false because ServiceWithoutCheck never looks at it, which saves a
    // status query.
    if (route_operation(ElevationRule::ServiceWithoutCheck, platform::is_elevated(), false) == Route::InProcess)
        return create_locally();
    return ask_done(ops::CreateRestorePoint{description});
}

// Lower-casing lets "Access Denied" and "access is denied" both match; a text without either
// marker passes through unchanged.
std::string enable_fallback_failure_text(const std::string& local_failure) {
    if (local_failure.find("repair_need_admin") != std::string::npos ||
        platform::ascii_lower(local_failure).find("denied") != std::string::npos)
        return "repair_need_admin";
    return local_failure;
}

// Also translates "repair_need_admin", so that a removal reports a lack of rights under a single
// code.
std::string remove_fallback_failure_text(const std::string& local_failure) {
    if (local_failure.find("leftover_need_admin") != std::string::npos ||
        local_failure.find("repair_need_admin") != std::string::npos ||
        platform::ascii_lower(local_failure).find("denied") != std::string::npos)
        return "leftover_need_admin";
    return local_failure;
}

PrivilegedFailure privileged_enable_pnp_device(const std::string& instance_id, const LocalOperation& enable_locally) {
    return device_operation(ops::EnablePnpDevice{instance_id}, enable_locally, enable_fallback_failure_text);
}

PrivilegedFailure privileged_remove_pnp_device(const std::string& instance_id, const LocalOperation& remove_locally) {
    return device_operation(ops::RemovePnpDevice{instance_id}, remove_locally, remove_fallback_failure_text);
}

// The service is asked only if this program is not elevated itself.
bool has_privileged_access() { return platform::is_elevated() || status_reports_elevated(); }

bool service_is_elevated() { return status_reports_elevated(); }

}  // namespace vorlent::ipc
