#pragma once
// The software updates tab's commands and the program's own update commands.

#include "app/command_table.h"

namespace vorlent::software {

void register_software_update_commands(app::CommandTable& table);

}  // namespace vorlent::software
