#pragma once
// The installed-program inventory: the Windows uninstall entries that a user would recognise
// as installed applications. System components, child entries, updates, runtimes, driver
// packages and parts of Windows are left out. The records carry the uninstall command and
// the entry's place in the registry, which the uninstall and the leftover scan need later.

#include "software/registry_values.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

struct InstalledProgram {
    std::string name;       // DisplayName exactly as stored (not trimmed)
    std::string version;    // DisplayVersion; "" when absent
    std::string publisher;  // Publisher; "" when absent
    std::string installDate;  // InstallDate as stored (YYYYMMDD by convention); "" when absent
    std::uint64_t estimatedSize = 0;  // EstimatedSize as stored (kilobytes); 0 when absent or not a DWORD
    std::string uninstallString;  // UninstallString, else QuietUninstallString
    std::string icon;             // DisplayIcon as stored; "" when absent
    std::string registryKey;      // hive label of the Uninstall key: "HKLM" or "HKCU"
    std::string registrySubkey;   // Uninstall key path, a backslash, the entry's subkey name
    // InstallLocation as stored ("" when absent). Not sent to the page: the leftover rules use
    // it to keep other programs' folders safe.
    std::string installLocation;
    // Whether `uninstallString` is a REG_EXPAND_SZ value. Not sent to the page.
    bool uninstallStringExpandable = false;

    bool operator==(const InstalledProgram&) const = default;
};

// The page's form: name, version, publisher, installDate, estimatedSize, uninstallString,
// icon, registryKey, registrySubkey.
nlohmann::ordered_json to_json(const InstalledProgram& program);

// One Uninstall key: where it is and the hive label its entries carry.
struct UninstallRoot {
    HKEY hive = nullptr;
    std::string path;
    std::string label;  // "HKLM" or "HKCU"
};

// The machine's three Uninstall keys in reading order: HKLM 64-bit, HKLM WOW6432Node, HKCU.
std::span<const UninstallRoot> standard_uninstall_roots();

// The values of one uninstall entry that the inventory rules look at.
struct UninstallEntryValues {
    std::optional<std::string> display_name;
    std::optional<std::string> publisher;
    std::optional<StringValue> uninstall_string;        // only when a string value
    std::optional<StringValue> quiet_uninstall_string;  // only when a string value
    std::optional<std::uint32_t> system_component;      // only when a DWORD
    std::optional<std::string> parent_key_name;
};
// The values of an entry as the registry holds them.
UninstallEntryValues read_entry_values(HKEY entry);

// True when a user would recognise the entry as an installed application (the filter rules
// in order; a known Microsoft app passes the Windows-part and driver rules).
bool is_listed_entry(const UninstallEntryValues& values);
// The uninstall command an entry offers: UninstallString, or QuietUninstallString only when
// the former is absent; "" when both are. With whether its value is REG_EXPAND_SZ.
StringValue entry_uninstall_command(const UninstallEntryValues& values);
bool is_known_microsoft_app(std::string_view display_name);

// The listed entries of one Uninstall key in subkey enumeration order. A key or subkey that
// cannot be opened contributes nothing; it never fails.
std::vector<InstalledProgram> read_installed_programs(HKEY hive, std::string_view key_path, std::string_view label);

// All roots read in order, sorted stably by lower-cased name, one entry per lower-cased name
// (the earliest one read survives).
std::vector<InstalledProgram> enumerate_installed_programs(std::span<const UninstallRoot> roots);
std::vector<InstalledProgram> merge_installed_programs(std::vector<InstalledProgram> read_in_order);

}  // namespace vorlent::software
