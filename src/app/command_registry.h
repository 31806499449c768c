#pragma once

#include "app/command_table.h"

namespace vorlent::app {

// The whole command table of the desktop program: every subsystem's rows.
CommandTable build_command_table();

}  // namespace vorlent::app
