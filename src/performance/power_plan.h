#pragma once
// Power modes over the Windows power schemes. A mode (performance, balanced, battery) is one
// of the machine's schemes, recognised by GUID or by name; every read and change goes through
// `powercfg`, nothing is cached and no file of ours is written. A mode whose scheme is missing
// gets the standard Windows scheme restored under its own GUID, so a second switch finds it
// instead of piling up copies.
//
// The parsing, classification and choice of schemes are plain functions over the tool's text;
// the tool itself is reached through PowercfgRunner so that tests can present any machine.

#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::performance {

inline constexpr std::string_view kHighPerformanceGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr std::string_view kUltimatePerformanceGuid = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr std::string_view kBalancedGuid = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr std::string_view kPowerSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";

struct PowerScheme {
    std::string guid;  // normal form
    std::string name;  // may be empty
    bool operator==(const PowerScheme&) const = default;
};

struct PowerPlan {
    std::string id;
    std::string guid;
    std::string label_key;
    bool active = false;
    bool operator==(const PowerPlan&) const = default;
};

struct PowerPlanList {
    std::string active_guid;  // empty when it could not be read
    std::string active_id;    // a mode id or "custom"
    std::vector<PowerPlan> plans;
};

nlohmann::ordered_json to_json(const PowerPlanList& list);

// ---- Text rules ----------------------------------------------------------------------

// White space trimmed, braces stripped at both ends, ASCII letters lower-cased.
std::string normal_guid(std::string_view text);
// Strictly 8-4-4-4-12 hexadecimal digits once the braces at both ends are stripped.
bool is_scheme_guid(std::string_view text);
// The first scheme GUID in a line or a whole output, in normal form.
std::optional<std::string> parse_scheme_guid(std::string_view text);
// The name in the first parentheses of a line, without a trailing active marker "*".
std::string parse_scheme_name(std::string_view line);
// The schemes of a "/list" output, in listing order; empty when no line holds one.
std::vector<PowerScheme> parse_power_schemes(std::string_view list_output);
// The tool's output bytes as text: the ANSI code page first, then the OEM code page, then
// UTF-8 with replacement characters.
std::string decode_powercfg_output(std::string_view bytes, unsigned ansi_code_page, unsigned oem_code_page);

// ---- Decisions -----------------------------------------------------------------------

// "performance", "battery", "balanced" (tried in that order), or none.
std::optional<std::string> classify_power_scheme(std::string_view guid, std::string_view name);
// The order key among performance candidates: 0, 1 or 2.
int rank_power_plan(const PowerScheme& scheme);
// The standard scheme of a mode; none for any other id.
std::optional<std::string_view> standard_scheme_guid(std::string_view mode_id);
std::string label_key_of_mode(std::string_view mode_id);
// The installed scheme a mode uses, or none.
std::optional<std::string> find_power_mode_scheme(const std::vector<PowerScheme>& schemes, std::string_view mode_id);
// The three rows, in the order performance, balanced, battery.
std::vector<PowerPlan> power_scheme_for_mode(const std::vector<PowerScheme>& schemes, std::string_view active_id,
                                             std::string_view active_guid);
// The whole reply from the listed schemes and the active GUID (empty when unreadable).
PowerPlanList build_power_plan_list(const std::vector<PowerScheme>& schemes, std::string_view active_guid);

// ---- The tool ------------------------------------------------------------------------

// Runs powercfg with the arguments; the decoded standard output, or throws
// std::runtime_error with the failure text ("powercfg failed: …", "powercfg error: …").
using PowercfgRunner = std::function<std::string(const std::vector<std::wstring>& arguments)>;

// The system's powercfg by its System32 path, with a time limit.
PowercfgRunner system_powercfg();

// Each throws std::runtime_error with the Part's failure text.
std::vector<PowerScheme> list_power_schemes(const PowercfgRunner& powercfg);
std::string get_active_power_scheme(const PowercfgRunner& powercfg);
void set_active_power_scheme(const PowercfgRunner& powercfg, std::string_view guid);
std::string ensure_power_mode_scheme(const PowercfgRunner& powercfg, std::string_view mode_id);
PowerPlanList list_power_plans(const PowercfgRunner& powercfg);
PowerPlanList activate_power_mode(const PowercfgRunner& powercfg, std::string_view mode_id);

// get_power_plan_status, set_power_plan.
void register_power_plan_commands(app::CommandTable& table);

}  // namespace vorlent::performance
