#pragma once
// The exit event of the desktop program: the ordered steps that run on the main thread once
// the event loop is about to end. Each step reports nothing back; a failing step does not
// stop the ones after it. The program lists the steps (desktop/wiring.cpp); the host's own
// steps are here.

#include "app/app_handle.h"
#include "app/host/host_wiring.h"

#include <vector>

namespace vorlent::app::host {

// Raises `app_exiting`, so that background waits give up.
void raise_exiting_flag(AppHandle& app);
void log_exiting(AppHandle& app);
void log_exited(AppHandle& app);

void run_exit_steps(AppHandle& app, const std::vector<ExitStep>& steps);

}  // namespace vorlent::app::host
