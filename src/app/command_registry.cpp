#include "app/command_registry.h"
#include "app/dialogs.h"
#include "app/settings_commands.h"
#include "app/utility_commands.h"

// Each subsystem declares `register_<feature>_commands` in its own header and adds one
// line below; the rows themselves live beside the features.

namespace vorlent::app {

CommandTable build_command_table() {
    CommandTable table;
    register_settings_commands(table);
    register_utility_commands(table);
    register_dialog_commands(table);
    return table;
}

}  // namespace vorlent::app
