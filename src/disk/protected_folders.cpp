#include "disk/protected_folders.h"

#include "app/data_dirs.h"
#include "disk/file_walk.h"
#include "platform/known_folders.h"

#include <windows.h>

#include <optional>

namespace vorlent::disk {

namespace {

bool lies_within(const std::wstring& path, const std::wstring& folder) {
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == L'\\';
}

bool is_drive_root_text(const std::wstring& text) {
    // "c:" after separators were removed, or a share root "\\server\share".
    if (text.size() == 2 && text[1] == L':') return true;
    if (text.rfind(L"\\\\", 0) == 0) {
        const auto rest = text.substr(2);
        const auto slash = rest.find(L'\\');
        return slash == std::wstring::npos || rest.find(L'\\', slash + 1) == std::wstring::npos;
    }
    return false;
}

}  // namespace

ShredProtectedFolders shred_protected_folders() {
    using platform::KnownFolder;
    ShredProtectedFolders folders;
    auto add_whole = [&](const std::optional<std::filesystem::path>& folder) {
        if (folder && !folder->empty()) folders.whole.push_back(*folder);
    };
    auto add_inner = [&](const std::filesystem::path& folder) {
        if (folder.empty()) return;
        folders.whole.push_back(folder);
        folders.inner.push_back(folder);
    };
    for (auto known : {KnownFolder::ProgramFiles, KnownFolder::ProgramFilesX86, KnownFolder::ProgramData})
        add_whole(platform::known_folder(known));
    if (auto profile = platform::known_folder(KnownFolder::Profile)) {
        add_whole(profile);
        add_whole(profile->parent_path());  // the folder of all profiles
    }
    if (auto windows = platform::known_folder(KnownFolder::Windows)) add_inner(*windows);
    add_inner(app::app_data_dir());
    add_inner(app::local_app_data_dir());
    add_inner(app::program_data_dir());
    wchar_t exe[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    if (length > 0 && length < std::size(exe)) add_inner(std::filesystem::path(std::wstring(exe, length)).parent_path());
    return folders;
}

bool is_refused_shred_target(const std::filesystem::path& path, const ShredProtectedFolders& protected_folders) {
    const std::wstring target = comparable_path(path);
    if (target.empty() || is_drive_root_text(target)) return true;
    for (const auto& folder : protected_folders.whole)
        if (lies_within(comparable_path(folder), target)) return true;
    for (const auto& folder : protected_folders.inner)
        if (lies_within(target, comparable_path(folder))) return true;
    return false;
}

}  // namespace vorlent::disk
