#pragma once
// What the desktop program plugs into its host: the command table and the features' parts of
// set-up and exit, each an ordered list of named steps. The program builds it from the
// features' registrations (desktop/wiring.cpp); the host runs it and knows no feature.

#include "app/app_handle.h"
#include "app/command_table.h"

#include <string_view>
#include <vector>

namespace vorlent::app::host {

struct AppStep {
    std::string_view name;
    void (*run)(AppHandle& app);
};

using ExitStep = AppStep;

struct HostWiring {
    CommandTable commands;
    // At set-up, right after the preferences: the features' shared states, in this order.
    std::vector<AppStep> shared_states;
    // After the tray icon is built, before the window is shown or kept hidden.
    std::vector<AppStep> after_tray;
    // Once the window is shown or kept hidden: the features' background threads.
    std::vector<AppStep> background;
    // The exit event, in order (run_exit_steps).
    std::vector<ExitStep> exit_steps;
};

}  // namespace vorlent::app::host
