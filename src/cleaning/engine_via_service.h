#pragma once
// Engine runs the desktop program asks the privileged service to perform: streamed runs with
// their events, the batched system clean, the plain run and the cancel.

#include "app/app_handle.h"
#include "cleaning/engine_runner.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vorlent::cleaning {

// The final result's JSON text; throws EngineRunError with the text for the user.
std::string stream_engine_via_service(const std::vector<std::string>& args, app::AppHandle& app, std::string_view progress_event);
// The merged clean result text of every batch.
std::string clean_system_items_via_service(const std::vector<std::string>& system_ids, app::AppHandle& app,
                                           std::string_view progress_event);
// The reply's data; throws EngineRunError with the pipe failure's text.
nlohmann::ordered_json privileged_run_engine(const std::vector<std::string>& args);
// Empty on success (also when no service runs), else the failure text.
std::optional<std::string> privileged_cancel_engine();

}  // namespace vorlent::cleaning
