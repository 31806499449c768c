#pragma once
// The page's driver commands (the Drivers view) and the service's device operations.

#include "app/command_table.h"
#include "drivers/device_actions.h"
#include "drivers/driver_score.h"

namespace vorlent::drivers {

void register_driver_commands(app::CommandTable& table);

}  // namespace vorlent::drivers
