#pragma once
// The health diagnosis: one pass that scores the PC in six areas (drivers, junk, startup,
// memory, disk space, processor load), lists what it found and proposes fixes, all as text
// keys of the page with their values beside them. It reads its sources afresh on every run
// and changes nothing. A source that cannot be read keeps its area's fallback score and is
// named in `unmeasured`, so that a failed probe never reads as good health.

#include "app/command_table.h"
#include "disk/disk_volumes.h"
#include "performance/memory.h"
#include "performance/processes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vorlent::performance {

struct HeavyProcess {
    float usage_percent = 0.0f;
    std::optional<std::string> name;
};

// Vorlent's own processes in a process table: the roots and every process that one of them,
// or one of their descendants, started, as the parent ids tell. A parent id may name a process
// that has ended and whose id went to another since, so a process counts as a child only when
// it started no earlier than the parent it names. Roots missing from the table start nothing.
std::set<std::uint32_t> own_process_tree(const std::vector<ProcessInfo>& processes, std::span<const std::uint32_t> roots);
// The roots of that tree in this machine: this program and the running service.
std::vector<std::uint32_t> own_process_roots();

// The machine's processor usage and the busiest process above 8 % that is not a system
// process, Vorlent, or a process of Vorlent's tree (its own helpers, such as the PowerShell of
// the hardware snapshot or a system task's tool); throws when the processor times cannot be read.
HeavyProcess find_heavy_process(const ProcessSources& sources = system_process_sources(),
                                const std::vector<std::uint32_t>& own_roots = own_process_roots());
HeavyProcess pick_heavy_process(const ProcessListSnapshot& snapshot, std::span<const std::uint32_t> own_roots = {});

struct StartupFacts {
    bool enabled = false;
    std::uint8_t impact_score = 0;
};

struct DriverFacts {
    std::int32_t score = 0;
    std::uint64_t attention_count = 0;
    std::uint64_t error_count = 0;
    std::vector<std::string> device_statuses;
};

// Where a run reads from, each on a thread of its own. Each may throw; an empty function is a
// source this build does not have. `driver_report` gives none when no driver health report was
// saved.
struct DiagnosisSources {
    std::function<MemoryStats()> memory;
    std::function<HeavyProcess()> heavy_process;
    std::function<std::vector<StartupFacts>()> startup_items;
    std::function<std::optional<DriverFacts>()> driver_report;
    std::function<std::vector<disk::DiskVolume>()> volumes;
    std::function<std::int64_t()> unix_seconds;
};

// Memory, processes and drives from the system; startup items and the driver report are the
// program's to add.
DiagnosisSources system_diagnosis_sources();

struct DimensionScore {
    std::string id;
    int score = 0;
    std::string label_key;
};

struct DiagnosisIssue {
    std::string id;
    std::string dimension;
    std::string severity;
    std::string title_key;
    std::string detail_key;
    std::map<std::string, std::string> params;
};

struct DiagnosisSuggestion {
    std::string id;
    std::string title_key;
    std::string risk;
    std::string benefit_key;
    std::string action_type;
    std::string action_payload;
    std::string nav;
};

struct DiagnosisReport {
    int overall_score = 0;
    std::vector<DimensionScore> dimensions;
    std::vector<DiagnosisIssue> issues;
    std::vector<DiagnosisSuggestion> suggestions;
    std::string generated_at;
    std::vector<std::string> unmeasured;  // area ids whose source could not be read
};

nlohmann::ordered_json to_json(const DiagnosisReport& report);

DiagnosisReport compute_diagnosis(std::optional<std::uint64_t> cleanable_bytes, const DiagnosisSources& sources);

struct ApplySuggestionResult {
    std::string status;
    std::string message;
};

// Frees memory for "trim_memory"; answers "navigate" for the page's own actions; throws
// "Unknown action type: …" for anything else.
ApplySuggestionResult apply_suggestion_action(const std::string& action_type,
                                              const std::function<MemoryTrimResult()>& trim_memory);

// run_diagnosis, apply_diagnosis_suggestion; `sources` is asked for the sources of each run.
void register_diagnosis_commands(app::CommandTable& table, std::function<DiagnosisSources()> sources);

}  // namespace vorlent::performance
