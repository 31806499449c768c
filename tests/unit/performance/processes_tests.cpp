// Processes: the processor shares of two samples, the rules for ending a process, and real
// children of this test under Wine (a busy one, an idle one, one named like a system process).

#include "built_programs.h"
#include "performance/diagnosis.h"
#include "performance/processes.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

namespace vorlent::performance {
namespace {

constexpr std::uint64_t kSecond = 10'000'000;  // in 100 ns units
constexpr std::uint64_t kT0 = 133'000'000'000'000'000ULL;

TEST(CpuUsage, BusyShareOfTheWindow) {
    struct Case {
        SystemTimes before, after;
        float percent;
    };
    const Case cases[] = {
        // kernel includes idle: 100 kernel (60 idle) + 20 user = 120 total, 60 busy.
        {{0, 0, 0}, {60, 100, 20}, 50.0f},
        {{0, 0, 0}, {100, 100, 0}, 0.0f},
        {{0, 0, 0}, {0, 100, 100}, 100.0f},
        {{5, 5, 5}, {5, 5, 5}, 0.0f},             // an empty window
        {{50, 100, 100}, {40, 90, 90}, 0.0f},     // counters going backwards
        {{0, 0, 0}, {200, 100, 0}, 0.0f},         // more idle than kernel time
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(cpu_usage_percent(c.before, c.after), c.percent);
}

TEST(ProcessSnapshot, SharesMatchedByIdAndCreationTime) {
    const ProcessSampleSet before{{
                                      {0, "Idle", 0, 0, 0},
                                      {10, "old.exe", kT0 - 100 * kSecond, 50 * kSecond, 1000},
                                      {11, "busy.exe", kT0 - 100 * kSecond, 1 * kSecond, 2000},
                                      {12, "reused.exe", kT0 - 100 * kSecond, 90 * kSecond, 3000},
                                  },
                                  kT0};
    const std::uint64_t t1 = kT0 + kSecond / 5;  // 200 ms later
    const ProcessSampleSet after{{
                                     {0, "Idle", 0, 0, 0},
                                     {10, "old.exe", kT0 - 100 * kSecond, 50 * kSecond, 1000},
                                     {11, "busy.exe", kT0 - 100 * kSecond, 1 * kSecond + kSecond / 10, 2000},
                                     // The id now names a process started 100 ms into the window.
                                     {12, "new.exe", kT0 + kSecond / 10, kSecond * 8 / 100, 3000},
                                 },
                                 t1};
    const ProcessListSnapshot snapshot = build_process_snapshot(before, after, 42.0f);
    ASSERT_EQ(snapshot.processes.size(), 3u);
    EXPECT_EQ(snapshot.cpu_stats.process_count, 3u);
    EXPECT_FLOAT_EQ(snapshot.cpu_stats.usage_percent, 42.0f);
    EXPECT_EQ(snapshot.processes[0].name, "new.exe");  // 80 ms of 100 ms
    EXPECT_FLOAT_EQ(snapshot.processes[0].cpu_percent, 80.0f);
    EXPECT_EQ(snapshot.processes[1].name, "busy.exe");  // 100 ms of 200 ms
    EXPECT_FLOAT_EQ(snapshot.processes[1].cpu_percent, 50.0f);
    EXPECT_EQ(snapshot.processes[2].name, "old.exe");  // a long life of work, idle now
    EXPECT_FLOAT_EQ(snapshot.processes[2].cpu_percent, 0.0f);
    EXPECT_EQ(snapshot.processes[0].status, "Run");
    EXPECT_EQ(snapshot.processes[0].started_at_ms, filetime_to_unix_ms(kT0 + kSecond / 10));
}

TEST(KillProcess, RefusalsInOrder) {
    const ProcessSample system{4, "System", kT0, 0, 0};
    const ProcessSample lsass{600, "LSASS.EXE", kT0, 0, 0};
    const ProcessSample service{700, "VorlentService.exe", kT0, 0, 0};
    const ProcessSample explorer{800, "explorer.exe", kT0, 0, 0};
    const std::int64_t started = filetime_to_unix_ms(kT0);
    struct Case {
        std::uint32_t pid;
        const ProcessSample* found;
        std::optional<std::int64_t> started_at;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {77, &explorer, std::nullopt, "Cannot terminate Vorlent itself"},
        {99999, nullptr, std::nullopt, "Process 99999 not found"},
        {3, nullptr, std::nullopt, "Process 3 not found"},
        {4, &system, std::nullopt, "Cannot terminate protected process: System"},
        {600, &lsass, started, "Cannot terminate protected process: LSASS.EXE"},
        {700, &service, std::nullopt, "Cannot terminate protected process: VorlentService.exe"},
        {800, &explorer, started + 1, "Process 800 not found"},
        {800, &explorer, started, std::nullopt},
        {800, &explorer, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kill_refusal(c.pid, c.found, c.started_at, 77), c.refusal) << c.pid;
}

// Copies of the stand-in under other names, each running as its rule says. They run without a
// console: ended while Wine's console host for them is still starting, that host would never
// end, and would hold this test's output open.
class ChildProcesses : public ::testing::Test {
protected:
    struct Child {
        PROCESS_INFORMATION info{};
        ~Child() {
            if (info.hProcess) {
                TerminateProcess(info.hProcess, 0);
                CloseHandle(info.hThread);
                CloseHandle(info.hProcess);
            }
        }
    };

    void start(Child& child, const std::string& name, const nlohmann::ordered_json& rule) {
        tools.answer(name, rule);
        const auto program = tools.dir() / (name + ".exe");
        ASSERT_TRUE(CopyFileW((testing::build_tree() / "tests" / "standin" / "vorlent-standin.exe").c_str(), program.c_str(), FALSE));
        std::wstring command = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                   nullptr, &startup, &child.info));
    }

    // Why a child just started is not in a snapshot: it ended (with its status), or the list
    // left it out while it ran.
    static std::string absent(const std::string& name, const Child& child) {
        DWORD status = 0;
        const std::string pid = std::to_string(child.info.dwProcessId);
        if (!GetExitCodeProcess(child.info.hProcess, &status)) return name + " (" + pid + ") is not listed";
        if (status == STILL_ACTIVE) return name + " (" + pid + ") is not listed, though it runs";
        return name + " (" + pid + ") is not listed: it has ended, with status " + std::to_string(status);
    }

    static const ProcessInfo* listed(const ProcessListSnapshot& snapshot, DWORD pid) {
        auto it = std::find_if(snapshot.processes.begin(), snapshot.processes.end(), [pid](const ProcessInfo& p) { return p.pid == pid; });
        return it == snapshot.processes.end() ? nullptr : &*it;
    }

    static std::string failure(std::uint32_t pid, std::optional<std::int64_t> started_at) {
        try {
            terminate_process(pid, started_at);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "ended";
    }

    testing::StandinScript tools;
};

TEST_F(ChildProcesses, ABusyProcessOutranksAnIdleSibling) {
    Child busy, idle;
    start(busy, "burner", {{"burnMs", 20000}});
    start(idle, "sleeper", {{"delayMs", 20000}});
    Sleep(300);
    // A busy machine can starve the burner for a window or two: look a few times.
    ProcessListSnapshot snapshot;
    float hot_share = 0, cold_share = 0;
    for (int look = 0; look < 8; ++look) {
        snapshot = snapshot_processes();
        const ProcessInfo* hot = listed(snapshot, busy.info.dwProcessId);
        const ProcessInfo* cold = listed(snapshot, idle.info.dwProcessId);
        ASSERT_NE(hot, nullptr) << absent("burner", busy);
        ASSERT_NE(cold, nullptr) << absent("sleeper", idle);
        hot_share = hot->cpu_percent;
        cold_share = cold->cpu_percent;
        if (hot_share > 20.0f && cold_share < 5.0f) break;
    }
    EXPECT_GT(hot_share, 20.0f);
    EXPECT_LT(cold_share, 5.0f);
    EXPECT_GT(snapshot.cpu_stats.usage_percent, 0.0f);
    EXPECT_EQ(snapshot.cpu_stats.process_count, snapshot.processes.size());
    EXPECT_EQ(listed(snapshot, 0), nullptr);
    EXPECT_NE(listed(snapshot, GetCurrentProcessId()), nullptr);
}

// The sample records who started each process, so the health advisor can leave out what this
// program started, however busy.
TEST_F(ChildProcesses, ABusyChildIsOfThisProgramsTree) {
    Child busy;
    start(busy, "burner", {{"burnMs", 20000}});
    Sleep(300);
    const ProcessListSnapshot snapshot = snapshot_processes();
    const ProcessInfo* child = listed(snapshot, busy.info.dwProcessId);
    ASSERT_NE(child, nullptr) << absent("burner", busy);
    EXPECT_EQ(child->parent_pid, GetCurrentProcessId());
    const std::uint32_t own[] = {GetCurrentProcessId()};
    EXPECT_EQ(own_process_tree(snapshot.processes, own).count(child->pid), 1u);
    EXPECT_NE(pick_heavy_process(snapshot, own).name, std::optional<std::string>("burner.exe"));
    EXPECT_NE(find_heavy_process().name, std::optional<std::string>("burner.exe"));
}

TEST_F(ChildProcesses, EndingAProcessChecksWhatItIs) {
    Child protected_name, plain;
    start(protected_name, "lsass", {{"delayMs", 20000}});
    start(plain, "notes", {{"delayMs", 20000}});
    const ProcessListSnapshot snapshot = snapshot_processes();
    const ProcessInfo* lsass = listed(snapshot, protected_name.info.dwProcessId);
    const ProcessInfo* notes = listed(snapshot, plain.info.dwProcessId);
    ASSERT_NE(lsass, nullptr) << absent("lsass", protected_name);
    ASSERT_NE(notes, nullptr) << absent("notes", plain);

    EXPECT_EQ(failure(lsass->pid, lsass->started_at_ms), "Cannot terminate protected process: lsass.exe");
    EXPECT_EQ(failure(notes->pid, notes->started_at_ms - 1000), "Process " + std::to_string(notes->pid) + " not found");
    EXPECT_EQ(failure(GetCurrentProcessId(), std::nullopt), "Cannot terminate Vorlent itself");
    EXPECT_EQ(failure(0x7ffffff0u, std::nullopt), "Process 2147483632 not found");
    EXPECT_EQ(WaitForSingleObject(plain.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_EQ(failure(notes->pid, notes->started_at_ms), "ended");
    EXPECT_EQ(WaitForSingleObject(plain.info.hProcess, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(protected_name.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace vorlent::performance
