/*
 * Connects the command table to the startup functions: a handler reads its typed arguments, calls
 * into the other startup modules and returns JSON. Failure text from a change is rethrown as a
 * CommandFailure, while listing and optimising return data. The set-up hook and the service
 * operation at the end reach the autostart code without going through the table.
 */
#include "startup/startup_commands.h"

#include "app/command_table.h"
#include "ipc/service_operations.h"
#include "startup/launch_at_login.h"
#include "startup/startup_changes.h"
#include "startup/startup_items.h"
#include "startup/startup_optimize.h"

namespace vorlent::startup {

using json = nlohmann::ordered_json;

namespace {

// The bridge between two error styles: the change functions return text, while a command reports
// failure by throwing. JSON null is the answer on success.
json done_or_fail(const std::optional<std::string>& failure) {
    if (failure) throw app::CommandFailure(*failure);
    return json(nullptr);
}

}  // namespace

void register_startup_commands(app::CommandTable& table) {
    // The inventory and the launch-at-login read run schtasks, which can take seconds: both
    // run as tasks, off the event loop.
    table.add({"list_startup_items", app::CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) {
                   // Starting from an array makes an empty inventory come out as [] rather than
                   // null.
                   json out = json::array();
                   for (const StartupItem& item : list_startup_items()) out.push_back(to_json(item));
                   return out;
               },
               "startup list task failed: "});
    table.add({"set_startup_item_enabled", app::CommandMode::Async, {app::param::text("id"), app::param::boolean("enabled")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   const std::string id = args.text("id");
                   const bool enabled = args.boolean("enabled");
                   return done_or_fail(apply_startup_item_enabled(id, enabled));
               },
               "startup task join error: "});
    table.add({"add_startup_item", app::CommandMode::Async, {app::param::text("name"), app::param::text("exePath")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   const std::string name = args.text("name");
                   const std::string exe_path = args.text("exePath");
                   return done_or_fail(add_startup_entry(name, exe_path));
               },
               "startup task join error: "});
    // An entry that cannot be turned off does not fail the command; it is counted in the result as
    // skipped.
    table.add({"optimize_startup_items", app::CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) { return to_json(disable_heavy_startup_items()); },
               "startup optimize join error: "});
    table.add({"get_launch_at_startup", app::CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) {
                   append_autostart_log("get_launch_at_startup()");
                   // This read can write too: the upgrade has to come first so that the answer
                   // describes the entry as it stands afterwards.
                   upgrade_autostart_to_tray();
                   return json(get_launch_at_startup());
               },
               "autostart task join error: "});
    table.add({"set_launch_at_startup", app::CommandMode::Async, {app::param::boolean("enabled")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   return done_or_fail(write_launch_at_startup(args.boolean("enabled")));
               },
               "autostart task join error: "});
}

// The same upgrade runs again with each get_launch_at_startup, so it has to bear repetition.
void upgrade_autostart_at_setup(app::AppHandle&) { upgrade_autostart_to_tray(); }

void register_startup_service_operations(ipc::ServiceOperations& operations) {
    // Only the removal: the request's executable path and user name are never looked at.
    operations.delete_legacy_autostart_task = [] { return delete_legacy_task_locally(); };
}

}  // namespace vorlent::startup
