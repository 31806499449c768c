/*
 * Scores the PC in six areas, collects issues and suggestions, and turns the report into JSON for
 * the page. A run starts its probes side by side, then takes their results in a fixed order, so
 * the report's order does not depend on which probe ends first. An area whose probe gave nothing
 * keeps a fallback score and is listed as unmeasured. Suggestions come from a fixed table whose
 * action names must match those that the apply step accepts. The process-tree code keeps the
 * program's own work from being named as the cause of a high processor load.
 */
#include "performance/diagnosis.h"

#include "ipc/endpoint.h"
#include "ipc/peer.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <set>
#include <stdexcept>
#include <string_view>

namespace vorlent::performance {

namespace {

using json = nlohmann::ordered_json;

// Compared with names already lowered by unicode_lower, so an entry has to be written in lower
// case or it matches nothing: "DWM.exe" arrives here as "dwm.exe".
constexpr std::array<std::string_view, 11> kNotHeavy = {
    "idle",        "system",       "dwm.exe",     "registry",    "smss.exe",           "csrss.exe",
    "lsass.exe",   "wininit.exe",  "services.exe", "vorlent.exe", "vorlent-engine.exe",
};

// A percentage as the page's texts show it: the nearest whole number (a half to the even one).
std::string percent_text(double value) { return std::to_string(static_cast<long long>(std::nearbyint(value))); }

// Looks up the fixed texts by id and adds the caller's payload, which is empty unless given. The
// ids come from compute_diagnosis, so an unknown one is a programming error and throws.
DiagnosisSuggestion suggestion(std::string_view id, std::string payload = {}) {
    struct Row {
        std::string_view id, title, risk, benefit, action, nav;
    };
    // Each action has to be "trim_memory" or one of the navigations in apply_suggestion_action. A
    // new action added here alone would be shown by the page and then refused as unknown.
    static constexpr Row rows[] = {
        {"sug_trim_memory", "diagSugTrimMem", "low", "diagBenefitMem", "trim_memory", "optimize:memory"},
        {"sug_game_or_proc", "diagSugGameBoost", "medium", "diagBenefitGame", "open_game_boost", "optimize:game"},
        {"sug_review_startup", "diagSugStartup", "medium", "diagBenefitStartup", "open_startup", "manage:startup"},
        {"sug_repair_driver", "diagSugDriver", "medium", "diagBenefitDriver", "repair_driver", "optimize:drivers"},
        {"sug_xtu_leftover", "diagSugLeftover", "low", "diagBenefitLeftover", "remove_leftover", "optimize:drivers"},
        {"sug_clean", "diagSugClean", "low", "diagBenefitClean", "clean_options", "home"},
        {"sug_scan_first", "diagSugScanFirst", "low", "diagBenefitScanFirst", "run_health_scan", "home"},
        {"sug_disk", "diagSugDisk", "low", "diagBenefitDisk", "open_disk", "optimize:disk"},
    };
    for (const Row& row : rows)
        if (row.id == id)
            return {std::string(row.id),     std::string(row.title),  std::string(row.risk), std::string(row.benefit),
                    std::string(row.action), std::move(payload),      std::string(row.nav)};
    throw std::logic_error("no suggestion " + std::string(id));
}

DiagnosisIssue issue(std::string id, std::string dimension, std::string severity, std::string title, std::string detail,
                     std::map<std::string, std::string> params) {
    return {std::move(id), std::move(dimension), std::move(severity), std::move(title), std::move(detail), std::move(params)};
}

int memory_score(double used) {
    if (used >= 90) return 38;
    if (used >= 80) return 52;
    if (used >= 70) return 65;
    if (used >= 60) return 78;
    if (used >= 50) return 88;
    return 96;
}

// The score before the deductions for slow entries, which compute_diagnosis takes off afterwards.
// Only enabled entries are counted: 9 give 80, 10 give 68.
int startup_base(std::size_t enabled) {
    if (enabled >= 20) return 42;
    if (enabled >= 15) return 55;
    if (enabled >= 10) return 68;
    if (enabled >= 7) return 80;
    if (enabled >= 4) return 90;
    return 96;
}

// Reads a source on a thread of its own, so that a run costs its slowest source, not their sum.
// A missing source or one that throws gives none.
template <typename T>
std::future<std::optional<T>> gather(const std::function<T()>& source) {
    // Calling an empty std::function throws, so a missing source gets a future that is ready at
    // once. The value lives in the future's shared state and outlasts the local promise.
    if (!source) {
        std::promise<std::optional<T>> none;
        none.set_value(std::nullopt);
        return none.get_future();
    }
    // launch::async forces a new thread; without it the library may put the work off until get(),
    // and the probes would run one after another. The source is captured by copy, so the thread
    // does not depend on the caller's object. Exceptions not derived from std::exception are not
    // turned into an empty result: they come out of get().
    return std::async(std::launch::async, [source]() -> std::optional<T> {
        try {
            return source();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

}  // namespace

std::set<std::uint32_t> own_process_tree(const std::vector<ProcessInfo>& processes, std::span<const std::uint32_t> roots) {
    std::set<std::uint32_t> tree;
    std::vector<const ProcessInfo*> parents;
    // A root counts only if the table lists it, since its start time is needed to judge its
    // children. The insert test keeps a root given twice from being walked twice.
    for (const std::uint32_t root : roots)
        for (const ProcessInfo& process : processes)
            if (process.pid == root && tree.insert(root).second) parents.push_back(&process);
    // Walks down the tree with a list of parents still to be looked at, in no particular order. A
    // process joins the list only when its pid is new to the set, so the loop ends even if parent
    // ids form a circle. With a parent started at 1000, a process naming it that started at 900 is
    // left out, one started at 1000 is taken. The pointers stay valid because the table is not
    // changed here.
    while (!parents.empty()) {
        const ProcessInfo* parent = parents.back();
        parents.pop_back();
        for (const ProcessInfo& process : processes)
            if (process.parent_pid == parent->pid && process.started_at_ms >= parent->started_at_ms &&
                tree.insert(process.pid).second)
                parents.push_back(&process);
    }
    return tree;
}

// This process is always a root; the service is added only when a process id for it was found.
// Without the service as a root, the helpers it starts could be named as the heavy process.
std::vector<std::uint32_t> own_process_roots() {
    std::vector<std::uint32_t> roots{GetCurrentProcessId()};
    if (const auto service = ipc::running_service_pid(ipc::current_endpoint().service_name)) roots.push_back(*service);
    return roots;
}

// Takes the first process that passes the filters, so the result is the busiest one only if the
// snapshot lists processes by falling processor use. The total usage is filled in even when no
// process qualifies and the name stays empty.
HeavyProcess pick_heavy_process(const ProcessListSnapshot& snapshot, std::span<const std::uint32_t> own_roots) {
    HeavyProcess heavy;
    heavy.usage_percent = snapshot.cpu_stats.usage_percent;
    const std::set<std::uint32_t> own = own_process_tree(snapshot.processes, own_roots);
    for (const ProcessInfo& process : snapshot.processes) {
        const std::string lower = platform::unicode_lower(process.name);
        if (std::find(kNotHeavy.begin(), kNotHeavy.end(), lower) != kNotHeavy.end()) continue;
        if (own.count(process.pid) != 0) continue;
        // Strictly above: a process at exactly 8.0 is not named.
        if (process.cpu_percent > 8.0f) {
            heavy.name = process.name;
            break;
        }
    }
    return heavy;
}

HeavyProcess find_heavy_process(const ProcessSources& sources, const std::vector<std::uint32_t>& own_roots) {
    return pick_heavy_process(snapshot_processes(sources), own_roots);
}

// Leaves startup_items and driver_report empty. Unless the caller fills them in, gather yields
// nothing for them and both areas are reported as unmeasured.
DiagnosisSources system_diagnosis_sources() {
    DiagnosisSources sources;
    sources.memory = system_memory_stats;
    sources.heavy_process = [] { return find_heavy_process(); };
    sources.volumes = disk::list_disk_volumes;
    sources.unix_seconds = [] {
        using namespace std::chrono;
        return static_cast<std::int64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    };
    return sources;
}

// The key names are what the page reads, so renaming one here means changing the page too. Params
// are text throughout, numbers such as the byte count included.
json to_json(const DiagnosisReport& report) {
    json dimensions = json::array();
    for (const auto& d : report.dimensions) dimensions.push_back(json{{"id", d.id}, {"score", d.score}, {"labelKey", d.label_key}});
    json issues = json::array();
    for (const auto& i : report.issues) {
        json params = json::object();
        for (const auto& [name, value] : i.params) params[name] = value;
        issues.push_back(json{{"id", i.id},
                              {"dimension", i.dimension},
                              {"severity", i.severity},
                              {"titleKey", i.title_key},
                              {"detailKey", i.detail_key},
                              {"params", params}});
    }
    json suggestions = json::array();
    for (const auto& s : report.suggestions)
        suggestions.push_back(json{{"id", s.id},
                                   {"titleKey", s.title_key},
                                   {"risk", s.risk},
                                   {"benefitKey", s.benefit_key},
                                   {"actionType", s.action_type},
                                   {"actionPayload", s.action_payload},
                                   {"nav", s.nav}});
    return json{{"overallScore", report.overall_score}, {"dimensions", dimensions},         {"issues", issues},
                {"suggestions", suggestions},           {"generatedAt", report.generated_at}, {"unmeasured", report.unmeasured}};
}

DiagnosisReport compute_diagnosis(std::optional<std::uint64_t> cleanable_bytes, const DiagnosisSources& sources) {
    DiagnosisReport report;
    std::vector<DiagnosisSuggestion> raised;
    auto unmeasured = [&](const char* area) { report.unmeasured.push_back(area); };

    // All the probes are started before the first get(). Calling get() straight after each start
    // would make them run in turn and cost the sum of their times.
    auto memory_reading = gather(sources.memory);
    auto heavy_reading = gather(sources.heavy_process);
    auto startup_reading = gather(sources.startup_items);
    auto driver_reading = gather(sources.driver_report);
    auto volumes_reading = gather(sources.volumes);

    // Memory.
    int memory = 80;
    std::optional<double> used;
    if (auto stats = memory_reading.get()) used = stats->used_percent;
    if (!used) {
        unmeasured("memory");
    } else {
        memory = memory_score(*used);
        // The issue starts at 65 while the score bands step at 60 and 70, so a reading of 62
        // scores 78 without an issue and 66 scores 78 with a "low" one. At 85 the score is 52 and
        // the severity "medium".
        if (*used >= 65) {
            const char* severity = *used >= 90 ? "high" : *used >= 80 ? "medium" : "low";
            report.issues.push_back(issue("mem_pressure", "memory", severity, "diagIssueMemTitle", "diagIssueMemDetail",
                                          {{"percent", percent_text(*used)}}));
            raised.push_back(suggestion("sug_trim_memory"));
        }
    }

    // Processor.
    const std::optional<HeavyProcess> heavy_read = heavy_reading.get();
    // Kept apart from the usage because an unread source is worked on as 0 %, which scores 95.
    // Without this flag that could not be told from an idle processor.
    const bool cpu_read = heavy_read.has_value();
    const HeavyProcess heavy = heavy_read.value_or(HeavyProcess{});
    if (!cpu_read) unmeasured("cpu");
    const double usage = cpu_read ? heavy.usage_percent : 0.0;
    const int cpu = usage >= 90 ? 35 : usage >= 75 ? 55 : usage >= 55 ? 75 : 95;
    // A usage of 80 scores 55 and is "medium"; 92 scores 35 and is "high". A usage of 60 lowers
    // the score to 75 but raises no issue.
    if (usage >= 75) {
        std::map<std::string, std::string> params{{"percent", percent_text(usage)}};
        // Set only together with the detail text that names a process. The other text is chosen
        // when no process qualified, so neither is left with a value missing.
        if (heavy.name) params["process"] = *heavy.name;
        report.issues.push_back(issue("cpu_high", "cpu", usage >= 90 ? "high" : "medium", "diagIssueCpuTitle",
                                      heavy.name ? "diagIssueCpuDetailProc" : "diagIssueCpuDetail", std::move(params)));
        raised.push_back(suggestion("sug_game_or_proc"));
    }

    // Startup.
    const std::optional<std::vector<StartupFacts>> startup_read = startup_reading.get();
    if (!startup_read) unmeasured("startup");
    // An unread source becomes an empty list and so scores 96; the entry in `unmeasured` is what
    // tells it from a PC without startup items.
    const std::vector<StartupFacts> items = startup_read.value_or(std::vector<StartupFacts>{});
    std::size_t enabled = 0, high = 0, middle = 0;
    for (const StartupFacts& item : items) {
        if (!item.enabled) continue;
        ++enabled;
        if (item.impact_score >= 70)
            ++high;
        else if (item.impact_score >= 40)
            ++middle;
    }
    // Middling entries cost 2 points each for at most six of them, heavy ones 5 each without a
    // cap. With 10 enabled, 7 middling and 2 heavy: 68 - 12 - 10 = 46. With 20 enabled and 10
    // heavy it would be 42 - 50 = -8, which the clamp lifts to 0.
    const int startup = std::clamp(startup_base(enabled) - 2 * static_cast<int>(std::min<std::size_t>(middle, 6)) -
                                       5 * static_cast<int>(high),
                                   0, 100);
    // Two heavy entries are enough, however few are enabled. The count shown is that of all
    // enabled entries, not of the heavy ones.
    if (enabled >= 8 || high >= 2) {
        report.issues.push_back(issue("startup_many", "startup", enabled >= 15 || high >= 3 ? "medium" : "low",
                                      "diagIssueStartupTitle", "diagIssueStartupDetail", {{"count", std::to_string(enabled)}}));
        raised.push_back(suggestion("sug_review_startup"));
    }

    // Drivers: the last saved report, never a new scan.
    int drivers = 80;
    std::optional<DriverFacts> driver;
    // Two layers of optional: the outer one is empty when the source is missing or threw, the
    // inner one when no report was saved. Both end as unmeasured with the fallback score of 80.
    if (auto report_read = driver_reading.get()) driver = *report_read;
    if (!driver) {
        unmeasured("drivers");
    } else {
        // The score comes from a stored report, so it is held to 0..100 before it enters the
        // average and the issue's text.
        drivers = std::clamp(driver->score, 0, 100);
        if (driver->attention_count != 0 || driver->error_count != 0) {
            report.issues.push_back(issue("driver_attention", "drivers", driver->error_count != 0 ? "high" : "medium",
                                          "diagIssueDriverTitle", "diagIssueDriverDetail",
                                          {{"attention", std::to_string(driver->attention_count)},
                                           {"errors", std::to_string(driver->error_count)},
                                           {"score", std::to_string(drivers)}}));
            raised.push_back(suggestion("sug_repair_driver"));
        }
        // Judged apart from the attention and error counts: an "optional" device alone brings the
        // suggestion without an issue.
        if (std::any_of(driver->device_statuses.begin(), driver->device_statuses.end(),
                        [](const std::string& status) { return platform::ascii_lower(status) == "optional"; }))
            raised.push_back(suggestion("sug_xtu_leftover"));
    }

    // Junk: the figure of the page's last scan.
    int clean = 90;
    // No figure means that no scan result was passed in. That is answered with a suggestion to
    // scan, not with an entry in `unmeasured`, and the score stays at 90.
    if (!cleanable_bytes) {
        raised.push_back(suggestion("sug_scan_first"));
    } else {
        const std::uint64_t bytes = *cleanable_bytes;
        // Stays null below 1,000,000,000 bytes, which means no issue. A figure of 6,000,000,000
        // scores 74 with "low". The limits are decimal, not powers of two.
        const char* severity = nullptr;
        if (bytes >= 20'000'000'000ULL) clean = 48, severity = "medium";
        else if (bytes >= 10'000'000'000ULL) clean = 62, severity = "medium";
        else if (bytes >= 5'000'000'000ULL) clean = 74, severity = "low";
        else if (bytes >= 2'000'000'000ULL) clean = 84, severity = "low";
        else if (bytes >= 1'000'000'000ULL) clean = 90, severity = "low";
        else clean = 96;
        if (severity) {
            report.issues.push_back(issue("junk_reclaimable", "clean", severity, "diagIssueCleanTitle", "diagIssueCleanDetail",
                                          {{"bytes", std::to_string(bytes)}}));
            raised.push_back(suggestion("sug_clean"));
        }
    }

    // Disk space: the fixed drive with the lowest free share.
    const std::optional<std::vector<disk::DiskVolume>> volumes_read = volumes_reading.get();
    if (!volumes_read) unmeasured("disk");
    const std::vector<disk::DiskVolume> volumes = volumes_read.value_or(std::vector<disk::DiskVolume>{});
    double lowest = 100.0;
    std::string letter;
    for (const disk::DiskVolume& volume : volumes) {
        // A volume that reports a size of zero has to be skipped before the division below.
        if (volume.drive_type != "fixed" || volume.total_bytes == 0) continue;
        const double free = static_cast<double>(volume.free_bytes) / static_cast<double>(volume.total_bytes) * 100.0;
        // Strictly less, so of two equally full drives the one listed first is named. The letter
        // stays empty when no fixed drive has less than 100 % free.
        if (free < lowest) lowest = free, letter = volume.letter;
    }
    // Score and severity step at different limits: 7 % free scores 50 and is "high", 9 % also
    // scores 50 but is "medium". With no fixed drive, `lowest` is still 100 and the score is 94.
    const int disk_score = lowest < 5 ? 30 : lowest < 10 ? 50 : lowest < 15 ? 70 : 94;
    if (lowest < 15 && !letter.empty()) {
        report.issues.push_back(issue("disk_low", "disk", lowest < 8 ? "high" : "medium", "diagIssueDiskTitle",
                                      "diagIssueDiskDetail", {{"letter", letter}, {"percent", percent_text(lowest)}}));
        raised.push_back(suggestion("sug_disk", letter));
    }

    report.dimensions = {{"drivers", drivers, "diagDimDrivers"}, {"clean", clean, "diagDimClean"},
                         {"startup", startup, "diagDimStartup"}, {"memory", memory, "diagDimMemory"},
                         {"disk", disk_score, "diagDimDisk"},    {"cpu", cpu, "diagDimCpu"}};
    int sum = 0;
    for (const DimensionScore& d : report.dimensions) sum += d.score;
    // The divisor has to match the number of entries in the list above. Whole-number division
    // drops the fraction: 80, 90, 96, 80, 94 and 95 add up to 535 and give 89.
    report.overall_score = sum / 6;
    std::set<std::string> seen;
    // Keeps the first suggestion of each id, in the order in which the areas raised them. The id
    // is copied into the set before the suggestion is moved away.
    for (DiagnosisSuggestion& s : raised)
        if (seen.insert(s.id).second) report.suggestions.push_back(std::move(s));
    // Called on this thread and outside gather, so an exception from the clock ends the run. A
    // missing clock or a negative time gives "0".
    const std::int64_t now = sources.unix_seconds ? sources.unix_seconds() : 0;
    report.generated_at = std::to_string(std::max<std::int64_t>(now, 0));
    return report;
}

ApplySuggestionResult apply_suggestion_action(const std::string& action_type,
                                              const std::function<MemoryTrimResult()>& trim_memory) {
    static constexpr std::array<std::string_view, 7> navigations = {"open_game_boost", "open_startup", "repair_driver",
                                                                     "remove_leftover", "clean_options", "run_health_scan",
                                                                     "open_disk"};
    // The one action that does work here; the message carries the figure, for example
    // "freed:1048576". Navigations hand their own name back for the page to act on.
    if (action_type == "trim_memory") return {"applied", "freed:" + std::to_string(trim_memory().freed_bytes)};
    if (std::find(navigations.begin(), navigations.end(), action_type) != navigations.end()) return {"navigate", action_type};
    throw std::runtime_error("Unknown action type: " + action_type);
}

void register_diagnosis_commands(app::CommandTable& table, std::function<DiagnosisSources()> sources) {
    table.add({"run_diagnosis", app::CommandMode::Async,
               {app::param::optional_u64("cleanableBytes"), app::param::optional_boolean("force")},
               [sources](const app::CommandArgs& args, app::CommandContext&) {
                   // `force` is checked with the arguments and not used: every report is fresh.
                   const std::optional<std::uint64_t> cleanable = args.optional_u64("cleanableBytes");
                   // The function is called anew for every run, so each report gets its own set of
                   // sources.
                   return to_json(compute_diagnosis(cleanable, sources()));
               },
               "Diagnosis task failed: "});
    table.add({"apply_diagnosis_suggestion", app::CommandMode::Async,
               {app::param::text("actionType"), app::param::text("actionPayload")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   // `actionPayload` is checked with the arguments; no action needs it.
                   const std::string action_type = args.text("actionType");
                   try {
                       const ApplySuggestionResult result =
                           apply_suggestion_action(action_type, [] { return optimize_memory_body(); });
                       return json{{"status", result.status}, {"message", result.message}};
                   } catch (const std::runtime_error& e) {
                       throw app::CommandFailure(e.what());
                   }
               },
               "Apply suggestion task failed: "});
}

}  // namespace vorlent::performance
