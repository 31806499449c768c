// The Health Check's figures with many processes running: the process snapshot, a whole
// diagnosis, and a memory reading answered while a diagnosis runs. The floor is two reads of
// the system's process information 200 ms apart, which no snapshot can avoid.
//
//   health_bench.exe [extra processes]      (default 500)
//   health_bench.exe --sleep                (one of the extra processes: waits for its input)

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "performance/diagnosis.h"
#include "performance/memory.h"
#include "performance/processes.h"
#include "startup/startup_items.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vorlent;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. With five values it returns the
// third; with an even count, the upper of the middle two. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The floor: the system's process list read twice around the 200 ms window.
double floor_snapshot_ms() {
    using QueryFn = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    // 524288 elements of 8 bytes make a 4 MiB buffer, allocated before the clock starts. The
    // 64-bit element type also gives the alignment that the process records need.
    std::vector<std::uint64_t> buffer(1 << 19);
    const auto start = Clock::now();
    for (int sample = 0; sample < 2; ++sample) {
        ULONG needed = 0;
        query(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size() * 8), &needed);
        // Waits between the two reads only, so the figure is 200 ms plus the cost of both.
        if (sample == 0) Sleep(200);
    }
    return ms_since(start);
}

struct NullApp : app::AppHandle {
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// Takes the system's sources and replaces the startup list: each item is cut down to the two
// fields the diagnosis gets. The function itself is handed to register_diagnosis_commands.
performance::DiagnosisSources diagnosis_sources() {
    performance::DiagnosisSources sources = performance::system_diagnosis_sources();
    sources.startup_items = [] {
        std::vector<performance::StartupFacts> facts;
        for (const auto& item : startup::list_startup_items()) facts.push_back({item.enabled, item.impact_score});
        return facts;
    };
    return sources;
}

}  // namespace

int main(int argc, char** argv) {
    // The mode of the extra processes: fread blocks until a byte or the end of the pipe comes, so
    // such a process costs next to no processor time while it is counted.
    if (argc > 1 && std::string(argv[1]) == "--sleep") {
        char byte;
        std::fread(&byte, 1, 1, stdin);
        return 0;
    }
    // A negative count is raised to 0, and text that is no number counts as 0 as well.
    const int extra = argc > 1 ? std::max(0, std::atoi(argv[1])) : 500;

    // The extra processes wait on a pipe that closes when this program ends.
    HANDLE read_end = nullptr, write_end = nullptr;
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    CreatePipe(&read_end, &write_end, &inherit, 0);
    // The write end must not be inherited: each child would then hold a copy of it, the pipe would
    // never report its end, and the children would not finish when this program closes its own.
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::vector<HANDLE> children;
    for (int i = 0; i < extra; ++i) {
        // Built afresh for each child because CreateProcessW may write into the command line it is
        // given. The quotes keep a path with spaces in one piece.
        std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read_end;
        PROCESS_INFORMATION info{};
        // Handles must be inheritable for the child to get the read end as its input. A child that
        // fails to start is passed over, and the printed count is that of the started ones.
        if (CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            children.push_back(info.hProcess);
        }
    }
    // Gives the children time to start up, so their loading does not disturb the first figures.
    Sleep(1000);

    std::vector<double> floor, snapshot, diagnosis, memory_answer;
    std::size_t listed = 0;
    // Floor and snapshot take turns, so both are measured under the same load and their ratio is
    // fair.
    for (int round = 0; round < 5; ++round) {
        floor.push_back(floor_snapshot_ms());
        auto start = Clock::now();
        listed = performance::snapshot_processes().processes.size();
        snapshot.push_back(ms_since(start));
    }

    app::CommandTable table;
    performance::register_memory_commands(table);
    performance::register_diagnosis_commands(table, diagnosis_sources);
    NullApp app;
    app::TaskRuntime runtime;
    // The dispatcher is given the table, the app and the runtime; being declared after them, it is
    // destroyed before them.
    app::Dispatcher dispatcher(table, app, runtime);
    for (int round = 0; round < 5; ++round) {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        const auto start = Clock::now();
        double diagnosis_ms = 0;
        // The answer may come on another thread, so it is stored under the lock. Notifying before
        // the lock is released matters too: the waiting thread cannot leave the round and destroy
        // the condition variable while notify_all is still using it.
        dispatcher.invoke_handler({"run_diagnosis", nlohmann::ordered_json::object(), [&](bool, nlohmann::ordered_json) {
                                       std::lock_guard lock(mutex);
                                       diagnosis_ms = ms_since(start);
                                       answered = true;
                                       done.notify_all();
                                   }});
        Sleep(20);  // the diagnosis is under way
        // The memory reading gets its own start time, so the 20 ms pause and the diagnosis so far
        // do not count.
        const auto asked = Clock::now();
        double memory_ms = -1;
        dispatcher.invoke_handler({"get_memory_stats", nlohmann::ordered_json::object(), [&](bool, nlohmann::ordered_json) { memory_ms = ms_since(asked); }});
        std::unique_lock lock(mutex);
        // The round's locals are captured by reference, so it must not end before the diagnosis
        // has answered. The predicate also covers an answer that came before this wait began.
        done.wait(lock, [&] { return answered; });
        diagnosis.push_back(diagnosis_ms);
        memory_answer.push_back(memory_ms);
    }

    // This was the last write end, so the children now see the end of their input and exit on
    // their own. The wait for each is bounded at 5 s.
    CloseHandle(write_end);
    for (HANDLE child : children) {
        WaitForSingleObject(child, 5000);
        CloseHandle(child);
    }

    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("cores=%u extra_processes=%zu listed_processes=%zu\n", cores, children.size(), listed);
    std::printf("floor (two process-information reads 200 ms apart): median %.0f ms\n", median(floor));
    // The floor includes the 200 ms window, so the ratio stays near 1 while the rest is cheap: 260
    // ms against a floor of 210 ms prints 1.24.
    std::printf("list_processes_snapshot: median %.0f ms (goal <= 400 ms); ratio to floor %.2f; native peer: none\n",
                median(snapshot), median(snapshot) / median(floor));
    std::printf("run_diagnosis: median %.0f ms (goal <= 700 ms); ratio to floor %.2f; native peer: none\n", median(diagnosis),
                median(diagnosis) / median(floor));
    std::printf("get_memory_stats during a diagnosis: median %.1f ms, worst %.1f ms (goal <= 50 ms)\n", median(memory_answer),
                *std::max_element(memory_answer.begin(), memory_answer.end()));
    return 0;
}
