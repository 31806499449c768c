#pragma once
// Driver backups: `pnputil /export-driver * <folder>` into a new folder named after the local
// time below %ProgramData%\Vorlent\DriverBackup, with `vorlent-meta.json` beside the
// exported packages. The folder is always chosen here, never by the page; one backup runs at
// a time; the walks over a backup never follow links.

#include "app/app_handle.h"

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

}  // namespace vorlent::drivers
