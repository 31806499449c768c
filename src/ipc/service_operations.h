#pragma once
// The work behind the service's requests. The pipe server and the dispatcher live here; the
// operations themselves belong to the features (drive optimisation, registry keys, Windows
// services, context menus, restore points, devices, system tasks, engine runs). Each feature
// fills its slots from a `register_<feature>_service_operations(ServiceOperations&)` in its
// own file, called from one line of the service program's wiring (service/wiring.cpp). A
// slot left empty is answered with the operation's error code and a sentence saying it is
// not available.
//
// Arguments reach a slot only after the dispatcher has checked them (ipc/validation.h).
// Each slot returns nothing (std::nullopt) on success or the failure text, unchanged.

#include "ipc/reply.h"
#include "ipc/request.h"
#include "ipc/validation.h"
#include "platform/handles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlent::ipc {

using OperationFailure = std::optional<std::string>;

template <typename T>
struct OperationOutcome {
    std::optional<T> value;
    std::string failure;  // when value is empty
};

struct SystemTaskOutcome {
    bool success = false;
    std::string log;
};

// Who sent the request, as the pipe server learnt it from the connection: the client's access
// token (queried while impersonating it), or why it could not be had. Operations that act for
// the user (engine runs in the user's folders) take what they need from here, never from
// values the client sends.
struct ClientContext {
    std::uint32_t pid = 0;  // the client process (0: not known)
    platform::UniqueHandle token;
    std::string failure;  // when token is empty
    std::wstring user;    // the user it runs as, SID text (empty: not known); what per-user limits count
};

// Why the service will not run an engine with these arguments: the reply's error code and a
// message naming what was refused.
struct EngineArgsRefusal {
    std::string code;
    std::string message;
};

// Sends one event frame of a streamed run; false once the client is gone.
using EventSink = std::function<bool(const reply::Event& event)>;

struct ServiceOperations {
    // The engine feature's rule for what the service runs for a client; none when allowed.
    // Without it every engine run is refused.
    std::function<std::optional<EngineArgsRefusal>(const std::vector<std::string>& args)> refuse_engine_args;
    // The engine run to its end: its result line, or the run's failure text. Runs of both
    // kinds are limited per user (the client's `user`); one beyond the limit is refused at once.
    std::function<OperationOutcome<std::string>(const std::vector<std::string>& args,
                                                const std::vector<std::pair<std::string, std::string>>& env,
                                                const ClientContext& client)>
        run_engine;
    // The streamed run (after the same argument checks): its final reply.
    std::function<IpcResponse(const ops::RunEngineStream& request, const EventSink& send_event, const ClientContext& client)>
        run_engine_stream;
    // Kills the engine children of the streamed runs that this caller's process started (on
    // other connections); runs of other clients go on. True when one was running.
    std::function<bool(const ClientContext& caller)> cancel_engine_child;
    // Kills every engine child (the service is stopping).
    std::function<void()> cancel_all_engine_children;
    // Puts right, on a thread of its own once the service runs, what an earlier run left half
    // done (services an engine killed mid-clean left stopped).
    std::function<void()> recover_at_start;

    std::function<OperationFailure(const std::string& letter, const std::string& mode)> disk_optimize;
    std::function<OperationFailure(const std::string& description)> create_restore_point;
    // One uninstall entry as the dispatcher read it (ipc/validation.h), `hive` as the client wrote it.
    std::function<OperationFailure(const std::string& hive, const UninstallEntryKey& entry)> delete_registry_key;
    std::function<OperationFailure(const std::string& name)> start_windows_service;
    std::function<OperationFailure(const std::string& name)> stop_windows_service;
    // The task runs for `owner_pid`'s process; a cancel reaches it only from that process,
    // unless `any` (the caller may administer the machine).
    std::function<OperationOutcome<SystemTaskOutcome>(const std::string& task_id, std::uint32_t owner_pid)> run_system_task;
    std::function<bool(std::uint32_t caller_pid, bool any)> cancel_system_task;
    std::function<OperationFailure()> delete_legacy_autostart_task;
    std::function<OperationFailure(const std::string& clsid, bool blocked)> set_shell_ext_blocked;
    std::function<OperationFailure(const std::string& hive, const std::string& key_path, bool enabled)> set_verb_disabled;
    std::function<OperationFailure(const std::string& instance_id)> enable_pnp_device;
    std::function<OperationFailure(const std::string& instance_id)> remove_pnp_device;
};

// The process-wide table the dispatcher and the pipe server read. Filled once at service
// start, before the pipe is served.
ServiceOperations& service_operations();
// The same table, for a holder that may outlive the caller (the pipe server's threads).
const std::shared_ptr<ServiceOperations>& shared_service_operations();

// The names of the slots that are filled, in the table's order.
std::vector<std::string_view> filled_slots(const ServiceOperations& operations);

}  // namespace vorlent::ipc
