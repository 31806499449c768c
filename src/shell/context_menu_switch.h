#pragma once
// Switching one context-menu entry off or on. A verb is switched off by the value
// "LegacyDisable" on its own key; a shell extension by its CLSID under the Shell Extensions
// Blocked key. Per-user changes are made here; machine-wide ones here only when this program
// is elevated, else through the privileged service when it reports elevated, else refused.
//
// Only the verbs the list shows can be switched: Software\Classes\<one of the eight shell
// classes>\shell\<verb> under "HKCU" or "HKLM" exactly (ipc::is_shell_verb_key).

#include "shell/context_menu_inventory.h"

#include <functional>
#include <optional>
#include <string>

namespace vorlent::shell {

inline constexpr const char* invalid_menu_item = "Invalid context menu item.";
inline constexpr const char* machine_verb_needs_rights = "This system item needs Vorlent Service or administrator rights.";
inline constexpr const char* machine_block_needs_rights =
    "This item is locked by the system. Start Vorlent Service or run as administrator.";

// How machine-wide changes are made when this program is not elevated.
struct MachineMenuAccess {
    std::function<bool()> program_elevated;
    std::function<bool()> service_elevated;
    std::function<std::optional<std::string>(const std::string& hive, const std::string& key_path, bool enabled)>
        service_set_verb;
    std::function<std::optional<std::string>(const std::string& clsid, bool blocked)> service_set_blocked;
};

// This process's elevation and the privileged service over the pipe.
MachineMenuAccess pipe_machine_access();

// The entry named by its list id ("verb|<hive>|<keyPath>", "ext|merged|<clsid>" or
// "*|…|<clsid>") switched on or off; none on success, else the text for the user. Switching a
// per-user verb on also clears the same verb's machine-wide switch-off, by the elevation rule,
// since the list shows the merged verb off while either is set.
std::optional<std::string> toggle_context_menu_item(const std::string& id, bool enabled, const MenuRoots& roots,
                                                    const MachineMenuAccess& access);

// The verb's own switch in the hive given ("HKCU" is roots.user, "HKLM" roots.machine): on
// deletes "LegacyDisable", "ProgrammaticAccessOnly" and "HideBasedOnVelocityId"; off writes
// "LegacyDisable". The key is never created.
std::optional<std::string> set_verb_disabled(const MenuRoots& roots, const std::string& hive, const std::string& key_path,
                                             bool enabled);

// The service's variant: machine-wide verbs only.
std::optional<std::string> set_verb_disabled_service(const std::string& hive, const std::string& key_path, bool enabled);

}  // namespace vorlent::shell
