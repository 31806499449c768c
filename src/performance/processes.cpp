/*
 * Lists the running processes with their processor and memory use, and ends one on request.
 * Processor use needs two samples: snapshot_processes reads the counters, waits, reads them again,
 * and build_process_snapshot works out the differences. Ending a process also samples twice, once
 * to check it and once after opening it, to be sure the id still means the same process.
 * Throughout, a process is identified by its id together with its creation time, because Windows
 * reuses ids. Times are in units of 100 ns until they are converted for the reply.
 */
#include "performance/processes.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace vorlent::performance {

namespace {

using json = nlohmann::ordered_json;

// Each listing command blocks for at least this long. A shorter window makes the percentages
// coarser, since Windows advances processor times in steps of several milliseconds.
constexpr std::chrono::milliseconds kSampleWindow{200};
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;

// Never ended on request: the system's own processes and Vorlent's.
constexpr std::array<std::string_view, 12> kKillProtected = {
    "system",       "dwm.exe",     "registry",     "smss.exe",     "csrss.exe",          "lsass.exe",
    "wininit.exe",  "vorlent.exe", "winlogon.exe", "services.exe", "vorlent-engine.exe", "vorlentservice.exe",
};

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
std::uint64_t as_u64(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::uint64_t now_filetime() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return as_u64(now);
}

std::string not_found(std::uint32_t pid) { return "Process " + std::to_string(pid) + " not found"; }

// One call gives every process's name, creation time, processor times and working set; under
// Wine it is also the only way to another process's real times.
ProcessSampleSet read_process_samples() {
    using QueryFn = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    // Looked up once and kept, as the function is reached by name from ntdll and not linked. The
    // step through void* keeps compilers from warning about the change of function type.
    static const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) throw std::runtime_error("The process list cannot be read on this system");
    constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
    // 131072 elements of 8 bytes. The element type gives the alignment that the records read from
    // this buffer need.
    std::vector<std::uint64_t> buffer(1 << 17);  // 1 MiB, 8-byte aligned
    ProcessSampleSet set;
    for (int attempt = 0;; ++attempt) {
        ULONG needed = 0;
        const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
        const NTSTATUS status = query(SystemProcessInformation, buffer.data(), size, &needed);
        // Stamped after each query, so the value that stays belongs to the attempt that succeeded.
        // It bounds the time window in build_process_snapshot.
        set.taken_at = now_filetime();
        // The list can grow between two calls, so the new size is at least double and at least the
        // reported need plus 64 KiB. After eight enlargements, a ninth answer that the buffer is
        // too small falls through to the error below.
        if (status == kLengthMismatch && attempt < 8) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, (needed + 65536) / sizeof(std::uint64_t)));
            continue;
        }
        if (status < 0) throw std::runtime_error("The process list cannot be read (status " + std::to_string(status) + ")");
        break;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    // Records vary in length. Each one gives the distance to the next from its own start, and 0
    // marks the last.
    for (std::size_t offset = 0;;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(base + offset);
        ProcessSample sample;
        sample.pid = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry->UniqueProcessId));
        // The length is in bytes, hence the division. A record without a name, as the idle process
        // has, keeps an empty one.
        if (entry->ImageName.Buffer && entry->ImageName.Length > 0)
            sample.name = platform::narrow(std::wstring_view(entry->ImageName.Buffer, entry->ImageName.Length / sizeof(wchar_t)));
        sample.created = static_cast<std::uint64_t>(entry->CreateTime.QuadPart);
        // This is the total over all threads of the process, so within one window it can grow by
        // more than the window's length.
        sample.cpu_time = static_cast<std::uint64_t>(entry->UserTime.QuadPart) + static_cast<std::uint64_t>(entry->KernelTime.QuadPart);
        sample.working_set = entry->VirtualMemoryCounters.WorkingSetSize;
        sample.parent_pid = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry->InheritedFromUniqueProcessId));
        set.processes.push_back(std::move(sample));
        if (entry->NextEntryOffset == 0) break;
        offset += entry->NextEntryOffset;
    }
    return set;
}

SystemTimes read_system_times() {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user))
        throw std::runtime_error("The processor times cannot be read: " + platform::windows_error_text_from_win32(GetLastError()));
    return {as_u64(idle), as_u64(kernel), as_u64(user)};
}

// The pointer leads into the set's own vector, so the set must outlive it and must not change
// meanwhile.
const ProcessSample* find_pid(const ProcessSampleSet& set, std::uint32_t pid) {
    auto it = std::find_if(set.processes.begin(), set.processes.end(), [pid](const ProcessSample& p) { return p.pid == pid; });
    return it == set.processes.end() ? nullptr : &*it;
}

// Windows marks some processes critical: ending one stops the machine. Not every system
// answers the question (the call may be missing).
bool is_critical_process(HANDLE process) {
    using IsCriticalFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    static const auto is_critical = reinterpret_cast<IsCriticalFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsProcessCritical")));
    BOOL critical = FALSE;
    // A missing function or a failed query both count as not critical; the name list in
    // kill_refusal has been applied before this is asked.
    return is_critical && is_critical(process, &critical) && critical;
}

}  // namespace

json to_json(const ProcessInfo& info) {
    return json{{"pid", info.pid},
                {"name", info.name},
                {"cpuPercent", std::isfinite(info.cpu_percent) ? json(info.cpu_percent) : json(nullptr)},
                {"memoryBytes", info.memory_bytes},
                {"status", info.status},
                {"startedAtMs", info.started_at_ms}};
}

json to_json(const CpuStats& stats) {
    return json{{"usagePercent", std::isfinite(stats.usage_percent) ? json(stats.usage_percent) : json(nullptr)},
                {"processCount", stats.process_count}};
}

json to_json(const ProcessListSnapshot& snapshot) {
    json processes = json::array();
    for (const ProcessInfo& info : snapshot.processes) processes.push_back(to_json(info));
    return json{{"processes", processes}, {"cpuStats", to_json(snapshot.cpu_stats)}};
}

float cpu_usage_percent(const SystemTimes& before, const SystemTimes& after) {
    // The counters are unsigned, and a step backwards would wrap to a huge difference.
    if (after.kernel < before.kernel || after.user < before.user || after.idle < before.idle) return 0.0f;
    // Windows counts idle time as part of kernel time, so kernel plus user is the whole and idle
    // is taken off it. With differences of 800 kernel, 200 user and 600 idle, the total is 1000,
    // busy is 400 and the result is 40 percent.
    const double total = static_cast<double>(after.kernel - before.kernel) + static_cast<double>(after.user - before.user);
    if (total <= 0.0) return 0.0f;
    const double busy = total - static_cast<double>(after.idle - before.idle);
    return static_cast<float>(std::clamp(busy / total * 100.0, 0.0, 100.0));
}

// One millisecond is 10000 units, and the rest is cut off: 25000 units after the 1970 epoch give
// 2. Times before the epoch, including a creation time of 0, give 0.
std::int64_t filetime_to_unix_ms(std::uint64_t filetime) {
    if (filetime < kUnixEpochAsFiletime) return 0;
    return static_cast<std::int64_t>((filetime - kUnixEpochAsFiletime) / 10000);
}

// The percent is a share of one processor, not of the machine. In a window of 2000000 units, a
// process that used 1000000 shows 50, and one that kept two processors busy shows 200, so there is
// no upper clamp as in cpu_usage_percent.
ProcessListSnapshot build_process_snapshot(const ProcessSampleSet& before, const ProcessSampleSet& after,
                                           float machine_usage_percent) {
    // Points into the first sample set, which must stay unchanged while the map is in use.
    std::unordered_map<std::uint32_t, const ProcessSample*> earlier;
    for (const ProcessSample& sample : before.processes) earlier.emplace(sample.pid, &sample);
    ProcessListSnapshot snapshot;
    for (const ProcessSample& sample : after.processes) {
        // Id 0 is the idle process; its time is unused processor time and would otherwise lead the
        // list.
        if (sample.pid == 0) continue;
        ProcessInfo info;
        info.pid = sample.pid;
        info.name = sample.name;
        info.memory_bytes = sample.working_set;
        info.started_at_ms = filetime_to_unix_ms(sample.created);
        info.parent_pid = sample.parent_pid;
        auto it = earlier.find(sample.pid);
        // The same id with another creation time is a new process, and subtracting the old one's
        // processor time from it would be meaningless.
        const bool same_process = it != earlier.end() && it->second->created == sample.created;
        // A process that started inside the window counts from its creation.
        const std::uint64_t window_start = same_process ? before.taken_at : std::max(sample.created, before.taken_at);
        // A process that started inside the window has used all its time there, so its total
        // counts. One created 50 ms into a 200 ms window that used 30 ms is measured over 150 ms
        // and shows 20 percent.
        const std::uint64_t used =
            same_process ? (sample.cpu_time >= it->second->cpu_time ? sample.cpu_time - it->second->cpu_time : 0) : sample.cpu_time;
        // Leaves the percent untouched when the window is empty, which also avoids a division by
        // zero, and when a process missing from the first sample was created before that sample's
        // time stamp. Part of its processor time may lie before the window.
        if (after.taken_at > window_start && (same_process || sample.created >= before.taken_at)) {
            const double share = static_cast<double>(used) / static_cast<double>(after.taken_at - window_start) * 100.0;
            info.cpu_percent = static_cast<float>(std::max(0.0, share));
        }
        snapshot.processes.push_back(std::move(info));
    }
    // The busiest come first, and processes with equal use keep the order in which the system
    // listed them.
    std::stable_sort(snapshot.processes.begin(), snapshot.processes.end(),
                     [](const ProcessInfo& a, const ProcessInfo& b) { return a.cpu_percent > b.cpu_percent; });
    snapshot.cpu_stats.usage_percent = machine_usage_percent;
    snapshot.cpu_stats.process_count = static_cast<std::uint32_t>(snapshot.processes.size());
    return snapshot;
}

ProcessSources system_process_sources() {
    return {read_process_samples, read_system_times, [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }};
}

// Both rounds read in the same order, so the machine's counters and the process samples each span
// about the same interval.
ProcessListSnapshot snapshot_processes(const ProcessSources& sources) {
    const SystemTimes times_before = sources.system_times();
    const ProcessSampleSet before = sources.samples();
    sources.wait(kSampleWindow);
    const SystemTimes times_after = sources.system_times();
    const ProcessSampleSet after = sources.samples();
    return build_process_snapshot(before, after, cpu_usage_percent(times_before, times_after));
}

// Gives the reason not to end the process, or none. The own id is tested before the pointer, so
// that case may pass null; the tests after the not-found one rely on the pointer being set.
// Without a start time, the check for a reused id is skipped. Start times are compared in
// milliseconds because that is the precision the listing hands out.
std::optional<std::string> kill_refusal(std::uint32_t pid, const ProcessSample* found, std::optional<std::int64_t> started_at_ms,
                                        std::uint32_t own_pid) {
    if (pid == own_pid) return "Cannot terminate Vorlent itself";
    if (!found) return not_found(pid);
    // The id the page saw now names a process that started at another time: not the one shown.
    if (started_at_ms && filetime_to_unix_ms(found->created) != *started_at_ms) return not_found(pid);
    // Windows hands out ids in multiples of four, so this covers 0 and 4, the idle and the System
    // process, whatever name was read for them.
    if (pid < 5) return "Cannot terminate protected process: " + found->name;
    const std::string lower = platform::unicode_lower(found->name);
    if (std::find(kKillProtected.begin(), kKillProtected.end(), lower) != kKillProtected.end())
        return "Cannot terminate protected process: " + found->name;
    return std::nullopt;
}

void terminate_process(std::uint32_t pid, std::optional<std::int64_t> started_at_ms, const ProcessSources& sources) {
    const std::uint32_t own_pid = GetCurrentProcessId();
    // Refuses before the costlier process list is read; the message always exists because
    // kill_refusal tests the own id first.
    if (pid == own_pid) throw std::runtime_error(*kill_refusal(pid, nullptr, started_at_ms, own_pid));
    // Must stay in scope to the end of the function, since the checks and messages below still use
    // the pointer into it.
    const ProcessSampleSet listed = sources.samples();
    const ProcessSample* found = find_pid(listed, pid);
    if (auto refusal = kill_refusal(pid, found, started_at_ms, own_pid)) throw std::runtime_error(*refusal);

    // Held from here on, the handle pins the process: its id cannot pass to another one while
    // it is open. A second look tells whether the id still names the process that was checked.
    platform::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        // Windows gives this error for an id that no process has. Other errors, such as denied
        // access, mean that the process exists but cannot be ended.
        if (GetLastError() == ERROR_INVALID_PARAMETER) throw std::runtime_error(not_found(pid));
        throw std::runtime_error("Failed to terminate process: " + found->name);
    }
    const ProcessSampleSet again = sources.samples();
    const ProcessSample* still = find_pid(again, pid);
    // Compares the full creation times, finer than the milliseconds used against the caller's
    // value. A mismatch means the id changed hands between the first list and the opening of the
    // handle.
    if (!still || still->created != found->created) throw std::runtime_error(not_found(pid));
    if (is_critical_process(process.get())) throw std::runtime_error("Cannot terminate protected process: " + found->name);
    // Success means that the end was started with exit code 1; the call does not wait until the
    // process is gone.
    if (!TerminateProcess(process.get(), 1)) throw std::runtime_error("Failed to terminate process: " + found->name);
}

void register_process_commands(app::CommandTable& table) {
    const auto run = [](auto&& work) -> json {
        try {
            return work();
        } catch (const std::runtime_error& e) {
            throw app::CommandFailure(e.what());
        }
    };
    table.add({"list_processes", app::CommandMode::Async,
               [run](const app::CommandArgs&, app::CommandContext&) {
                   // The lambda returns by value, so the array is copied out before the temporary
                   // reply that holds it is destroyed. Returning a reference here would leave it
                   // dangling.
                   return run([] { return to_json(snapshot_processes())["processes"]; });
               },
               "Process list task failed: "});
    table.add({"list_processes_snapshot", app::CommandMode::Async,
               [run](const app::CommandArgs&, app::CommandContext&) { return run([] { return to_json(snapshot_processes()); }); },
               "Process snapshot task failed: "});
    table.add({"get_cpu_stats", app::CommandMode::Async,
               [run](const app::CommandArgs&, app::CommandContext&) {
                   // Takes the same two samples as the listings, so this command also waits for
                   // the whole window.
                   return run([] { return to_json(snapshot_processes().cpu_stats); });
               },
               "CPU stats task failed: "});
    table.add({"kill_process", app::CommandMode::Async, {app::param::u32("pid"), app::param::optional_i64("startedAtMs")},
               [run](const app::CommandArgs& args, app::CommandContext&) {
                   const std::uint32_t pid = args.u32("pid");
                   const std::optional<std::int64_t> started_at = args.optional_i64("startedAtMs");
                   return run([&] {
                       terminate_process(pid, started_at);
                       // Success carries no data, so the reply is null; each refusal arrives as an
                       // exception instead.
                       return json(nullptr);
                   });
               },
               "Kill process task failed: "});
}

}  // namespace vorlent::performance
