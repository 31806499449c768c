#pragma once
// Requests on the service pipe: one JSON object tagged by "op", eighteen operations.
// Written by the desktop program, read by the service. Portable C++ (no Windows headers).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlent::ipc {

// One registry key of a remove_registry_keys request.
struct RegistryKeyIpc {
    std::string hive;
    std::string subkey;
    bool operator==(const RegistryKeyIpc&) const = default;
};

namespace ops {
struct Ping { static constexpr std::string_view name = "ping"; bool operator==(const Ping&) const = default; };
struct Status { static constexpr std::string_view name = "status"; bool operator==(const Status&) const = default; };
struct RunEngine {
    static constexpr std::string_view name = "run_engine";
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool operator==(const RunEngine&) const = default;
};
struct RunEngineStream {
    static constexpr std::string_view name = "run_engine_stream";
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool operator==(const RunEngineStream&) const = default;
};
struct CancelEngine { static constexpr std::string_view name = "cancel_engine"; bool operator==(const CancelEngine&) const = default; };
struct DiskOptimize {
    static constexpr std::string_view name = "disk_optimize";
    std::string letter;
    std::string mode;
    bool operator==(const DiskOptimize&) const = default;
};
struct CreateRestorePoint {
    static constexpr std::string_view name = "create_restore_point";
    std::string description;
    bool operator==(const CreateRestorePoint&) const = default;
};
struct RemoveRegistryKey {
    static constexpr std::string_view name = "remove_registry_key";
    std::string hive;
    std::string subkey;
    bool operator==(const RemoveRegistryKey&) const = default;
};
struct RemoveRegistryKeys {
    static constexpr std::string_view name = "remove_registry_keys";
    std::vector<RegistryKeyIpc> keys;
    bool operator==(const RemoveRegistryKeys&) const = default;
};
struct StartWinService {
    static constexpr std::string_view name = "start_win_service";
    std::string service_name;  // field `name`
    bool operator==(const StartWinService&) const = default;
};
struct StopWinService {
    static constexpr std::string_view name = "stop_win_service";
    std::string service_name;  // field `name`
    bool operator==(const StopWinService&) const = default;
};
struct RunSystemTask {
    static constexpr std::string_view name = "run_system_task";
    std::string task_id;
    bool operator==(const RunSystemTask&) const = default;
};
struct CancelSystemTask { static constexpr std::string_view name = "cancel_system_task"; bool operator==(const CancelSystemTask&) const = default; };
struct SetLaunchAtStartup {
    static constexpr std::string_view name = "set_launch_at_startup";
    bool enabled = false;
    std::string exe_path;
    std::string user_name;
    bool operator==(const SetLaunchAtStartup&) const = default;
};
struct SetShellExtBlocked {
    static constexpr std::string_view name = "set_shell_ext_blocked";
    std::string clsid;
    bool blocked = false;
    bool operator==(const SetShellExtBlocked&) const = default;
};
struct SetContextMenuVerb {
    static constexpr std::string_view name = "set_context_menu_verb";
    std::string hive;
    std::string key_path;
    bool enabled = false;
    bool operator==(const SetContextMenuVerb&) const = default;
};
struct EnablePnpDevice {
    static constexpr std::string_view name = "enable_pnp_device";
    std::string instance_id;
    bool operator==(const EnablePnpDevice&) const = default;
};
struct RemovePnpDevice {
    static constexpr std::string_view name = "remove_pnp_device";
    std::string instance_id;
    bool operator==(const RemovePnpDevice&) const = default;
};
}  // namespace ops

// The alternatives stand in the protocol's fixed order (index = operation number).
using IpcRequest = std::variant<ops::Ping, ops::Status, ops::RunEngine, ops::RunEngineStream, ops::CancelEngine,
                                ops::DiskOptimize, ops::CreateRestorePoint, ops::RemoveRegistryKey,
                                ops::RemoveRegistryKeys, ops::StartWinService, ops::StopWinService,
                                ops::RunSystemTask, ops::CancelSystemTask, ops::SetLaunchAtStartup,
                                ops::SetShellExtBlocked, ops::SetContextMenuVerb, ops::EnablePnpDevice,
                                ops::RemovePnpDevice>;

inline constexpr std::size_t operation_count = std::variant_size_v<IpcRequest>;

// The operation's name on the wire.
std::string_view operation_name(const IpcRequest& request);
// All names, in the protocol's order.
const std::vector<std::string_view>& operation_names();

// Compact JSON: "op" first, then the fields in their fixed order; non-ASCII characters are
// written as they are. Cannot fail.
std::string serialize_ipc_request(const IpcRequest& request);
std::string serialize_registry_key_ipc(const RegistryKeyIpc& key);

struct RequestRead {
    std::optional<IpcRequest> request;
    std::string reason;  // the first fault met, when request is empty
};

// The service's reader: exactly one JSON object, "op" anywhere among its members, every
// field required (except `env`), repeated fields refused, unknown keys ignored.
RequestRead deserialize_ipc_request(std::string_view body);

}  // namespace vorlent::ipc
