/*
 * Registers the commands for software upgrades and for the program's own update. The handlers take
 * their arguments, call the matching function and pass the result through one JSON helper. A
 * software upgrade that fails is an ordinary reply carrying its result, whereas a failed check or
 * installation of the program's own update is thrown as a command failure. Installing that update
 * successfully also ends the program.
 */
#include "software/software_update_commands.h"

#include "software/app_update.h"
#include "software/software_upgrades.h"
#include "software/update_discovery.h"
#include "software/updater_files.h"
#include "software/winget.h"

namespace vorlent::software {

namespace {

using app::CommandArgs;
using app::CommandContext;
using app::CommandMode;
using json = nlohmann::ordered_json;

// Writes the value out as text and parses it again. Both sides are ordered_json, so the order of
// the keys survives. dump throws on a string that is not valid UTF-8, so such text surfaces here,
// inside the handler.
json plain(const nlohmann::ordered_json& value) { return json::parse(value.dump()); }

json updates_json(const std::vector<UpdatablePackage>& updates) {
    // The explicit array makes an empty list [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& u : updates) list.push_back(to_json(u));
    return plain(list);
}

}  // namespace

void register_software_update_commands(app::CommandTable& table) {
    table.add({"get_winget_status", CommandMode::Sync,
               [](const CommandArgs&, CommandContext&) { return plain(to_json(detect_winget())); }});
    // Passes true, while the lookup in product_upgrade_environment, which the upgrades themselves
    // use, passes false; keep the two apart when changing either.
    table.add({"list_software_upgrades", CommandMode::Async,
               [](const CommandArgs&, CommandContext&) { return updates_json(find_software_upgrades(true)); }});
    table.add({"get_software_updater_status", CommandMode::Sync,
               [](const CommandArgs&, CommandContext&) { return plain(to_json(build_updater_status())); }});
    table.add({"refresh_software_catalog", CommandMode::Async, [](const CommandArgs&, CommandContext&) {
                   (void)load_software_catalog(true);
                   // Built only after the load has finished. The load's return value is dropped,
                   // so the reply is the status in either case.
                   return plain(to_json(build_updater_status()));
               }});
    table.add({"upgrade_software_package", CommandMode::Async, {app::param::text("id")},
               [](const CommandArgs& args, CommandContext&) {
                   const std::string id = args.text("id");
                   // The environment is built anew for each call, so nothing carries over from one
                   // upgrade to the next.
                   return plain(to_json(upgrade_package(product_upgrade_environment(), id)));
               }});
    table.add({"upgrade_all_software", CommandMode::Async, [](const CommandArgs&, CommandContext&) {
                   return plain(to_json(upgrade_all_packages(product_upgrade_environment())));
               }});
    // Both values are needed to pick the history entry, since one package can have several entries
    // that differ only in time.
    table.add({"rollback_software_upgrade", CommandMode::Async, {app::param::text("id"), app::param::text("at")},
               [](const CommandArgs& args, CommandContext&) {
                   const std::string id = args.text("id");
                   const std::string at = args.text("at");
                   return plain(to_json(rollback_upgrade(product_upgrade_environment(), id, at)));
               }});
    table.add({"get_software_upgrade_history", CommandMode::Sync, [](const CommandArgs&, CommandContext&) {
                   nlohmann::ordered_json list = nlohmann::ordered_json::array();
                   for (const auto& e : load_upgrade_history()) list.push_back(to_json(e));
                   return plain(list);
               }});
    table.add({"get_software_updater_prefs", CommandMode::Sync,
               [](const CommandArgs&, CommandContext&) { return plain(to_json(load_updater_prefs())); }});
    table.add({"set_software_update_skipped", CommandMode::Sync, {app::param::text("id"), app::param::boolean("skipped")},
               [](const CommandArgs& args, CommandContext&) {
                   const std::string id = args.text("id");
                   const bool skipped = args.boolean("skipped");
                   // Replies with what update_skipped_ids returns, so the page needs no second
                   // call to get_software_updater_prefs.
                   return plain(to_json(update_skipped_ids(id, skipped)));
               }});
    table.add({"check_app_update_cmd", CommandMode::Async, [](const CommandArgs&, CommandContext&) {
                   auto check = check_for_app_update();
                   // The info must be tested before it is dereferenced below; when it is empty,
                   // the failure text goes to the page.
                   if (!check.info) throw app::CommandFailure(check.failure);
                   return plain(to_json(*check.info));
               }});
    table.add({"install_app_update", CommandMode::Async, {app::param::text("downloadUrl")},
               [](const CommandArgs& args, CommandContext& ctx) -> json {
                   const std::string url = args.text("downloadUrl");
                   // An empty optional means success here. The throw leaves the handler before
                   // exit_app, so a failed installation keeps the program running.
                   if (auto failure = install_app_update_package(url)) throw app::CommandFailure(*failure);
                   ctx.app().exit_app(0);
                   return nullptr;
               }});
}

}  // namespace vorlent::software
