/*
 * Decides how a program is upgraded, runs the upgrade and records what happened so that it can be
 * undone later. Discovery, installers, restore point and clock are reached through the function
 * slots of an environment, while the decisions above them work on plain data. An upgrade goes from
 * the list of updates through the choice of installer to a result, which becomes a history entry.
 * Rollback starts from such an entry and asks winget for the earlier version.
 */
#include "software/software_upgrades.h"

#include "performance/restore_point.h"
#include "platform/elevation.h"
#include "platform/text.h"
#include "platform/report_text.h"
#include "software/installer_download.h"
#include "software/software_versions.h"
#include "software/update_discovery.h"
#include "software/winget.h"

#include <ctime>

namespace vorlent::software {

namespace {

constexpr std::string_view catalog_prefix = "catalog:";

// substr clamps its length, so an id shorter than the prefix simply compares unequal.
bool is_catalog_id(std::string_view id) { return id.substr(0, catalog_prefix.size()) == catalog_prefix; }

// The text is stored as an entry's time and later compared as a string in rollback_upgrade, so a
// changed format would no longer match what the page sends back only if the stored text were
// altered too; keep both as one opaque value.
std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// Finds the winget id that a later rollback needs. "catalog:app" takes the winget id of the
// package "app", and an id with a dot, such as "Vendor.App", is used as it is.
std::string history_winget_id(const UpdatablePackage& update, const SoftwareCatalog& catalog) {
    if (is_catalog_id(update.id)) {
        const std::string_view bare = std::string_view(update.id).substr(catalog_prefix.size());
        for (const auto& p : catalog.packages)
            if (p.id == bare) return p.winget_id;
    } else if (update.id.find('.') != std::string::npos) {
        return update.id;
    }
    // Reached by ids without a dot and by catalog ids that the catalog no longer holds. The first
    // match decides even if its winget id is empty, and an empty result makes the entry impossible
    // to roll back.
    for (const auto& p : catalog.packages)
        if (p.winget_id == update.id || platform::iequals_ascii(p.name, update.name)) return p.winget_id;
    return {};
}

}  // namespace

bool did_install(const UpgradeResult& result) {
    if (!result.success) return false;
    // 0 is plain success, and 3010 and 1641 are the Windows Installer codes for success with a
    // restart. Another code, or none, leaves the decision to the message text.
    if (result.exit_code && (*result.exit_code == 0 || *result.exit_code == 3010 || *result.exit_code == 1641)) return true;
    const std::string lower = platform::unicode_lower(result.message);
    // The English phrases are searched in lower case. The Chinese ones, which say "successfully
    // installed" and "successfully upgraded", have no case and are searched in the message as it
    // came.
    return lower.find("successfully installed") != std::string::npos ||
           lower.find("successfully upgraded") != std::string::npos ||
           result.message.find("已成功安装") != std::string::npos || result.message.find("已成功升级") != std::string::npos;
}

InstallChoice choose_installer(const std::string& update_id, const SoftwareCatalog& catalog, bool look_up_winget) {
    if (is_catalog_id(update_id)) return {InstallRoute::CatalogInstaller, update_id.substr(catalog_prefix.size())};
    if (look_up_winget)
        for (const auto& p : catalog.packages)
            if (!p.winget_id.empty() && p.winget_id == update_id) {
                // With a catalog package "app" whose winget id is "Vendor.App", that id leads to
                // the catalog installer if the package has a download address. If the address is
                // blank, the search ends and winget gets "Vendor.App".
                if (!platform::trim_unicode_space(p.download_url).empty()) return {InstallRoute::CatalogInstaller, p.id};
                break;
            }
    return {InstallRoute::Winget, update_id};
}

UpgradeHistoryEntry history_entry_for(const UpdatablePackage& update, const UpgradeResult& result,
                                      const SoftwareCatalog& catalog, const std::string& at) {
    UpgradeHistoryEntry entry;
    entry.id = update.id;
    entry.name = update.name;
    entry.from_version = update.version;
    entry.to_version = update.available_version;
    entry.channel = update.channel;
    entry.success = result.success;
    entry.at = at;
    entry.winget_id = history_winget_id(update, catalog);
    // Rollback needs a known earlier version to install, so an empty one or "-" rules it out, as
    // does a target that is not newer than the version before.
    const std::string from = platform::trim_unicode_space(update.version);
    // A run that answered "nothing to upgrade" changed nothing: there is nothing to undo.
    entry.can_rollback = did_install(result) && !entry.winget_id.empty() && !from.empty() && from != "-" &&
                         is_version_newer(update.available_version, update.version);
    // A success is marked as silent unless its text says so already: "Done" becomes "Done
    // (silent)" and an empty message "(silent)". A failure keeps its message unchanged.
    if (!result.success || platform::ascii_lower(result.message).find("silent") != std::string::npos)
        entry.message = result.message;
    else
        entry.message = result.message.empty() ? "(silent)" : result.message + " (silent)";
    entry.rolled_back = false;
    return entry;
}

UpgradeResult summarize_upgrade_all(const std::vector<UpgradeAttempt>& attempts) {
    // An empty list is a success, because having nothing to do is no error.
    if (attempts.empty()) return UpgradeResult{true, "No updates to install.", 0};
    std::size_t successes = 0;
    std::vector<std::string> failures;
    for (const auto& a : attempts) {
        if (a.result.success)
            ++successes;
        else
            failures.push_back(a.name + ": " + a.result.message);
    }
    if (failures.empty()) return UpgradeResult{true, "Updated " + std::to_string(successes) + " application(s).", 0};
    std::string quoted;
    // At most three failures are quoted, but the count covers them all: one success and four
    // failures give "Updated 1, failed 4. " with three messages, and 4 as the exit code.
    for (std::size_t i = 0; i < failures.size() && i < 3; ++i) quoted += (i ? " | " : "") + failures[i];
    return UpgradeResult{false,
                         "Updated " + std::to_string(successes) + ", failed " + std::to_string(failures.size()) + ". " + quoted,
                         static_cast<std::int32_t>(failures.size())};
}

UpgradeEnvironment product_upgrade_environment() {
    UpgradeEnvironment env;
    env.current_updates = [] { return find_software_upgrades(false); };
    env.catalog = [] { return load_install_catalog(); };  // what to install and how: never a planted row
    env.install_catalog = [](const std::string& id) { return install_catalog_package(id); };
    env.winget_upgrade = [](const std::string& id) { return winget_upgrade_package(id); };
    env.winget_install_version = [](const std::string& id, const std::string& version) {
        return winget_install_version(id, version);
    };
    env.create_restore_point = [](const std::string& description) {
        (void)performance::request_restore_point(description);
    };
    env.now = local_time_now;
    return env;
}

// An id that is not in the current updates is still handed to an installer, but leaves no history
// entry, because the names and versions for one come from the list.
UpgradeResult upgrade_package(const UpgradeEnvironment& env, const std::string& raw_id) {
    const std::string id = platform::trim_unicode_space(raw_id);
    const auto updates = env.current_updates();
    // Points into updates, which must therefore stay alive and unchanged until the history entry
    // is written.
    const UpdatablePackage* listed = nullptr;
    for (const auto& u : updates)
        if (u.id == id) {
            listed = &u;
            break;
        }
    const SoftwareCatalog catalog = env.catalog();
    const InstallChoice choice = choose_installer(id, catalog, true);
    const UpgradeResult result =
        choice.route == InstallRoute::CatalogInstaller ? env.install_catalog(choice.id) : env.winget_upgrade(choice.id);
    // Failed attempts are recorded too. The catalog is asked for again here, after the installer
    // has run.
    if (listed) append_upgrade_history(history_entry_for(*listed, result, env.catalog(), env.now()));
    return result;
}

UpgradeResult upgrade_all_packages(const UpgradeEnvironment& env) {
    std::vector<UpdatablePackage> pending;
    // Skipped updates are left out only here; upgrade_package does not look at the flag, so a
    // skipped program can still be upgraded by itself.
    for (auto& u : env.current_updates())
        if (!u.skipped) pending.push_back(std::move(u));
    // Returns before the restore point is requested, so a run with nothing to do creates none.
    if (pending.empty()) return summarize_upgrade_all({});
    // Its outcome does not hold the upgrades back.
    env.create_restore_point("Vorlent software updates");
    std::vector<UpgradeAttempt> attempts;
    const SoftwareCatalog catalog = env.catalog();
    for (const auto& update : pending) {
        // Winget ids are not looked up in the catalog here, so only ids with the catalog prefix
        // reach the catalog installer.
        const InstallChoice choice = choose_installer(update.id, catalog, false);
        UpgradeResult result =
            choice.route == InstallRoute::CatalogInstaller ? env.install_catalog(choice.id) : env.winget_upgrade(choice.id);
        // Written after each attempt, so earlier results are on record before the next installer
        // starts. It must precede the move of the result below, and a failed attempt does not stop
        // the loop.
        append_upgrade_history(history_entry_for(update, result, env.catalog(), env.now()));
        attempts.push_back({update.name, std::move(result)});
    }
    return summarize_upgrade_all(attempts);
}

UpgradeResult rollback_upgrade(const UpgradeEnvironment& env, const std::string& id, const std::string& at) {
    const auto history = load_upgrade_history();
    // Holds a copy and not a pointer, because an elevated run replaces it below with the entry
    // this process recorded. The checks that follow then apply to that entry.
    std::optional<UpgradeHistoryEntry> entry;
    for (const auto& e : history)
        if (e.id == id && e.at == at) {
            entry = e;
            break;
        }
    if (!entry) return upgrade_failure("History entry not found.");
    if (platform::is_elevated()) {
        // The file is the user's to write: an elevated program installs only what it recorded.
        entry = recorded_by_this_process(at, id);
        if (!entry) return upgrade_failure(std::string(elevated_rollback_refusal));
    }
    if (!entry->success || entry->rolled_back || !entry->can_rollback)
        return upgrade_failure("This update cannot be rolled back.");
    // history_entry_for never allows rollback without a winget id, but an entry loaded from the
    // history file need not have come from it unchanged.
    if (entry->winget_id.empty()) return upgrade_failure("No winget package id available for silent rollback.");
    // An entry for "Vendor.App" from 1.2 to 1.3 asks winget for version 1.2. The result goes back
    // to the caller even when the entry is not marked as rolled back.
    UpgradeResult result = env.winget_install_version(entry->winget_id, entry->from_version);
    // "Nothing to install" is no rollback: the entry stays so that it can be tried again.
    if (did_install(result)) (void)mark_upgrade_rolled_back(entry->at, entry->id);
    return result;
}

}  // namespace vorlent::software
