#pragma once
// The desktop program's wiring: every feature's commands, the shared states made at set-up,
// the set-up steps and the exit steps, each in one readable list (wiring.cpp). The host and
// the dispatcher below know no feature; this is the one place that names them all.

#include "app/command_table.h"
#include "app/host/host_wiring.h"

#include <string_view>
#include <vector>

namespace vorlent::desktop {

struct CommandRegistration {
    std::string_view feature;
    void (*add_rows)(app::CommandTable& table);
};

// The features' command registrations, in the order their rows enter the table.
const std::vector<CommandRegistration>& command_registrations();

// Every command of the desktop program; a name registered twice throws.
app::CommandTable desktop_command_table();

// The commands with the set-up and exit steps, as the host takes them.
app::host::HostWiring desktop_wiring();

}  // namespace vorlent::desktop
