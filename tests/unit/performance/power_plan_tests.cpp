// Power modes: reading powercfg's lists, choosing a mode's scheme, building the rows, and
// switching through the stand-in powercfg that keeps its schemes in a state file.

#include "performance/power_plan.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlent::performance {
namespace {

// The parsing tests compare these with GUIDs that were read in capitals or in braces, so they have
// to be in normal form: lower case, without braces.
const std::string kHigh(kHighPerformanceGuid);
const std::string kBalanced(kBalancedGuid);
const std::string kSaver(kPowerSaverGuid);
const std::string kUltimate(kUltimatePerformanceGuid);

// Wraps the lines in the heading and rule that come before a list. The heading holds brackets and
// an asterisk of its own, so it also checks that such marks alone do not make a scheme.
std::string list_output(const std::vector<std::string>& lines) {
    std::string text = "\r\nExisting Power Schemes (* Active)\r\n-----------------------------------\r\n";
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// Five lines give four schemes. A line needs a GUID together with either the word GUID or a name
// in brackets, which is why the bare third line drops out and the fifth stays. The active mark is
// cut off whether it stands after the bracket or inside it, so "(Gaming *)" gives "Gaming".
TEST(PowerSchemeText, ListLinesGiveSchemesInNormalForm) {
    const std::string output = list_output({
        "Power Scheme GUID: {8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}  (High performance)",
        "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced) *",
        "a1841308-3541-4fab-bc81-f71556f20b4a",  // a GUID with neither the word nor a name
        "Power Scheme GUID: 11111111-2222-3333-4444-555555555555  (Gaming *)",
        "Scheme 22222222-2222-3333-4444-555555555555  (Quiet)",
    });
    const std::vector<PowerScheme> expected{
        {kHigh, "High performance"},
        {kBalanced, "Balanced"},
        {"11111111-2222-3333-4444-555555555555", "Gaming"},
        {"22222222-2222-3333-4444-555555555555", "Quiet"},
    };
    EXPECT_EQ(parse_power_schemes(output), expected);
    EXPECT_EQ(rank_power_plan(parse_power_schemes(output).front()), 0);
    EXPECT_TRUE(parse_power_schemes("").empty());
    // A heading and rule with no scheme lines give an empty list, not an error.
    EXPECT_TRUE(parse_power_schemes(list_output({})).empty());
}

TEST(PowerSchemeText, OnlyStrictGuidsCount) {
    struct Case {
        const char* text;
        bool guid;
    };
    // Capitals and one pair of braces are allowed. The other rows each break one rule: no hex
    // digits at all, one digit short, a letter past f, a dash one place late with the length
    // unchanged, and text after a complete GUID. The whole text has to be the GUID, not merely
    // contain one.
    const Case cases[] = {
        {"381b4222-f694-41f0-9685-ff5bb260df2e", true},
        {"{381B4222-F694-41F0-9685-FF5BB260DF2E}", true},
        {"------------------------------------", false},
        {"381b4222-f694-41f0-9685-ff5bb260df2", false},
        {"381b4222-f694-41f0-9685-ff5bb260df2g", false},
        {"381b4222f-694-41f0-9685-ff5bb260df2e", false},
        {"381b4222-f694-41f0-9685-ff5bb260df2e & calc", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_scheme_guid(c.text), c.guid) << c.text;
    // Unlike the strict check, this drops blanks and tabs at the ends, then the braces, and lowers
    // the case.
    EXPECT_EQ(normal_guid("  {381B4222-F694-41F0-9685-FF5BB260DF2E}\t"), kBalanced);
    // The GUID is found even with a bracket and an asterisk directly against it.
    EXPECT_EQ(parse_scheme_guid("Power Scheme GUID: (a1841308-3541-4fab-bc81-f71556f20b4a)*"), kSaver);
    EXPECT_EQ(parse_scheme_name("Power Scheme GUID: x  (Balanced) *"), "Balanced");
    // A name runs from the first opening bracket to the first closing one, so a name with brackets
    // of its own is cut short.
    EXPECT_EQ(parse_scheme_name("Power Scheme GUID: x  (My (own) plan)"), "My (own");
    EXPECT_EQ(parse_scheme_name("no name"), "");
}

TEST(PowerSchemeText, ChineseOutputInCodePage936) {
    // 电源方案 GUID: …  (平衡) * and (节能 平衡) in GBK bytes.
    const std::string gbk_list =
        "\r\n\xcf\xd6\xd3\xd0\xb5\xe7\xd4\xb4\xca\xb9\xd3\xc3\xb7\xbd\xb0\xb8 (* Active)\r\n" + std::string(35, '-') + "\r\n" +
        "\xb5\xe7\xd4\xb4\xb7\xbd\xb0\xb8 GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (\xc6\xbd\xba\xe2) *\r\n" +
        "\xb5\xe7\xd4\xb4\xb7\xbd\xb0\xb8 GUID: 33333333-2222-3333-4444-555555555555  (\xbd\xda\xc4\xdc\xc6\xbd\xba\xe2)\r\n";
    // Decoding has to come before parsing, because the names are compared as UTF-8 text from here
    // on. The GUIDs are plain ASCII and read the same in either encoding.
    const auto schemes = parse_power_schemes(decode_powercfg_output(gbk_list, 936, 936));
    ASSERT_EQ(schemes.size(), 2u);
    EXPECT_EQ(schemes[0].name, "平衡");
    EXPECT_EQ(classify_power_scheme(schemes[0].guid, schemes[0].name), "balanced");
    // This name holds the words for both saving and balanced, and saving wins. Testing for
    // balanced first would put the scheme in the wrong row.
    EXPECT_EQ(classify_power_scheme(schemes[1].guid, schemes[1].name), "battery");
}

// Rank orders the candidates for performance: 0 for the standard High performance GUID, 1 for a
// name that says high performance, 2 for everything else. Rank 2 therefore says nothing about the
// mode, since the saver, balanced and unclassified schemes have it too.
TEST(PowerModeChoice, ClassificationAndOrder) {
    struct Case {
        std::string guid;
        std::string name;
        std::optional<std::string> mode;
        int rank;
    };
    const std::string other = "44444444-2222-3333-4444-555555555555";
    // A performance name is tested before a balanced one, so "Balanced but High Performance"
    // counts as performance. The row ending in zeros has no name and only the leading groups of
    // the Balanced GUID, and still counts as balanced. A scheme that matches nothing has no mode.
    const Case cases[] = {
        {kHigh, "", "performance", 0},
        {kUltimate, "", "performance", 2},
        {other, "My HIGH Performance plan", "performance", 1},
        {other, "Balanced but High Performance", "performance", 1},
        {other, "卓越性能", "performance", 2},
        {other, "高性能", "performance", 1},
        {kSaver, "", "battery", 2},
        {other, "省电", "battery", 2},
        {"381b4222-f694-41f0-9685-000000000000", "", "balanced", 2},
        {other, "均衡", "balanced", 2},
        {other, "Gaming", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_power_scheme(c.guid, c.name), c.mode) << c.name;
        EXPECT_EQ(rank_power_plan({c.guid, c.name}), c.rank) << c.name;
    }
}

TEST(PowerModeChoice, TheSchemeAModeUses) {
    const PowerScheme high{kHigh, "High performance"};
    const PowerScheme ultimate{kUltimate, "Ultimate Performance"};
    const PowerScheme named_high{"55555555-2222-3333-4444-555555555555", "Custom high performance"};
    const PowerScheme chinese_high{"66666666-2222-3333-4444-555555555555", "高性能"};
    const PowerScheme plain_perf{"77777777-2222-3333-4444-555555555555", "Ultimate performance copy"};
    const PowerScheme balanced{kBalanced, "Balanced"};
    const PowerScheme named_balanced{"88888888-2222-3333-4444-555555555555", "Balanced (work)"};
    const PowerScheme saver_a{"99999999-2222-3333-4444-555555555555", "Power saver A"};
    const PowerScheme saver_b{"aaaaaaaa-2222-3333-4444-555555555555", "Power saver B"};
    struct Case {
        std::vector<PowerScheme> schemes;
        const char* mode;
        std::optional<std::string> guid;
    };
    // The lowest rank wins wherever it stands in the list: ultimate has rank 2 and loses to
    // named_high with rank 1, which loses to high with rank 0. Equal ranks go to the one listed
    // first, as with the two savers. For balanced, the standard GUID beats an earlier scheme that
    // only has the name. With no fitting scheme there is no answer, and "custom" cannot be chosen.
    const Case cases[] = {
        {{ultimate, named_high}, "performance", named_high.guid},
        {{ultimate, named_high, high}, "performance", kHigh},
        {{plain_perf, chinese_high}, "performance", chinese_high.guid},
        {{chinese_high, named_high}, "performance", chinese_high.guid},
        {{named_balanced, balanced}, "balanced", kBalanced},
        {{saver_a, saver_b}, "battery", saver_a.guid},
        {{balanced}, "battery", std::nullopt},
        {{balanced}, "custom", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_power_mode_scheme(c.schemes, c.mode), c.guid) << c.mode;
}

TEST(PowerModeRows, ActiveModeAndRows) {
    const std::vector<PowerScheme> standard{{kHigh, "High performance"}, {kBalanced, "Balanced"}, {kSaver, "Power saver"}};
    // Collects the ids of all active rows, so that a second row wrongly marked active shows up as
    // well.
    const auto active_ids = [](const PowerPlanList& list) {
        std::vector<std::string> ids;
        for (const auto& plan : list.plans)
            if (plan.active) ids.push_back(plan.id);
        return ids;
    };

    // The active GUID arrives in braces and capitals and has to be brought to normal form before
    // it can match a listed scheme.
    PowerPlanList list = build_power_plan_list(standard, "{381B4222-F694-41F0-9685-FF5BB260DF2E}");
    EXPECT_EQ(list.active_guid, kBalanced);
    EXPECT_EQ(list.active_id, "balanced");
    EXPECT_EQ(active_ids(list), std::vector<std::string>{"balanced"});
    // Comparing ordered JSON objects also compares the order of their keys.
    EXPECT_EQ(to_json(list)["plans"][0], (nlohmann::ordered_json{{"id", "performance"}, {"guid", kHigh},
                                                          {"labelKey", "powerModePerformance"}, {"active", false}}));

    // A custom scheme in force: no row is active.
    const std::string custom = "bbbbbbbb-2222-3333-4444-555555555555";
    // Works on a copy, since the later cases need the three standard schemes unchanged.
    auto with_custom = standard;
    with_custom.push_back({custom, "Gaming"});
    list = build_power_plan_list(with_custom, custom);
    EXPECT_EQ(list.active_id, "custom");
    EXPECT_EQ(list.active_guid, custom);
    EXPECT_TRUE(active_ids(list).empty());

    // The active scheme could not be read.
    list = build_power_plan_list(standard, "");
    EXPECT_EQ(list.active_id, "custom");
    EXPECT_TRUE(active_ids(list).empty());

    // A scheme named balanced is active while the Balanced scheme exists: the row shows Balanced.
    auto with_named = standard;
    with_named.push_back({"cccccccc-2222-3333-4444-555555555555", "Balanced for work"});
    list = build_power_plan_list(with_named, "cccccccc-2222-3333-4444-555555555555");
    // Rows have fixed places: 0 performance, 1 balanced, 2 battery. A row is active when the
    // active scheme belongs to its mode, even if the GUID it shows is a different one.
    EXPECT_EQ(list.plans[1].guid, kBalanced);
    EXPECT_TRUE(list.plans[1].active);

    // Power saver removed: the battery row carries the standard GUID and is not active.
    list = build_power_plan_list({{kBalanced, "Balanced"}}, kBalanced);
    EXPECT_EQ(list.plans[2].guid, kSaver);
    EXPECT_FALSE(list.plans[2].active);
}

// The stand-in powercfg keeps its schemes in powercfg.json, so that switches are seen by the
// next /list and /getactivescheme.
class PowercfgStandin : public ::testing::Test {
protected:
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // any powercfg call can read the file.
    void write_state(const nlohmann::ordered_json& state) {
        std::ofstream(tools.dir() / "powercfg.json", std::ios::binary) << state.dump();
    }
    // Reads the file anew on every call, so a check made after a switch sees what the tool wrote.
    nlohmann::ordered_json state() const {
        std::ifstream in(tools.dir() / "powercfg.json", std::ios::binary);
        return nlohmann::ordered_json::parse(in);
    }
    // Counts calls by their first argument. The empty check comes first because a call without
    // arguments has no element 0 to read.
    std::size_t calls_with(const std::string& verb) const {
        std::size_t n = 0;
        for (const auto& call : tools.calls("powercfg"))
            if (!call["args"].empty() && call["args"][0] == verb) ++n;
        return n;
    }

    testing::StandinScript tools;
    PowercfgRunner powercfg = system_powercfg();
};

// Only Balanced exists at the start, so the performance mode has no scheme to switch to. The
// standard one is duplicated first and then activated, and it is expected under its standard GUID.
TEST_F(PowercfgStandin, SwitchingToAMissingModeRestoresItsStandardSchemeOnce) {
    write_state({{"schemes", {{{"guid", kBalanced}, {"name", "Balanced"}}}}, {"active", kBalanced}});
    PowerPlanList list = activate_power_mode(powercfg, "performance");
    EXPECT_EQ(list.active_guid, kHigh);
    EXPECT_EQ(list.active_id, "performance");
    EXPECT_TRUE(list.plans[0].active);
    EXPECT_EQ(state()["active"], kHigh);

    // Going away and back finds the restored scheme, so the count of duplications stays at 1 and
    // the file holds two schemes: Balanced and the restored one.
    list = activate_power_mode(powercfg, "balanced");
    EXPECT_EQ(list.active_id, "balanced");
    list = activate_power_mode(powercfg, "performance");
    EXPECT_EQ(list.active_id, "performance");
    EXPECT_EQ(calls_with("/duplicatescheme"), 1u);
    EXPECT_EQ(state()["schemes"].size(), 2u);
}

TEST_F(PowercfgStandin, AChineseMachineSwitchesByTheStandardGuids) {
    // The tool writes code page 936; whatever this process's code page makes of the names,
    // the standard schemes are known by their GUIDs.
    write_state({{"schemes", {{{"guid", kBalanced}, {"name", "平衡"}}, {{"guid", kSaver}, {"name", "节能"}}}},
                 {"active", kBalanced},
                 {"chinese", true}});
    const PowerPlanList list = activate_power_mode(powercfg, "battery");
    EXPECT_EQ(list.active_guid, kSaver);
    EXPECT_EQ(state()["active"], kSaver);
}

TEST_F(PowercfgStandin, FailuresAndRefusals) {
    write_state({{"schemes", {{{"guid", kBalanced}, {"name", "Balanced"}}}}, {"active", kBalanced}});
    // Turns the expected exception into its text. A run that throws nothing gives "no failure",
    // which then shows up as a plain mismatch. Other exception types pass through and fail the
    // test.
    const auto failure = [](auto&& run) -> std::string {
        try {
            run();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no failure";
    };
    // Mode names are matched exactly, so a capital letter is enough for a refusal, and "custom" is
    // only ever reported, never switched to.
    EXPECT_EQ(failure([&] { activate_power_mode(powercfg, "custom"); }), "Unknown power mode: custom");
    EXPECT_EQ(failure([&] { activate_power_mode(powercfg, "Performance"); }), "Unknown power mode: Performance");
    // One list call for each of the two refusals: an unknown mode is turned down only after the
    // schemes have been read.
    EXPECT_EQ(calls_with("/list"), 2u);
    EXPECT_EQ(failure([&] { set_active_power_scheme(powercfg, "------------------------------------"); }),
              "Invalid power scheme GUID: ------------------------------------");
    // The GUID is well formed but the scheme is not in the state file. Setting a scheme directly
    // does not restore a missing one, unlike activate_power_mode, so the tool's own message comes
    // back.
    EXPECT_EQ(failure([&] { set_active_power_scheme(powercfg, kSaver); }),
              "powercfg error: The power scheme, subgroup or setting specified does not exist.");
    // Only the second attempt reached the tool; the malformed GUID was refused before anything was
    // run.
    EXPECT_EQ(calls_with("/setactive"), 1u);

    // This rule answers /list in place of the state file. On a non-zero exit the printed text,
    // without its line end, becomes the error message.
    tools.answer("powercfg", {{"args", {"/list"}}, {"stdout", "nothing to see\r\n"}, {"exitCode", 1}});
    EXPECT_EQ(failure([&] { list_power_plans(powercfg); }), "powercfg error: nothing to see");
}

TEST_F(PowercfgStandin, UnreadableActiveSchemeStillListsTheModes) {
    write_state({{"schemes", {{{"guid", kBalanced}, {"name", "Balanced"}}}}, {"active", kBalanced}});
    // Only the question for the active scheme is overridden; /list still answers from the state
    // file. An unreadable answer leaves the active GUID empty instead of failing the whole list.
    tools.answer("powercfg", {{"args", {"/getactivescheme"}}, {"stdout", "no GUID here\r\n"}});
    const PowerPlanList list = list_power_plans(powercfg);
    EXPECT_EQ(list.active_guid, "");
    EXPECT_EQ(list.active_id, "custom");
    // There are three rows although just one scheme exists, because each mode keeps its row.
    EXPECT_EQ(list.plans.size(), 3u);
}

}  // namespace
}  // namespace vorlent::performance
