#include "app/host/exit_steps.h"

#include "app/app_exiting.h"
#include "app/logging.h"
#include "cleaning/engine_runner.h"
#include "ipc/keep_running.h"

namespace vorlent::app::host {

namespace {

constexpr std::string_view kLogTarget = "vorlent_lib";

void raise_exiting_flag(AppHandle&) { app_exiting.store(true); }

void stop_service(AppHandle&) { ipc::stop_service_on_ui_exit(); }

void log_exiting(AppHandle&) { log::info(kLogTarget, "Vorlent exiting; cleaning temporary files\u2026"); }

// Ends a running engine and removes the engine's temporary folders.
void clean_engine_temp(AppHandle& app) { cleaning::cleanup_engine_temp(app.states().find<cleaning::SidecarState>()); }

void log_exited(AppHandle&) { log::info(kLogTarget, "Vorlent exited."); }

}  // namespace

const std::vector<ExitStep>& exit_steps() {
    // Slots still to be filled by their subsystems, each in the place shown:
    //  - "restore game mode" (game mode): restore_game_boost_on_exit when GameBoostState
    //    is registered, before the first log line;
    static const std::vector<ExitStep> steps{
        {"raise exiting flag", &raise_exiting_flag},
        {"stop service", &stop_service},
        {"log exiting", &log_exiting},
        {"clean engine temp", &clean_engine_temp},
        {"log exited", &log_exited},
    };
    return steps;
}

void run_exit_steps(AppHandle& app, const std::vector<ExitStep>& steps) {
    for (const ExitStep& step : steps) {
        try {
            step.run(app);
        } catch (...) {
            // The process is ending; a clean-up that fails leaves nothing to report to.
        }
    }
}

}  // namespace vorlent::app::host
