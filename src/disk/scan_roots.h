#pragma once
// Scan roots of the large-file and duplicate-file finders: what to scan when nothing is named,
// and how a whole drive narrows to the places where users keep their files.

#include "app/command_table.h"
#include "disk/file_walk.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::disk {

// One present drive as the default roots need it: "C:" and "fixed", "removable", "network"
// or "other".
struct ScanDrive {
    std::string letter;
    std::string drive_type;
};

// Every fixed or removable drive as "C:\"; without one, the existing usual folders of the
// profile (Downloads, Documents, Videos, Desktop, Pictures, Music); empty when neither.
std::vector<std::string> default_scan_roots_from(const std::vector<ScanDrive>& drives,
                                                 const std::optional<std::filesystem::path>& profile);
std::vector<std::string> default_scan_roots();

// Joins a root and a name: a separator only when the root ends in none and is no bare drive.
std::string join_scan_path(std::string_view root, std::string_view name);

// The folder-name test of the walkers: 31 names after ASCII lower-casing, and every name
// starting with '$' or '.'.
bool is_skipped_folder_name(std::string_view name);

using ScanRootSeen = std::set<std::string>;

// Appends `path` when it is an existing folder not yet seen (ASCII case ignored).
bool add_scan_root(ScanRootSeen& seen, std::vector<std::string>& result, const std::string& path);

// A whole drive: each profile's document folders, then the drive-top folders, else the root.
void expand_drive_root(ScanRootSeen& seen, std::vector<std::string>& result, const std::string& root,
                       DirectoryLister& lister = system_lister());

std::vector<std::string> expand_scan_roots(const std::vector<std::string>& roots,
                                           DirectoryLister& lister = system_lister());

void register_scan_roots_commands(app::CommandTable& table);

}  // namespace vorlent::disk
