/*
 * Finds uninstall entries in the registry whose uninstaller, install folder or icon is missing,
 * and deletes those the caller names. The scan turns the values of each readable entry into
 * issues, sorts them by name and records the reported keys in a process-wide set. Removal refuses
 * a key that is not in this set, so a scan must have run before in the same process. A
 * machine-wide key goes to the service when this process is not elevated; other keys are deleted
 * here, ending in delete_child_key. Deletion functions return a failure text, or nothing on
 * success, and the two remove functions turn that text into an exception.
 */
#include "software/registry_issues.h"

#include "app/command_table.h"
#include "platform/report_text.h"
#include "ipc/validation.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "software/entry_paths.h"
#include "software/registry_values.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace vorlent::software {

namespace {

// "HKLM" or "HKCU" for either name of the two roots in any ASCII case; any other text upper-cased.
std::string hive_short_name(std::string_view hive) {
    std::string upper = platform::ascii_upper(platform::trim_unicode_space(hive));
    if (upper == "HKEY_LOCAL_MACHINE") return "HKLM";
    if (upper == "HKEY_CURRENT_USER") return "HKCU";
    return upper;
}

// Both codes mean that the key is not there, which the deletion counts as success because its goal
// is reached.
bool is_not_found(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

std::string registry_error_text(LSTATUS status) { return platform::io_error_text(static_cast<DWORD>(status)); }

std::mutex reported_lock;
// Holds identities from registry_key_identity, not the raw texts. Nothing is taken out after a
// deletion, so a key already deleted still passes check_removable.
std::set<std::string>& reported() {
    static std::set<std::string> keys;
    return keys;
}

void check_removable(std::string_view hive, std::string_view subkey) {
    const std::string reference = std::string(hive) + "\\" + std::string(subkey);
    // The shape alone would admit the entry of any working program; the second test narrows the
    // choice to keys the scan reported.
    if (!ipc::is_uninstall_registry_key(hive, subkey))
        throw app::CommandFailure("Registry key is not an uninstall entry: " + reference);
    if (!was_reported_key(hive, subkey))
        throw app::CommandFailure("Registry key was not reported by the scan: " + reference);
}

}  // namespace

nlohmann::ordered_json to_json(const RegistryIssue& issue) {
    return {{"hive", issue.hive},
            {"subkey", issue.subkey},
            {"name", issue.name},
            {"issueType", issue.issueType},
            {"detail", issue.detail}};
}

std::vector<RegistryIssue> entry_issues(const EntryPathValues& values, std::string_view hive_label,
                                        std::string_view subkey,
                                        const std::optional<platform::VariableTable>& variables) {
    std::vector<RegistryIssue> issues;
    // Entries without a visible name give no issues. The test also makes it valid for `add` to
    // dereference the name.
    if (!values.display_name || platform::trim_unicode_space(*values.display_name).empty()) return issues;
    const auto add = [&](const char* type, const char* prefix, const std::string& path) {
        issues.push_back({std::string(hive_label), std::string(subkey), *values.display_name, type, prefix + path});
    };
    // Read as the uninstall itself reads it, so that an entry it can run is never called
    // broken. A command that names no program to start, or two that are there, or whose
    // variables cannot be had, tells nothing of what is missing; one whose only file there may
    // stand in for a missing uninstaller is not broken either, but cannot be run: it is named
    // as such. Windows Installer is the system's own, whatever the command's path to it.
    const auto command = entry_text_as_used(values.uninstall_command.text, values.uninstall_command.expandable, variables);
    if (command && !platform::trim_unicode_space(*command).empty()) {
        // The branches below exclude each other, so a command gives at most one issue, and an
        // entry at most three: command, folder and icon.
        const CommandReading reading = read_uninstall_command(*command, probe_entry_program);
        if (!reading.windows_installer) {
            if (!reading.stand_in.empty())
                add("unsafe_uninstall_command", "Uninstall command cannot be read safely: ",
                    reading.program + " is missing, and " + reading.stand_in + " could stand in for it");
            else if (reading.unstartable.empty() && !reading.found && !reading.program.empty())
                add("missing_uninstaller", "Uninstaller not found: ", reading.program);
        }
    }
    // An issue needs a clear Missing here and for the icon; any other answer leaves the entry
    // unreported.
    if (auto folder = clean_registry_path(values.install_location))
        if (judge_entry_path(*folder, false, variables) == PathPresence::Missing)
            add("missing_install_location", "Install folder not found: ", *folder);
    if (auto icon = clean_registry_path(values.icon))
        if (judge_entry_path(*icon, true, variables) == PathPresence::Missing)
            add("missing_icon", "Icon file not found: ", *icon);
    return issues;
}

void scan_registry_issues_body(HKEY hive, std::string_view key_path, std::string_view label,
                               const std::optional<platform::VariableTable>& variables,
                               std::vector<RegistryIssue>& issues) {
    platform::UniqueRegKey root;
    // A root that cannot be opened adds nothing, and the scan goes on with the next one. Likewise,
    // one unreadable entry does not stop the others.
    if (open_key_for_reading(hive, key_path, root) != ERROR_SUCCESS) return;
    for (const std::string& name : subkey_names(root.get())) {
        platform::UniqueRegKey entry;
        if (open_key_for_reading(root.get(), name, entry) != ERROR_SUCCESS) continue;
        UninstallEntryValues entry_values = read_entry_values(entry.get());
        EntryPathValues values;
        // Has to come before the next line, which moves the display name out of `entry_values`.
        values.uninstall_command = entry_uninstall_command(entry_values);
        values.display_name = std::move(entry_values.display_name);
        values.install_location = read_string_value(entry.get(), "InstallLocation").value_or("");
        values.icon = read_string_value(entry.get(), "DisplayIcon").value_or("");
        // The subkey is given as the full path from the hive, the form in which the removal
        // functions later receive and check it.
        auto found = entry_issues(values, label, std::string(key_path) + "\\" + name, variables);
        std::move(found.begin(), found.end(), std::back_inserter(issues));
    }
}

std::vector<RegistryIssue> scan_registry_issues(std::span<const UninstallRoot> roots) {
    std::vector<RegistryIssue> issues;
    // The machine's variables once for its roots, the user's once for theirs.
    std::map<std::string, std::optional<platform::VariableTable>> variables;
    for (const UninstallRoot& root : roots) {
        // `added` tells a new label from one whose variables could not be had. Both hold an empty
        // optional, and testing that instead would repeat a failed lookup for each further root
        // with the label.
        auto [known, added] = variables.try_emplace(root.label);
        if (added) known->second = entry_variables(root.label);
        scan_registry_issues_body(root.hive, root.path, root.label, known->second, issues);
    }
    std::vector<std::pair<std::string, RegistryIssue>> keyed;
    // Lower-cased once per issue rather than in each comparison. The move takes effect only when
    // the pair is built, after unicode_lower has read the name.
    for (auto& issue : issues) keyed.emplace_back(platform::unicode_lower(issue.name), std::move(issue));
    // A stable sort keeps the issues of one entry in the order entry_issues found them, and
    // entries with equal names in the order of the roots.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Bytes are compared as unsigned. With a signed char the UTF-8 bytes from 0x80 up would be
        // negative, and a name starting with "é" (first byte 0xC3) would sort before one starting
        // with "a".
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    issues.clear();
    for (auto& [lower, issue] : keyed) issues.push_back(std::move(issue));
    remember_reported_keys(issues);
    return issues;
}

bool is_hklm_hive(std::string_view hive) { return hive_short_name(hive) == "HKLM"; }

std::string hklm_delete_failed_message() {
    return "HKLM delete failed: Vorlent Service is not available. Start the service or reinstall Vorlent.";
}

std::optional<std::string> delete_registry_key(std::string_view hive_text, std::string_view subkey) {
    // The tests run from the general to the particular, so the text names the first thing that is
    // wrong: an empty path, then an unknown hive, then a key that is no uninstall entry.
    if (ipc::normalize_registry_subkey(subkey).empty()) return "Invalid registry key path";
    if (ipc::registry_hive(hive_text) == ipc::RegistryHive::Unknown)
        return "Unsupported registry hive: " + platform::trim_unicode_space(hive_text);
    const auto entry = ipc::uninstall_entry_key(hive_text, subkey);
    if (!entry)
        return "Registry key is not an uninstall entry: " + std::string(hive_text) + "\\" + std::string(subkey);
    // The hive text goes along with the parsed entry because its spelling decides how a denied
    // access is worded.
    return delete_uninstall_entry(hive_text, *entry);
}

std::optional<std::string> delete_uninstall_entry(std::string_view hive_text, const ipc::UninstallEntryKey& entry) {
    // Access denied reads as the machine-wide message only for the hive written "HKLM".
    const bool short_machine_name = platform::ascii_lower(platform::trim_unicode_space(hive_text)) == "hklm";
    HKEY hive = HKEY_CURRENT_USER;
    if (entry.hive == ipc::RegistryHive::Machine) {
        // Asked before the registry is touched, so an unelevated caller reads about the service
        // instead of a bare access error.
        if (!platform::is_elevated()) return hklm_delete_failed_message();
        hive = HKEY_LOCAL_MACHINE;
    }
    return delete_child_key(hive, platform::widen(entry.parent), platform::widen(entry.name),
                            entry.hive == ipc::RegistryHive::Machine && short_machine_name);
}

std::optional<std::string> delete_child_key(HKEY hive, const std::wstring& parent_path, const std::wstring& name,
                                            bool machine_texts) {
    // The name must be exactly one level. An empty one could make the parent, with all the entries
    // in it, the target, and a backslash would reach deeper than a direct child.
    if (name.empty() || name.find(L'\\') != std::wstring::npos) return "Invalid registry key path";
    const auto open_parent = [&](platform::UniqueRegKey& parent) {
        // The 64-bit view is fixed so that the key found does not depend on the bitness of this
        // process; a path has to name WOW6432Node itself to reach the 32-bit entries. Full access
        // covers the rights to list, read and delete that the tree deletion needs.
        return RegOpenKeyExW(hive, parent_path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, parent.put());
    };
    platform::UniqueRegKey parent;
    LSTATUS status = open_parent(parent);
    if (is_not_found(status)) return std::nullopt;
    if (status == ERROR_ACCESS_DENIED && machine_texts) return hklm_delete_failed_message();
    if (status != ERROR_SUCCESS) return "Cannot open registry key: " + registry_error_text(status);

    // Takes the key with everything below it, which RegDeleteKeyExW cannot do.
    status = RegDeleteTreeW(parent.get(), name.c_str());
    if (status == ERROR_SUCCESS || is_not_found(status)) return std::nullopt;
    if (status == ERROR_ACCESS_DENIED && machine_texts) return hklm_delete_failed_message();

    // The tree deletion failed for another reason, or access was denied without `machine_texts`.
    // The parent is opened afresh and the key alone is tried, which works only when no subkeys are
    // left below it.
    parent.reset();
    status = open_parent(parent);
    if (is_not_found(status)) return std::nullopt;
    if (status != ERROR_SUCCESS) return "Cannot open registry key: " + registry_error_text(status);
    status = RegDeleteKeyExW(parent.get(), name.c_str(), KEY_WOW64_64KEY, 0);
    if (status == ERROR_SUCCESS || is_not_found(status)) return std::nullopt;
    if (status == ERROR_ACCESS_DENIED)
        return machine_texts ? hklm_delete_failed_message()
                             : "Access denied deleting registry key: " + platform::narrow(parent_path + L"\\" + name);
    return "Cannot delete registry key: " + registry_error_text(status);
}

std::string registry_key_identity(std::string_view hive, std::string_view subkey) {
    // Gives different spellings of one key the same identity, so a request matches what the scan
    // stored. A key that is no uninstall entry falls back to its short hive name and lower-cased
    // path, such as HKLM::software\foo for Software\Foo under HKEY_LOCAL_MACHINE.
    if (const auto entry = ipc::uninstall_entry_key(hive, subkey)) return ipc::uninstall_entry_identity(*entry);
    return hive_short_name(hive) + "::" + platform::ascii_lower(ipc::normalize_registry_subkey(subkey));
}

void remember_reported_keys(std::span<const RegistryIssue> issues) {
    std::lock_guard lock(reported_lock);
    for (const auto& issue : issues) reported().insert(registry_key_identity(issue.hive, issue.subkey));
}

bool was_reported_key(std::string_view hive, std::string_view subkey) {
    std::lock_guard lock(reported_lock);
    // Must build the identity with the same function as remember_reported_keys, or reported keys
    // would be refused.
    return reported().count(registry_key_identity(hive, subkey)) != 0;
}

RegistryRemovalRoutes service_registry_routes() {
    // The elevation read here only picks the route; delete_uninstall_entry asks for it again
    // before it touches a machine key.
    return {platform::is_elevated(), &ipc::privileged_remove_registry_key, &ipc::privileged_remove_registry_keys};
}

void remove_registry_key(const RegistryKeyRef& key, const RegistryRemovalRoutes& routes) {
    check_removable(key.hive, key.subkey);
    // A per-user key is deleted here whether or not the process is elevated.
    const auto failure = is_hklm_hive(key.hive) && !routes.elevated ? routes.remove_one_via_service(key.hive, key.subkey)
                                                                    : delete_registry_key(key.hive, key.subkey);
    if (failure) throw app::CommandFailure(*failure);
}

std::uint64_t remove_registry_keys(const std::vector<RegistryKeyRef>& keys, const RegistryRemovalRoutes& routes) {
    // The whole batch is checked before the first deletion, so one unreported key fails the
    // request with nothing removed.
    for (const auto& key : keys) check_removable(key.hive, key.subkey);
    std::set<std::string> seen;
    std::vector<ipc::RegistryKeyIpc> for_service;
    std::uint64_t removed = 0;
    std::optional<std::string> first_failure;
    for (const auto& key : keys) {
        // Deleting a key that is already gone succeeds, so without this test one key given in two
        // spellings would count as two removals.
        if (!seen.insert(registry_key_identity(key.hive, key.subkey)).second) continue;
        if (is_hklm_hive(key.hive) && !routes.elevated) {
            // Gathered here and sent together after the loop, so the service gets one request for
            // the batch.
            for_service.push_back({key.hive, key.subkey});
            continue;
        }
        // Per-user keys here: the service would find its own account's hive, not the user's.
        if (auto failure = delete_registry_key(key.hive, key.subkey)) {
            // Later keys are still tried after a failure; only the first text is kept.
            if (!first_failure) first_failure = std::move(failure);
        } else {
            ++removed;
        }
    }
    if (!for_service.empty()) {
        // Runs after the local deletions, so their failure text, if there is one, takes precedence
        // over the service's.
        auto reply = routes.remove_many_via_service(std::move(for_service));
        if (reply.value)
            removed += *reply.value;
        else if (!first_failure)
            first_failure = reply.failure;
    }
    // One success hides the failures: of three keys with one removed and two failed, the result is
    // 1. An empty request gives 0. The general text below serves a service reply that counts zero
    // removals and carries no failure.
    if (keys.empty() || removed > 0) return removed;
    throw app::CommandFailure(first_failure.value_or("Failed to remove selected registry entries"));
}

}  // namespace vorlent::software
