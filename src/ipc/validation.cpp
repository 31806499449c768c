/*
 * Decides whether text in a request names something the service may act on, such as a drive, a
 * registry key, a Windows service or a device. The checks share only constant tables, so they can
 * run in any order and on any thread. Uninstall entries take the longest path: the hive is
 * recognised, the subkey normalised and split, its last name checked, and the rest matched against
 * fixed parents. Text that fits no rule is refused, not repaired.
 */
#include "ipc/validation.h"

#include "platform/report_text.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace vorlent::ipc {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Empty pieces are kept: `a\\b` gives "a", "" and "b", and an empty path gives one empty piece.
// components_sound relies on this to refuse doubled, leading and trailing backslashes. The pieces
// are views into `path` and must not outlive it.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('\\', start);
        parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

bool components_sound(const std::vector<std::string_view>& parts) {
    return std::none_of(parts.begin(), parts.end(), [](std::string_view part) {
        if (part.empty() || part == "." || part == "..") return true;
        return std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    });
}

// The path with backslashes at both ends removed, as the registry delete takes it.
std::string_view strip_backslashes(std::string_view path) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return path;
}

}  // namespace

// The colon and the backslash are each optional but must come in that order, and nothing may
// follow: `C`, `C:` and `C:\` pass, while `C:\x` stops at index 3 of 4 and fails.
bool is_drive_letter(std::string_view letter) {
    if (letter.empty() || !is_ascii_letter(letter[0])) return false;
    std::size_t i = 1;
    if (i < letter.size() && letter[i] == ':') ++i;
    if (i < letter.size() && letter[i] == '\\') ++i;
    return i == letter.size();
}

RegistryHive registry_hive(std::string_view hive) {
    // Surrounding blanks are forgiven but letter case is not: " HKLM " is the machine hive, "hklm"
    // is Unknown.
    const std::string name = platform::trim_unicode_space(hive);
    if (name == "HKLM" || name == "HKEY_LOCAL_MACHINE") return RegistryHive::Machine;
    if (name == "HKCU" || name == "HKEY_CURRENT_USER") return RegistryHive::User;
    return RegistryHive::Unknown;
}

bool is_machine_hive(std::string_view hive) { return registry_hive(hive) == RegistryHive::Machine; }

std::string normalize_registry_subkey(std::string_view subkey) {
    // Empty is the refusal value here, and uninstall_entry_key treats it as such.
    if (!platform::is_valid_utf8(subkey)) return {};
    const std::wstring wide = platform::widen(subkey);
    const auto is_blank_or_separator = [](wchar_t c) { return c == L'\\' || platform::is_unicode_space(c); };
    // This also covers empty input, and it guarantees a character that is not blank, without which
    // the loop below would run past the end.
    if (std::all_of(wide.begin(), wide.end(), is_blank_or_separator)) return {};
    // Blanks at the end belong to the last name (an entry may be called "App "); blanks in
    // front only come before the fixed part of the path.
    std::size_t begin = 0;
    while (platform::is_unicode_space(wide[begin])) ++begin;
    const std::string path = platform::narrow(std::wstring_view(wide).substr(begin));
    // The stripped view points into the local `path`, so it is copied before returning. For
    // example, `  \SOFTWARE\App \` loses its front blanks, then the outer backslashes, and becomes
    // `SOFTWARE\App ` with the last blank kept.
    return std::string(strip_backslashes(path));
}

namespace {

// Characters that show nothing: a name made of these and blanks reads as no name at all.
bool is_invisible(wchar_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF || c == 0x180E || c == 0x00AD;
}

// Besides refusing control characters and line separators, this asks for at least one character
// that can be seen: "App" followed by a zero-width space passes, a zero-width space alone does
// not.
bool is_sound_entry_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    const std::wstring wide = platform::widen(name);
    bool visible = false;
    for (const wchar_t c : wide) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == L'\\' || c == 0x2028 || c == 0x2029) return false;
        if (!platform::is_unicode_space(c) && !is_invisible(c)) visible = true;
    }
    return visible;
}

struct UninstallParent {
    RegistryHive hive;
    std::string_view path;
};
// Hive and path are matched as a pair, so the WOW6432Node path is accepted under the machine hive
// only.
constexpr UninstallParent uninstall_parents[] = {
    {RegistryHive::Machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryHive::Machine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryHive::User, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
};

}  // namespace

std::optional<UninstallEntryKey> uninstall_entry_key(std::string_view hive_text, std::string_view subkey) {
    const RegistryHive hive = registry_hive(hive_text);
    if (hive == RegistryHive::Unknown) return std::nullopt;
    const std::string path = normalize_registry_subkey(subkey);
    // Splitting at the last backslash makes the match exact in depth: `...\Uninstall\App\Sub`
    // leaves `...\Uninstall\App` as the parent, which equals no table row. A path without a
    // backslash has no parent and is refused.
    const std::size_t slash = path.rfind('\\');
    if (path.empty() || slash == std::string::npos) return std::nullopt;
    const std::string_view parent = std::string_view(path).substr(0, slash);
    std::string name = path.substr(slash + 1);
    if (!is_sound_entry_name(name)) return std::nullopt;
    for (const UninstallParent& candidate : uninstall_parents)
        if (candidate.hive == hive && platform::iequals_ascii(parent, candidate.path))
            return UninstallEntryKey{hive, candidate.path, std::move(name)};
    return std::nullopt;
}

// Gives spellings that differ only in ASCII case the same text, so they compare equal as one
// entry. Any hive but Machine is written as HKCU, so the key should come from uninstall_entry_key,
// which never returns Unknown.
std::string uninstall_entry_identity(const UninstallEntryKey& key) {
    return std::string(key.hive == RegistryHive::Machine ? "HKLM" : "HKCU") + "\\" + platform::ascii_lower(key.parent) +
           "\\" + platform::ascii_lower(key.name);
}

bool is_shell_verb_key(std::string_view key_path) {
    // Exactly the verbs the context-menu list shows: Software\Classes\<class>\shell\<verb>.
    static const std::array<std::string_view, 8> shell_classes = {
        "*", "directory", "directory\\background", "folder", "drive", "allfilesystemobjects",
        "libraryfolder\\background", "desktopbackground"};
    const auto parts = split_path(key_path);
    // Five parts hold a one-part class, as in `Software\Classes\Directory\shell\open`; six hold a
    // two-part one, as in `Software\Classes\Directory\Background\shell\open`. The size test must
    // precede the indexing below.
    if (!components_sound(parts) || parts.size() < 5 || parts.size() > 6) return false;
    if (lower(parts[0]) != "software" || lower(parts[1]) != "classes") return false;
    if (lower(parts[parts.size() - 2]) != "shell") return false;
    std::string cls = lower(parts[2]);
    if (parts.size() == 6) {
        cls += '\\';
        cls += lower(parts[3]);
    }
    return std::find(shell_classes.begin(), shell_classes.end(), cls) != shell_classes.end();
}

bool is_braced_clsid(std::string_view clsid) {
    static constexpr std::string_view shape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (clsid.size() != shape.size()) return false;
    // An `x` in the shape stands for one hex digit of either case; braces and dashes must match
    // literally. The equal sizes checked above keep both indexes in range.
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'x') {
            if (!is_hex(clsid[i])) return false;
        } else if (clsid[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

bool is_service_name(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

bool is_restore_point_description(std::string_view description) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < description.size();) {
        const auto lead = static_cast<unsigned char>(description[i]);
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an impossible lead.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > description.size()) return false;
        // Keeps the lead byte's payload bits; each continuation byte then adds six. E2 82 AC
        // starts as 0x2, becomes 0x82, then 0x20AC, one character from three bytes.
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(description[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are not text.
        if ((length == 2 && c < 0x80) || (length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        i += length;
        ++characters;
    }
    // The limit counts code points, not bytes, so 256 three-byte characters (768 bytes) still
    // pass.
    return characters >= 1 && characters <= 256;
}

bool is_protected_service(std::string_view name) {
    static const std::array<std::string_view, 28> protected_services = {
        "rpcss", "dcomlaunch", "rpceptmapper", "lsm", "samss", "eventlog", "plugplay", "power",
        "brokerinfrastructure", "systemeventsbroker", "cryptsvc", "winmgmt", "profsvc", "schedule",
        "gpsvc", "termservice", "mpssvc", "windefend", "wdnissvc", "coremessagingregistrar", "netlogon",
        "vorlentservice", "appinfo", "bfe", "wscsvc", "securityhealthservice", "sense", "keyiso"};
    // Trimming and folding come first so that " RpcSs " still matches "rpcss"; entries added to
    // the table must be lower case.
    std::string key = lower(trim(name));
    return std::find(protected_services.begin(), protected_services.end(), key) != protected_services.end();
}

bool is_device_instance_id(std::string_view instance_id) {
    if (instance_id.empty() || instance_id.size() > 200) return false;
    if (std::any_of(instance_id.begin(), instance_id.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F; }))
        return false;
    // The device cmdlets read an id as a wildcard pattern (`*XTU*` would act on every match)
    // and PowerShell treats the backtick as its escape: no id carries these.
    if (instance_id.find_first_of("*?[]`\"") != std::string_view::npos) return false;
    auto parts = split_path(instance_id);
    // At least three non-empty parts are needed, so `USB\DEVICE\1` passes and `USB\DEVICE` does
    // not.
    if (parts.size() < 3 || !components_sound(parts)) return false;
    // The enumerator is a bus name: letters, digits and underscores.
    return std::all_of(parts[0].begin(), parts[0].end(),
                       [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

bool is_system_task_id(std::string_view task_id) {
    return task_id == "flush_dns" || task_id == "delivery_optimization" || task_id == "winsxs_cleanup";
}

}  // namespace vorlent::ipc
