#pragma once
// Small data files that the program owns (histories, lists, caches): read whole, written
// whole through a temporary file that replaces the old one, so that a reader never meets a
// half-written file and a failed write leaves the previous content in place. Changes that
// read, change and write one file hold that file's lock across the three steps.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::platform {

struct FileRead {
    std::optional<std::string> bytes;  // the whole content
    bool missing = false;              // no file there (not an error)
    std::string failure;               // why an existing file could not be read
};

FileRead read_whole_file(const std::filesystem::path& path);

// Creates the folder (with parents), writes a temporary file beside `target` and moves it
// over `target`. nullopt on success, else the failure text; `target` is untouched then.
std::optional<std::string> replace_file_contents(const std::filesystem::path& target, std::string_view bytes);

// Renames an unreadable file to "<name>.damaged-<ms>" so that the next write does not
// destroy what it held. Returns the new path, or nullopt when it could not be moved.
std::optional<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path& path);

// One process-wide mutex per file path (compared without regard to ASCII case).
std::mutex& stored_file_lock(const std::filesystem::path& path);

}  // namespace vorlent::platform
