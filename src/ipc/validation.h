#pragma once
// What a privileged request may touch, checked before any work. One place for every
// operation's argument rules, so the service's handlers (and the desktop program's own
// elevated paths) all apply the same ones. Plain functions over text; portable C++.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::ipc {

// A drive by its letter: "C", "C:" or "C:\" (any ASCII letter).
bool is_drive_letter(std::string_view letter);

enum class RegistryHive { Unknown, Machine, User };
// "HKLM"/"HKEY_LOCAL_MACHINE" and "HKCU"/"HKEY_CURRENT_USER", exactly so spelt, Unicode white
// space around them allowed.
RegistryHive registry_hive(std::string_view hive);
bool is_machine_hive(std::string_view hive);

// A subkey as every registry removal reads it, the once: Unicode white space in front of it,
// then backslashes at both ends, removed. Blanks at its end stay: they are part of the last
// key's name ("App" and "App " are two entries). Empty when the text is not UTF-8 or holds
// nothing but blanks and backslashes.
std::string normalize_registry_subkey(std::string_view subkey);

// One uninstall entry as it is deleted: the fixed Uninstall key it lies directly under (the
// 64-bit and 32-bit machine keys, the user's key; spelt as this program spells them, never as
// the caller did) and the entry's own name, exactly as sent: the text the delete names. A name
// is one component: not empty, no backslash, no control character, not "." or "..", and not
// made only of blanks or invisible characters. Blanks decide only that refusal: they are
// never trimmed from a name, so "App " never reaches the entry "App".
struct UninstallEntryKey {
    RegistryHive hive = RegistryHive::Unknown;
    std::string_view parent;
    std::string name;
    bool operator==(const UninstallEntryKey&) const = default;
};
std::optional<UninstallEntryKey> uninstall_entry_key(std::string_view hive, std::string_view subkey);
inline bool is_uninstall_registry_key(std::string_view hive, std::string_view subkey) {
    return uninstall_entry_key(hive, subkey).has_value();
}
// The same entry however it was written (ASCII case aside): for spotting a key listed twice.
std::string uninstall_entry_identity(const UninstallEntryKey& key);

// A context-menu verb key: `Software\Classes\<class>\shell\<verb>` where <class> is one of
// the eight shell classes the context-menu list reads (`*`, `Directory`,
// `Directory\Background`, `Folder`, `Drive`, `AllFilesystemObjects`,
// `LibraryFolder\Background`, `DesktopBackground`), ASCII case aside; one verb component, no
// empty, dot or control-character components.
bool is_shell_verb_key(std::string_view key_path);

// A class id in braces: {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
bool is_braced_clsid(std::string_view clsid);

// A Windows service name as the Service Control Manager takes it: 1 to 256 characters, no
// slashes or backslashes, no control characters.
bool is_service_name(std::string_view name);

// A restore point's description: 1 to 256 characters of valid UTF-8, no control characters.
bool is_restore_point_description(std::string_view description);

// Services whose stop would take Windows down, lock the user out or switch off its
// protection; never stopped on request (starting one is allowed). Also Vorlent's own
// service. ASCII case-insensitive; callers pass the Service Control Manager's own spelling.
bool is_protected_service(std::string_view name);

// A device instance id: `<enumerator>\<device id>\<instance>` (further components allowed),
// printable ASCII without blanks, at most 200 characters, no empty components, none of the
// wildcard characters * ? [ ], no backtick and no double quote.
bool is_device_instance_id(std::string_view instance_id);

// The maintenance tasks the service runs, by id: "flush_dns", "delivery_optimization" and
// "winsxs_cleanup" (exact case). A request names a task, never a command line.
bool is_system_task_id(std::string_view task_id);

}  // namespace vorlent::ipc
