#include "disk/scan_roots.h"

#include "platform/known_folders.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <array>

namespace vorlent::disk {

namespace {

constexpr std::array<std::string_view, 13> kProfileFolderNames = {
    "Documents", "Downloads", "Desktop", "Pictures", "Videos", "Music", "OneDrive",
    "文档",      "下载",      "桌面",    "图片",     "视频",   "音乐"};

constexpr std::array<std::string_view, 12> kDriveTopFolderNames = {
    "Downloads", "Documents", "Videos", "Pictures", "Music", "Backup", "Backups", "备份", "下载", "文档", "视频", "图片"};

constexpr std::array<std::string_view, 6> kProfileFallbackNames = {"Downloads", "Documents", "Videos",
                                                                   "Desktop",   "Pictures",  "Music"};

constexpr std::array<std::string_view, 4> kPassedOverProfiles = {"public", "default", "all users", "default user"};

constexpr std::array<std::string_view, 31> kSkippedFolderNames = {
    "efi",          ".hg",         "amd",          "tmp",           "boot",          ".git",
    ".svn",         "temp",        "winnt",        "intel",         "cache",         "nvidia",
    "caches",       "windows",     "appdata",      "recovery",      "perflogs",      "msocache",
    "config.msi",   "windows.old", "programdata",  "$winreagent",   "__pycache__",   "$recycle.bin",
    "node_modules", "program files", "local settings", "application data", "program files (x86)",
    "documents and settings", "system volume information"};

bool is_folder(const std::string& path) { return is_existing_folder(platform::path_from_utf8(path)); }

bool exists(const std::string& path) { return reached_attributes(platform::path_from_utf8(path)).has_value(); }

bool is_bare_drive(std::string_view text) { return text.size() == 2 && text[1] == ':'; }

bool is_expandable_drive_root(std::string_view root) {
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
    return is_bare_drive(root);
}

// The drives present, with the type the file finders care about. A drive whose space cannot
// be read (card reader without card, empty optical drive) is not present.
std::vector<ScanDrive> present_drives() {
    std::vector<ScanDrive> drives;
    const DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
        ULARGE_INTEGER total, free;
        if (!GetDiskFreeSpaceExW(root, nullptr, &total, &free)) continue;
        std::string type;
        switch (GetDriveTypeW(root)) {
            case DRIVE_REMOVABLE: type = "removable"; break;
            case DRIVE_FIXED: type = "fixed"; break;
            case DRIVE_REMOTE: type = "network"; break;
            default: type = "other"; break;
        }
        drives.push_back({std::string{static_cast<char>('A' + i), ':'}, type});
    }
    return drives;
}

}  // namespace

bool is_skipped_folder_name(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '$' || name.front() == '.') return true;
    const std::string lower = platform::ascii_lower(name);
    return std::find(kSkippedFolderNames.begin(), kSkippedFolderNames.end(), lower) != kSkippedFolderNames.end();
}

std::string join_scan_path(std::string_view root, std::string_view name) {
    std::string joined(root);
    const bool ends_in_separator = !root.empty() && (root.back() == '\\' || root.back() == '/');
    if (!ends_in_separator && !is_bare_drive(root)) joined += '\\';
    joined += name;
    return joined;
}

std::vector<std::string> default_scan_roots_from(const std::vector<ScanDrive>& drives,
                                                 const std::optional<std::filesystem::path>& profile) {
    std::vector<std::string> roots;
    for (const auto& drive : drives) {
        if (drive.drive_type != "fixed" && drive.drive_type != "removable") continue;
        std::string letter = drive.letter;
        while (!letter.empty() && letter.back() == ':') letter.pop_back();
        std::transform(letter.begin(), letter.end(), letter.begin(),
                       [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
        roots.push_back(letter + ":\\");
    }
    if (!roots.empty() || !profile) return roots;
    const std::string profile_text = platform::path_to_utf8(*profile);
    for (auto name : kProfileFallbackNames) {
        std::string candidate = join_scan_path(profile_text, name);
        if (is_folder(candidate)) roots.push_back(std::move(candidate));
    }
    return roots;
}

std::vector<std::string> default_scan_roots() {
    return default_scan_roots_from(present_drives(), platform::known_folder(platform::KnownFolder::Profile));
}

bool add_scan_root(ScanRootSeen& seen, std::vector<std::string>& result, const std::string& path) {
    if (!is_folder(path)) return false;
    std::string key = platform::ascii_lower(path);
    if (!seen.insert(std::move(key)).second) return false;
    result.push_back(path);
    return true;
}

void expand_drive_root(ScanRootSeen& seen, std::vector<std::string>& result, const std::string& root,
                       DirectoryLister& lister) {
    std::size_t added = 0;
    const std::string users = join_scan_path(root, "Users");
    lister.list(platform::path_from_utf8(users), [&](const DirEntry& entry) {
        const std::string name = platform::narrow(entry.name);
        if (is_skipped_folder_name(name)) return true;
        const std::string lower = platform::ascii_lower(name);
        if (std::find(kPassedOverProfiles.begin(), kPassedOverProfiles.end(), lower) != kPassedOverProfiles.end())
            return true;
        const std::string profile = join_scan_path(users, name);
        if (!is_folder(profile)) return true;
        for (auto folder : kProfileFolderNames)
            if (add_scan_root(seen, result, join_scan_path(profile, folder))) ++added;
        return true;
    });
    for (auto folder : kDriveTopFolderNames)
        if (add_scan_root(seen, result, join_scan_path(root, folder))) ++added;
    if (added == 0) add_scan_root(seen, result, root);
}

std::vector<std::string> expand_scan_roots(const std::vector<std::string>& roots, DirectoryLister& lister) {
    std::vector<std::string> result;
    ScanRootSeen seen;
    for (const auto& root : roots) {
        if (!exists(root)) continue;
        if (is_expandable_drive_root(root))
            expand_drive_root(seen, result, root, lister);
        else
            add_scan_root(seen, result, root);
    }
    return result;
}

void register_scan_roots_commands(app::CommandTable& table) {
    for (const char* name : {"get_large_file_default_roots", "get_duplicate_default_roots"}) {
        table.add({name, app::CommandMode::Inline,
                   [](const app::CommandArgs&, app::CommandContext&) -> nlohmann::ordered_json { return default_scan_roots(); }, ""});
    }
}

}  // namespace vorlent::disk
