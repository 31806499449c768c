#pragma once
// What Explorer adds to its right-click menus for files, folders, drives, libraries and the
// desktop: the verbs under eight shell classes and the shell-extension handlers under seven
// of them, per user and machine-wide, merged into one sorted list. Every call reads the
// registry afresh; nothing read is ever reported as a failure.
//
// The hive roots are passed in (MenuRoots), so tests read a private subtree the same way the
// product reads HKCU, HKLM and HKCR.

#include <nlohmann/json.hpp>

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::shell {

struct MenuRoots {
    HKEY user = nullptr;     // HKEY_CURRENT_USER
    HKEY machine = nullptr;  // HKEY_LOCAL_MACHINE
    HKEY classes = nullptr;  // HKEY_CLASSES_ROOT (CLSID names); none skips that look-up
};

// HKCU, HKLM and HKCR.
MenuRoots system_menu_roots();

struct ContextMenuItem {
    std::string id;        // "verb|<hive>|<keyPath>" or "ext|merged|<clsid>"
    std::string name;
    std::string location;  // place labels, ", "-joined for an extension
    std::string clsid;
    bool enabled = true;
    std::string hive;      // verb: "HKCU"/"HKLM"; extension: "System"/"User"
    std::string keyPath;
    std::string kind;      // "command" or "extension"
    std::string scope;     // "file", "desktop" or "both"
    std::string source;    // "system", "user" or "app"

    bool operator==(const ContextMenuItem&) const = default;
};

nlohmann::ordered_json to_json(const ContextMenuItem& item);

// One shell class: where its verbs and handlers live (relative to a hive root) and its label.
struct ShellClass {
    std::string_view name;
    std::string_view label;
    bool has_handlers;
};
extern const ShellClass shell_classes[8];

// The verb key's parent of a class: Software\Classes\<class>\shell.
std::string verbs_key_of(std::string_view shell_class);

// The whole list: extensions grouped by CLSID, verbs merged by key path, sorted by name.
std::vector<ContextMenuItem> list_context_menu_items(const MenuRoots& roots);

// The blocked-extension test: the CLSID (as given, upper-cased or lower-cased) is a value of
// the Blocked key of the user's hive, or else of the machine's.
bool blocked_value_present(HKEY blocked_key, std::string_view clsid);
bool is_shell_ext_blocked(const MenuRoots& roots, std::string_view clsid);

// Plain rules, exposed for their tests.
std::optional<std::string> known_shell_extension_name(std::string_view clsid);
bool is_guid_like_text(std::string_view text);
std::string context_menu_scope(const std::vector<std::string>& labels);
// Merges verbs sharing a key path (ASCII case aside) and sorts the list: name lower-cased
// (full Unicode) as UTF-8 bytes, then id.
std::vector<ContextMenuItem> merge_and_sort(std::vector<ContextMenuItem> items);

}  // namespace vorlent::shell
