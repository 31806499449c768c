#pragma once
// What an uninstalled program left behind: its install folder, its icon's folder and the
// folders named after it in the user's application data. Only paths a scan of this run
// proposed can be deleted, and no protected folder is ever proposed or deleted.

#include "disk/file_walk.h"
#include "disk/protected_folders.h"
#include "platform/handle_delete.h"
#include "software/installed_programs.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

struct LeftoverItem {
    std::string path;  // as built by the scan
    std::string kind;  // "folder" or "appdata"
    std::uint64_t sizeBytes = 0;

    bool operator==(const LeftoverItem&) const = default;
};
nlohmann::ordered_json to_json(const LeftoverItem& item);

// The program name as an application-data folder name: letters and digits of any script,
// blanks, "-" and "_" kept, everything else dropped; empty when nothing but blanks is left.
std::string appdata_folder_name(std::string_view program_name);

// What the scan knows of the uninstalled entry.
struct LeftoverSources {
    std::string name;
    std::string install_location;
    std::string icon;
};

// Candidate paths in proposal order (install folder, icon folder, local data, roaming data),
// before existence and protection are checked.
std::vector<std::pair<std::string, std::string>> leftover_candidates(const LeftoverSources& sources,
                                                                     const std::optional<std::filesystem::path>& profile);

// The shredder's protected folders plus Common Files, the application-data roots, the
// install (and icon) folders of the programs still listed, every other user's profile and
// the folders every user and the system share (shared_system_folders).
disk::ShredProtectedFolders leftover_protected_folders(std::span<const InstalledProgram> still_listed);
// The profiles the system records (by SID) that are not the user's own.
std::vector<std::filesystem::path> other_users_profiles(const std::map<std::wstring, std::filesystem::path>& recorded,
                                                        const std::wstring& own_sid);
// Folders that belong to no one program, protected as other users' profiles are: the public
// profile, the profile new accounts are copied from with the links to it and to ProgramData
// beside it ("Default User", "All Users"), and the system's own folders in ProgramData
// (Microsoft, Package Cache, Packages, …). Each place that cannot be resolved adds nothing.
std::vector<std::filesystem::path> shared_system_folders(const std::optional<std::filesystem::path>& program_data,
                                                         const std::optional<std::filesystem::path>& public_profile,
                                                         const std::optional<std::filesystem::path>& default_profile);

// The path Win32 acts on when given `path`: full, "/" read as "\", "." and ".." resolved,
// and the dots and blanks that end a name dropped (GetFullPathNameW), so that C:\Users\Public.
// is judged and deleted as the C:\Users\Public it opens. The text itself when the system
// gives no full form.
std::filesystem::path path_as_win32_reads_it(std::string_view path);

// Size of a file, or of every file below a folder; links are never entered.
std::uint64_t leftover_size_bytes(const std::filesystem::path& path, disk::DirectoryLister& lister);

// The existing, unprotected candidates with their sizes, largest first (ties keep proposal
// order), each path once. Each is judged as Win32 reads it; the item keeps the text.
std::vector<LeftoverItem> collect_leftovers(const LeftoverSources& sources,
                                            const std::optional<std::filesystem::path>& profile,
                                            const disk::ShredProtectedFolders& protected_folders,
                                            disk::DirectoryLister& lister);

// The command's work. The entry must be gone (an entry that still exists proposes nothing);
// the sources are what the uninstall remembered. The proposals are remembered for the delete.
std::vector<LeftoverItem> scan_uninstall_leftovers(std::span<const UninstallRoot> roots, std::string_view hive_label,
                                                   std::string_view subkey);

// Who deletes a leftover. A per-user (HKCU) entry is the user's unelevated programs' to write,
// so an elevated program deletes what it names as the user of the desktop shell (as its
// uninstaller ran), with the file system checking that user's rights; anything else is
// deleted by this process.
enum class LeftoverDeleter { ThisProcess, ShellUser };
LeftoverDeleter leftover_deleter(std::string_view entry_hive, bool elevated);

// Removes one path with everything below it and returns what could not be removed ("path:
// reason" each); the program's is platform::remove_tree_through_handles.
using LeftoverRemoval =
    std::function<std::vector<std::string>(const std::filesystem::path&, const platform::RemovalCheck&)>;

// Deletes the paths, each one a proposal of this run, else nothing is touched. Each goes, as
// Win32 reads it, through handles (the shared handle-relative delete): links are removed as
// links, and the protected folders are checked again against where the opened folder really
// lies; leftover_deleter says as whom. A path counts as removed only when something was there
// and is gone. The count removed, or throws app::CommandFailure with one line per failure when
// none was removed (a per-user entry's path without an acceptable shell is such a failure).
std::uint64_t delete_leftover_paths(const std::vector<std::string>& paths,
                                    const disk::ShredProtectedFolders& protected_folders,
                                    const LeftoverRemoval& remove = platform::remove_tree_through_handles);

// The proposals of this run's scans, with the hive of the entry that proposed them (a path that
// a per-user entry proposed counts as that entry's).
void remember_proposed_leftovers(std::span<const LeftoverItem> items, std::string_view entry_hive);
bool was_proposed_leftover(std::string_view path);

}  // namespace vorlent::software
