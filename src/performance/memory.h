#pragma once
// The machine's physical memory figures, and one pass of the memory optimiser: it asks Windows
// to trim the working sets of the other running processes, never touching this program, the
// foreground window's process or the system's own processes. Nothing is kept between calls.

#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlent::performance {

struct MemoryStats {
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t available_bytes = 0;
    double used_percent = 0.0;
};

struct MemoryTrimResult {
    std::uint32_t processes_tried = 0;
    std::uint32_t processes_trimmed = 0;
    std::uint32_t processes_failed = 0;
    std::uint64_t available_before_bytes = 0;
    std::uint64_t available_after_bytes = 0;
    std::uint64_t freed_bytes = 0;
};

nlohmann::ordered_json to_json(const MemoryStats& stats);
nlohmann::ordered_json to_json(const MemoryTrimResult& result);

// The figures from the two counters: used never below 0, the percent 0 without memory.
MemoryStats memory_stats_from(std::uint64_t total_bytes, std::uint64_t available_bytes);

// GlobalMemoryStatusEx; throws std::runtime_error "GlobalMemoryStatusEx failed: …".
MemoryStats system_memory_stats();

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string exe_name;
};

// Processes a trimming pass never touches, by lower-cased executable name.
bool is_trim_protected(const std::string& exe_name);

// The process ids a pass tries to trim, in snapshot order: each id once, never 0, this
// process, the foreground window's process or a protected name.
std::vector<std::uint32_t> processes_to_trim(const std::vector<ProcessEntry>& snapshot, std::uint32_t own_pid,
                                             std::uint32_t foreground_pid);

// The running processes as a Toolhelp snapshot lists them; empty when it cannot be taken.
std::vector<ProcessEntry> process_snapshot();

struct TrimSources {
    std::function<MemoryStats()> stats = system_memory_stats;
    std::function<std::vector<ProcessEntry>()> snapshot = process_snapshot;
    std::function<bool(std::uint32_t pid)> trim;  // true when the working set was trimmed
};

// One pass; throws the figures' failure when they cannot be read before or after.
MemoryTrimResult optimize_memory_body(const TrimSources& sources = {});

// optimize_memory, get_memory_stats.
void register_memory_commands(app::CommandTable& table);

}  // namespace vorlent::performance
