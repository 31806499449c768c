/*
 * Registers the installed-software commands in the table: listing, uninstalling, leftovers,
 * registry issues and the health report. Each handler unpacks its arguments, hands them to a
 * function of this namespace and turns the result into JSON, or replies null where there is
 * nothing to report. No handler keeps state between calls, so the program roots are asked for anew
 * each time. The service side gets one operation, assigned into a slot of its operations struct.
 */
#include "software/software_commands.h"

#include "ipc/service_operations.h"
#include "software/installed_programs.h"
#include "software/leftovers.h"
#include "software/registry_issues.h"
#include "software/software_health.h"
#include "software/uninstall.h"

namespace vorlent::software {

namespace {

constexpr std::string_view kExplorerKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";

// Starts from an explicit array, so that no items give [] and not the null of a
// default-constructed value. Each item type needs a to_json overload that argument-dependent
// lookup can find.
template <typename Items>
nlohmann::ordered_json json_list(const Items& items) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) list.push_back(to_json(item));
    return list;
}

// Turns one element of the keys argument into a key reference. The final line dereferences both
// iterators, so it relies on args.reject not returning.
RegistryKeyRef key_ref(const app::CommandArgs& args, const nlohmann::ordered_json& element) {
    const auto hive = element.is_object() ? element.find("hive") : element.end();
    const auto subkey = element.is_object() ? element.find("subkey") : element.end();
    // The order of the tests matters: the iterators are compared with end() before is_string()
    // looks through them. An element such as {"hive": "HKCU"} stops at the missing subkey.
    if (!element.is_object() || hive == element.end() || subkey == element.end() || !hive->is_string() ||
        !subkey->is_string())
        args.reject("keys", "each key must be an object with the texts hive and subkey");
    return {hive->get<std::string>(), subkey->get<std::string>()};
}

}  // namespace

void register_software_commands(app::CommandTable& table) {
    using app::CommandArgs;
    using app::CommandContext;
    using app::CommandMode;
    using json = nlohmann::ordered_json;

    table.add({"list_installed_programs", CommandMode::Sync, [](const CommandArgs&, CommandContext&) -> json {
                   return json_list(enumerate_installed_programs(standard_uninstall_roots()));
               }});
    // The name is shown by the page only; the entry names the program.
    const std::vector<app::CommandParam> program_entry = {app::param::text("name"), app::param::text("registryKey"),
                                                          app::param::text("registrySubkey")};
    table.add({"uninstall_program", CommandMode::Async, program_entry, [](const CommandArgs& args, CommandContext&) -> json {
                   const auto hive = args.text("registryKey");
                   const auto subkey = args.text("registrySubkey");
                   uninstall_program(standard_uninstall_roots(), hive, subkey);
                   return nullptr;
               }});
    table.add({"scan_uninstall_leftovers", CommandMode::Async, program_entry,
               [](const CommandArgs& args, CommandContext&) -> json {
                   const auto hive = args.text("registryKey");
                   const auto subkey = args.text("registrySubkey");
                   return json_list(scan_uninstall_leftovers(standard_uninstall_roots(), hive, subkey));
               }});
    table.add({"delete_leftover_paths", CommandMode::Async, {app::param::texts("paths")},
               [](const CommandArgs& args, CommandContext&) -> json {
                   const auto paths = args.texts("paths");
                   // The inventory is read again at deletion time, so the protected folders come
                   // from the programs listed now and not from those listed when the page ran its
                   // scan.
                   const auto still_listed = enumerate_installed_programs(standard_uninstall_roots());
                   return delete_leftover_paths(paths, leftover_protected_folders(still_listed));
               }});
    // Every entry's command and paths are checked on the disk: off the event loop.
    table.add({"scan_registry_issues", CommandMode::Async, [](const CommandArgs&, CommandContext&) -> json {
                   return json_list(scan_registry_issues(standard_uninstall_roots()));
               }});
    // The single removal replies null, while the batch below replies with whatever
    // remove_registry_keys returns for the page to show.
    table.add({"remove_registry_key", CommandMode::Async, {app::param::text("hive"), app::param::text("subkey")},
               [](const CommandArgs& args, CommandContext&) -> json {
                   const RegistryKeyRef key{args.text("hive"), args.text("subkey")};
                   remove_registry_key(key, service_registry_routes());
                   return nullptr;
               }});
    table.add({"remove_registry_keys", CommandMode::Async, {app::param::array("keys")},
               [](const CommandArgs& args, CommandContext&) -> json {
                   std::vector<RegistryKeyRef> keys;
                   // All elements are converted before the first key is removed, so a malformed
                   // element late in the array is found while the registry is still untouched.
                   for (const auto& element : args.array("keys")) keys.push_back(key_ref(args, element));
                   return remove_registry_keys(keys, service_registry_routes());
               }});
    table.add({"get_software_health_report", CommandMode::Async,
               [](const CommandArgs&, CommandContext&) -> json {
                   // One reading of the clock serves both the time since last use and the local
                   // date, so a scan that runs across midnight cannot mix two days.
                   const auto now = std::chrono::system_clock::now();
                   return to_json(scan_software_health(standard_uninstall_roots(), HKEY_CURRENT_USER, kExplorerKey, now,
                                                       local_today(now)));
               },
               "Software health task failed: "});
}

void register_software_service_operations(ipc::ServiceOperations& operations) {
    // The lambda captures nothing, so the slot stays valid however long the operations struct
    // lives.
    operations.delete_registry_key = [](const std::string& hive, const ipc::UninstallEntryKey& entry) {
        return delete_uninstall_entry(hive, entry);
    };
}

}  // namespace vorlent::software
