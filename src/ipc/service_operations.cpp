/*
 * Holds a process-wide table of service operations and lists which of its slots are filled. Both
 * accessors reach the same object, one handing out the shared pointer and the other the table
 * behind it, so a slot filled through either is seen through both. Nothing here locks, so filling
 * has to be finished before other threads read.
 */
#include "ipc/service_operations.h"

#include <utility>

namespace vorlent::ipc {

const std::shared_ptr<ServiceOperations>& shared_service_operations() {
    // Never destroyed: threads that nobody waits for (a pipe instance still serving after the
    // stop, the recovery at start) read it up to the process's very end.
    static const auto* table = new std::shared_ptr<ServiceOperations>(std::make_shared<ServiceOperations>());
    // This is a reference to the pointer itself: a caller that copies it becomes a co-owner, one
    // that only binds it does not.
    return *table;
}

ServiceOperations& service_operations() { return *shared_service_operations(); }

std::vector<std::string_view> filled_slots(const ServiceOperations& operations) {
    // An empty std::function converts to false, so presence is tested without calling anything.
    // The names are string literals, so the returned views stay valid after `operations` is gone.
    const std::pair<std::string_view, bool> slots[] = {
        {"refuse_engine_args", static_cast<bool>(operations.refuse_engine_args)},
        {"run_engine", static_cast<bool>(operations.run_engine)},
        {"run_engine_stream", static_cast<bool>(operations.run_engine_stream)},
        {"cancel_engine_child", static_cast<bool>(operations.cancel_engine_child)},
        {"recover_at_start", static_cast<bool>(operations.recover_at_start)},
        {"disk_optimize", static_cast<bool>(operations.disk_optimize)},
        {"create_restore_point", static_cast<bool>(operations.create_restore_point)},
        {"delete_registry_key", static_cast<bool>(operations.delete_registry_key)},
        {"start_windows_service", static_cast<bool>(operations.start_windows_service)},
        {"stop_windows_service", static_cast<bool>(operations.stop_windows_service)},
        {"run_system_task", static_cast<bool>(operations.run_system_task)},
        {"cancel_system_task", static_cast<bool>(operations.cancel_system_task)},
        {"delete_legacy_autostart_task", static_cast<bool>(operations.delete_legacy_autostart_task)},
        {"set_shell_ext_blocked", static_cast<bool>(operations.set_shell_ext_blocked)},
        {"set_verb_disabled", static_cast<bool>(operations.set_verb_disabled)},
        {"enable_pnp_device", static_cast<bool>(operations.enable_pnp_device)},
        {"remove_pnp_device", static_cast<bool>(operations.remove_pnp_device)},
    };
    std::vector<std::string_view> names;
    for (const auto& [name, filled] : slots)
        if (filled) names.push_back(name);
    return names;
}

}  // namespace vorlent::ipc
