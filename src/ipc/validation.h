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

// True for "HKLM"/"HKEY_LOCAL_MACHINE" and "HKCU"/"HKEY_CURRENT_USER" (blanks around allowed).
bool is_known_hive(std::string_view hive);
// True for "HKLM"/"HKEY_LOCAL_MACHINE" (blanks around allowed).
bool is_machine_hive(std::string_view hive);

// One entry directly below one of the uninstall roots (the 64-bit and 32-bit machine roots
// and the user's root), compared without regard to ASCII case; no empty or dot components.
bool is_uninstall_registry_key(std::string_view hive, std::string_view subkey);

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

// Services whose stop would take Windows down, lock the user out or switch off its
// protection; never stopped on request (starting one is allowed). Also Vorlent's own
// service. ASCII case-insensitive; callers pass the Service Control Manager's own spelling.
bool is_protected_service(std::string_view name);

// A device instance id: `<enumerator>\<device id>\<instance>` (further components allowed),
// printable ASCII without blanks around, at most 200 characters, no empty components.
bool is_device_instance_id(std::string_view instance_id);

}  // namespace vorlent::ipc
