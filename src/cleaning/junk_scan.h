#pragma once
// The page's junk scans: the full scan (the engine scans everything it knows) and the custom
// scan of the ticked options, whose system-cleaner ids the privileged service scans. Found
// items and progress stream to the window while the scan runs; the reply is the summary.

#include "app/command_table.h"
#include "cleaning/engine_records.h"
#include "cleaning/engine_routes.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vorlent::cleaning {

void register_junk_scan_commands(app::CommandTable& table);

// The reply from a final scan text; throws CommandFailure ("<parse prefix><reader text>", or
// the record's error when it says ok=false).
nlohmann::ordered_json scan_summary(const std::string& result_text, const std::string& parse_prefix);

// Both totals count the items of positive size (saturating), not the engine's total_bytes.
std::int64_t positive_size_total(const std::vector<SidecarItem>& items);

// The blocking bodies: the final scan text, or throws EngineRunError / CommandFailure.
std::string run_full_scan(app::AppHandle& app, SidecarState& state, const EngineRoutes& routes);
std::string run_custom_scan(const std::vector<std::string>& system_ids, const std::vector<std::string>& user_ids,
                            app::AppHandle& app, SidecarState& state, const EngineRoutes& routes);

nlohmann::ordered_json scan_system(app::AppHandle& app, SidecarState& state, const EngineRoutes& routes);
nlohmann::ordered_json scan_custom(const std::vector<std::string>& op_keys, app::AppHandle& app, SidecarState& state,
                                   const EngineRoutes& routes);

}  // namespace vorlent::cleaning
