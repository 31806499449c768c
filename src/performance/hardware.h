#pragma once
// The hardware summary of the Health Check page: the physical disks with their health state,
// the processor temperature where the firmware reports one, and the share of memory in use.
// Disks and temperature come from two PowerShell scripts that take seconds, so their answers
// are cached for 90 seconds behind one lock held through a refresh.

#include "app/command_table.h"
#include "performance/memory.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::performance {

// The maker's data-recovery help page, offered when a disk looks unhealthy.
inline constexpr std::string_view kDataRecoveryHelpAddress = "https://www.mabrix.com/data-recovery";

extern const std::string_view kDiskHealthScript;
extern const std::string_view kCpuTemperatureScript;

struct RawDisk {
    std::optional<std::string> name;
    std::optional<std::string> media_type;
    std::optional<std::string> health_status;
    std::optional<std::string> operational_status;
    std::optional<std::uint64_t> size_bytes;
};

struct DiskHealth {
    std::string name;
    std::string media_type;
    std::string health_status;
    std::string operational_status;
    std::uint64_t size_bytes = 0;
    bool alert = false;
};

struct HardwareSnapshot {
    double memory_used_percent = 0.0;
    std::optional<float> cpu_temp_celsius;
    std::vector<DiskHealth> disks;
    std::optional<std::string> recovery_hint;
};

nlohmann::ordered_json to_json(const DiskHealth& disk);
nlohmann::ordered_json to_json(const HardwareSnapshot& snapshot);

// The disk script's output: an array of records, or one record; empty when unreadable (any
// record that does not fit makes the whole output unreadable).
std::vector<RawDisk> parse_raw_disks(std::string_view output);
DiskHealth disk_health_from_raw(const RawDisk& raw);
// A temperature strictly between 0 and 150 degrees, written with a decimal point.
std::optional<float> parse_cpu_temperature(std::string_view output);

// Runs a script through the PowerShell runner (platform/powershell.h); its trimmed output, or
// none when it failed, ran past the limit (it is then ended) or printed nothing.
std::optional<std::string> run_hidden_powershell(std::string_view script, std::chrono::milliseconds time_limit);

struct HardwareSources {
    // The script's trimmed output, or none when it failed, timed out or printed nothing.
    std::function<std::optional<std::string>(std::string_view script)> powershell;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<MemoryStats()> memory = system_memory_stats;
};
HardwareSources system_hardware_sources();

class HardwareCache {
public:
    HardwareSnapshot snapshot(const HardwareSources& sources);

private:
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> refreshed_;
    std::vector<DiskHealth> disks_;
    std::optional<float> temperature_;
    std::optional<std::string> hint_;
};

// get_hardware_snapshot.
void register_hardware_commands(app::CommandTable& table);

}  // namespace vorlent::performance
