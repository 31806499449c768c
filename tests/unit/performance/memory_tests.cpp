// The memory optimiser: which processes a pass tries, how it counts, and a real pass over
// the test prefix's processes.

#include "performance/memory.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vorlent::performance {
namespace {

TEST(MemoryStats, FiguresFromTheCounters) {
    const MemoryStats half = memory_stats_from(1000, 250);
    EXPECT_EQ(half.used_bytes, 750u);
    EXPECT_DOUBLE_EQ(half.used_percent, 75.0);
    EXPECT_EQ(memory_stats_from(100, 200).used_bytes, 0u);
    EXPECT_DOUBLE_EQ(memory_stats_from(0, 0).used_percent, 0.0);
    EXPECT_EQ(to_json(half).dump(), R"({"totalBytes":1000,"usedBytes":750,"availableBytes":250,"usedPercent":75.0})");
}

TEST(MemoryTrim, WhichProcessesAPassTries) {
    const std::vector<ProcessEntry> snapshot{
        {0, "[System Process]"}, {4, "System"},        {10, "Explorer.EXE"},   {11, "explorer.exe.bak"},
        {12, "SYSTEM32"},        {13, "LSASS.EXE"},     {14, "game.exe"},       {14, "game.exe"},
        {15, "browser.exe"},     {16, "vorlent.exe"},   {17, "notepad.exe"},    {18, "VORLENT-ENGINE.EXE"},
    };
    // 17 is this program, 15 owns the foreground window.
    EXPECT_EQ(processes_to_trim(snapshot, 17, 15), (std::vector<std::uint32_t>{11, 12, 14}));
    // Without a foreground window only this program, 0 and the protected names are skipped.
    EXPECT_EQ(processes_to_trim(snapshot, 17, 0), (std::vector<std::uint32_t>{11, 12, 14, 15}));
}

TEST(MemoryTrim, CountsAddUpAndAFallingFigureFreesNothing) {
    int reading = 0;
    TrimSources sources;
    sources.stats = [&] { return memory_stats_from(1000, reading++ == 0 ? 400 : 300); };
    sources.snapshot = [] { return std::vector<ProcessEntry>{{101, "a.exe"}, {102, "b.exe"}, {103, "c.exe"}}; };
    sources.trim = [](std::uint32_t pid) { return pid != 102; };
    const MemoryTrimResult result = optimize_memory_body(sources);
    EXPECT_EQ(result.processes_tried, 3u);
    EXPECT_EQ(result.processes_trimmed, 2u);
    EXPECT_EQ(result.processes_failed, 1u);
    EXPECT_EQ(result.available_before_bytes, 400u);
    EXPECT_EQ(result.available_after_bytes, 300u);
    EXPECT_EQ(result.freed_bytes, 0u);
}

TEST(MemoryTrim, AFailedReadingEndsThePass) {
    TrimSources sources;
    sources.stats = []() -> MemoryStats { throw std::runtime_error("GlobalMemoryStatusEx failed: x"); };
    bool trimmed = false;
    sources.trim = [&](std::uint32_t) { return trimmed = true; };
    EXPECT_THROW(optimize_memory_body(sources), std::runtime_error);
    EXPECT_FALSE(trimmed);
}

TEST(MemoryTrim, ARealPassOverThisPrefixsProcesses) {
    // A child of ours to trim, held suspended: it starts no console host, which an end during
    // its start would leave behind (holding this test's output open).
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    wchar_t command[] = L"C:\\windows\\system32\\cmd.exe /c pause";
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child));
    const MemoryTrimResult result = optimize_memory_body();
    TerminateProcess(child.hProcess, 0);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_GE(result.processes_trimmed, 1u);
    EXPECT_EQ(result.processes_tried, result.processes_trimmed + result.processes_failed);
    EXPECT_GT(result.available_after_bytes, 0u);
}

}  // namespace
}  // namespace vorlent::performance
