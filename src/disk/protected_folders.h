#pragma once
// Folders that no deletion of the disk tools or of the uninstaller's leftovers may take: the
// shredder and the leftover delete share these rules.

#include <filesystem>
#include <string>
#include <vector>

namespace vorlent::disk {

// Folders a deletion must never take with it. `whole` ones are refused when chosen or when a
// chosen folder contains them; `inner` ones also refuse everything inside them.
struct ShredProtectedFolders {
    std::vector<std::filesystem::path> whole;
    std::vector<std::filesystem::path> inner;
};
// Windows, the program folders, ProgramData, Users and the user's profile, and Vorlent's own
// data and program folders, as found on this machine.
ShredProtectedFolders shred_protected_folders();

// True when deleting `path` would take a drive root or a protected folder.
bool is_refused_shred_target(const std::filesystem::path& path, const ShredProtectedFolders& protected_folders);

}  // namespace vorlent::disk
