#pragma once
// Large-file finder: the largest files in the places where users keep their files, with live
// progress, and the permanent delete of chosen ones.

#include "app/app_handle.h"
#include "app/command_table.h"
#include "disk/file_walk.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::disk {

struct LargeFileEntry {
    std::string path;
    std::string name;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_ms = 0;
};
void to_json(nlohmann::ordered_json& out, const LargeFileEntry& entry);

inline constexpr const char* kLargeFilesProgressEvent = "large-files-scan-progress";
inline constexpr std::size_t kLargeFilesReturned = 500;
inline constexpr unsigned kLargeFilesMaxDepth = 8;

// `minSizeMb` in bytes: saturating, and at least 1 so that empty files never count.
std::uint64_t large_file_min_bytes(std::uint64_t min_size_mb);

// The sixteen folder names the walk does not enter, plus any name starting with '$' or '.'.
bool is_large_file_skipped_folder(std::string_view name);

// Keeps the `capacity` largest of everything offered; of equal sizes the one offered first.
class LargestFiles {
public:
    explicit LargestFiles(std::size_t capacity) : capacity_(capacity) {}
    void offer(LargeFileEntry entry, std::uint64_t order);
    void merge(LargestFiles&& other);
    // Largest first; equal sizes in the order offered.
    std::vector<LargeFileEntry> take_sorted() &&;

private:
    struct Item {
        LargeFileEntry entry;
        std::uint64_t order;
    };
    static bool ranks_before(const Item& a, const Item& b);
    std::size_t capacity_;
    std::vector<Item> heap_;  // heap whose front is the item that ranks last
};

// Blocking body of `scan_large_files`. Throws app::CommandFailure with "No valid folders to
// scan" or SCAN_CANCELLED.
std::vector<LargeFileEntry> run_large_file_scan(app::AppHandle& app, std::uint64_t min_size_mb,
                                                const std::optional<std::vector<std::string>>& paths,
                                                DirectoryLister& lister = system_lister());

// Number of files deleted. Only files the last scan reported are deleted; throws
// app::CommandFailure with one line per path that was not.
std::uint64_t delete_large_files(const std::vector<std::string>& paths);

void register_large_file_commands(app::CommandTable& table);

}  // namespace vorlent::disk
