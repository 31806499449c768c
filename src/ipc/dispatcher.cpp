/*
 * Answers a request in two steps: the caller's rights are weighed against a fixed table of rules,
 * then the handler for the request's type runs. Handlers that act on the machine check the
 * arguments first, then that the service's table has the operation, then call it and turn its
 * failure into an error reply. They leave refusing a caller to the first step, so they must be
 * reached through dispatch_request. Rules are found by the request's position in its variant,
 * which ties the row order to the order of the request types.
 */
#include "ipc/dispatcher.h"

#include "ipc/validation.h"
#include "platform/elevation.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>

#include <array>
#include <variant>
#include <set>
#include <filesystem>
#include <vector>

namespace vorlent::ipc {

namespace {

std::string not_available(std::string_view op) {
    return std::string(op) + " is not available in this build of Vorlent Service";
}

IpcResponse done_or(const char* code, const OperationFailure& failure) {
    if (failure) return error_reply(code, *failure);
    return ok_true_reply();
}

// Judges the token taken from the connection: the thread itself runs as the service, and its own
// rights say nothing about the caller.
bool client_may_administer(const ClientContext& client) {
    return platform::token_may_administer(client.token.get());
}

template <typename Op>
std::string_view name_of() {
    return Op::name;
}

// Strips blanks, then quotes, then the blanks that stood inside the quotes, and adds braces when
// the first character is not one: a quoted " 12-34 " becomes {12-34}. Empty text stays empty
// rather than turning into {}, and text that opens with a brace but lacks the closing one is left
// for is_braced_clsid to judge.
std::string trimmed_clsid(std::string clsid) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto strip = [&](auto pred) {
        while (!clsid.empty() && pred(clsid.front())) clsid.erase(clsid.begin());
        while (!clsid.empty() && pred(clsid.back())) clsid.pop_back();
    };
    strip(blank);
    strip([](char c) { return c == '"'; });
    strip(blank);
    if (!clsid.empty() && clsid.front() != '{') clsid = "{" + clsid + "}";
    return clsid;
}

// The entry a registry key names, or the refusal. Per-user keys are the desktop program's:
// here the current user's hive is the service account's, not the user's.
std::variant<UninstallEntryKey, IpcResponse> registry_entry(const std::string& hive, const std::string& subkey) {
    auto entry = uninstall_entry_key(hive, subkey);
    if (!entry) return error_reply("REGISTRY", "Registry key is not an uninstall entry: " + hive + "\\" + subkey);
    if (entry->hive != RegistryHive::Machine)
        return error_reply("REGISTRY", "Per-user registry keys are not removed by the service: " + hive + "\\" + subkey);
    return *std::move(entry);
}

// One overload for each request type; std::visit does not compile if a type in the variant has
// none. It holds references, so it must not outlive the call that builds it.
struct Dispatch {
    const ServiceOperations& ops;
    const ClientContext& client;

    IpcResponse operator()(ops::Ping&) const {
        return reply::Ok{nlohmann::ordered_json{{"pong", true}, {"protocolVersion", protocol_version}}};
    }
    IpcResponse operator()(ops::Status&) const {
        try {
            return reply::Ok{status_reply_data(service_status_info())};
        } catch (const nlohmann::ordered_json::exception& e) {
            return error_reply("SERIALIZE", e.what());
        }
    }
    IpcResponse operator()(ops::RunEngine& r) const {
        if (auto refused = check_engine_args(r.args, ops)) return *refused;
        if (!ops.run_engine) return error_reply("ENGINE", not_available(r.name));
        std::vector<std::pair<std::string, std::string>> env(r.env.begin(), r.env.end());
        OperationOutcome<std::string> run = ops.run_engine(r.args, env, client);
        if (!run.value) return error_reply("ENGINE", run.failure);
        // Output that is JSON becomes the reply's data itself; other text is wrapped, so the
        // output done gives {"raw": "done"} and the client still gets an ok reply.
        try {
            return reply::Ok{nlohmann::ordered_json::parse(*run.value)};
        } catch (const nlohmann::ordered_json::exception&) {
            return reply::Ok{nlohmann::ordered_json{{"raw", *run.value}}};
        }
    }
    // A streamed run needs the connection, while this path returns a single reply.
    IpcResponse operator()(ops::RunEngineStream&) const {
        return error_reply("PROTOCOL", "streaming ops must use connection handler");
    }
    IpcResponse operator()(ops::CancelEngine&) const {
        return error_reply("PROTOCOL", "streaming ops must use connection handler");
    }
    IpcResponse operator()(ops::DiskOptimize& r) const {
        // The slot is tested after the argument, so a bad argument is reported as such even where
        // the operation is missing.
        if (!is_drive_letter(r.letter)) return error_reply("DISK", "Invalid drive letter: " + r.letter);
        if (!ops.disk_optimize) return error_reply("DISK", not_available(r.name));
        return done_or("DISK", ops.disk_optimize(r.letter, r.mode));
    }
    IpcResponse operator()(ops::CreateRestorePoint& r) const {
        if (!is_restore_point_description(r.description)) return error_reply("RESTORE", "Invalid restore point description");
        if (!ops.create_restore_point) return error_reply("RESTORE", not_available(r.name));
        return done_or("RESTORE", ops.create_restore_point(r.description));
    }
    IpcResponse operator()(ops::RemoveRegistryKey& r) const {
        auto entry = registry_entry(r.hive, r.subkey);
        if (auto* refused = std::get_if<IpcResponse>(&entry)) return *refused;
        if (!ops.delete_registry_key) return error_reply("REGISTRY", not_available(r.name));
        return done_or("REGISTRY", ops.delete_registry_key(r.hive, std::get<UninstallEntryKey>(entry)));
    }
    IpcResponse operator()(ops::RemoveRegistryKeys& r) const {
        // Every key is read (and checked) before any is deleted: one refusal refuses the list.
        std::vector<std::pair<const std::string*, UninstallEntryKey>> entries;
        for (const auto& key : r.keys) {
            auto entry = registry_entry(key.hive, key.subkey);
            if (auto* refused = std::get_if<IpcResponse>(&entry)) return *refused;
            // The hive is kept as a pointer into r.keys, so the request's list must stay unchanged
            // until the second loop is done.
            entries.emplace_back(&key.hive, std::get<UninstallEntryKey>(std::move(entry)));
        }
        // An empty list needs no slot: it passes here and is answered with removed 0.
        if (!entries.empty() && !ops.delete_registry_key) return error_reply("REGISTRY", not_available(r.name));
        std::uint64_t removed = 0;
        OperationFailure first_failure;
        std::set<std::string> seen;
        for (const auto& [hive, entry] : entries) {
            // A repeated key is skipped before the call, so it is neither counted twice nor
            // reported as a failure for being gone already.
            if (!seen.insert(uninstall_entry_identity(entry)).second) continue;  // the same key again
            OperationFailure failure = ops.delete_registry_key(*hive, entry);
            if (!failure)
                ++removed;
            else if (!first_failure)
                first_failure = std::move(failure);
        }
        // Partial success counts as success: of three keys with one failing, the reply is removed
        // 2 and the failure text is dropped. When nothing was removed, the first failure becomes
        // the reply, even if later keys failed for other reasons.
        if (removed == 0 && first_failure) return error_reply("REGISTRY", *first_failure);
        return reply::Ok{nlohmann::ordered_json{{"removed", removed}}};
    }
    IpcResponse operator()(ops::StartWinService& r) const {
        if (!is_service_name(r.service_name)) return error_reply("SERVICE", "Invalid service name: " + r.service_name);
        if (!ops.start_windows_service) return error_reply("SERVICE", not_available(r.name));
        return done_or("SERVICE", ops.start_windows_service(r.service_name));
    }
    IpcResponse operator()(ops::StopWinService& r) const {
        if (!is_service_name(r.service_name)) return error_reply("SERVICE", "Invalid service name: " + r.service_name);
        if (!ops.stop_windows_service) return error_reply("SERVICE", not_available(r.name));
        return done_or("SERVICE", ops.stop_windows_service(r.service_name));
    }
    IpcResponse operator()(ops::RunSystemTask& r) const {
        if (!is_system_task_id(r.task_id)) return error_reply("SYSTEM_TASK", "Unknown system task: " + r.task_id);
        if (!ops.run_system_task) return error_reply("SYSTEM_TASK", not_available(r.name));
        OperationOutcome<SystemTaskOutcome> run = ops.run_system_task(r.task_id, client.pid);
        if (!run.value) return error_reply("SYSTEM_TASK", run.failure);
        // A task that ran and failed is still an ok reply, with success false and its log; the
        // error reply is for a run that gave no outcome.
        return reply::Ok{nlohmann::ordered_json{{"log", run.value->log}, {"success", run.value->success}}};
    }
    IpcResponse operator()(ops::CancelSystemTask&) const {
        // With no system-task slot no task can be running here. A standard user stops only
        // the task its own process started.
        bool cancelled = ops.cancel_system_task ? ops.cancel_system_task(client.pid, client_may_administer(client)) : false;
        return reply::Ok{nlohmann::ordered_json{{"cancelled", cancelled}}};
    }
    IpcResponse operator()(ops::SetLaunchAtStartup& r) const {
        if (r.enabled)
            return error_reply("AUTOSTART", "Elevated Task Scheduler autostart is disabled; use the Settings Run-key path");
        if (!ops.delete_legacy_autostart_task) return error_reply("AUTOSTART", not_available(r.name));
        return done_or("AUTOSTART", ops.delete_legacy_autostart_task());
    }
    IpcResponse operator()(ops::SetShellExtBlocked& r) const {
        if (!is_braced_clsid(trimmed_clsid(r.clsid))) return error_reply("CONTEXT_MENU", "Invalid context menu item.");
        if (!ops.set_shell_ext_blocked) return error_reply("CONTEXT_MENU", not_available(r.name));
        return done_or("CONTEXT_MENU", ops.set_shell_ext_blocked(r.clsid, r.blocked));
    }
    IpcResponse operator()(ops::SetContextMenuVerb& r) const {
        // The service's own HKCU is the service account's hive, never the user's: it takes
        // machine-wide verbs only.
        if (r.hive != "HKLM" || !is_shell_verb_key(r.key_path))
            return error_reply("CONTEXT_MENU", "Invalid context menu item.");
        if (!ops.set_verb_disabled) return error_reply("CONTEXT_MENU", not_available(r.name));
        return done_or("CONTEXT_MENU", ops.set_verb_disabled(r.hive, r.key_path, r.enabled));
    }
    IpcResponse operator()(ops::EnablePnpDevice& r) const {
        if (!is_device_instance_id(r.instance_id)) return error_reply("PNP_ENABLE", "repair_not_found");
        if (!ops.enable_pnp_device) return error_reply("PNP_ENABLE", not_available(r.name));
        return done_or("PNP_ENABLE", ops.enable_pnp_device(r.instance_id));
    }
    IpcResponse operator()(ops::RemovePnpDevice& r) const {
        if (!is_device_instance_id(r.instance_id)) return error_reply("PNP_REMOVE", "leftover_not_allowed");
        if (!ops.remove_pnp_device) return error_reply("PNP_REMOVE", not_available(r.name));
        return done_or("PNP_REMOVE", ops.remove_pnp_device(r.instance_id));
    }
};

}  // namespace

// Row n belongs to the request variant's type at index n, so row 5 is DiskOptimize. A new request
// type needs its row at the same place, or the requests after it would be judged by a neighbour's
// rule. The refusal code is empty where the rule cannot refuse.
const std::vector<OperationRule>& operation_rules() {
    using enum CallerRule;
    static const std::vector<OperationRule> rules = {
        {name_of<ops::Ping>(), Anyone, ""},
        {name_of<ops::Status>(), Anyone, ""},
        {name_of<ops::RunEngine>(), AdministratorToClean, "ENGINE"},
        {name_of<ops::RunEngineStream>(), AdministratorToClean, "ENGINE"},
        {name_of<ops::CancelEngine>(), OwnRunsOrAdministrator, ""},
        {name_of<ops::DiskOptimize>(), Administrator, "DISK"},
        {name_of<ops::CreateRestorePoint>(), Administrator, "RESTORE"},
        {name_of<ops::RemoveRegistryKey>(), Administrator, "REGISTRY"},
        {name_of<ops::RemoveRegistryKeys>(), Administrator, "REGISTRY"},
        {name_of<ops::StartWinService>(), Administrator, "SERVICE"},
        {name_of<ops::StopWinService>(), Administrator, "SERVICE"},
        {name_of<ops::RunSystemTask>(), Administrator, "SYSTEM_TASK"},
        {name_of<ops::CancelSystemTask>(), OwnRunsOrAdministrator, ""},
        {name_of<ops::SetLaunchAtStartup>(), Administrator, "AUTOSTART"},
        {name_of<ops::SetShellExtBlocked>(), Administrator, "CONTEXT_MENU"},
        {name_of<ops::SetContextMenuVerb>(), Administrator, "CONTEXT_MENU"},
        {name_of<ops::EnablePnpDevice>(), Administrator, "PNP_ENABLE"},
        {name_of<ops::RemovePnpDevice>(), Administrator, "PNP_REMOVE"},
    };
    return rules;
}

// at() throws std::out_of_range when a type has no row, so a missing row stops the request instead
// of picking some other rule.
const OperationRule& operation_rule(const IpcRequest& request) {
    // The table stands in the protocol's order (checked by the tests), so the index finds the row.
    return operation_rules().at(request.index());
}

bool caller_may_request(const IpcRequest& request, bool may_administer) {
    switch (operation_rule(request).rule) {
    case CallerRule::Anyone:
    case CallerRule::OwnRunsOrAdministrator: return true;  // the operation itself keeps to the caller's own
    case CallerRule::Administrator: return may_administer;
    case CallerRule::AdministratorToClean: {
        // The first argument decides: {"clean"} needs an administrator, {"scan"} does not, and an
        // empty list passes this test, leaving it to check_engine_args.
        const std::vector<std::string>* args = nullptr;
        if (const auto* run = std::get_if<ops::RunEngine>(&request)) args = &run->args;
        if (const auto* run = std::get_if<ops::RunEngineStream>(&request)) args = &run->args;
        return may_administer || args == nullptr || args->empty() || args->front() != "clean";
    }
    }
    // Reached for a value outside the enum; such a rule refuses.
    return false;
}

std::optional<IpcResponse> refuse_caller(const IpcRequest& request, const ClientContext& client) {
    const OperationRule& rule = operation_rule(request);
    // The open rules return before the token is looked at, so a client without one can still ping
    // or cancel. For AdministratorToClean the token is examined even for a scan, since the answer
    // is passed on as an argument.
    if (rule.rule == CallerRule::Anyone || rule.rule == CallerRule::OwnRunsOrAdministrator) return std::nullopt;
    if (caller_may_request(request, client_may_administer(client))) return std::nullopt;
    return error_reply(std::string(rule.refusal_code), std::string(needs_administrator_text));
}

// False for Ping and Status alone. The cancels need the identity too: their rule refuses nobody,
// but the client decides which runs are its own.
bool needs_client_identity(const IpcRequest& request) {
    return operation_rule(request).rule != CallerRule::Anyone;
}

std::optional<IpcResponse> check_engine_args(const std::vector<std::string>& args, const ServiceOperations& operations) {
    // With no rule to ask, every run is refused rather than let through.
    if (!operations.refuse_engine_args)
        return error_reply("ENGINE", "engine runs are not available in this build of Vorlent Service");
    if (auto refusal = operations.refuse_engine_args(args)) return error_reply(refusal->code, refusal->message);
    return std::nullopt;
}

ServiceStatusData service_status_info() {
    ServiceStatusData status;
    status.protocol_version = protocol_version;
    status.service_version = std::string(service_version);
    // Room for the longest path Windows allows, 32,767 characters, and its terminator.
    std::vector<wchar_t> buffer(32768);
    DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // 0 means the call failed, and a size equal to the buffer means the path was cut off. In both
    // cases the engine is not looked for and engine_present keeps its initial value.
    if (size > 0 && size < buffer.size()) {
        std::filesystem::path exe(std::wstring(buffer.data(), size));
        if (exe.has_parent_path()) {
            // The engine is expected in the service's own folder: for C:\App\service.exe the test
            // is on C:\App\vorlent-engine.exe.
            std::filesystem::path engine = exe.parent_path() / L"vorlent-engine.exe";
            status.engine_present = GetFileAttributesW(engine.c_str()) != INVALID_FILE_ATTRIBUTES;
        }
    }
    status.elevated = platform::is_elevated();
    return status;
}

// The refusal must come before the visit, because the handlers run their operation without
// refusing callers themselves. The request is taken by value, so they work on this call's own
// copy.
IpcResponse dispatch_request(IpcRequest request, const ServiceOperations& operations, const ClientContext& client) {
    if (auto refused = refuse_caller(request, client)) return *refused;
    return std::visit(Dispatch{operations, client}, request);
}

// For requests that came with no connection: an empty client stands in, and its failure text says
// why it has no token.
IpcResponse dispatch_request(IpcRequest request, const ServiceOperations& operations) {
    static const ClientContext unknown_client{0, {}, "the request came without a connection", {}};
    return dispatch_request(std::move(request), operations, unknown_client);
}

}  // namespace vorlent::ipc
