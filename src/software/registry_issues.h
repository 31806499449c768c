#pragma once
// Uninstall entries whose uninstaller, install folder or icon file is gone, and the removal of
// entries the user picks: per-user ones in this process, machine-wide ones through the service
// unless this process is elevated. Only keys a scan of this run reported are removed.

#include "ipc/privileged.h"
#include "ipc/validation.h"
#include "platform/variables.h"
#include "software/installed_programs.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

struct RegistryIssue {
    std::string hive;
    std::string subkey;
    std::string name;
    std::string issueType;  // missing_uninstaller, unsafe_uninstall_command, missing_install_location or missing_icon
    std::string detail;

    bool operator==(const RegistryIssue&) const = default;
};
nlohmann::ordered_json to_json(const RegistryIssue& issue);

// The findings of one entry's values, in the order uninstaller, install folder, icon, with
// their %VAR% read from `variables` (entry_variables of the entry's hive). No DisplayName, no
// findings.
struct EntryPathValues {
    std::optional<std::string> display_name;
    StringValue uninstall_command;  // entry_uninstall_command
    std::string install_location;
    std::string icon;
};
std::vector<RegistryIssue> entry_issues(const EntryPathValues& values, std::string_view hive_label,
                                        std::string_view subkey,
                                        const std::optional<platform::VariableTable>& variables);

// Appends the findings of one Uninstall key.
void scan_registry_issues_body(HKEY hive, std::string_view key_path, std::string_view label,
                               const std::optional<platform::VariableTable>& variables,
                               std::vector<RegistryIssue>& issues);
// Every root, sorted stably by lower-cased name; the reported keys are remembered.
std::vector<RegistryIssue> scan_registry_issues(std::span<const UninstallRoot> roots);

bool is_hklm_hive(std::string_view hive);
std::string hklm_delete_failed_message();

// Deletes one uninstall entry with everything below it (64-bit view): the subkey is read once
// (ipc::uninstall_entry_key) and the entry is deleted by opening its fixed Uninstall key and
// naming the child, so nothing but that one child can go. Nullopt on success (a key that is
// not there counts as deleted) or the text.
std::optional<std::string> delete_registry_key(std::string_view hive, std::string_view subkey);
// The same for an entry already read; `hive_text` is the hive as the caller wrote it.
std::optional<std::string> delete_uninstall_entry(std::string_view hive_text, const ipc::UninstallEntryKey& entry);
// Deletes the child `name` (one component) of `parent_path` with its tree. `machine_texts`:
// access denied reads as the machine-wide message.
std::optional<std::string> delete_child_key(HKEY hive, const std::wstring& parent_path, const std::wstring& name,
                                            bool machine_texts);

struct RegistryKeyRef {
    std::string hive;
    std::string subkey;
};

// How the removal commands reach the service (the privileged client in the program; a
// recorder in tests).
struct RegistryRemovalRoutes {
    bool elevated = false;
    std::function<ipc::PrivilegedFailure(const std::string& hive, const std::string& subkey)> remove_one_via_service;
    std::function<ipc::PrivilegedValue<std::uint64_t>(std::vector<ipc::RegistryKeyIpc>)> remove_many_via_service;
};
RegistryRemovalRoutes service_registry_routes();

// The command bodies; throw app::CommandFailure with the failure text.
void remove_registry_key(const RegistryKeyRef& key, const RegistryRemovalRoutes& routes);
std::uint64_t remove_registry_keys(const std::vector<RegistryKeyRef>& keys, const RegistryRemovalRoutes& routes);

// The same key whatever the hive's long or short name, ASCII case and outer backslashes.
std::string registry_key_identity(std::string_view hive, std::string_view subkey);
void remember_reported_keys(std::span<const RegistryIssue> issues);
bool was_reported_key(std::string_view hive, std::string_view subkey);

}  // namespace vorlent::software
