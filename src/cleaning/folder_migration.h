#pragma once
// Moving the user's own folders (Documents, Downloads …) to another drive or folder. Only the
// six user folders can be named; each is found where Windows keeps it, the engine copies,
// verifies and only then removes the originals, and Explorer's shell-folder values point at
// the new place only once a folder has been moved.

#include "app/command_table.h"
#include "cleaning/engine_records.h"
#include "cleaning/engine_routes.h"
#include "platform/known_folders.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::cleaning {

struct UserFolder {
    const char* name;             // as the page names it
    platform::KnownFolder folder;
    const wchar_t* shell_value;   // its value under "User Shell Folders" / "Shell Folders"
};
const std::vector<UserFolder>& movable_user_folders();
// The folder of that name (ASCII case-insensitive), or nullptr.
const UserFolder* find_user_folder(const std::string& name);

// The target root: trimmed, trailing slashes dropped, one backslash added ("D:" → "D:\").
std::string migration_target_root(const std::string& target);

struct FolderPair {
    const UserFolder* folder = nullptr;
    std::string source;
    std::string destination;
};

// What the checks need from the machine.
struct MigrationSurroundings {
    std::function<std::optional<std::filesystem::path>(platform::KnownFolder)> locate;
    std::function<bool(const std::string& root)> volume_exists;  // "D:\" or "\\server\share\"
};
MigrationSurroundings product_migration_surroundings();

// The pairs to move, in the page's order; throws CommandFailure with the reason for refusing.
std::vector<FolderPair> plan_migration(const std::string& target, const std::vector<std::string>& folders,
                                       const MigrationSurroundings& around);

// Where Explorer's values live (under HKEY_CURRENT_USER); tests pass a key of their own.
inline constexpr const wchar_t* explorer_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
// Points the folder's shell values at `path`; nullopt or the failure text.
std::optional<std::string> update_shell_folder(const std::wstring& explorer_base, const UserFolder& folder,
                                               const std::string& path);

// Applies the engine's result: each folder reported moved gets its shell values updated;
// a failed update is reported in the result. Pairs and results match by source path.
void record_moved_folders(MigrateResult& result, const std::vector<FolderPair>& pairs, const std::wstring& explorer_base);

nlohmann::ordered_json migrate_folders(const std::string& target, const std::vector<std::string>& folders, app::AppHandle& app,
                               SidecarState& state, const EngineRoutes& routes, const MigrationSurroundings& around,
                               const std::wstring& explorer_base);

void register_folder_migration_commands(app::CommandTable& table);

}  // namespace vorlent::cleaning
