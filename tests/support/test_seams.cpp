#include "test_seams.h"

#include "platform/seams.h"

#include <windows.h>

#include <map>
#include <mutex>

namespace {
std::mutex seam_lock;
std::optional<bool> forced_elevation;
std::optional<bool> forced_client_rights;
std::map<vorlent::platform::KnownFolder, std::filesystem::path> redirected_folders;
std::map<std::wstring, std::filesystem::path> redirected_temp;
std::map<std::uint32_t, std::wstring> client_users;
std::optional<void*> forced_shell_token;
}  // namespace

namespace vorlent::platform::seams {

std::optional<bool> elevation_override() {
    std::lock_guard lock(seam_lock);
    return forced_elevation;
}

std::optional<bool> client_rights_override() {
    std::lock_guard lock(seam_lock);
    return forced_client_rights;
}

std::optional<std::filesystem::path> known_folder_override(KnownFolder folder) {
    std::lock_guard lock(seam_lock);
    auto it = redirected_folders.find(folder);
    if (it == redirected_folders.end()) return std::nullopt;
    return it->second;
}

std::optional<std::filesystem::path> user_temp_override(const wchar_t* name) {
    std::lock_guard lock(seam_lock);
    auto it = redirected_temp.find(name);
    if (it == redirected_temp.end()) return std::nullopt;
    return it->second;
}

std::optional<std::wstring> client_user_override(std::uint32_t pid) {
    std::lock_guard lock(seam_lock);
    auto it = client_users.find(pid);
    if (it == client_users.end()) return std::nullopt;
    return it->second;
}

std::optional<void*> shell_token_override() {
    std::lock_guard lock(seam_lock);
    return forced_shell_token;
}

}  // namespace vorlent::platform::seams

namespace vorlent::testing {

ElevationOverride::ElevationOverride(std::optional<bool> elevated) {
    std::lock_guard lock(seam_lock);
    previous_ = forced_elevation;
    forced_elevation = elevated;
}

ElevationOverride::~ElevationOverride() {
    std::lock_guard lock(seam_lock);
    forced_elevation = previous_;
}

ClientRightsOverride::ClientRightsOverride(std::optional<bool> may_administer) {
    std::lock_guard lock(seam_lock);
    previous_ = forced_client_rights;
    forced_client_rights = may_administer;
}

ClientRightsOverride::~ClientRightsOverride() {
    std::lock_guard lock(seam_lock);
    forced_client_rights = previous_;
}

ShellTokenOverride::ShellTokenOverride(bool shell_runs) {
    if (shell_runs) {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) own_token_ = token;
    }
    std::lock_guard lock(seam_lock);
    previous_ = forced_shell_token;
    forced_shell_token = own_token_;
}

ShellTokenOverride::~ShellTokenOverride() {
    {
        std::lock_guard lock(seam_lock);
        forced_shell_token = previous_;
    }
    if (own_token_) CloseHandle(own_token_);
}

KnownFolderOverride::KnownFolderOverride(platform::KnownFolder folder, std::optional<std::filesystem::path> path)
    : folder_(folder) {
    std::lock_guard lock(seam_lock);
    if (auto it = redirected_folders.find(folder); it != redirected_folders.end()) previous_ = it->second;
    if (path)
        redirected_folders[folder] = *path;
    else
        redirected_folders.erase(folder);
}

KnownFolderOverride::~KnownFolderOverride() {
    std::lock_guard lock(seam_lock);
    if (previous_)
        redirected_folders[folder_] = *previous_;
    else
        redirected_folders.erase(folder_);
}

}  // namespace vorlent::testing

namespace vorlent::testing {

UserTempOverride::UserTempOverride(const std::filesystem::path& path) {
    std::lock_guard lock(seam_lock);
    previous_ = redirected_temp;
    redirected_temp[L"TEMP"] = path;
    redirected_temp[L"TMP"] = path;
}

UserTempOverride::~UserTempOverride() {
    std::lock_guard lock(seam_lock);
    redirected_temp = previous_;
}

}  // namespace vorlent::testing

namespace vorlent::testing {

ClientUserOverride::ClientUserOverride(std::uint32_t pid, std::wstring user) : pid_(pid) {
    std::lock_guard lock(seam_lock);
    if (auto it = client_users.find(pid); it != client_users.end()) previous_ = it->second;
    client_users[pid] = std::move(user);
}

ClientUserOverride::~ClientUserOverride() {
    std::lock_guard lock(seam_lock);
    if (previous_)
        client_users[pid_] = *previous_;
    else
        client_users.erase(pid_);
}

}  // namespace vorlent::testing
