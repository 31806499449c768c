// The health diagnosis as a pure function of its sources: each area's bands and findings,
// the unmeasured areas, the overall score and the suggestion actions.

#include "performance/diagnosis.h"

#include <gtest/gtest.h>

namespace vorlent::performance {
namespace {

// Sources of a calm machine; each test changes what it is about.
DiagnosisSources calm() {
    // These values lead to no finding in any area, so whatever a test sees comes from the source
    // it replaced. The callbacks capture nothing and stay valid after the return.
    DiagnosisSources s;
    s.memory = [] { return memory_stats_from(100, 60); };  // 40 %
    s.heavy_process = [] { return HeavyProcess{10.0f, std::nullopt}; };
    s.startup_items = [] { return std::vector<StartupFacts>{}; };
    s.driver_report = [] { return std::optional<DriverFacts>(DriverFacts{100, 0, 0, {}}); };
    s.volumes = [] { return std::vector<disk::DiskVolume>{}; };
    s.unix_seconds = [] { return 1'700'000'000; };
    return s;
}

int score_of(const DiagnosisReport& report, const std::string& area) {
    for (const auto& d : report.dimensions)
        if (d.id == area) return d.score;
    // No real score is negative, so a missing area fails the comparison instead of looking like a
    // low score.
    return -1;
}

// Returns the first finding of the area, or null. The pointer leads into the report, so with a
// temporary report it may be used only within the same expression.
const DiagnosisIssue* issue_of(const DiagnosisReport& report, const std::string& area) {
    for (const auto& i : report.issues)
        if (i.dimension == area) return &i;
    return nullptr;
}

// Keeps the report's order, so comparing the list also checks the order of the suggestions.
std::vector<std::string> suggestion_ids(const DiagnosisReport& report) {
    std::vector<std::string> ids;
    for (const auto& s : report.suggestions) ids.push_back(s.id);
    return ids;
}

TEST(Diagnosis, MemoryBands) {
    struct Case {
        double used;
        int score;
        const char* severity;  // none when no finding
    };
    // Each bound belongs to the worse side. Finding and score have separate bounds: 64.9 and 65
    // both score 78, but only 65 brings a finding. At 70 the score drops to 65 while the severity
    // stays low.
    const Case cases[] = {{64.9, 78, nullptr}, {65, 78, "low"}, {70, 65, "low"}, {80, 52, "medium"}, {90, 38, "high"}, {49.9, 96, nullptr}};
    for (const Case& c : cases) {
        DiagnosisSources s = calm();
        // The used percentage is given directly and need not agree with the byte figures, which
        // allows values such as 64.9.
        s.memory = [&] { return MemoryStats{100, 0, 0, c.used}; };
        const DiagnosisReport report = compute_diagnosis(0, s);
        EXPECT_EQ(score_of(report, "memory"), c.score) << c.used;
        const DiagnosisIssue* found = issue_of(report, "memory");
        // Compares whether a finding exists with whether one is expected. It must stop the test on
        // a mismatch, since the check below would otherwise build on a null severity.
        ASSERT_EQ(found != nullptr, c.severity != nullptr) << c.used;
        if (found) {
            EXPECT_EQ(found->severity, c.severity);
        }
    }
}

TEST(Diagnosis, ProcessorLoadAndTheBusyProcess) {
    DiagnosisSources s = calm();
    // A known process name selects the detail text that names it and adds the name as a parameter.
    s.heavy_process = [] { return HeavyProcess{75.0f, std::string("game.exe")}; };
    DiagnosisReport report = compute_diagnosis(0, s);
    EXPECT_EQ(score_of(report, "cpu"), 55);
    ASSERT_NE(issue_of(report, "cpu"), nullptr);
    EXPECT_EQ(issue_of(report, "cpu")->severity, "medium");
    EXPECT_EQ(issue_of(report, "cpu")->detail_key, "diagIssueCpuDetailProc");
    EXPECT_EQ(issue_of(report, "cpu")->params.at("process"), "game.exe");

    // A source that throws does not end the diagnosis. Its area gets a fixed score without a
    // finding and is listed as unmeasured, which is how a reader can tell 95 here from a measured
    // value.
    s.heavy_process = []() -> HeavyProcess { throw std::runtime_error("The processor times cannot be read"); };
    report = compute_diagnosis(0, s);
    EXPECT_EQ(score_of(report, "cpu"), 95);
    EXPECT_EQ(issue_of(report, "cpu"), nullptr);
    EXPECT_EQ(report.unmeasured, std::vector<std::string>{"cpu"});
}

TEST(Diagnosis, StartupItems) {
    struct Case {
        std::vector<StartupFacts> items;
        int score;
        const char* severity;
    };
    // Builds startup entries of impact 20, 50 and 70 for low, middle and high. The disabled ones
    // get 90, above the high ones, so counting them by mistake would change the result.
    auto items = [](int low, int middle, int high, int disabled = 0) {
        std::vector<StartupFacts> list;
        for (int i = 0; i < low; ++i) list.push_back({true, 20});
        for (int i = 0; i < middle; ++i) list.push_back({true, 50});
        for (int i = 0; i < high; ++i) list.push_back({true, 70});
        for (int i = 0; i < disabled; ++i) list.push_back({false, 90});
        return list;
    };
    // Eight items bring a finding by their number alone, seven do not, though both score 80. The
    // two rows with three items differ by one high item: it costs 5 points, from 86 to 81, and
    // raises the severity from low to medium. Ten high items still give medium, and the score ends
    // at 0.
    const Case cases[] = {
        {items(8, 0, 0), 80, "low"},
        {items(1, 0, 2), 86, "low"},
        {items(0, 0, 3), 81, "medium"},
        {items(0, 7, 0), 68, nullptr},    // 7 enabled: base 80, seven middle items deduct 12
        {items(7, 0, 0, 5), 80, nullptr}, // disabled items do not count
        {items(20, 0, 10), 0, "medium"},
    };
    for (const Case& c : cases) {
        DiagnosisSources s = calm();
        s.startup_items = [&] { return c.items; };
        const DiagnosisReport report = compute_diagnosis(0, s);
        EXPECT_EQ(score_of(report, "startup"), c.score);
        const DiagnosisIssue* found = issue_of(report, "startup");
        ASSERT_EQ(found != nullptr, c.severity != nullptr) << c.items.size();
        if (found) {
            EXPECT_EQ(found->severity, c.severity);
        }
    }
}

TEST(Diagnosis, DriverReport) {
    DiagnosisSources s = calm();
    // The reported score is limited to 0 through 100, so 130 becomes 100. The optional leftover
    // brings a suggestion without a finding and without lowering the score.
    s.driver_report = [] { return std::optional<DriverFacts>(DriverFacts{130, 0, 0, {"OPTIONAL"}}); };
    DiagnosisReport report = compute_diagnosis(0, s);
    EXPECT_EQ(score_of(report, "drivers"), 100);
    EXPECT_EQ(issue_of(report, "drivers"), nullptr);
    EXPECT_EQ(suggestion_ids(report), std::vector<std::string>{"sug_xtu_leftover"});

    // Score, devices needing attention and errors, in this order. The -5 becomes 0.
    s.driver_report = [] { return std::optional<DriverFacts>(DriverFacts{-5, 2, 1, {}}); };
    report = compute_diagnosis(0, s);
    EXPECT_EQ(score_of(report, "drivers"), 0);
    ASSERT_NE(issue_of(report, "drivers"), nullptr);
    EXPECT_EQ(issue_of(report, "drivers")->severity, "high");
    // The parameters carry the limited score, not the reported -5, so the text agrees with the
    // score shown.
    EXPECT_EQ(issue_of(report, "drivers")->params,
              (std::map<std::string, std::string>{{"attention", "2"}, {"errors", "1"}, {"score", "0"}}));

    // No source at all and a source without a report must end the same way: a score of 80, no
    // suggestion, and the area listed as unmeasured.
    for (auto none : {std::function<std::optional<DriverFacts>()>{}, std::function<std::optional<DriverFacts>()>{[] {
                          return std::optional<DriverFacts>();
                      }}}) {
        s.driver_report = none;
        report = compute_diagnosis(0, s);
        EXPECT_EQ(score_of(report, "drivers"), 80);
        EXPECT_TRUE(suggestion_ids(report).empty());
        EXPECT_EQ(report.unmeasured, std::vector<std::string>{"drivers"});
    }
}

TEST(Diagnosis, JunkFigure) {
    struct Case {
        std::optional<std::uint64_t> bytes;
        int score;
        const char* severity;
        std::vector<std::string> suggestions;
    };
    // No figure means that no scan was made, which scores 90 just as 1,000,000,000 bytes do; only
    // the finding and the suggestion tell them apart. The first finding starts at exactly
    // 1,000,000,000. From 10 to 20 billion the score falls from 62 to 48 but the severity stays
    // medium.
    const Case cases[] = {
        {std::nullopt, 90, nullptr, {"sug_scan_first"}},
        {0, 96, nullptr, {}},
        {999'999'999, 96, nullptr, {}},
        {1'000'000'000, 90, "low", {"sug_clean"}},
        {10'000'000'000, 62, "medium", {"sug_clean"}},
        {20'000'000'000, 48, "medium", {"sug_clean"}},
    };
    for (const Case& c : cases) {
        const DiagnosisReport report = compute_diagnosis(c.bytes, calm());
        EXPECT_EQ(score_of(report, "clean"), c.score);
        const DiagnosisIssue* found = issue_of(report, "clean");
        ASSERT_EQ(found != nullptr, c.severity != nullptr);
        if (found) {
            EXPECT_EQ(found->severity, c.severity);
            // The figure is passed as plain digits. Reading the optional is sound here because the
            // row without a figure expects no finding and so never gets this far.
            EXPECT_EQ(found->params.at("bytes"), std::to_string(*c.bytes));
        }
        EXPECT_EQ(suggestion_ids(report), c.suggestions);
        // Holds for the missing figure too: an area not yet scanned is not a source that failed.
        EXPECT_TRUE(report.unmeasured.empty());
    }
}

TEST(Diagnosis, LowestFreeShareOfTheFixedDrives) {
    auto volume = [](const char* letter, const char* type, std::uint64_t total, std::uint64_t free) {
        disk::DiskVolume v;
        v.letter = letter;
        v.drive_type = type;
        v.total_bytes = total;
        v.free_bytes = free;
        return v;
    };
    struct Case {
        std::vector<disk::DiskVolume> volumes;
        int score;
        const char* severity;
        const char* letter;
    };
    // The lowest free share among the fixed drives decides. 799 of 10,000 is 7.99 % and high, 900
    // is 9 % and medium, yet both score 50; 4 % falls to 30. On equal shares the first drive is
    // named. Removable and network drives are passed over, and so is a fixed drive of size 0,
    // which has no share to compute.
    const Case cases[] = {
        {{volume("C:", "fixed", 10000, 1500)}, 94, nullptr, ""},
        {{volume("C:", "fixed", 10000, 799)}, 50, "high", "C:"},
        {{volume("C:", "fixed", 10000, 900), volume("D:", "fixed", 10000, 900)}, 50, "medium", "C:"},
        {{volume("E:", "removable", 10000, 10), volume("Z:", "network", 10000, 10), volume("F:", "fixed", 0, 0)}, 94, nullptr, ""},
        {{volume("C:", "fixed", 10000, 400)}, 30, "high", "C:"},
    };
    for (const Case& c : cases) {
        DiagnosisSources s = calm();
        s.volumes = [&] { return c.volumes; };
        const DiagnosisReport report = compute_diagnosis(0, s);
        EXPECT_EQ(score_of(report, "disk"), c.score);
        const DiagnosisIssue* found = issue_of(report, "disk");
        ASSERT_EQ(found != nullptr, c.severity != nullptr);
        if (found) {
            EXPECT_EQ(found->severity, c.severity);
            EXPECT_EQ(found->params.at("letter"), c.letter);
            // The disk suggestion comes last in the list and carries the drive letter, so the
            // action knows which drive is meant.
            EXPECT_EQ(report.suggestions.back().action_payload, c.letter);
        }
    }
}

TEST(Diagnosis, ReportShapeOverallScoreAndUnmeasuredSources) {
    DiagnosisSources s = calm();
    s.memory = [] { return MemoryStats{100, 0, 0, 90.0}; };                                  // 38
    s.heavy_process = [] { return HeavyProcess{75.0f, std::nullopt}; };                      // 55
    s.startup_items = [] { return std::vector<StartupFacts>{{true, 20}, {true, 70}, {true, 70}}; };  // 86
    s.driver_report = [] { return std::optional<DriverFacts>(DriverFacts{80, 0, 0, {}}); };  // 80
    const DiagnosisReport report = compute_diagnosis(1'000'000'000, s);                       // 90, disk 94
    // The six scores add up to 38 + 55 + 86 + 80 + 90 + 94 = 443, and 443 / 6 is 73.83. A plain
    // mean gives 73 only if the fraction is cut off and not rounded.
    EXPECT_EQ(report.overall_score, 73);
    const nlohmann::ordered_json json = to_json(report);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(json["dimensions"][0], (nlohmann::ordered_json{{"id", "drivers"}, {"score", 80}, {"labelKey", "diagDimDrivers"}}));
    // The seconds are written as a string, not as a number.
    EXPECT_EQ(json["generatedAt"], "1700000000");
    // With nothing unmeasured the key is still there, holding an empty array and not null.
    EXPECT_EQ(json["unmeasured"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["issues"][0]["params"], (nlohmann::ordered_json{{"percent", "90"}}));

    // Two sources throw and the others are not set at all; both kinds count as unmeasured.
    DiagnosisSources broken;
    broken.memory = []() -> MemoryStats { throw std::runtime_error("GlobalMemoryStatusEx failed"); };
    broken.volumes = []() -> std::vector<disk::DiskVolume> { throw std::runtime_error("no drives"); };
    const DiagnosisReport blind = compute_diagnosis(std::nullopt, broken);
    // The junk area is not listed although it has no figure.
    EXPECT_EQ(blind.unmeasured, (std::vector<std::string>{"memory", "cpu", "startup", "drivers", "disk"}));
    EXPECT_EQ(score_of(blind, "memory"), 80);
    // Without a clock source the time falls back to 0 and the report is still made.
    EXPECT_EQ(blind.generated_at, "0");
}

TEST(Diagnosis, PercentTextsRoundHalfToEven) {
    DiagnosisSources s = calm();
    // Both values are exact in binary, so they are true ties: 86.5 goes down to 86 and 87.5 up to
    // 88. Rounding halves up would give 87 for the first. Both lie high enough to bring a finding,
    // which the lookup below needs.
    s.memory = [] { return MemoryStats{100, 0, 0, 86.5}; };
    EXPECT_EQ(issue_of(compute_diagnosis(0, s), "memory")->params.at("percent"), "86");
    s.memory = [] { return MemoryStats{100, 0, 0, 87.5}; };
    EXPECT_EQ(issue_of(compute_diagnosis(0, s), "memory")->params.at("percent"), "88");
}

TEST(Diagnosis, HeavyProcessSkipsTheSystemAndVorlent) {
    ProcessListSnapshot snapshot;
    snapshot.cpu_stats.usage_percent = 60.0f;
    // The two busiest are skipped by name, without regard to case. Of the rest, 8.5 beats 8.0.
    snapshot.processes = {{4, "System", 50.0f}, {8, "VORLENT.EXE", 30.0f}, {9, "app.exe", 8.0f}, {10, "winlogon.exe", 8.5f}};
    HeavyProcess heavy = pick_heavy_process(snapshot);
    EXPECT_EQ(heavy.name, "winlogon.exe");
    // The load is that of the whole machine, 60, not the 8.5 of the process named.
    EXPECT_FLOAT_EQ(heavy.usage_percent, 60.0f);
    snapshot.processes.pop_back();
    // With only app.exe at 8.0 left no process is named, so the bar for naming one lies above 8.0
    // and no higher than 8.5.
    EXPECT_EQ(pick_heavy_process(snapshot).name, std::nullopt);
}

// What Vorlent and its service started (the hardware snapshot's PowerShell, a system task's
// tool, what those start in turn) is never the machine's heavy process.
TEST(Diagnosis, HeavyProcessSkipsVorlentsOwnTree) {
    ProcessListSnapshot snapshot;
    snapshot.cpu_stats.usage_percent = 70.0f;
    //                       pid  name               cpu    memory status start  parent
    snapshot.processes = {{300, "powershell.exe", 40.0f, 0, "Run", 2000, 100},  // started by the program
                          {301, "conhost.exe", 35.0f, 0, "Run", 2001, 300},     // ... and by that one
                          {400, "schtasks.exe", 30.0f, 0, "Run", 3000, 200},    // started by the service
                          {500, "old.exe", 25.0f, 0, "Run", 500, 100},          // older than id 100: not its child
                          {600, "orphan.exe", 20.0f, 0, "Run", 4000, 999},      // parent gone
                          {100, "vorlent.exe", 1.0f, 0, "Run", 1000, 50},
                          {200, "VorlentService.exe", 9.0f, 0, "Run", 900, 60}};
    const std::uint32_t roots[] = {100, 200};
    // 301 belongs to the tree through 300, so the walk has to go on past direct children. 500
    // names 100 as its parent but started at 500, before 100 did at 1000: the id was used again,
    // and the start times rule it out.
    EXPECT_EQ(own_process_tree(snapshot.processes, roots), (std::set<std::uint32_t>{100, 200, 300, 301, 400}));
    EXPECT_EQ(pick_heavy_process(snapshot, roots).name, "old.exe");
    // Index 3 is old.exe; once it is gone, orphan.exe moves into that place, so the same erase
    // below removes it next.
    snapshot.processes.erase(snapshot.processes.begin() + 3);
    EXPECT_EQ(pick_heavy_process(snapshot, roots).name, "orphan.exe");
    snapshot.processes.erase(snapshot.processes.begin() + 3);
    // What is left is either a root or was started by one, so no process can be named.
    EXPECT_EQ(pick_heavy_process(snapshot, roots).name, std::nullopt);
    // Without roots (the service stopped, say) only the names are left out.
    EXPECT_EQ(pick_heavy_process(snapshot, {}).name, "powershell.exe");
    // With the service as the only root, the PowerShell started by the program is no longer
    // covered. Only the name vorlent.exe is still skipped, and the child at 40 % is picked.
    const std::uint32_t service_only[] = {200};
    EXPECT_EQ(pick_heavy_process(snapshot, service_only).name, "powershell.exe");
    // A root missing from the table starts nothing; a process naming itself as parent ends the walk.
    const std::uint32_t gone[] = {999};
    // The root itself is left out as well when the table does not have it.
    EXPECT_EQ(own_process_tree(snapshot.processes, gone), std::set<std::uint32_t>{});
    snapshot.processes.push_back({700, "loop.exe", 50.0f, 0, "Run", 5000, 700});
    // The process is its own parent, so the walk must not take up an id it already holds, or it
    // would never end.
    const std::uint32_t loop[] = {700};
    EXPECT_EQ(own_process_tree(snapshot.processes, loop), std::set<std::uint32_t>{700});
}

TEST(SuggestionActions, TrimOrNavigate) {
    // Counts how often the trim really runs; the check at the end shows that neither navigation
    // nor a rejected action started one.
    int trims = 0;
    const auto trim = [&] {
        ++trims;
        MemoryTrimResult result;
        result.freed_bytes = 4096;
        return result;
    };
    EXPECT_EQ(apply_suggestion_action("trim_memory", trim).message, "freed:4096");
    // Navigation changes nothing itself: the action's name is handed back as the message for the
    // caller to act on.
    EXPECT_EQ(apply_suggestion_action("open_disk", trim).status, "navigate");
    EXPECT_EQ(apply_suggestion_action("open_disk", trim).message, "open_disk");
    // Action names are compared exactly, so another case, a trailing blank and an empty name are
    // all refused, and the message repeats the name unchanged.
    for (const char* bad : {"Trim_Memory", "trim_memory ", ""}) {
        try {
            apply_suggestion_action(bad, trim);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown action type: ") + bad);
        }
    }
    EXPECT_EQ(trims, 1);
}

}  // namespace
}  // namespace vorlent::performance
