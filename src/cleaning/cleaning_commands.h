#pragma once
// The page's commands around the cleaning engine's catalog and side queries.

#include "app/command_table.h"
#include "cleaning/engine_records.h"

#include <functional>
#include <string>

namespace vorlent::cleaning {

void register_cleaning_commands(app::CommandTable& table);

// The text a command fails with when a record says ok=false; an empty `error` gets a
// fall-back so that the page never shows a blank failure.
std::string failure_text_of(const std::string& error);

// The command bodies, over an injectable engine run (tests drive them with canned lines).
using EngineRun = std::function<std::string(const std::vector<std::string>& args)>;
nlohmann::ordered_json get_cleaners(const EngineRun& run);
nlohmann::ordered_json scan_sizes(const EngineRun& run, const std::vector<std::string>& op_keys);
nlohmann::ordered_json check_running_apps(const EngineRun& run, const std::vector<std::string>& op_keys);
// The command run_engine_via_service: the service's reply data, or the pipe failure's text.
nlohmann::ordered_json run_engine_via_service(const std::vector<std::string>& args);

}  // namespace vorlent::cleaning
