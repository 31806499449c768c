/*
 * Builds the list of installed programs from the registry's uninstall entries. Under each root in
 * turn, an entry's filter values are read into one struct, and only an entry that passes the
 * filter has its remaining values read and becomes a record. The records of all roots are then
 * sorted by lower-cased name and reduced to one per name. The order of the roots decides which
 * duplicate survives, so it is part of the result.
 */
#include "software/installed_programs.h"

#include "platform/report_text.h"
#include "platform/handles.h"
#include "software/registry_values.h"

#include <algorithm>
#include <array>

namespace vorlent::software {

namespace {

// Case-sensitive substring search without word boundaries: callers pass lower-cased text, the
// words must be lower case too, and a short word added to a list reaches far.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

bool is_blank(std::string_view text) { return platform::trim_unicode_space(text).empty(); }

// "kb" followed by at most six further characters that are all ASCII digits (also none).
bool looks_like_kb_number(std::string_view lower_name) {
    // This test also makes the substr below valid, since the name then has at least 2 characters.
    // For "kb5034441" the digits looked at are "503444"; "kb tool" fails on its blank.
    if (!lower_name.starts_with("kb")) return false;
    const std::string_view rest = lower_name.substr(2, 6);
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The two commands are read with their registry type because an expandable one must later have its
// variables expanded. A value that is absent stays empty here, so the filter can tell it from one
// stored as "".
UninstallEntryValues read_entry_values(HKEY entry) {
    return {read_string_value(entry, "DisplayName"),
            read_string_value(entry, "Publisher"),
            read_typed_string_value(entry, "UninstallString"),
            read_typed_string_value(entry, "QuietUninstallString"),
            read_dword_value(entry, "SystemComponent"),
            read_string_value(entry, "ParentKeyName")};
}

// The ordered type keeps the keys in the order written here. A field added to the struct reaches
// the page only when it is added here as well.
nlohmann::ordered_json to_json(const InstalledProgram& program) {
    return {{"name", program.name},
            {"version", program.version},
            {"publisher", program.publisher},
            {"installDate", program.installDate},
            {"estimatedSize", program.estimatedSize},
            {"uninstallString", program.uninstallString},
            {"icon", program.icon},
            {"registryKey", program.registryKey},
            {"registrySubkey", program.registrySubkey}};
}

std::span<const UninstallRoot> standard_uninstall_roots() {
    // Static storage keeps the returned span valid after the call. HKLM stands before HKCU, so a
    // machine-wide entry wins over a per-user one of the same name in the merge.
    static const std::array<UninstallRoot, 3> roots = {{
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "HKLM"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "HKLM"},
        {HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "HKCU"},
    }};
    return roots;
}

bool is_known_microsoft_app(std::string_view display_name) {
    const std::string lower = platform::unicode_lower(display_name);
    return contains_any(lower, {"visual studio code", "vscode", "powertoys", "teams", "microsoft 365", "office", "skype",
                                "onedrive", "edge", "powershell", "windows terminal", "paint 3d", "to do", "whiteboard",
                                "remote desktop", "sql server management", "azure data studio", "github desktop",
                                "copilot"});
}

// A present but empty UninstallString still wins over the quiet one; is_listed_entry then drops
// the entry for its blank command.
StringValue entry_uninstall_command(const UninstallEntryValues& values) {
    if (values.uninstall_string) return *values.uninstall_string;
    return values.quiet_uninstall_string.value_or(StringValue{});
}

bool is_listed_entry(const UninstallEntryValues& values) {
    if (!values.display_name || is_blank(*values.display_name)) return false;
    const std::string& name = *values.display_name;
    const std::string command = entry_uninstall_command(values).text;
    // Only the value 1 hides an entry; an absent value or any other number lets it go on.
    if (values.system_component == 1u) return false;
    if (values.parent_key_name && !is_blank(*values.parent_key_name)) return false;
    if (name.starts_with('{') && name.ends_with('}')) return false;
    if (is_blank(command)) return false;

    const std::string lower_name = platform::unicode_lower(name);
    // These words are tested before the known Microsoft apps, so "onedrive setup" is dropped here
    // although "onedrive" is on that list. Moving the test below that early return would let such
    // entries through.
    if (contains_any(lower_name, {"update for", "security update", "service pack", "hotfix", "cumulative update",
                                  ".net framework", "visual c++ redistributable", "msxml", "directx", "windows defender",
                                  "windows security", "edgeupdate", "onedrive setup", "office click-to-run"}))
        return false;
    if (contains_any(lower_name,
                     {"graphics driver", "audio driver", "lan driver", "wlan driver", "bluetooth driver", "chipset", "firmware"}))
        return false;
    if (looks_like_kb_number(lower_name)) return false;
    // A command that points into these Windows folders marks a part of the system. A bare
    // "MsiExec.exe /X{...}" names no folder and passes.
    if (contains_any(platform::unicode_lower(command), {"windows\\system32", "windows\\syswow64", "windows\\winsxs"})) return false;
    // Leaves before the two rules below: "Windows Terminal" would otherwise fall to the "windows "
    // prefix.
    if (is_known_microsoft_app(name)) return true;
    if (lower_name.starts_with("windows ") || lower_name.starts_with("microsoft windows")) return false;
    const std::string lower_publisher = platform::unicode_lower(values.publisher.value_or(""));
    // Publisher and name must both match, so other software from a hardware vendor stays listed.
    if (contains_any(lower_publisher, {"intel", "realtek", "nvidia", "advanced micro devices", "synaptics", "conexant"}) &&
        contains_any(lower_name, {"driver", "chipset", "management engine", "graphics"}))
        return false;
    return true;
}

std::vector<InstalledProgram> read_installed_programs(HKEY hive, std::string_view key_path, std::string_view label) {
    std::vector<InstalledProgram> programs;
    // The root stays open for the whole loop because the entries are opened relative to it.
    platform::UniqueRegKey root;
    if (open_key_for_reading(hive, key_path, root) != ERROR_SUCCESS) return programs;
    for (const std::string& subkey : subkey_names(root.get())) {
        platform::UniqueRegKey entry;
        if (open_key_for_reading(root.get(), subkey, entry) != ERROR_SUCCESS) continue;
        const UninstallEntryValues values = read_entry_values(entry.get());
        if (!is_listed_entry(values)) continue;
        InstalledProgram program;
        // The filter has already refused an entry without a display name, so this optional holds a
        // value.
        program.name = *values.display_name;
        program.version = read_string_value(entry.get(), "DisplayVersion").value_or("");
        program.publisher = values.publisher.value_or("");
        program.installDate = read_string_value(entry.get(), "InstallDate").value_or("");
        program.estimatedSize = read_dword_value(entry.get(), "EstimatedSize").value_or(0);
        // Text and expandable flag come from the same registry value and must stay together, or
        // the command would be expanded by the wrong rule.
        StringValue command = entry_uninstall_command(values);
        program.uninstallString = std::move(command.text);
        program.uninstallStringExpandable = command.expandable;
        program.icon = read_string_value(entry.get(), "DisplayIcon").value_or("");
        program.registryKey = std::string(label);
        // Both HKLM roots carry the same label, so only this path tells a WOW6432Node entry from a
        // 64-bit one.
        program.registrySubkey = std::string(key_path) + "\\" + subkey;
        program.installLocation = read_string_value(entry.get(), "InstallLocation").value_or("");
        programs.push_back(std::move(program));
    }
    return programs;
}

// Each name is lower-cased once and kept beside its record, which keeps its own spelling for
// display.
std::vector<InstalledProgram> merge_installed_programs(std::vector<InstalledProgram> read_in_order) {
    std::vector<std::pair<std::string, InstalledProgram>> keyed;
    keyed.reserve(read_in_order.size());
    for (auto& program : read_in_order) {
        std::string lower = platform::unicode_lower(program.name);
        keyed.emplace_back(std::move(lower), std::move(program));
    }
    // std::string compares by char; UTF-8 order needs unsigned bytes.
    const auto byte_less = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    };
    // Stability keeps records of equal name in reading order, so the first of each run is the one
    // read earliest: "Foo" from HKLM and then "FOO" from HKCU both sort as "foo", and "Foo" is
    // kept.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return byte_less(a.first, b.first); });
    std::vector<InstalledProgram> programs;
    const std::string* kept_name = nullptr;
    for (auto& [lower, program] : keyed) {
        // Equal names are neighbours after the sort, so comparing with the last kept name finds
        // every duplicate.
        if (kept_name && *kept_name == lower) continue;
        // The pointer refers into `keyed`, which must not grow or shrink during the loop; only the
        // record is moved out, never the name.
        kept_name = &lower;
        programs.push_back(std::move(program));
    }
    return programs;
}

std::vector<InstalledProgram> enumerate_installed_programs(std::span<const UninstallRoot> roots) {
    std::vector<InstalledProgram> all;
    for (const UninstallRoot& root : roots) {
        auto programs = read_installed_programs(root.hive, root.path, root.label);
        std::move(programs.begin(), programs.end(), std::back_inserter(all));
    }
    return merge_installed_programs(std::move(all));
}

}  // namespace vorlent::software
