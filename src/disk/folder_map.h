#pragma once
// Folder size map: the immediate children of one folder with the total size and file count
// beneath each, largest first. Deeper levels are summed, never returned.

#include "app/command_table.h"
#include "disk/file_walk.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlent::disk {

struct DiskMapEntry {
    std::string name;
    std::string path;
    std::uint64_t size_bytes = 0;
    bool is_dir = false;
    std::uint64_t child_count = 0;
    bool is_system = false;
};
void to_json(nlohmann::ordered_json& out, const DiskMapEntry& entry);

struct FolderTotals {
    std::uint64_t size_bytes = 0;
    std::uint64_t file_count = 0;
};

// Folders below this many levels under a listed child add nothing.
inline constexpr unsigned kFolderMapMaxDepth = 12;

// True for C:\, C:, d:/ and the like (one to three bytes before the separators, every byte
// after the first being ':' or a blank).
bool is_folder_map_drive_root(std::string_view root);
// The ten system folders of a drive root that are listed without being read (exact case).
bool is_drive_system_folder(std::wstring_view name);

// Sums each folder's files, data-parallel over the whole tree; links and other reparse points
// are passed over. Folders that cannot be listed add nothing. Stops early (partial sums) when
// directory_tree_cancel_flag is raised.
std::vector<FolderTotals> measure_folders(const std::vector<std::filesystem::path>& folders,
                                          DirectoryLister& lister = system_lister());

// Throws app::CommandFailure with "Not a directory: …", "Cannot read …: …" or SCAN_CANCELLED.
std::vector<DiskMapEntry> list_directory_children(const std::string& root,
                                                  DirectoryLister& lister = system_lister());

void register_folder_map_commands(app::CommandTable& table);

}  // namespace vorlent::disk
