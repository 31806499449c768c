#pragma once
// The exit event of the desktop program: the ordered steps that run on the main thread once
// the event loop is about to end. Each step reports nothing back; a failing step does not
// stop the ones after it.

#include "app/app_handle.h"

#include <string_view>
#include <vector>

namespace vorlent::app::host {

struct ExitStep {
    std::string_view name;
    void (*run)(AppHandle& app);
};

// In order. Subsystems that take part in the exit add their step in its place here.
const std::vector<ExitStep>& exit_steps();

void run_exit_steps(AppHandle& app, const std::vector<ExitStep>& steps);

}  // namespace vorlent::app::host
