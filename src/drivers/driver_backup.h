#pragma once
// Driver backups: `pnputil /export-driver * <folder>` into a new folder named after the local
// time below <ProgramData>\Vorlent\DriverBackup (the system's ProgramData folder, never the
// environment's), with `vorlent-meta.json` beside the exported packages. The folder is always
// chosen here, never by the page; one backup runs at a time; the walks over a backup never
// follow links. The backups are machine-wide: only an elevated program makes them, in the
// machine folders it checks (platform/machine_folder.h); an unelevated one creates nothing.

#include "app/app_handle.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::drivers {

inline constexpr std::chrono::minutes export_limit{30};

struct DriverBackupInfo {
    std::string id;
    std::string path;
    std::string createdAt;
    std::uint64_t driverCount = 0;
    std::uint64_t sizeBytes = 0;

    bool operator==(const DriverBackupInfo&) const = default;
};

nlohmann::ordered_json to_json(const DriverBackupInfo& info);
// The metadata file's record: an object with the five keys (or an array of the five values).
std::optional<DriverBackupInfo> parse_backup_info(std::string_view text);

std::filesystem::path driver_backup_root();
std::uint64_t folder_size_recursive(const std::filesystem::path& folder);
std::uint64_t count_inf_files(const std::filesystem::path& folder);

struct BackupOutcome {
    std::optional<DriverBackupInfo> info;
    std::string failure;
};
// `tick` is the ticker's interval (4 s in the product).
BackupOutcome export_driver_backup(app::AppHandle& app, std::chrono::milliseconds tick = std::chrono::seconds(4));

struct BackupListOutcome {
    std::optional<std::vector<DriverBackupInfo>> backups;  // newest first
    std::string failure;
};
BackupListOutcome read_driver_backups();

// One listing of the backup root, in listing order ("." and ".." left out).
struct BackupRootEntry {
    std::wstring name;
    DWORD attributes = 0;
    FILETIME created{};
};
struct BackupRootListing {
    std::vector<BackupRootEntry> entries;
    std::string failure;  // the listing could not be opened or broke off part-way
};
BackupRootListing list_backup_root(const std::filesystem::path& root);
// The backups of one listing: its folders (no links) whose names are valid Unicode, each
// with its metadata or counted anew; none at all when the listing failed. A rebuilt record is
// written back only when `write_rebuilt` (the root is a machine folder that may be written).
BackupListOutcome backups_from_listing(const std::filesystem::path& root, const BackupRootListing& listing, bool write_rebuilt);

}  // namespace vorlent::drivers
