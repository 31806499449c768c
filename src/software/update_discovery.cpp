/*
 * Builds the list of available updates from two sources. Programs are read from the uninstall
 * registry keys, filtered, sorted and thinned of repeats, then matched against the catalog;
 * winget's upgrades are gathered separately and merged in. The order matters: the catalog's
 * results enter the merge first, so a winget upgrade recognised as the same package is dropped in
 * their favour. A failing winget or a registry key that cannot be opened leaves its own part out,
 * and the rest is still returned.
 */
#include "software/update_discovery.h"

#include "app/logging.h"
#include "platform/text.h"
#include "platform/report_text.h"
#include "software/installed_programs.h"
#include "software/registry_values.h"
#include "software/software_versions.h"
#include "software/updater_files.h"

#include <algorithm>

namespace vorlent::software {

namespace {

constexpr std::string_view log_target = "vorlent_lib::software_update";

bool listed(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

template <typename T>
void sort_by_lower_name(std::vector<T>& list) {
    if (list.size() < 2) return;
    // Stable, so entries with equal names keep their input order, which decides which of two
    // repeats survives the later removal.
    std::stable_sort(list.begin(), list.end(),
                     [](const T& a, const T& b) { return platform::unicode_lower(a.name) < platform::unicode_lower(b.name); });
}

const CatalogPackage* package_with_id(const SoftwareCatalog& catalog, std::string_view id) {
    for (const auto& p : catalog.packages)
        if (p.id == id) return &p;
    return nullptr;
}

// Undoes the prefix that catalog_updates puts before a package id: "catalog:abc" gives "abc". An
// id without it, such as one from winget, passes unchanged.
std::string_view without_catalog_prefix(std::string_view id) {
    constexpr std::string_view prefix = "catalog:";
    return id.substr(0, prefix.size()) == prefix ? id.substr(prefix.size()) : id;
}

}  // namespace

nlohmann::ordered_json to_json(const SoftwareUpdaterStatus& status) {
    return nlohmann::ordered_json{{"winget", to_json(status.winget)},
                                  {"catalogVersion", status.catalog_version},
                                  {"catalogUpdated", status.catalog_updated},
                                  {"catalogPackages", status.catalog_packages},
                                  {"engine", "catalog+winget"}};
}

bool is_excluded_from_update_check(std::string_view name, std::string_view publisher) {
    const std::string n = platform::unicode_lower(name);
    const std::string p = platform::unicode_lower(publisher);
    auto has = [&](std::string_view part) { return n.find(part) != std::string::npos; };
    // Some words count only at the start of the name, others anywhere in it. A plain "update"
    // excludes an entry only when the publisher is Microsoft Corporation, so another maker's
    // "Update Tool" stays in the check.
    return n.starts_with("security update") || n.starts_with("update for") || has("hotfix") || has("service pack") ||
           n.starts_with("kb") || has("redistributable") || has(".net framework") ||
           (p.find("microsoft corporation") != std::string::npos && has("update"));
}

std::vector<UpdateCheckProgram> order_installed_for_updates(std::vector<UpdateCheckProgram> programs) {
    sort_by_lower_name(programs);
    // std::unique compares neighbours, so the sort has to come first. It keeps the first of a run:
    // "Foo" from an earlier uninstall root wins over "FOO" from a later one, along with its
    // version.
    programs.erase(std::unique(programs.begin(), programs.end(),
                               [](const UpdateCheckProgram& a, const UpdateCheckProgram& b) {
                                   return platform::iequals_ascii(a.name, b.name);
                               }),
                   programs.end());
    return programs;
}

std::vector<UpdatablePackage> catalog_updates(const SoftwareCatalog& catalog, const std::vector<UpdateCheckProgram>& programs,
                                              const std::vector<std::string>& skipped_ids) {
    std::vector<UpdatablePackage> out;
    for (const auto& program : programs) {
        const CatalogPackage* package = find_catalog_package(catalog, program.name, program.publisher);
        if (!package) continue;
        const std::string latest = platform::trim_unicode_space(package->latest_version);
        // An installed program without a version counts as older, so it is offered whenever the
        // catalog has a usable version for it.
        if (latest.empty() || latest == "0" || !is_version_newer(latest, program.version)) continue;
        UpdatablePackage update;
        update.id = "catalog:" + package->id;
        update.name = package->name.empty() ? program.name : package->name;
        update.version = program.version;
        update.available_version = latest;
        update.source = "vorlent-catalog";
        update.channel = "catalog";
        update.publisher = program.publisher;
        // The skip list may hold the id with or without the prefix.
        update.skipped = listed(skipped_ids, update.id) || listed(skipped_ids, package->id);
        update.can_direct_install = !platform::trim_unicode_space(package->download_url).empty();
        out.push_back(std::move(update));
    }
    return out;
}

std::vector<UpdatablePackage> merge_update_lists(const std::vector<UpdatablePackage>& catalog_list,
                                                 const std::vector<UpdatablePackage>& winget_list,
                                                 const SoftwareCatalog& catalog, const std::vector<std::string>& skipped_ids) {
    std::vector<UpdatablePackage> result = catalog_list;
    // Taken by value, because source and skipped are set on the copy before it is moved into the
    // result.
    for (UpdatablePackage w : winget_list) {
        bool duplicate = false;
        if (!result.empty() && !catalog.packages.empty())
            for (const auto& e : result) {
                // The package behind an entry links the two sources: "catalog:abc" leads to the
                // package "abc", and the winget item is a repeat if it has that package's
                // winget_id or the entry's name.
                const CatalogPackage* p = package_with_id(catalog, without_catalog_prefix(e.id));
                if (p && ((!p->winget_id.empty() && p->winget_id == w.id) || platform::iequals_ascii(e.name, w.name))) {
                    duplicate = true;
                    break;
                }
            }
        if (duplicate) continue;
        for (const auto& p : catalog.packages)
            if (p.winget_id == w.id) {
                // Reached when the catalog knows this winget id but no entry matched above, for
                // example because the catalog saw no newer version; the source then reads
                // "winget+abc".
                w.source = "winget+" + p.id;
                break;
            }
        w.skipped = listed(skipped_ids, w.id);
        result.push_back(std::move(w));
    }
    sort_by_lower_name(result);
    result.erase(std::unique(result.begin(), result.end(),
                             [](const UpdatablePackage& a, const UpdatablePackage& b) { return a.id == b.id; }),
                 result.end());
    return result;
}

std::vector<UpdateCheckProgram> read_uninstall_entries(HKEY hive, std::string_view path) {
    std::vector<UpdateCheckProgram> out;
    platform::UniqueRegKey key;
    // A root that is missing or cannot be opened gives an empty list, not an error; a single entry
    // that cannot be opened is passed over below.
    if (open_key_for_reading(hive, path, key) != ERROR_SUCCESS) return out;
    for (const auto& name : subkey_names(key.get())) {
        platform::UniqueRegKey entry;
        if (open_key_for_reading(key.get(), name, entry) != ERROR_SUCCESS) continue;
        const std::string display = read_string_value(entry.get(), "DisplayName").value_or("");
        // Trimming serves only this test for blank names; the name goes on as read.
        if (platform::trim_unicode_space(display).empty()) continue;
        const std::string publisher = read_string_value(entry.get(), "Publisher").value_or("");
        if (is_excluded_from_update_check(display, publisher)) continue;
        out.push_back({display, read_string_value(entry.get(), "DisplayVersion").value_or(""), publisher});
    }
    return out;
}

std::vector<UpdateCheckProgram> list_installed_for_updates() {
    std::vector<UpdateCheckProgram> all;
    for (const auto& root : standard_uninstall_roots()) {
        auto part = read_uninstall_entries(root.hive, root.path);
        all.insert(all.end(), part.begin(), part.end());
    }
    return order_installed_for_updates(std::move(all));
}

std::vector<UpdatablePackage> check_software_updates(bool refresh) {
    const SoftwareCatalog catalog = load_software_catalog(refresh);
    return catalog_updates(catalog, list_installed_for_updates(), load_updater_prefs().skipped_ids);
}

std::vector<UpdatablePackage> find_software_upgrades(bool refresh) {
    const auto catalog_list = check_software_updates(refresh);
    const WingetListing listing = list_winget_upgrades();
    std::vector<UpdatablePackage> winget_list;
    // On failure the winget list stays empty, so the catalog's updates still come through. A
    // failure text that begins with winget_not_found is left out of the log; others are logged as
    // warnings.
    if (!listing.failure)
        winget_list = listing.packages;
    else if (!listing.failure->starts_with(winget_not_found))
        log::warn(log_target, "winget list failed: " + *listing.failure);
    // Passes false because check_software_updates above has already honoured `refresh`; passing it
    // again would request a second refresh within one call.
    return merge_update_lists(catalog_list, winget_list, load_software_catalog(false), load_updater_prefs().skipped_ids);
}

SoftwareUpdaterStatus build_updater_status() {
    // Passes false, so asking for the status does not itself request a catalog refresh.
    const SoftwareCatalog catalog = load_software_catalog(false);
    SoftwareUpdaterStatus status;
    status.winget = detect_winget();
    status.catalog_version = catalog.version;
    status.catalog_updated = catalog.updated;
    status.catalog_packages = catalog.packages.size();
    return status;
}

}  // namespace vorlent::software
