#pragma once
// Upgrading one program or all of them, recording each attempt in the upgrade history and
// rolling a recorded upgrade back by reinstalling the earlier version through winget.

#include "software/software_catalog.h"
#include "software/update_records.h"
#include "software/updater_files.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

// ---- Decisions (plain data) ----

// Whether a run that reported success actually changed something: exit 0 (or an installer's
// restart codes) or an "installed/upgraded" phrase; not "no applicable upgrade".
bool did_install(const UpgradeResult& result);

enum class InstallRoute { CatalogInstaller, Winget };
struct InstallChoice {
    InstallRoute route = InstallRoute::Winget;
    std::string id;  // catalog package id, or winget id
};
// One upgrade: a "catalog:" id, a winget id that a catalog package with an address names,
// else winget. The upgrade of all programs does not look winget ids up (`look_up_winget`).
InstallChoice choose_installer(const std::string& update_id, const SoftwareCatalog& catalog, bool look_up_winget);

// The history entry of an attempt.
UpgradeHistoryEntry history_entry_for(const UpdatablePackage& update, const UpgradeResult& result,
                                      const SoftwareCatalog& catalog, const std::string& at);

// The reply of the upgrade of all programs from the attempts in order.
struct UpgradeAttempt {
    std::string name;
    UpgradeResult result;
};
UpgradeResult summarize_upgrade_all(const std::vector<UpgradeAttempt>& attempts);

// ---- Commands' work ----

struct UpgradeEnvironment {
    std::function<std::vector<UpdatablePackage>()> current_updates;
    std::function<SoftwareCatalog()> catalog;
    std::function<UpgradeResult(const std::string& catalog_id)> install_catalog;
    std::function<UpgradeResult(const std::string& winget_id)> winget_upgrade;
    std::function<UpgradeResult(const std::string& winget_id, const std::string& version)> winget_install_version;
    std::function<void(const std::string& description)> create_restore_point;
    std::function<std::string()> now;  // local "%Y-%m-%d %H:%M:%S"
};
// The real machine: discovery, the catalog installer, winget, the restore point, the clock.
UpgradeEnvironment product_upgrade_environment();

UpgradeResult upgrade_package(const UpgradeEnvironment& env, const std::string& id);
UpgradeResult upgrade_all_packages(const UpgradeEnvironment& env);
// An elevated rollback takes the entry as this process recorded it (recorded_by_this_process),
// never the id and version the user's history file names; an entry it did not record is
// refused with `elevated_rollback_refusal`.
UpgradeResult rollback_upgrade(const UpgradeEnvironment& env, const std::string& id, const std::string& at);

inline constexpr std::string_view elevated_rollback_refusal =
    "While Vorlent runs as administrator it rolls back only the updates it made since it started; run it "
    "without administrator rights to roll this one back.";

}  // namespace vorlent::software
