#pragma once
// Update discovery: the installed programs matched against the software catalog, merged with
// winget's upgrades into one list, the skip list applied; and the state of both sources.

#include "software/software_catalog.h"
#include "software/update_records.h"
#include "software/winget.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

struct UpdateCheckProgram {
    std::string name;  // DisplayName as read
    std::string version;
    std::string publisher;
};

struct SoftwareUpdaterStatus {
    WingetStatus winget;
    std::uint32_t catalog_version = 0;
    std::string catalog_updated;
    std::uint64_t catalog_packages = 0;
};
nlohmann::ordered_json to_json(const SoftwareUpdaterStatus& status);

// ---- Decisions (plain data) ----

// Updates, hotfixes, redistributables and Microsoft's own update entries are never matched.
bool is_excluded_from_update_check(std::string_view name, std::string_view publisher);
// Sorted by lower-cased name (stable), one program per name compared without ASCII case.
std::vector<UpdateCheckProgram> order_installed_for_updates(std::vector<UpdateCheckProgram> programs);
// The catalog's updates for these programs, in program order.
std::vector<UpdatablePackage> catalog_updates(const SoftwareCatalog& catalog, const std::vector<UpdateCheckProgram>& programs,
                                              const std::vector<std::string>& skipped_ids);
// Catalog updates first, then winget's upgrades that the catalog did not already give,
// skip flags set, sorted by name, adjacent repeats of an id dropped.
std::vector<UpdatablePackage> merge_update_lists(const std::vector<UpdatablePackage>& catalog_list,
                                                 const std::vector<UpdatablePackage>& winget_list,
                                                 const SoftwareCatalog& catalog, const std::vector<std::string>& skipped_ids);

// ---- Gathering ----

std::vector<UpdateCheckProgram> read_uninstall_entries(HKEY hive, std::string_view path);
std::vector<UpdateCheckProgram> list_installed_for_updates();
std::vector<UpdatablePackage> check_software_updates(bool refresh);
// The current update list: catalog (refresh as given) and winget merged.
std::vector<UpdatablePackage> find_software_upgrades(bool refresh);
SoftwareUpdaterStatus build_updater_status();

}  // namespace vorlent::software
