#pragma once
// The running processes with their processor and memory figures, the machine's processor
// usage, and ending a process on request.
//
// Figures come from two samples of the system's process information 200 ms apart: a
// process's processor share is what it used in that window (matched by id and creation time,
// so a reused id is a new process), and the machine's usage is the busy share of the same
// window. Ending a process takes the creation time the page saw, so an id that now belongs to
// another process is never ended.

#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::performance {

// One process as the system reports it; times in 100 ns units.
struct ProcessSample {
    std::uint32_t pid = 0;
    std::string name;
    std::uint64_t created = 0;   // FILETIME of its start
    std::uint64_t cpu_time = 0;  // user plus kernel time so far
    std::uint64_t working_set = 0;
    std::uint32_t parent_pid = 0;  // the process that started it, as the system recorded it then
};

// The machine's processor times (GetSystemTimes: kernel time includes idle time).
struct SystemTimes {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
};

struct ProcessSampleSet {
    std::vector<ProcessSample> processes;
    std::uint64_t taken_at = 0;  // FILETIME when the sample was taken
};

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string name;
    float cpu_percent = 0.0f;
    std::uint64_t memory_bytes = 0;
    std::string status = "Run";
    std::int64_t started_at_ms = 0;  // Unix milliseconds
    std::uint32_t parent_pid = 0;    // not sent to the page
};

struct CpuStats {
    float usage_percent = 0.0f;
    std::uint32_t process_count = 0;
};

struct ProcessListSnapshot {
    std::vector<ProcessInfo> processes;
    CpuStats cpu_stats;
};

nlohmann::ordered_json to_json(const ProcessInfo& info);
nlohmann::ordered_json to_json(const CpuStats& stats);
nlohmann::ordered_json to_json(const ProcessListSnapshot& snapshot);

// The busy share of the window between two readings, 0..100; 0 when the window is empty.
float cpu_usage_percent(const SystemTimes& before, const SystemTimes& after);

// The listed processes from two samples: each with its share of one logical processor over
// the window (counted from its creation when it started inside it), id 0 left out, highest
// share first (stable).
ProcessListSnapshot build_process_snapshot(const ProcessSampleSet& before, const ProcessSampleSet& after,
                                           float machine_usage_percent);

std::int64_t filetime_to_unix_ms(std::uint64_t filetime);

// What the system gives; each throws std::runtime_error when it cannot be read.
struct ProcessSources {
    std::function<ProcessSampleSet()> samples;
    std::function<SystemTimes()> system_times;
    std::function<void(std::chrono::milliseconds)> wait;
};
ProcessSources system_process_sources();

ProcessListSnapshot snapshot_processes(const ProcessSources& sources = system_process_sources());

// Why a process may not be ended, by the rules that need no handle; none when it may.
// `found` is the process the pid names now, if any.
std::optional<std::string> kill_refusal(std::uint32_t pid, const ProcessSample* found, std::optional<std::int64_t> started_at_ms,
                                        std::uint32_t own_pid);

// Ends the process; throws std::runtime_error with the refusal or failure text.
void terminate_process(std::uint32_t pid, std::optional<std::int64_t> started_at_ms,
                       const ProcessSources& sources = system_process_sources());

// list_processes, list_processes_snapshot, get_cpu_stats, kill_process.
void register_process_commands(app::CommandTable& table);

}  // namespace vorlent::performance
