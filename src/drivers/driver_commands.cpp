/*
 * Registers the page's driver commands, each with a name, a mode, any text parameters and a lambda
 * that starts one driver operation. Where an operation gives an optional record with a failure
 * text, a missing record is thrown as a CommandFailure carrying that text. A record that is
 * present goes through reply, and a list through reply_list, to become the JSON answer. Nothing is
 * kept here between calls, so commands affect each other only through what the operations save or
 * remember.
 */
#include "drivers/driver_commands.h"

#include "drivers/device_actions.h"
#include "drivers/driver_backup.h"
#include "drivers/driver_inventory.h"
#include "drivers/driver_score.h"
#include "drivers/windows_update.h"

namespace vorlent::drivers {

namespace {

// A record as the command's answer (the page reads its fields by name).
template <typename Record>
nlohmann::ordered_json reply(const Record& record) {
    // dump() throws on a string that is not valid UTF-8, so such a record fails here and gives no
    // answer. ordered_json keeps the keys in the order to_json wrote them, through the parse as
    // well.
    return nlohmann::ordered_json::parse(to_json(record).dump());
}

template <typename Record>
nlohmann::ordered_json reply_list(const std::vector<Record>& records) {
    // Made an array explicitly so that no records answer []; a default-constructed value would be
    // null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& record : records) out.push_back(reply(record));
    return out;
}

DriverHealthReport scanned(app::AppHandle& app) {
    auto outcome = build_driver_health_report(&app);
    if (!outcome.report) throw app::CommandFailure(outcome.failure);
    // The move has to be written out: *outcome.report is not a plain local variable, so returning
    // it bare would copy the whole report with its device list.
    return std::move(*outcome.report);
}

DriverHealthReport searched(app::AppHandle& app) {
    // Held in a local because the search takes the agent by reference and it must outlive that
    // call.
    auto agent = script_windows_update_agent();
    auto outcome = check_windows_update_drivers(app, *agent);
    if (!outcome.report) throw app::CommandFailure(outcome.failure);
    return std::move(*outcome.report);
}

}  // namespace

void register_driver_commands(app::CommandTable& table) {
    using app::CommandArgs;
    using app::CommandContext;
    using app::CommandMode;
    table.add({"scan_driver_health", CommandMode::Async,
               [](const CommandArgs&, CommandContext& ctx) { return reply(scanned(ctx.app())); }});
    // Runs the same full scan as scan_driver_health, with its progress events and its saved
    // report, then answers with the devices alone.
    table.add({"list_installed_drivers", CommandMode::Async,
               [](const CommandArgs&, CommandContext& ctx) { return reply_list(scanned(ctx.app()).devices); }});
    table.add({"get_last_driver_health", CommandMode::Sync, [](const CommandArgs&, CommandContext&) {
                   auto report = load_last_driver_health();
                   // Having no report yet is a normal answer, sent as null and not as a failure.
                   return report ? reply(*report) : nlohmann::ordered_json(nullptr);
               }});
    table.add({"check_driver_recommendations", CommandMode::Async,
               [](const CommandArgs&, CommandContext& ctx) { return reply(searched(ctx.app())); }});
    table.add({"scan_driver_updates", CommandMode::Async,
               [](const CommandArgs&, CommandContext& ctx) { return reply_list(searched(ctx.app()).recommendations); }});
    table.add({"install_driver_update", CommandMode::Async, {app::param::text("updateId")},
               [](const CommandArgs& args, CommandContext& ctx) {
                   const std::string update_id = args.text("updateId");
                   auto agent = script_windows_update_agent();
                   auto outcome = install_windows_update_driver(ctx.app(), *agent, update_id);
                   if (!outcome.result) throw app::CommandFailure(outcome.failure);
                   return reply(*outcome.result);
               }});
    table.add({"install_all_driver_updates", CommandMode::Async, [](const CommandArgs&, CommandContext& ctx) {
                   auto agent = script_windows_update_agent();
                   auto outcome = install_all_driver_updates(ctx.app(), *agent);
                   if (!outcome.result) throw app::CommandFailure(outcome.failure);
                   return reply(*outcome.result);
               }});
    table.add({"repair_driver_device", CommandMode::Async, {app::param::text("instanceId")},
               [](const CommandArgs& args, CommandContext& ctx) {
                   auto outcome = repair_device(ctx.app(), args.text("instanceId"));
                   if (!outcome.result) throw app::CommandFailure(outcome.failure);
                   return reply(*outcome.result);
               }});
    table.add({"remove_driver_leftover", CommandMode::Async, {app::param::text("instanceId")},
               [](const CommandArgs& args, CommandContext& ctx) {
                   // remove_leftover returns its record directly, without an optional or a failure
                   // text, so there is no failure branch like the one for repair.
                   return reply(remove_leftover(ctx.app(), args.text("instanceId")));
               }});
    table.add({"backup_drivers", CommandMode::Async, [](const CommandArgs&, CommandContext& ctx) {
                   auto outcome = export_driver_backup(ctx.app());
                   if (!outcome.info) throw app::CommandFailure(outcome.failure);
                   return reply(*outcome.info);
               }});
    table.add({"list_driver_backups", CommandMode::Async, [](const CommandArgs&, CommandContext&) {
                   auto outcome = read_driver_backups();
                   // An empty list is a success and answers []; only an absent list is a failure.
                   if (!outcome.backups) throw app::CommandFailure(outcome.failure);
                   return reply_list(*outcome.backups);
               }});
}

}  // namespace vorlent::drivers
