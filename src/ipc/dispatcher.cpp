#include "ipc/dispatcher.h"

#include "ipc/validation.h"
#include "platform/elevation.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>

#include <array>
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

// Machine-wide changes are made for an administrator only: the pipe admits the desktop
// program of any local user, and the service must not do for a standard user what that user
// could not do.
constexpr const char* needs_administrator = "This change needs administrator rights.";

bool client_may_administer(const ClientContext& client) {
    return platform::token_may_administer(client.token.get());
}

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

// The refusal of a registry key to delete, or none. Per-user keys are the desktop program's:
// here the current user's hive is the service account's, not the user's.
std::optional<IpcResponse> check_registry_key(const std::string& hive, const std::string& subkey) {
    if (!is_uninstall_registry_key(hive, subkey))
        return error_reply("REGISTRY", "Registry key is not an uninstall entry: " + hive + "\\" + subkey);
    if (!is_machine_hive(hive))
        return error_reply("REGISTRY", "Per-user registry keys are not removed by the service: " + hive + "\\" + subkey);
    return std::nullopt;
}

// One machine-wide key however it is written: ASCII case, blanks and outer backslashes aside.
std::string machine_key_identity(std::string_view subkey) {
    std::string key = platform::ascii_lower(subkey);
    const auto first = key.find_first_not_of(" \t\r\n\\");
    const auto last = key.find_last_not_of(" \t\r\n\\");
    return first == std::string::npos ? std::string() : key.substr(first, last - first + 1);
}

struct Dispatch {
    const ServiceOperations& ops;
    const ClientContext& client;

    IpcResponse operator()(ops::Ping&) const {
        return reply::Ok{nlohmann::json{{"pong", true}, {"protocolVersion", protocol_version}}};
    }
    IpcResponse operator()(ops::Status&) const {
        try {
            return reply::Ok{status_reply_data(service_status_info())};
        } catch (const nlohmann::json::exception& e) {
            return error_reply("SERIALIZE", e.what());
        }
    }
    IpcResponse operator()(ops::RunEngine& r) const {
        if (auto refused = check_engine_args(r.args, ops)) return *refused;
        if (!ops.run_engine) return error_reply("ENGINE", not_available(r.name));
        std::vector<std::pair<std::string, std::string>> env(r.env.begin(), r.env.end());
        OperationOutcome<std::string> run = ops.run_engine(r.args, env, client);
        if (!run.value) return error_reply("ENGINE", run.failure);
        try {
            return reply::Ok{nlohmann::json::parse(*run.value)};
        } catch (const nlohmann::json::exception&) {
            return reply::Ok{nlohmann::json{{"raw", *run.value}}};
        }
    }
    IpcResponse operator()(ops::RunEngineStream&) const {
        return error_reply("PROTOCOL", "streaming ops must use connection handler");
    }
    IpcResponse operator()(ops::CancelEngine&) const {
        return error_reply("PROTOCOL", "streaming ops must use connection handler");
    }
    IpcResponse operator()(ops::DiskOptimize& r) const {
        if (!is_drive_letter(r.letter)) return error_reply("DISK", "Invalid drive letter: " + r.letter);
        if (!ops.disk_optimize) return error_reply("DISK", not_available(r.name));
        return done_or("DISK", ops.disk_optimize(r.letter, r.mode));
    }
    IpcResponse operator()(ops::CreateRestorePoint& r) const {
        if (!ops.create_restore_point) return error_reply("RESTORE", not_available(r.name));
        return done_or("RESTORE", ops.create_restore_point(r.description));
    }
    IpcResponse operator()(ops::RemoveRegistryKey& r) const {
        if (auto refused = check_registry_key(r.hive, r.subkey)) return *refused;
        if (!ops.delete_registry_key) return error_reply("REGISTRY", not_available(r.name));
        return done_or("REGISTRY", ops.delete_registry_key(r.hive, r.subkey));
    }
    IpcResponse operator()(ops::RemoveRegistryKeys& r) const {
        for (const auto& key : r.keys)
            if (auto refused = check_registry_key(key.hive, key.subkey)) return *refused;
        if (!r.keys.empty() && !ops.delete_registry_key) return error_reply("REGISTRY", not_available(r.name));
        std::uint64_t removed = 0;
        OperationFailure first_failure;
        std::set<std::string> seen;
        for (const auto& key : r.keys) {
            if (!seen.insert(machine_key_identity(key.subkey)).second) continue;  // the same key again
            OperationFailure failure = ops.delete_registry_key(key.hive, key.subkey);
            if (!failure)
                ++removed;
            else if (!first_failure)
                first_failure = std::move(failure);
        }
        if (removed == 0 && first_failure) return error_reply("REGISTRY", *first_failure);
        return reply::Ok{nlohmann::json{{"removed", removed}}};
    }
    IpcResponse operator()(ops::StartWinService& r) const {
        if (!is_service_name(r.service_name)) return error_reply("SERVICE", "Invalid service name: " + r.service_name);
        if (!client_may_administer(client)) return error_reply("SERVICE", needs_administrator);
        if (!ops.start_windows_service) return error_reply("SERVICE", not_available(r.name));
        return done_or("SERVICE", ops.start_windows_service(r.service_name));
    }
    IpcResponse operator()(ops::StopWinService& r) const {
        if (!is_service_name(r.service_name)) return error_reply("SERVICE", "Invalid service name: " + r.service_name);
        if (!client_may_administer(client)) return error_reply("SERVICE", needs_administrator);
        if (!ops.stop_windows_service) return error_reply("SERVICE", not_available(r.name));
        return done_or("SERVICE", ops.stop_windows_service(r.service_name));
    }
    IpcResponse operator()(ops::RunSystemTask& r) const {
        if (!ops.run_system_task) return error_reply("SYSTEM_TASK", not_available(r.name));
        OperationOutcome<SystemTaskOutcome> run = ops.run_system_task(r.task_id);
        if (!run.value) return error_reply("SYSTEM_TASK", run.failure);
        return reply::Ok{nlohmann::json{{"log", run.value->log}, {"success", run.value->success}}};
    }
    IpcResponse operator()(ops::CancelSystemTask&) const {
        // With no system-task slot no task can be running here.
        bool cancelled = ops.cancel_system_task ? ops.cancel_system_task() : false;
        return reply::Ok{nlohmann::json{{"cancelled", cancelled}}};
    }
    IpcResponse operator()(ops::SetLaunchAtStartup& r) const {
        if (r.enabled)
            return error_reply("AUTOSTART", "Elevated Task Scheduler autostart is disabled; use the Settings Run-key path");
        if (!ops.delete_legacy_autostart_task) return error_reply("AUTOSTART", not_available(r.name));
        return done_or("AUTOSTART", ops.delete_legacy_autostart_task());
    }
    IpcResponse operator()(ops::SetShellExtBlocked& r) const {
        if (!is_braced_clsid(trimmed_clsid(r.clsid))) return error_reply("CONTEXT_MENU", "Invalid context menu item.");
        if (!client_may_administer(client)) return error_reply("CONTEXT_MENU", needs_administrator);
        if (!ops.set_shell_ext_blocked) return error_reply("CONTEXT_MENU", not_available(r.name));
        return done_or("CONTEXT_MENU", ops.set_shell_ext_blocked(r.clsid, r.blocked));
    }
    IpcResponse operator()(ops::SetContextMenuVerb& r) const {
        // The service's own HKCU is the service account's hive, never the user's: it takes
        // machine-wide verbs only.
        if (r.hive != "HKLM" || !is_shell_verb_key(r.key_path))
            return error_reply("CONTEXT_MENU", "Invalid context menu item.");
        if (!client_may_administer(client)) return error_reply("CONTEXT_MENU", needs_administrator);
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

std::optional<IpcResponse> check_engine_args(const std::vector<std::string>& args, const ServiceOperations& operations) {
    if (!operations.refuse_engine_args)
        return error_reply("ENGINE", "engine runs are not available in this build of Vorlent Service");
    if (auto refusal = operations.refuse_engine_args(args)) return error_reply(refusal->code, refusal->message);
    return std::nullopt;
}

ServiceStatusData service_status_info() {
    ServiceStatusData status;
    status.protocol_version = protocol_version;
    status.service_version = std::string(service_version);
    std::vector<wchar_t> buffer(32768);
    DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size > 0 && size < buffer.size()) {
        std::filesystem::path exe(std::wstring(buffer.data(), size));
        if (exe.has_parent_path()) {
            std::filesystem::path engine = exe.parent_path() / L"vorlent-engine.exe";
            status.engine_present = GetFileAttributesW(engine.c_str()) != INVALID_FILE_ATTRIBUTES;
        }
    }
    status.elevated = platform::is_elevated();
    return status;
}

IpcResponse dispatch_request(IpcRequest request, const ServiceOperations& operations, const ClientContext& client) {
    return std::visit(Dispatch{operations, client}, request);
}

IpcResponse dispatch_request(IpcRequest request, const ServiceOperations& operations) {
    static const ClientContext unknown_client{{}, "the request came without a connection"};
    return dispatch_request(std::move(request), operations, unknown_client);
}

}  // namespace vorlent::ipc
