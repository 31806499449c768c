#include "ipc/validation.h"


#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace vorlent::ipc {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

bool is_drive_letter(std::string_view letter) {
    if (letter.empty() || !is_ascii_letter(letter[0])) return false;
    std::size_t i = 1;
    if (i < letter.size() && letter[i] == ':') ++i;
    if (i < letter.size() && letter[i] == '\\') ++i;
    return i == letter.size();
}

bool is_known_hive(std::string_view hive) {
    hive = trim(hive);
    return hive == "HKLM" || hive == "HKEY_LOCAL_MACHINE" || hive == "HKCU" || hive == "HKEY_CURRENT_USER";
}

bool is_machine_hive(std::string_view hive) {
    hive = trim(hive);
    return hive == "HKLM" || hive == "HKEY_LOCAL_MACHINE";
}

bool is_uninstall_registry_key(std::string_view hive, std::string_view subkey) {
    hive = trim(hive);
    const bool machine = hive == "HKLM" || hive == "HKEY_LOCAL_MACHINE";
    const bool user = hive == "HKCU" || hive == "HKEY_CURRENT_USER";
    if (!machine && !user) return false;
    auto parts = split_path(strip_backslashes(trim(subkey)));
    if (!components_sound(parts)) return false;

    static const std::vector<std::vector<std::string>> roots = {
        {"software", "microsoft", "windows", "currentversion", "uninstall"},
        {"software", "wow6432node", "microsoft", "windows", "currentversion", "uninstall"},
    };
    for (const auto& root : roots) {
        if (user && root.size() == 6) continue;  // the 32-bit view root exists only machine-wide
        if (parts.size() != root.size() + 1) continue;  // one entry, never the root or a key below an entry
        bool under = true;
        for (std::size_t i = 0; i < root.size() && under; ++i) under = lower(parts[i]) == root[i];
        if (under) return true;
    }
    return false;
}

bool is_shell_verb_key(std::string_view key_path) {
    // Exactly the verbs the context-menu list shows: Software\Classes\<class>\shell\<verb>.
    static const std::array<std::string_view, 8> shell_classes = {
        "*", "directory", "directory\\background", "folder", "drive", "allfilesystemobjects",
        "libraryfolder\\background", "desktopbackground"};
    const auto parts = split_path(key_path);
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

bool is_protected_service(std::string_view name) {
    static const std::array<std::string_view, 28> protected_services = {
        "rpcss", "dcomlaunch", "rpceptmapper", "lsm", "samss", "eventlog", "plugplay", "power",
        "brokerinfrastructure", "systemeventsbroker", "cryptsvc", "winmgmt", "profsvc", "schedule",
        "gpsvc", "termservice", "mpssvc", "windefend", "wdnissvc", "coremessagingregistrar", "netlogon",
        "vorlentservice", "appinfo", "bfe", "wscsvc", "securityhealthservice", "sense", "keyiso"};
    std::string key = lower(trim(name));
    return std::find(protected_services.begin(), protected_services.end(), key) != protected_services.end();
}

bool is_device_instance_id(std::string_view instance_id) {
    if (instance_id.empty() || instance_id.size() > 200) return false;
    if (std::any_of(instance_id.begin(), instance_id.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F; }))
        return false;
    auto parts = split_path(instance_id);
    if (parts.size() < 3 || !components_sound(parts)) return false;
    // The enumerator is a bus name: letters, digits and underscores.
    return std::all_of(parts[0].begin(), parts[0].end(),
                       [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace vorlent::ipc
