#pragma once
// File shredder: overwrites chosen files (and every file below chosen folders) with random
// bytes a given number of times, their named streams too, forcing each pass onto the device,
// then deletes them through the handle that overwrote them. A file whose data other names
// share (hard links) is never overwritten: only the chosen name goes, and the command ends
// with one line per such file.

#include "app/command_table.h"
#include "disk/file_walk.h"
#include "disk/protected_folders.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorlent::disk {

// More passes add nothing on today's drives; the bound keeps a mistyped number from tying
// the machine up for days.
inline constexpr std::uint32_t kMaxShredPasses = 35;

inline constexpr const char* kSharedDataNotShredded = "not shredded: other names share its data";

// "IO_NOT_FOUND:", "IO_IN_USE:", "IO_ACCESS_DENIED:" or "IO_FAILED:" followed by the path.
std::string shred_error_code(const std::string& path_text, DWORD error);

bool is_protected_shred_name(std::string_view file_name);

// Bytes shredded; throws app::CommandFailure with the first failure text, followed by (or,
// when nothing failed, made of) one "{path}: not shredded: other names share its data" line
// per file that only lost its chosen name.
std::uint64_t shred_files(const std::vector<std::string>& paths, std::uint32_t passes,
                          const ShredProtectedFolders& protected_folders, DirectoryLister& lister = system_lister());

// The page's shred: every path must be one the user picked in an open or folder dialog of this
// session (`was_chosen`), so a path typed, dropped or made up in the page never reaches the
// overwrite. Nothing is touched unless all are; throws app::CommandFailure "IO_NOT_CHOSEN:"
// followed by the first other path.
std::uint64_t shred_chosen_files(const std::vector<std::string>& paths, std::uint32_t passes,
                                 const ShredProtectedFolders& protected_folders,
                                 const std::function<bool(const std::filesystem::path&)>& was_chosen,
                                 DirectoryLister& lister = system_lister());

void register_shredder_commands(app::CommandTable& table);

}  // namespace vorlent::disk
