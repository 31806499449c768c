/*
 * Builds a hardware snapshot from the memory load and two PowerShell scripts, one for disk health
 * and one for temperature. Script output is parsed into raw records, which disk_health_from_raw
 * completes with defaults and an alert flag. HardwareCache reads memory on each call but keeps the
 * script results for a while, all under one mutex. The registered command turns the snapshot into
 * JSON.
 */
#include "performance/hardware.h"

#include "platform/json_text.h"
#include "platform/powershell.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <charconv>
#include <cmath>

namespace vorlent::performance {

namespace {

using json = nlohmann::ordered_json;

// A hung script must not hold the cache lock (and every later snapshot) for good.
constexpr std::chrono::seconds kScriptTimeLimit{60};
// Starting PowerShell is slow, so callers that poll often are served from the cache between
// refreshes.
constexpr std::chrono::seconds kCachePeriod{90};

// Missing and null both mean "not given". A value of another type throws, which makes
// parse_raw_disks drop the entire list.
std::optional<std::string> optional_text(const json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(key);
    return it->get<std::string>();
}

RawDisk raw_disk_of(const json& record) {
    if (!record.is_object()) throw std::invalid_argument("not a record");
    RawDisk disk;
    disk.name = optional_text(record, "name");
    disk.media_type = optional_text(record, "mediaType");
    disk.health_status = optional_text(record, "healthStatus");
    disk.operational_status = optional_text(record, "operationalStatus");
    if (auto it = record.find("sizeBytes"); it != record.end() && !it->is_null()) {
        // The parser stores non-negative integers as unsigned, while JSON values built in code may
        // be signed, so both forms are accepted. A negative or fractional size throws.
        if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
            throw std::invalid_argument("sizeBytes");
        disk.size_bytes = it->get<std::uint64_t>();
    }
    return disk;
}

}  // namespace

// None stands for both a failed run and a run that printed only white space, so callers need a
// single check for "no data".
std::optional<std::string> run_hidden_powershell(std::string_view script, std::chrono::milliseconds time_limit) {
    const platform::ScriptOutcome run = platform::run_powershell_script(script, {}, time_limit);
    if (!run.ok()) return std::nullopt;
    std::string text = platform::trim_unicode_space(*run.output);
    if (text.empty()) return std::nullopt;
    return text;
}

// ConvertTo-Json prints a bare object for one disk and an array for several, which is why
// parse_raw_disks accepts both. Several operational states are joined with commas into one text.
const std::string_view kDiskHealthScript =
    "\n$ErrorActionPreference='SilentlyContinue'\n"
    "Get-PhysicalDisk | ForEach-Object {\n"
    "  $ops = ($_.OperationalStatus | ForEach-Object { $_.ToString() }) -join ','\n"
    "  [PSCustomObject]@{\n"
    "    name = $_.FriendlyName\n"
    "    mediaType = $_.MediaType.ToString()\n"
    "    healthStatus = $_.HealthStatus.ToString()\n"
    "    operationalStatus = $ops\n"
    "    sizeBytes = [uint64]$_.Size\n"
    "  }\n"
    "} | ConvertTo-Json -Compress\n";

// The reading is in tenths of a kelvin: 3232 is 323.2 K, about 50 degrees Celsius. When the query
// fails the catch block prints nothing, which ends up as no temperature.
const std::string_view kCpuTemperatureScript =
    "\n$ErrorActionPreference='Stop'\n"
    "try {\n"
    "  $t = Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction Stop |\n"
    "    Select-Object -First 1 -ExpandProperty CurrentTemperature\n"
    "  if ($null -ne $t) { [math]::Round(($t / 10.0) - 273.15, 1) }\n"
    "} catch { }\n";

json to_json(const DiskHealth& disk) {
    return json{{"name", disk.name},
                {"mediaType", disk.media_type},
                {"healthStatus", disk.health_status},
                {"operationalStatus", disk.operational_status},
                {"sizeBytes", disk.size_bytes},
                {"alert", disk.alert}};
}

json to_json(const HardwareSnapshot& snapshot) {
    json disks = json::array();
    for (const DiskHealth& disk : snapshot.disks) disks.push_back(to_json(disk));
    json temperature = nullptr;
    // Rounded again after widening to double, since a float 45.3 would otherwise be written as
    // 45.29999923706055.
    if (snapshot.cpu_temp_celsius) temperature = std::round(static_cast<double>(*snapshot.cpu_temp_celsius) * 10.0) / 10.0;
    // A reading that is not finite is replaced by 0.0, because JSON has no form for it and the
    // library would write null. A missing temperature or hint is written as null, so the keys are
    // present either way.
    return json{{"cpuUsagePercent", 0.0},
                {"memoryUsedPercent", std::isfinite(snapshot.memory_used_percent) ? json(snapshot.memory_used_percent) : json(0.0)},
                {"cpuTempCelsius", temperature},
                {"disks", disks},
                {"recoveryHint", snapshot.recovery_hint ? json(*snapshot.recovery_hint) : json(nullptr)}};
}

// All or nothing: one malformed record empties the result instead of giving a list that silently
// lacks a disk.
std::vector<RawDisk> parse_raw_disks(std::string_view output) {
    const auto value = platform::parse_json_strictly(output);
    if (!value) return {};
    std::vector<RawDisk> disks;
    try {
        if (value->is_array()) {
            for (const json& record : *value) disks.push_back(raw_disk_of(record));
        } else {
            disks.push_back(raw_disk_of(*value));
        }
    } catch (const std::exception&) {
        return {};
    }
    return disks;
}

DiskHealth disk_health_from_raw(const RawDisk& raw) {
    DiskHealth disk;
    disk.name = raw.name.value_or("Disk");
    disk.media_type = raw.media_type.value_or("Unknown");
    disk.health_status = raw.health_status.value_or("Unknown");
    disk.operational_status = raw.operational_status.value_or("");
    disk.size_bytes = raw.size_bytes.value_or(0);
    const std::string state = platform::unicode_lower(disk.health_status);
    // The comparison ignores case: "Healthy" and "OK" raise no alert, "Warning" does. A missing
    // status has become "Unknown" above and so raises one too, while an empty text does not.
    disk.alert = !state.empty() && state != "ok" && state != "healthy";
    return disk;
}

std::optional<float> parse_cpu_temperature(std::string_view output) {
    const std::string text = platform::trim_unicode_space(output);
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "45.2" passes, "45.2 C" is refused because parsing
    // stops at the space.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    // Written as a negated range so that NaN, which from_chars accepts and which fails every
    // comparison, is refused as well. The limits 0 and 150 themselves are out.
    if (!(value > 0.0f && value < 150.0f)) return std::nullopt;
    return value;
}

HardwareSources system_hardware_sources() {
    HardwareSources sources;
    // Only the script runner is set here; the other sources keep what HardwareSources gives them.
    sources.powershell = [](std::string_view script) { return run_hidden_powershell(script, kScriptTimeLimit); };
    return sources;
}

HardwareSnapshot HardwareCache::snapshot(const HardwareSources& sources) {
    HardwareSnapshot snapshot;
    // Read before the lock, so it is not cached and one slow script run does not delay the reading
    // itself. A failure counts as 0 instead of failing the snapshot.
    try {
        snapshot.memory_used_percent = sources.memory().used_percent;
    } catch (const std::exception&) {
        snapshot.memory_used_percent = 0.0;
    }
    // Held while the scripts run: callers that arrive meanwhile wait and then normally use the
    // fresh result instead of starting the same scripts again.
    std::lock_guard lock(mutex_);
    const auto now = sources.now();
    // The cast drops fractions, so 89.9 seconds counts as 89 and is still fresh; at 90 the scripts
    // run again.
    const bool stale = !refreshed_ || std::chrono::duration_cast<std::chrono::seconds>(now - *refreshed_) >= kCachePeriod;
    if (stale) {
        disks_.clear();
        if (auto output = sources.powershell(kDiskHealthScript))
            for (const RawDisk& raw : parse_raw_disks(*output)) disks_.push_back(disk_health_from_raw(raw));
        const auto temperature = sources.powershell(kCpuTemperatureScript);
        temperature_ = temperature ? parse_cpu_temperature(*temperature) : std::nullopt;
        // Cleared first, so the hint disappears once no disk raises an alert. Several alerts still
        // give the one hint.
        hint_.reset();
        for (const DiskHealth& disk : disks_)
            if (disk.alert) hint_ = std::string(kDataRecoveryHelpAddress);
        // Set after both scripts, so an exception on the way leaves the cache stale and the next
        // call tries again. A script that merely gave no data is cached like any other result. The
        // time is the one taken before the scripts ran.
        refreshed_ = now;
    }
    snapshot.cpu_temp_celsius = temperature_;
    snapshot.disks = disks_;
    snapshot.recovery_hint = hint_;
    return snapshot;
}

void register_hardware_commands(app::CommandTable& table) {
    table.add({"get_hardware_snapshot", app::CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) {
                   // Static so that all calls share one cache; a cache made per call would run
                   // both scripts each time.
                   static HardwareCache cache;
                   return to_json(cache.snapshot(system_hardware_sources()));
               },
               "Hardware snapshot failed: "});
}

}  // namespace vorlent::performance
