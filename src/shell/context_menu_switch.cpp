/*
 * Turns a list id and a wanted state into registry writes. The id is split into three parts;
 * extensions go to the Blocked lists and verbs to their own keys. For an extension or a per-user
 * verb the user's hive is changed first, and the machine's is considered only afterwards.
 * Machine-wide changes follow one rule built on the MachineMenuAccess callbacks: a direct write if
 * this process is elevated, a service call if the service is, otherwise a refusal text. An empty
 * optional means success throughout.
 */
#include "shell/context_menu_switch.h"

#include "ipc/privileged.h"
#include "ipc/validation.h"
#include "platform/elevation.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "shell/shell_ext_blocked.h"

#include <array>

namespace vorlent::shell {

namespace {

using platform::UniqueRegKey;

// The order matters: set_verb_disabled writes the first entry to switch a verb off. Switching on
// deletes all three, and any one of them makes machine_twin_switched_off answer true.
constexpr std::array<const wchar_t*, 3> switch_off_values = {L"LegacyDisable", L"ProgrammaticAccessOnly",
                                                            L"HideBasedOnVelocityId"};

// Both tests are needed before a path taken from an id reaches the registry. The hive name is
// compared exactly, so "hklm" is refused.
bool valid_verb(const std::string& hive, const std::string& key_path) {
    return (hive == "HKCU" || hive == "HKLM") && ipc::is_shell_verb_key(key_path);
}

bool write_empty_string(HKEY key, const std::wstring& name) {
    // REG_SZ data includes its terminator, so an empty string is stored as one wide null, two
    // bytes. What counts for the readers here is that the name exists, not the data.
    const wchar_t empty[] = L"";
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty) ==
           ERROR_SUCCESS;
}

// The machine-wide verb change by the elevation rule.
std::optional<std::string> set_machine_verb(const MenuRoots& roots, const std::string& key_path, bool enabled,
                                            const MachineMenuAccess& access) {
    // The service is asked only when this process cannot write for itself.
    if (access.program_elevated()) return set_verb_disabled(roots, "HKLM", key_path, enabled);
    if (access.service_elevated()) return access.service_set_verb("HKLM", key_path, enabled);
    return machine_verb_needs_rights;
}

// True when the machine-wide key of the verb exists and carries a switch-off value.
bool machine_twin_switched_off(const MenuRoots& roots, const std::string& key_path) {
    if (!roots.machine) return false;
    UniqueRegKey key;
    const std::wstring wide = platform::widen(key_path);
    // A missing or unreadable machine key counts as not switched off, so the per-user change then
    // stands alone as a success. KEY_WOW64_64KEY selects the same registry view whatever the
    // bitness of the build.
    if (RegOpenKeyExW(roots.machine, wide.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return false;
    for (const wchar_t* value : switch_off_values)
        if (RegQueryValueExW(key.get(), value, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) return true;
    return false;
}

std::optional<std::string> set_shell_ext_blocked_hkcu(const MenuRoots& roots, const std::string& clsid, bool block) {
    auto key = open_blocked_key(roots.user);
    if (!key) return "Cannot update context menu settings.";
    if (!block) {
        // Unblocking succeeds even when the value was not there, because delete_blocked_value
        // ignores errors.
        delete_blocked_value(key->get(), clsid);
        return std::nullopt;
    }
    if (!write_empty_string(key->get(), platform::widen(clsid))) return "Could not turn off this context menu item.";
    return std::nullopt;
}

// Looks with read access first, so nobody is asked for administrator rights when the machine's
// list holds nothing to remove. The inner block closes that read handle before the key is opened
// again for writing.
std::optional<std::string> unblock_shell_ext_hklm(const MenuRoots& roots, const std::string& clsid,
                                                  const MachineMenuAccess& access) {
    {
        UniqueRegKey key;
        const std::wstring path(blocked_extensions_key);
        if (!roots.machine ||
            RegOpenKeyExW(roots.machine, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
            return std::nullopt;
        if (!blocked_value_present(key.get(), clsid)) return std::nullopt;
    }
    if (access.program_elevated()) {
        auto key = open_blocked_key(roots.machine);
        if (!key) return "Cannot update context menu settings.";
        delete_blocked_value(key->get(), clsid);
        return std::nullopt;
    }
    if (access.service_elevated()) return access.service_set_blocked(clsid, false);
    return machine_block_needs_rights;
}

}  // namespace

MachineMenuAccess pipe_machine_access() {
    // The callbacks query elevation when they are called, not when the struct is built.
    return {[] { return platform::is_elevated(); },
            [] { return ipc::service_is_elevated(); },
            [](const std::string& hive, const std::string& key_path, bool enabled) {
                return ipc::privileged_set_context_menu_verb(hive, key_path, enabled);
            },
            [](const std::string& clsid, bool blocked) { return ipc::privileged_set_shell_ext_blocked(clsid, blocked); }};
}

std::optional<std::string> set_verb_disabled(const MenuRoots& roots, const std::string& hive, const std::string& key_path,
                                             bool enabled) {
    if (!valid_verb(hive, key_path)) return invalid_menu_item;
    const HKEY root = hive == "HKCU" ? roots.user : roots.machine;
    UniqueRegKey key;
    const std::wstring wide = platform::widen(key_path);
    // Opens and never creates: switching a verb that has been uninstalled meanwhile must fail, not
    // leave an empty key behind.
    if (!root || RegOpenKeyExW(root, wide.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return "Could not update this context menu item.";
    if (enabled) {
        // Results are not examined, since a verb need not carry all three values.
        for (const wchar_t* value : switch_off_values) RegDeleteValueW(key.get(), value);
        return std::nullopt;
    }
    if (!write_empty_string(key.get(), switch_off_values[0])) return "Could not turn off this context menu item.";
    return std::nullopt;
}

std::optional<std::string> set_verb_disabled_service(const std::string& hive, const std::string& key_path, bool enabled) {
    // The service's HKCU is the service account's hive, not the user's.
    if (hive != "HKLM") return invalid_menu_item;
    // valid_verb runs again inside this call, so the service judges the path itself whatever its
    // client checked.
    return set_verb_disabled(system_menu_roots(), hive, key_path, enabled);
}

std::optional<std::string> toggle_context_menu_item(const std::string& id, bool enabled, const MenuRoots& roots,
                                                    const MachineMenuAccess& access) {
    // For "verb|HKCU|<path>" the bars are at 4 and 9, giving "verb", "HKCU" and everything from
    // position 10. Further bars stay in the third part.
    const auto first_bar = id.find('|');
    const auto second_bar = first_bar == std::string::npos ? std::string::npos : id.find('|', first_bar + 1);
    if (second_bar == std::string::npos) return invalid_menu_item;
    const std::string kind = id.substr(0, first_bar);
    const std::string second = id.substr(first_bar + 1, second_bar - first_bar - 1);
    const std::string third = id.substr(second_bar + 1);

    if (kind == "ext" || kind == "*") {
        const std::string& clsid = third;
        if (clsid.empty() || clsid.front() != '{') return invalid_menu_item;
        // Blocking in the user's list is enough to switch an extension off, so this direction
        // needs no machine rights.
        if (!enabled) return set_shell_ext_blocked_hkcu(roots, clsid, true);
        if (auto failure = set_shell_ext_blocked_hkcu(roots, clsid, false)) return failure;
        // Asked after the user's value is deleted, so a remaining block points to the machine's
        // list.
        if (is_shell_ext_blocked(roots, clsid)) return unblock_shell_ext_hklm(roots, clsid, access);
        return std::nullopt;
    }
    if (kind != "verb") return invalid_menu_item;
    const std::string& hive = second;
    const std::string& key_path = third;
    if (!valid_verb(hive, key_path)) return invalid_menu_item;
    if (hive == "HKLM") return set_machine_verb(roots, key_path, enabled, access);
    if (auto failure = set_verb_disabled(roots, "HKCU", key_path, enabled)) return failure;
    // Runs only after the user's key was updated. A refusal here is returned although the per-user
    // switch-off is already cleared.
    if (enabled && machine_twin_switched_off(roots, key_path)) return set_machine_verb(roots, key_path, true, access);
    return std::nullopt;
}

}  // namespace vorlent::shell
