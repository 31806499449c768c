/*
 * Connects the menu functions to their two callers. The command table gets listing and toggling,
 * run against the real registry roots with the pipe as the way to machine-wide changes. The
 * privileged service gets just the two machine-wide setters, as callbacks that the pipe calls end
 * up in.
 */
#include "shell/shell_commands.h"

#include "app/command_table.h"
#include "ipc/service_operations.h"
#include "shell/context_menu_inventory.h"
#include "shell/context_menu_switch.h"
#include "shell/shell_ext_blocked.h"

namespace vorlent::shell {

void register_shell_commands(app::CommandTable& table) {
    table.add({"list_context_menus", app::CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) {
                   // Created as an array so that an empty list is sent as [] and not as null.
                   nlohmann::ordered_json rows = nlohmann::ordered_json::array();
                   for (const auto& item : list_context_menu_items(system_menu_roots())) rows.push_back(to_json(item));
                   return rows;
               }});
    table.add({"set_context_menu_enabled", app::CommandMode::Async, {app::param::text("id"), app::param::boolean("enabled")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   const std::string id = args.text("id");
                   const bool enabled = args.boolean("enabled");
                   // The optional failure text becomes an exception here; success is answered with
                   // JSON null.
                   if (auto failure = toggle_context_menu_item(id, enabled, system_menu_roots(), pipe_machine_access()))
                       throw app::CommandFailure(*failure);
                   return nlohmann::ordered_json(nullptr);
               }});
}

void register_shell_service_operations(ipc::ServiceOperations& operations) {
    // These slots only forward: the checks on hive, path and class id are made in the functions
    // called.
    operations.set_verb_disabled = [](const std::string& hive, const std::string& key_path, bool enabled) {
        return set_verb_disabled_service(hive, key_path, enabled);
    };
    operations.set_shell_ext_blocked = [](const std::string& clsid, bool blocked) {
        return set_shell_ext_blocked_service(clsid, blocked);
    };
}

}  // namespace vorlent::shell
