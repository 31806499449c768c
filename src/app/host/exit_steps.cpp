#include "app/host/exit_steps.h"

#include "app/app_exiting.h"
#include "app/logging.h"

namespace vorlent::app::host {

namespace {

constexpr std::string_view kLogTarget = "vorlent_lib";

}  // namespace

void raise_exiting_flag(AppHandle&) { app_exiting.store(true); }

void log_exiting(AppHandle&) { log::info(kLogTarget, "Vorlent exiting; cleaning temporary files\u2026"); }

void log_exited(AppHandle&) { log::info(kLogTarget, "Vorlent exited."); }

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
