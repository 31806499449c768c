/*
 * Adds the service's status, start, ping and admin-check commands to the app's command table. The
 * handlers ignore their arguments and context: each asks one IPC helper and returns its answer as
 * JSON, so the rules for reaching the service stay in those helpers.
 */
#include "ipc/service_commands.h"

#include "ipc/keep_running.h"
#include "ipc/privileged.h"

namespace vorlent::ipc {

using app::CommandArgs;
using app::CommandContext;
using app::CommandMode;

void register_service_commands(app::CommandTable& table) {
    table.add({"get_vorlent_service_status", CommandMode::Inline,
               [](const CommandArgs&, CommandContext&) { return service_status_view(); }, {}});
    // Waits up to the service's readiness time-out, so it runs off the event-loop thread.
    table.add({"ensure_vorlent_service", CommandMode::Async,
               [](const CommandArgs&, CommandContext&) { return to_json(ensure_service_running()); }, {}});
    table.add({"ping_vorlent_service", CommandMode::Sync,
               [](const CommandArgs&, CommandContext&) -> nlohmann::ordered_json {
                   auto pong = privileged_ping();
                   // An empty value means the ping failed; throwing passes the failure on and
                   // keeps the line below from dereferencing an empty optional.
                   if (!pong.value) throw app::CommandFailure(pong.failure);
                   return *pong.value;
               },
               {}});
    table.add({"is_disk_admin", CommandMode::Inline,
               [](const CommandArgs&, CommandContext&) { return nlohmann::ordered_json(has_privileged_access()); }, {}});
    table.add({"is_system_admin", CommandMode::Sync,
               [](const CommandArgs&, CommandContext&) { return nlohmann::ordered_json(has_privileged_access()); }, {}});
}

}  // namespace vorlent::ipc
