// The performance and health replies with their keys in the order the page reads them.

#include "key_order.h"
#include "performance/diagnosis.h"
#include "performance/hardware.h"
#include "performance/memory.h"
#include "performance/power_plan.h"
#include "performance/processes.h"

#include <gtest/gtest.h>

namespace vorlent::performance {
namespace {

using json = nlohmann::ordered_json;

// The replies come from the registered commands themselves, so this covers what a command sends
// and not just the record's to_json. The diagnosis gets default sources, which gives a report with
// nothing measured.
TEST(PerformanceKeyOrder, RepliesOfTheCommandsKeepTheirRecordsInOrder) {
    testing::EventRecorder app;
    app::CommandTable table;
    register_memory_commands(table);
    register_process_commands(table);
    register_diagnosis_commands(table, [] { return DiagnosisSources{}; });
    // Each row holds a label for the failure message, the JSON to look at and its keys in the
    // expected order.
    testing::expect_key_orders({
        {"MemoryStats", testing::row_answer(table, app, "get_memory_stats"), {"totalBytes", "usedBytes", "availableBytes", "usedPercent"}},
        {"CpuStats", testing::row_answer(table, app, "get_cpu_stats"), {"usagePercent", "processCount"}},
        {"ApplySuggestionResult",
         testing::row_answer(table, app, "apply_diagnosis_suggestion", {{"actionType", "open_startup"}, {"actionPayload", ""}}),
         {"status", "message"}},
        {"DiagnosisReport (nothing measured)", testing::row_answer(table, app, "run_diagnosis", json::object()),
         {"overallScore", "dimensions", "issues", "suggestions", "generatedAt", "unmeasured"}},
    });
}

// Each list gets one entry, because the nested records are reached through [0], and reading a
// missing element of a const JSON array is undefined. The values are fillers; only the keys are
// compared.
TEST(PerformanceKeyOrder, RecordsKeepTheirOrder) {
    DiagnosisReport report;
    report.dimensions.push_back(DimensionScore{"memory", 80, "diagDimMemory"});
    report.issues.push_back(DiagnosisIssue{"memory_high", "memory", "high", "t", "d", {{"percent", "91"}}});
    report.suggestions.push_back(DiagnosisSuggestion{"trim_memory", "t", "low", "b", "trim_memory", "", "home"});
    // The ordered JSON type matters here: the library's default one sorts keys by name and would
    // lose the order under test.
    const json diagnosis = to_json(report);
    // ProcessInfo also carries a parent id, which is not among the keys expected below.
    const json snapshot = to_json(ProcessListSnapshot{{ProcessInfo{}}, CpuStats{}});
    // The record is built from four values but is written with five keys: cpuUsagePercent has no
    // value of its own here.
    const json hardware = to_json(HardwareSnapshot{50.0, std::nullopt, {DiskHealth{}}, std::nullopt});
    // The plan needs an entry for the same reason, as its keys are read from the first row.
    const json plans = to_json(PowerPlanList{"g", "balanced", {PowerPlan{"balanced", "g", "powerModeBalanced", true}}});
    testing::expect_key_orders({
        {"DiagnosisReport", diagnosis, {"overallScore", "dimensions", "issues", "suggestions", "generatedAt", "unmeasured"}},
        {"DimensionScore", diagnosis["dimensions"][0], {"id", "score", "labelKey"}},
        {"DiagnosisIssue", diagnosis["issues"][0], {"id", "dimension", "severity", "titleKey", "detailKey", "params"}},
        {"DiagnosisSuggestion", diagnosis["suggestions"][0], {"id", "titleKey", "risk", "benefitKey", "actionType", "actionPayload", "nav"}},
        {"MemoryTrimResult", to_json(MemoryTrimResult{}),
         {"processesTried", "processesTrimmed", "processesFailed", "availableBeforeBytes", "availableAfterBytes", "freedBytes"}},
        {"ProcessListSnapshot", snapshot, {"processes", "cpuStats"}},
        {"ProcessInfo", snapshot["processes"][0], {"pid", "name", "cpuPercent", "memoryBytes", "status", "startedAtMs"}},
        {"HardwareSnapshot", hardware, {"cpuUsagePercent", "memoryUsedPercent", "cpuTempCelsius", "disks", "recoveryHint"}},
        {"DiskHealth", hardware["disks"][0], {"name", "mediaType", "healthStatus", "operationalStatus", "sizeBytes", "alert"}},
        {"PowerPlan", plans["plans"][0], {"id", "guid", "labelKey", "active"}},
    });
}

}  // namespace
}  // namespace vorlent::performance
