#pragma once
// The clean of the user's selection: an optional restore point first, the system cleaner's
// ids through the privileged service in batches, the others by one local engine run, the
// merged outcome recorded in the clean history.

#include "app/command_table.h"
#include "app/preferences.h"
#include "cleaning/engine_records.h"
#include "cleaning/engine_routes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorlent::cleaning {

void register_clean_selected_commands(app::CommandTable& table);

// What the blocking body hands back: the final clean text, or a failure of the local part
// after the system part had already cleaned (its bytes and errors kept, so that they can be
// reported and recorded instead of vanishing behind the failure).
struct SelectedCleanOutcome {
    std::string result_text;
    std::optional<std::string> local_failure;
    CleanResponse system_part;  // valid when local_failure is set
};

// Adds the system part's record to `errors` as a mixed clean does; returns its bytes.
std::uint64_t gather_system_part(const std::string& system_text, std::vector<std::string>& errors);

SelectedCleanOutcome run_selected_clean(const std::vector<std::string>& system_ids, const std::vector<std::string>& user_ids,
                                        app::AppHandle& app, SidecarState& state, const EngineRoutes& routes);

// The reply {bytesCleaned, errors}; records the history entry. Throws CommandFailure.
nlohmann::ordered_json clean_selected(const std::vector<std::string>& cleaner_ids, const std::optional<std::string>& kind,
                                      app::PreferencesState& prefs, app::AppHandle& app, SidecarState& state,
                                      const EngineRoutes& routes);

}  // namespace vorlent::cleaning
