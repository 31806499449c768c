/*
 * Reads the Explorer context menu entries registered under a user and a machine root and turns
 * them into one sorted list. Handler extensions are collected from both hives, grouped by class ID
 * and made into one item per group. Verbs become one item per key, and merge_and_sort then joins
 * those that share a key path across the hives. An extension counts as disabled when its ID is on
 * a blocked list, a verb when its key holds one of three marker values. The registry is only read
 * here.
 */
#include "shell/context_menu_inventory.h"

#include "platform/compiler_warnings.h"
#include "platform/report_text.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "shell/shell_ext_blocked.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace vorlent::shell {

// Registry class, label shown, and whether handlers are looked for besides verbs. The labels are
// also matched by text in context_menu_scope, so a renamed label must be changed there too or its
// scope turns into "desktop".
const ShellClass shell_classes[8] = {
    {"*", "Files", true},
    {"Directory", "Folders", true},
    {"Directory\\Background", "Background", true},
    {"Folder", "Folder items", true},
    {"Drive", "Drives", true},
    {"AllFilesystemObjects", "All items", true},
    {"LibraryFolder\\Background", "Library", true},
    {"DesktopBackground", "Desktop", false},
};

namespace {

using platform::UniqueRegKey;

std::optional<UniqueRegKey> open_for_reading(HKEY root, const std::string& path) {
    // A null root counts as a hive without the key, so callers may leave a root out.
    if (!root) return std::nullopt;
    UniqueRegKey key;
    const std::wstring wide = platform::widen(path);
    // The 64-bit view is asked for explicitly; a 32-bit build would otherwise be redirected for
    // some of these paths.
    if (RegOpenKeyExW(root, wide.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) return std::nullopt;
    return key;
}

// A string value (REG_SZ, REG_EXPAND_SZ unexpanded, REG_MULTI_SZ joined by line feeds);
// none for a missing value or any other type.
std::optional<std::string> read_string(HKEY key, const std::wstring& name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    // The size is in bytes and the buffer in UTF-16 units, with one unit to spare: 10 bytes give 6
    // units. Stored strings need not end in a null.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    // A value that outgrew the buffer since the first query fails here and reads as missing.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &read) != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(read / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    // Done after the trailing nulls are gone, so only separators become line feeds: "a\0b\0\0"
    // gives "a\nb".
    if (type == REG_MULTI_SZ) std::replace(data.begin(), data.end(), L'\0', L'\n');
    return platform::narrow(data);
}

// A missing value, one of another type and a blank one all give an empty string, so callers need a
// single test.
std::string read_trimmed_string(HKEY key, const std::wstring& name) {
    auto value = read_string(key, name);
    return value ? platform::trim_unicode_space(*value) : std::string();
}

// Presence alone counts: type and data are not looked at, so a value set to 0 or left empty is
// present too.
bool has_value(HKEY key, const wchar_t* name) {
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::vector<std::wstring> subkey_names(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        // A key name has at most 255 characters, so with its null it fits. The length is both
        // input and output and must be reset for each key.
        wchar_t name[256];
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || length == 0) continue;
        names.emplace_back(name, length);
    }
    return names;
}

// Only a to z change, so the result does not depend on the locale and keeps its length in bytes.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A loose test of shape, not of a valid GUID: "{a-b}" passes as well.
bool looks_braced(std::string_view name) {
    const std::string trimmed = platform::trim_unicode_space(name);
    return !trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}' && trimmed.find('-') != std::string::npos;
}

bool acceptable_name(const std::string& candidate) {
    // A leading "@" marks a reference to a resource string in a module. It is not resolved here,
    // so the raw reference would end up as the item's name.
    return !candidate.empty() && !is_guid_like_text(candidate) && candidate.front() != '@';
}

// The built-in names win over the registry. Then the first acceptable text counts, place by place,
// and within a place the default value before LocalizedString and InfoTip. Without any, the
// caller's fallback is returned.
std::string resolve_clsid_name(const MenuRoots& roots, const std::string& clsid, const std::string& fallback) {
    if (auto known = known_shell_extension_name(clsid)) return *known;
    const std::pair<HKEY, std::string> places[] = {
        {roots.classes, "CLSID\\" + clsid},
        {roots.machine, "Software\\Classes\\CLSID\\" + clsid},
        {roots.user, "Software\\Classes\\CLSID\\" + clsid},
    };
    for (const auto& [root, path] : places) {
        auto key = open_for_reading(root, path);
        if (!key) continue;
        for (const wchar_t* value : {L"", L"LocalizedString", L"InfoTip"}) {
            std::string name = read_trimmed_string(key->get(), value);
            if (!acceptable_name(name)) continue;
            // These two registered names are put into the wording of the built-in table. Callers
            // also look for "Pin to" in the name when they choose an item's source.
            if (name == "Start Menu Pin") return "Pin to Start Menu";
            if (name == "Taskband Pin") return "Pin to Taskbar";
            return name;
        }
    }
    return fallback;
}

std::vector<ContextMenuItem> scan_shell_verbs(const MenuRoots& roots, HKEY root, const std::string& hive) {
    std::vector<ContextMenuItem> items;
    for (const ShellClass& shell_class : shell_classes) {
        const std::string verbs_key = verbs_key_of(shell_class.name);
        auto verbs = open_for_reading(root, verbs_key);
        if (!verbs) continue;
        for (const std::wstring& wide_name : subkey_names(verbs->get())) {
            UniqueRegKey verb;
            if (RegOpenKeyExW(verbs->get(), wide_name.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, verb.put()) != ERROR_SUCCESS)
                continue;
            const std::string key_name = platform::narrow(wide_name);
            UniqueRegKey command;
            // The command's content is not needed, only whether its key opens. A verb without one,
            // such as a cascading menu, is still listed if it has some text of its own; with
            // neither it is skipped.
            const bool has_command =
                RegOpenKeyExW(verb.get(), L"command", 0, KEY_READ | KEY_WOW64_64KEY, command.put()) == ERROR_SUCCESS;
            const std::string mui_verb = read_trimmed_string(verb.get(), L"MUIVerb");
            const std::string friendly = read_trimmed_string(verb.get(), L"FriendlyAppName");
            // L"" copies no character, which GCC takes for a copy past the literal's end.
            VORLENT_GCC_FALSE_BOUNDS_BEGIN
            const std::string default_value = read_trimmed_string(verb.get(), L"");
            VORLENT_GCC_FALSE_BOUNDS_END
            if (!has_command && mui_verb.empty() && default_value.empty() && friendly.empty()) continue;

            ContextMenuItem item;
            // The first usable text wins: MUIVerb, then FriendlyAppName, then the default value.
            // Resource references and GUID-like texts are passed over, which may leave the name
            // empty for the steps below.
            for (const std::string* candidate : {&mui_verb, &friendly, &default_value}) {
                if (acceptable_name(*candidate)) {
                    item.name = *candidate;
                    break;
                }
            }
            const bool braced_name = looks_braced(key_name);
            if (item.name.empty() && braced_name) {
                // The empty fallback makes "nothing found" recognisable, so the later steps can
                // still supply a name.
                std::string resolved = resolve_clsid_name(roots, braced_clsid(key_name), "");
                if (!resolved.empty() && !is_guid_like_text(resolved)) item.name = std::move(resolved);
            }
            if (item.name.empty()) {
                // The part after the last dot serves as the name: "Vendor.Tool.Open" gives "Open".
                // A key that ends in a dot, or has a GUID-like tail, falls through to the whole
                // key name.
                const auto dot = key_name.rfind('.');
                if (dot != std::string::npos) {
                    std::string after = key_name.substr(dot + 1);
                    if (!after.empty() && !is_guid_like_text(after)) item.name = std::move(after);
                }
            }
            if (item.name.empty()) item.name = key_name;

            item.clsid = braced_name ? braced_clsid(key_name) : std::string();
            // One of these values is enough to count the verb as disabled, whatever its data.
            item.enabled = !has_value(verb.get(), L"LegacyDisable") && !has_value(verb.get(), L"ProgrammaticAccessOnly") &&
                           !has_value(verb.get(), L"HideBasedOnVelocityId");
            item.location = std::string(shell_class.label);
            item.scope = context_menu_scope({item.location});
            item.kind = "command";
            item.hive = hive;
            // The path leaves out the hive, so the user's and the machine's copy of a verb have
            // the same one. merge_and_sort relies on this to join them; the ID below does include
            // the hive.
            item.keyPath = verbs_key + "\\" + key_name;
            item.id = "verb|" + hive + "|" + item.keyPath;

            const std::string lower_key = platform::ascii_lower(key_name);
            // All machine verbs count as the system's. The further tests matter only for the
            // user's hive, where they go by class ID, by name and by parts of the key name: a key
            // called "MyWindowsTool" counts as "system".
            const bool system = hive == "HKLM" || (!item.clsid.empty() && known_shell_extension_name(item.clsid)) ||
                                item.name.find("Pin to") != std::string::npos ||
                                lower_key.find("windows") != std::string::npos || lower_key == "powershell" ||
                                lower_key == "pintohome" || lower_key == "cmd";
            item.source = system ? "system" : "user";
            items.push_back(std::move(item));
        }
    }
    return items;
}

// One registration of a handler under one shell class. The same extension usually has several,
// which extension_item folds into one item.
struct ShellExtensionEntry {
    // The handler's subkey name, which may itself be a class ID and then makes a poor display
    // name.
    std::string handler;
    std::string label;
    std::string clsid;
    std::string hive;
    std::string key_path;
};

std::vector<ShellExtensionEntry> scan_shell_extensions(HKEY root, const std::string& hive) {
    std::vector<ShellExtensionEntry> entries;
    for (const ShellClass& shell_class : shell_classes) {
        // Such a class is scanned for verbs only, by scan_shell_verbs.
        if (!shell_class.has_handlers) continue;
        const std::string handlers_key = "Software\\Classes\\" + std::string(shell_class.name) + "\\shellex\\ContextMenuHandlers";
        auto handlers = open_for_reading(root, handlers_key);
        if (!handlers) continue;
        for (const std::wstring& wide_name : subkey_names(handlers->get())) {
            UniqueRegKey handler;
            if (RegOpenKeyExW(handlers->get(), wide_name.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, handler.put()) !=
                ERROR_SUCCESS)
                continue;
            const std::string name = platform::narrow(wide_name);
            // The default value with blanks, then quotes, then blanks trimmed.
            // L"" copies no character, which GCC takes for a copy past the literal's end.
            VORLENT_GCC_FALSE_BOUNDS_BEGIN
            const std::string value = braced_clsid(read_string(handler.get(), L"").value_or(""));
            VORLENT_GCC_FALSE_BOUNDS_END
            std::string clsid;
            // The default value takes precedence over the key name. The key name is the class ID
            // only when that value is empty and the name is in braces; a handler with neither
            // cannot be identified and is left out.
            if (!value.empty())
                clsid = value;
            else if (looks_braced(name))
                clsid = braced_clsid(name);
            else
                continue;
            entries.push_back({name, std::string(shell_class.label), clsid, hive, handlers_key + "\\" + name});
        }
    }
    return entries;
}

// The group must not be empty, and its entries must outlive the call. Its first entry supplies the
// class ID's spelling and the key path, so the order of scanning shows in the result.
ContextMenuItem extension_item(const MenuRoots& roots, const std::vector<const ShellExtensionEntry*>& group) {
    const ShellExtensionEntry& first = *group.front();
    std::vector<std::string> labels;
    for (const auto* entry : group) labels.push_back(entry->label);
    // std::unique removes only neighbours that are equal, so the labels are sorted first.
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

    // The first handler name that can be read as a name is preferred. If all look like GUIDs, the
    // first one stays.
    std::string fallback = first.handler;
    for (const auto* entry : group) {
        if (!is_guid_like_text(entry->handler)) {
            fallback = entry->handler;
            break;
        }
    }
    // A single machine registration makes the whole item machine-wide, even when the user's hive
    // has one too.
    const bool machine_wide =
        std::any_of(group.begin(), group.end(), [](const ShellExtensionEntry* entry) { return entry->hive == "HKLM"; });

    ContextMenuItem item;
    item.name = resolve_clsid_name(roots, first.clsid, fallback);
    for (std::size_t i = 0; i < labels.size(); ++i) item.location += (i ? ", " : "") + labels[i];
    item.scope = context_menu_scope(labels);
    // An extension found only in the user's hive is "user" whatever its name; the tests for
    // "system" apply to machine-wide ones alone.
    if (!machine_wide)
        item.source = "user";
    else if (known_shell_extension_name(first.clsid) ||
             platform::ascii_lower(item.name).find("windows") != std::string::npos ||
             item.name.find("Pin to") != std::string::npos)
        item.source = "system";
    else
        item.source = "app";
    item.id = "ext|merged|" + first.clsid;
    item.clsid = first.clsid;
    item.enabled = !is_shell_ext_blocked(roots, first.clsid);
    item.hive = machine_wide ? "System" : "User";
    // Only the first registration's path is kept, although the item may stand for several keys.
    item.keyPath = first.key_path;
    item.kind = "extension";
    return item;
}

}  // namespace

// HKEY_CLASSES_ROOT is Windows' merged view of the user's and the machine's classes. These are
// predefined handles, which need no closing.
MenuRoots system_menu_roots() { return {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}; }

nlohmann::ordered_json to_json(const ContextMenuItem& item) {
    // The ordered JSON type keeps the members in the order written here.
    return nlohmann::ordered_json{{"id", item.id},       {"name", item.name},   {"location", item.location},
                          {"clsid", item.clsid}, {"enabled", item.enabled}, {"hive", item.hive},
                          {"keyPath", item.keyPath}, {"kind", item.kind}, {"scope", item.scope},
                          {"source", item.source}};
}

std::string verbs_key_of(std::string_view shell_class) {
    return "Software\\Classes\\" + std::string(shell_class) + "\\shell";
}

std::optional<std::string> known_shell_extension_name(std::string_view clsid) {
    // The IDs must be entered in upper case and with braces, because only the argument is
    // upper-cased before the comparison.
    static const std::array<std::pair<std::string_view, std::string_view>, 9> known = {{
        {"{90AA3A4E-1CBA-4233-B8BB-535773D48449}", "Pin to Taskbar"},
        {"{A2A9545D-A0C2-42B4-9708-A0B2BADD77C8}", "Pin to Start Menu"},
        {"{09A47860-11B0-4DA5-AFA5-26D884C9B8BF}", "Windows Defender Scan"},
        {"{E2BF9676-5F8F-435C-97EB-11607A5BEDF7}", "Share"},
        {"{F81E9010-6EA4-11CE-A7FF-00AA003CA9FF}", "Sharing / Security"},
        {"{1D27EC90-4E09-11D1-A7A1-0000F8026978}", "Send to"},
        {"{7BA4C740-9E81-11CF-99D3-00AA10C205A9}", "New"},
        {"{D969A300-E7FF-11D0-A93B-00A0C90F2719}", "New (menu)"},
        {"{474C98EE-CFB5-464A-A8C7-5F8C4A3C3B2E}", "Cast to Device"},
    }};
    // A GUID's 36 characters and two braces make 38, so an ID without braces is not found.
    if (clsid.size() != 38) return std::nullopt;
    const std::string upper = ascii_upper(clsid);
    for (const auto& [id, name] : known)
        if (upper == id) return std::string(name);
    return std::nullopt;
}

bool is_guid_like_text(std::string_view text) {
    const std::string trimmed = platform::trim_unicode_space(text);
    if (!trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}' && trimmed.find('-') != std::string::npos)
        return true;
    // Catches a GUID without braces (36 characters) by length, a dash and no space. A long name
    // with dashes and no spaces matches too. This test sees the text untrimmed, so a blank at
    // either end defeats it.
    return text.size() >= 31 && text.find('-') != std::string_view::npos && text.find(' ') == std::string_view::npos;
}

std::string context_menu_scope(const std::vector<std::string>& labels) {
    static const std::array<std::string_view, 5> file_labels = {"Files", "Drives", "Folders", "All items", "Folder items"};
    bool file = false;
    bool desktop = false;
    for (const auto& label : labels) {
        if (std::find(file_labels.begin(), file_labels.end(), label) != file_labels.end())
            file = true;
        else
            desktop = true;  // "Desktop", "Library", "Background"
    }
    // "Files" with "Desktop" gives "both"; an empty list gives "file".
    if (file && desktop) return "both";
    return desktop ? "desktop" : "file";
}

// Joins the two hives' copies of a verb and sorts all items by name. Where both exist the user's
// item is kept, but it is enabled only if both copies are, whichever comes first.
std::vector<ContextMenuItem> merge_and_sort(std::vector<ContextMenuItem> items) {
    std::vector<ContextMenuItem> merged;
    // Places are stored as indexes because `merged` may move its items as it grows.
    std::map<std::string, std::size_t> kept;  // lower-cased key path -> place in `merged`
    for (auto& item : items) {
        // Extensions were already joined by class ID, so they pass through unchanged.
        if (item.kind != "command") {
            merged.push_back(std::move(item));
            continue;
        }
        const std::string key = platform::ascii_lower(item.keyPath);
        auto found = kept.find(key);
        if (found == kept.end()) {
            kept.emplace(key, merged.size());
            merged.push_back(std::move(item));
            continue;
        }
        ContextMenuItem& place = merged[found->second];
        if (item.hive == "HKCU") {
            // Both states are read before the assignment below overwrites the first. An enabled
            // user verb over a disabled machine one stays disabled.
            const bool enabled = place.enabled && item.enabled;
            place = std::move(item);
            place.enabled = enabled;
        } else if (!item.enabled) {
            place.enabled = false;
        }
    }
    std::vector<std::pair<std::string, ContextMenuItem>> keyed;
    keyed.reserve(merged.size());
    // The lower-cased name is computed once per item instead of in each comparison. std::move is
    // only a cast here, so the name is still intact when it is read, in whichever order the
    // arguments are evaluated.
    for (auto& item : merged) keyed.emplace_back(platform::unicode_lower(item.name), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        // Items whose names differ only in case are ordered by ID, which keeps the list the same
        // from one run to the next.
        return a.second.id < b.second.id;
    });
    std::vector<ContextMenuItem> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    return sorted;
}

std::vector<ContextMenuItem> list_context_menu_items(const MenuRoots& roots) {
    // The user's hive is read first, so an extension registered in both takes its ID spelling and
    // key path from there. The list must be complete before the groups below take pointers into
    // it, as further growth could move the entries.
    std::vector<ShellExtensionEntry> entries = scan_shell_extensions(roots.user, "HKCU");
    for (auto& entry : scan_shell_extensions(roots.machine, "HKLM")) entries.push_back(std::move(entry));

    // Groups by CLSID with ASCII letters upper-cased, in the order each was first seen.
    std::vector<std::pair<std::string, std::vector<const ShellExtensionEntry*>>> groups;
    for (const auto& entry : entries) {
        const std::string key = ascii_upper(entry.clsid);
        // A linear search keeps the groups in the order they were first seen, which a sorted map
        // would lose.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (group == groups.end()) {
            groups.push_back({key, {}});
            group = std::prev(groups.end());
        }
        group->second.push_back(&entry);
    }
    std::vector<ContextMenuItem> items;
    for (const auto& group : groups) items.push_back(extension_item(roots, group.second));
    for (auto& item : scan_shell_verbs(roots, roots.user, "HKCU")) items.push_back(std::move(item));
    for (auto& item : scan_shell_verbs(roots, roots.machine, "HKLM")) items.push_back(std::move(item));
    // The names decide the final order, so the order of appending matters only to the merging.
    return merge_and_sort(std::move(items));
}

bool blocked_value_present(HKEY blocked_key, std::string_view clsid) {
    const std::string text(clsid);
    // The ID is tried as given, in upper case and in lower case; the first form present settles
    // it. Only the value's name counts, not its data.
    for (const std::string& form : {text, ascii_upper(text), platform::ascii_lower(text)}) {
        if (has_value(blocked_key, platform::widen(form).c_str())) return true;
    }
    return false;
}

bool is_shell_ext_blocked(const MenuRoots& roots, std::string_view clsid) {
    // A block in either hive is enough. A list that cannot be opened counts as empty, so the
    // extension then shows as enabled unless the other hive blocks it.
    for (HKEY root : {roots.user, roots.machine}) {
        auto key = open_for_reading(root, platform::narrow(blocked_extensions_key));
        if (key && blocked_value_present(key->get(), clsid)) return true;
    }
    return false;
}

}  // namespace vorlent::shell
