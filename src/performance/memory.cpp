/*
 * Reads the machine's physical memory counters and runs a trimming pass over other processes, and
 * offers both as commands. A pass reads the counters, takes one process list, filters it through
 * processes_to_trim, tries each id that is left and reads the counters again to work out the gain.
 * The counters, the list and the trim step come in through TrimSources, while this process's id
 * and the foreground id are asked from Windows directly. A std::runtime_error raised on the way
 * leaves a command as CommandFailure.
 */
#include "performance/memory.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string_view>

namespace vorlent::performance {

namespace {

using json = nlohmann::ordered_json;

// Entries must be lower case, because is_trim_protected lowers the name and then compares it
// whole. Keep the array size equal to the number of entries: a larger size would add empty names,
// and a process without a name would then count as protected.
constexpr std::array<std::string_view, 12> kTrimProtected = {
    "system",       "dwm.exe",     "registry",     "smss.exe",     "csrss.exe",     "lsass.exe",
    "wininit.exe",  "vorlent.exe", "winlogon.exe", "services.exe", "explorer.exe",  "vorlent-engine.exe",
};

// Gives 0 when no window has the focus, which excludes nothing extra because processes_to_trim
// drops id 0 anyway.
std::uint32_t foreground_process_id() {
    HWND window = GetForegroundWindow();
    if (!window) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// EmptyWorkingSet, or the working-set-size call that empties it too when that is refused.
bool trim_working_set(std::uint32_t pid) {
    // Both trimming calls need the quota right. A process that refuses to be opened, or has ended
    // since the list was taken, counts as failed.
    platform::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_SET_QUOTA, FALSE, pid));
    if (!process) return false;
    if (EmptyWorkingSet(process.get())) return true;
    // Passing -1 for both sizes is the documented request to empty the working set; it sets no new
    // limits.
    return SetProcessWorkingSetSize(process.get(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)) != FALSE;
}

}  // namespace

json to_json(const MemoryStats& stats) {
    return json{{"totalBytes", stats.total_bytes},
                {"usedBytes", stats.used_bytes},
                {"availableBytes", stats.available_bytes},
                {"usedPercent", std::isfinite(stats.used_percent) ? json(stats.used_percent) : json(nullptr)}};
}

json to_json(const MemoryTrimResult& result) {
    return json{{"processesTried", result.processes_tried},
                {"processesTrimmed", result.processes_trimmed},
                {"processesFailed", result.processes_failed},
                {"availableBeforeBytes", result.available_before_bytes},
                {"availableAfterBytes", result.available_after_bytes},
                {"freedBytes", result.freed_bytes}};
}

// With 16 GiB in total and 4 GiB available, 12 GiB are used and the percent is 75.
MemoryStats memory_stats_from(std::uint64_t total_bytes, std::uint64_t available_bytes) {
    MemoryStats stats;
    stats.total_bytes = total_bytes;
    stats.available_bytes = available_bytes;
    // The counters are unsigned, so without this test an available figure above the total would
    // wrap to a huge used value.
    stats.used_bytes = available_bytes > total_bytes ? 0 : total_bytes - available_bytes;
    stats.used_percent =
        total_bytes == 0 ? 0.0 : static_cast<double>(stats.used_bytes) / static_cast<double>(total_bytes) * 100.0;
    return stats;
}

MemoryStats system_memory_stats() {
    MEMORYSTATUSEX status{};
    // Windows rejects the call unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        throw std::runtime_error("GlobalMemoryStatusEx failed: " + platform::windows_error_text_from_win32(GetLastError()));
    return memory_stats_from(status.ullTotalPhys, status.ullAvailPhys);
}

bool is_trim_protected(const std::string& exe_name) {
    const std::string lower = platform::unicode_lower(exe_name);
    return std::find(kTrimProtected.begin(), kTrimProtected.end(), lower) != kTrimProtected.end();
}

std::vector<std::uint32_t> processes_to_trim(const std::vector<ProcessEntry>& snapshot, std::uint32_t own_pid,
                                             std::uint32_t foreground_pid) {
    // An id is recorded before the exclusions run, so its first entry decides and a later
    // duplicate is skipped even under another name.
    std::set<std::uint32_t> handled;
    std::vector<std::uint32_t> pids;
    for (const ProcessEntry& entry : snapshot) {
        if (!handled.insert(entry.pid).second) continue;
        if (entry.pid == 0 || entry.pid == own_pid || entry.pid == foreground_pid) continue;
        if (is_trim_protected(entry.exe_name)) continue;
        pids.push_back(entry.pid);
    }
    return pids;
}

std::vector<ProcessEntry> process_snapshot() {
    std::vector<ProcessEntry> entries;
    platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return entries;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails when the size is not set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        const std::wstring_view name(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH));
        entries.push_back({entry.th32ProcessID, platform::narrow(name)});
    }
    return entries;
}

MemoryTrimResult optimize_memory_body(const TrimSources& sources) {
    // An unset trim function means the real one; the stats and snapshot members already default to
    // the system's.
    const auto trim = sources.trim ? sources.trim : trim_working_set;
    MemoryTrimResult result;
    result.available_before_bytes = sources.stats().available_bytes;
    for (std::uint32_t pid : processes_to_trim(sources.snapshot(), GetCurrentProcessId(), foreground_process_id())) {
        ++result.processes_tried;
        if (trim(pid))
            ++result.processes_trimmed;
        else
            ++result.processes_failed;
    }
    result.available_after_bytes = sources.stats().available_bytes;
    // The gain is the change in the whole machine's available memory, not a sum over the trimmed
    // processes. If other programs take more than the pass released, say 4000 bytes before and
    // 3900 after, it is 0 instead of a wrapped number.
    result.freed_bytes = result.available_after_bytes > result.available_before_bytes
                             ? result.available_after_bytes - result.available_before_bytes
                             : 0;
    return result;
}

void register_memory_commands(app::CommandTable& table) {
    const auto failure_as_text = [](auto&& work) -> json {
        try {
            return work();
        } catch (const std::runtime_error& e) {
            throw app::CommandFailure(e.what());
        }
    };
    // A pass opens every process: off the event loop's thread.
    table.add({"optimize_memory", app::CommandMode::Async, [failure_as_text](const app::CommandArgs&, app::CommandContext&) {
                   return failure_as_text([] { return to_json(optimize_memory_body()); });
               }});
    // Runs Sync because it makes a single system call and opens no process.
    table.add({"get_memory_stats", app::CommandMode::Sync, [failure_as_text](const app::CommandArgs&, app::CommandContext&) {
                   return failure_as_text([] { return to_json(system_memory_stats()); });
               }});
}

}  // namespace vorlent::performance
