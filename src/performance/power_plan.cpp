/*
 * Maps the three power modes onto the machine's power schemes by running powercfg and reading its
 * text. Output is decoded, parsed into schemes, and each scheme is classified by GUID or name;
 * find_power_mode_scheme then picks one scheme per mode. A switch finds or restores the scheme,
 * activates it, and lists everything again for the reply. Failures travel as std::runtime_error up
 * to the command handlers, which turn them into CommandFailure. Schemes hold GUIDs in the form
 * normal_guid gives, which is what makes plain string comparison between them valid.
 */
#include "performance/power_plan.h"

#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

namespace vorlent::performance {

namespace {

using json = nlohmann::ordered_json;

// This is the order of the rows in the reply. Each id here must also be known to
// standard_scheme_guid, since power_scheme_for_mode dereferences its answer without a test.
constexpr std::array<std::string_view, 3> kModeOrder = {"performance", "balanced", "battery"};
// A hung powercfg must not hold a command (or the game mode) for good.
constexpr std::chrono::seconds kPowercfgTimeLimit{30};

std::string_view strip_braces(std::string_view text) {
    while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
    return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Converts in two calls: the first measures, the second fills a buffer of that size. The byte
// count is passed explicitly, so the result holds no terminator. An empty result means the
// conversion failed, and decode_powercfg_output then tries its next choice.
std::string decode_with_code_page(std::string_view bytes, unsigned code_page) {
    const int length = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    return platform::narrow(wide);
}

[[noreturn]] void fail(std::string text) { throw std::runtime_error(std::move(text)); }

}  // namespace

json to_json(const PowerPlanList& list) {
    json plans = json::array();
    for (const PowerPlan& plan : list.plans)
        plans.push_back(json{{"id", plan.id}, {"guid", plan.guid}, {"labelKey", plan.label_key}, {"active", plan.active}});
    return json{{"activeGuid", list.active_guid}, {"activeId", list.active_id}, {"plans", plans}};
}

std::string normal_guid(std::string_view text) {
    // The trimmed copy needs a name of its own because strip_braces returns a view into it.
    const std::string trimmed = platform::trim_unicode_space(text);
    return platform::ascii_lower(strip_braces(trimmed));
}

// White space is not trimmed here, so a caller with outside text must trim it first, as
// set_active_power_scheme does.
bool is_scheme_guid(std::string_view text) {
    return platform::is_guid_text(strip_braces(text));
}

std::optional<std::string> parse_scheme_guid(std::string_view text) {
    // A braced GUID wins over a bare one. If the text between the first pair of braces is not a
    // GUID, the search goes on with the word scan below.
    if (const auto open = text.find('{'); open != std::string_view::npos) {
        if (const auto close = text.find('}', open + 1); close != std::string_view::npos) {
            const std::string_view inside = text.substr(open + 1, close - open - 1);
            if (is_scheme_guid(inside)) return normal_guid(inside);
        }
    }
    std::size_t at = 0;
    // Takes one word at a time between ASCII spaces and strips parentheses and stars from its
    // ends, so "(381b4222-f694-41f0-9685-ff5bb260df2e)*" is still recognised. Labels such as
    // "GUID:" fail the test and are passed over.
    while (at < text.size()) {
        while (at < text.size() && is_ascii_space(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !is_ascii_space(text[end])) ++end;
        std::string_view word = text.substr(at, end - at);
        while (!word.empty() && (word.front() == '(' || word.front() == ')' || word.front() == '*')) word.remove_prefix(1);
        while (!word.empty() && (word.back() == '(' || word.back() == ')' || word.back() == '*')) word.remove_suffix(1);
        if (is_scheme_guid(word)) return normal_guid(word);
        at = end;
    }
    return std::nullopt;
}

// A line ending in "(Balanced) *" gives "Balanced", because the star lies outside the parentheses;
// "(Balanced *)" gives the same through the loop below. Without a complete pair the name is empty,
// which parse_power_schemes accepts on lines that contain the word "guid".
std::string parse_scheme_name(std::string_view line) {
    const auto open = line.find('(');
    if (open == std::string_view::npos) return {};
    const auto close = line.find(')', open + 1);
    if (close == std::string_view::npos) return {};
    std::string name = platform::trim_unicode_space(line.substr(open + 1, close - open - 1));
    while (!name.empty() && name.back() == '*') name.pop_back();
    return platform::trim_unicode_space(name);
}

std::vector<PowerScheme> parse_power_schemes(std::string_view list_output) {
    std::vector<PowerScheme> schemes;
    for (std::string_view line : platform::split_lines(list_output)) {
        const auto guid = parse_scheme_guid(line);
        if (!guid) continue;
        std::string name = parse_scheme_name(line);
        // The label before the GUID depends on the language of Windows. A line counts when it says
        // "guid" in any ASCII case or when it carries a name in parentheses; a GUID with neither
        // is taken as other text.
        if (!contains(platform::ascii_lower(line), "guid") && name.empty()) continue;
        schemes.push_back({*guid, std::move(name)});
    }
    return schemes;
}

std::string decode_powercfg_output(std::string_view bytes, unsigned ansi_code_page, unsigned oem_code_page) {
    if (bytes.empty()) return {};
    if (std::string text = decode_with_code_page(bytes, ansi_code_page); !text.empty()) return text;
    if (std::string text = decode_with_code_page(bytes, oem_code_page); !text.empty()) return text;
    return platform::narrow(platform::widen(bytes));
}

// The first group that matches wins, so a scheme named "Balanced high performance" is a
// performance scheme. English names are compared in lower case, the Chinese ones as written.
// Either the GUID or the name is enough, which lets a vendor's or user's copy under a new GUID
// still be recognised by its name.
std::optional<std::string> classify_power_scheme(std::string_view guid, std::string_view name) {
    const std::string g = normal_guid(guid);
    const std::string lower = platform::unicode_lower(name);
    if (g == kHighPerformanceGuid || g == kUltimatePerformanceGuid || contains(lower, "high performance") ||
        contains(lower, "ultimate performance") || contains(name, "高性能") || contains(name, "卓越性能"))
        return "performance";
    if (g == kPowerSaverGuid || contains(lower, "power saver") || contains(name, "节能") || contains(name, "省电") ||
        contains(name, "节电"))
        return "battery";
    // Only the first four groups of the balanced GUID are compared, so the last group may differ.
    if (g.starts_with("381b4222-f694-41f0-9685-") || contains(lower, "balanced") || contains(name, "平衡") ||
        contains(name, "均衡"))
        return "balanced";
    return std::nullopt;
}

// Lower is better. A scheme with the standard GUID comes first, then one whose name says "high",
// then the rest, among them an ultimate performance scheme whose name lacks that word.
int rank_power_plan(const PowerScheme& scheme) {
    if (scheme.guid == kHighPerformanceGuid) return 0;
    if (contains(scheme.name, "高性能") || contains(platform::ascii_lower(scheme.name), "high")) return 1;
    return 2;
}

std::optional<std::string_view> standard_scheme_guid(std::string_view mode_id) {
    if (mode_id == "performance") return kHighPerformanceGuid;
    if (mode_id == "balanced") return kBalancedGuid;
    if (mode_id == "battery") return kPowerSaverGuid;
    return std::nullopt;
}

std::string label_key_of_mode(std::string_view mode_id) {
    if (mode_id == "performance") return "powerModePerformance";
    if (mode_id == "balanced") return "powerModeBalanced";
    if (mode_id == "battery") return "powerModeBattery";
    return "powerModeCustom";
}

std::optional<std::string> find_power_mode_scheme(const std::vector<PowerScheme>& schemes, std::string_view mode_id) {
    std::vector<PowerScheme> candidates;
    // An unclassified scheme has no mode and so equals no mode id. For an unknown mode id the
    // candidates therefore stay empty and the result is none.
    for (const PowerScheme& scheme : schemes)
        if (classify_power_scheme(scheme.guid, scheme.name) == mode_id) candidates.push_back(scheme);
    if (candidates.empty()) return std::nullopt;
    // A candidate under the standard GUID is preferred over copies, wherever it stands in the
    // list.
    if (const auto standard = standard_scheme_guid(mode_id)) {
        for (const PowerScheme& candidate : candidates)
            if (candidate.guid == *standard) return candidate.guid;
    }
    // The sort is stable, so candidates of equal rank keep the order powercfg listed them in. The
    // other modes simply take the first one listed.
    if (mode_id == "performance" && candidates.size() > 1)
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const PowerScheme& a, const PowerScheme& b) { return rank_power_plan(a) < rank_power_plan(b); });
    return candidates.front().guid;
}

std::vector<PowerPlan> power_scheme_for_mode(const std::vector<PowerScheme>& schemes, std::string_view active_id,
                                             std::string_view active_guid) {
    const std::string active = platform::ascii_lower(active_guid);
    std::vector<PowerPlan> plans;
    for (std::string_view mode : kModeOrder) {
        PowerPlan plan;
        plan.id = std::string(mode);
        // A mode without an installed scheme still gets a row, showing the standard GUID that
        // ensure_power_mode_scheme would restore on a switch.
        plan.guid = find_power_mode_scheme(schemes, mode).value_or(std::string(*standard_scheme_guid(mode)));
        plan.label_key = label_key_of_mode(mode);
        // The mode comparison matters when the active scheme is not the one chosen for its mode:
        // with a renamed copy of the balanced scheme active, the balanced row is still marked.
        // When the active GUID could not be read, the id is "custom" and the GUID is empty, so
        // neither test marks a row.
        plan.active = mode == active_id || plan.guid == active;
        plans.push_back(std::move(plan));
    }
    return plans;
}

PowerPlanList build_power_plan_list(const std::vector<PowerScheme>& schemes, std::string_view active_guid) {
    PowerPlanList list;
    list.active_guid = normal_guid(active_guid);
    std::optional<std::string> mode;
    auto same = std::find_if(schemes.begin(), schemes.end(),
                             [&](const PowerScheme& scheme) { return scheme.guid == list.active_guid; });
    // The listed entry is used first because it has the name, and a copy under its own GUID can be
    // classified by nothing else.
    if (same != schemes.end()) mode = classify_power_scheme(same->guid, same->name);
    // Covers an active scheme that is absent from the list: the GUID alone may still identify it.
    if (!mode && !list.active_guid.empty()) mode = classify_power_scheme(list.active_guid, "");
    list.active_id = mode.value_or("custom");
    list.plans = power_scheme_for_mode(schemes, list.active_id, list.active_guid);
    return list;
}

PowercfgRunner system_powercfg() {
    // Each call of the returned function starts a new process and blocks until it ends or the time
    // limit passes.
    return [](const std::vector<std::wstring>& arguments) {
        platform::RunOptions options;
        options.timeout = kPowercfgTimeLimit;
        platform::RunResult run;
        try {
            run = platform::run_process(platform::system_tool(L"powercfg.exe"), arguments, options);
        } catch (const platform::OsError& e) {
            fail(std::string("powercfg failed: ") + e.what());
        }
        // Tested before the exit code, so that a run ended by the limit reports the missing answer
        // and not a tool error.
        if (run.timed_out)
            fail("powercfg failed: no answer within " + std::to_string(kPowercfgTimeLimit.count()) + " seconds");
        const auto decode = [](const std::string& bytes) { return decode_powercfg_output(bytes, GetACP(), GetOEMCP()); };
        if (run.exit_code != 0) {
            // The error text comes from standard error, or from standard output when standard
            // error holds nothing but white space.
            std::string text = platform::trim_unicode_space(decode(run.stderr_bytes));
            if (text.empty()) text = platform::trim_unicode_space(decode(run.stdout_bytes));
            fail("powercfg error: " + text);
        }
        return decode(run.stdout_bytes);
    };
}

std::vector<PowerScheme> list_power_schemes(const PowercfgRunner& powercfg) {
    // An empty list is treated as a failure, so callers can rely on at least one scheme.
    std::vector<PowerScheme> schemes = parse_power_schemes(powercfg({L"/list"}));
    if (schemes.empty()) fail("Could not parse power schemes from powercfg /list");
    return schemes;
}

std::string get_active_power_scheme(const PowercfgRunner& powercfg) {
    const auto guid = parse_scheme_guid(powercfg({L"/getactivescheme"}));
    if (!guid) fail("Could not parse active power scheme");
    return *guid;
}

void set_active_power_scheme(const PowercfgRunner& powercfg, std::string_view guid) {
    // Only a GUID reaches the tool's command line.
    if (!is_scheme_guid(platform::trim_unicode_space(guid))) fail("Invalid power scheme GUID: " + std::string(guid));
    powercfg({L"/setactive", platform::widen(normal_guid(guid))});
}

// Gives the GUID to activate, changing the machine only when no listed scheme serves the mode.
std::string ensure_power_mode_scheme(const PowercfgRunner& powercfg, std::string_view mode_id) {
    const std::vector<PowerScheme> schemes = list_power_schemes(powercfg);
    if (auto found = find_power_mode_scheme(schemes, mode_id)) return *found;
    const auto standard = standard_scheme_guid(mode_id);
    // An unknown mode id matches no scheme above and has no standard GUID, so it stops here before
    // anything is duplicated.
    if (!standard) fail("Unknown power mode: " + std::string(mode_id));
    // The copy takes the standard scheme's own GUID, which classification knows: the next
    // switch finds it and never makes a second copy.
    const std::wstring guid = platform::widen(*standard);
    const std::string output = powercfg({L"/duplicatescheme", guid, guid});
    const auto copied = parse_scheme_guid(output);
    if (!copied) fail("duplicatescheme did not return a GUID: " + platform::trim_unicode_space(output));
    return *copied;
}

PowerPlanList list_power_plans(const PowercfgRunner& powercfg) {
    const std::vector<PowerScheme> schemes = list_power_schemes(powercfg);
    std::string active;
    try {
        // Only this read may fail quietly. A failure to list the schemes above still reaches the
        // caller, as there would be nothing to show.
        active = get_active_power_scheme(powercfg);
    } catch (const std::runtime_error&) {
        // The list still comes, with no mode marked.
    }
    return build_power_plan_list(schemes, active);
}

// The scheme is found or restored before it is set active, and the reply is then read afresh from
// powercfg, so it shows the state the tool reports and not the one that was asked for. That makes
// four runs of the tool, or five when a scheme has to be restored, each with its own time limit.
PowerPlanList activate_power_mode(const PowercfgRunner& powercfg, std::string_view mode_id) {
    set_active_power_scheme(powercfg, ensure_power_mode_scheme(powercfg, mode_id));
    return list_power_plans(powercfg);
}

void register_power_plan_commands(app::CommandTable& table) {
    // Both wait on powercfg (several runs for a switch): off the event loop's thread.
    table.add({"get_power_plan_status", app::CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) {
                   try {
                       return to_json(list_power_plans(system_powercfg()));
                   } catch (const std::runtime_error& e) {
                       throw app::CommandFailure(e.what());
                   }
               }});
    table.add({"set_power_plan", app::CommandMode::Async, {app::param::text("modeId")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   const std::string mode_id = args.text("modeId");
                   try {
                       return to_json(activate_power_mode(system_powercfg(), mode_id));
                   } catch (const std::runtime_error& e) {
                       throw app::CommandFailure(e.what());
                   }
               }});
}

}  // namespace vorlent::performance
