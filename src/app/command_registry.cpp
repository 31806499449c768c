#include "app/command_registry.h"
#include "cleaning/cleaning_commands.h"

// Each subsystem declares `register_<feature>_commands` in its own header and adds one
// line below; the rows themselves live beside the features.

namespace vorlent::app {

CommandTable build_command_table() {
    CommandTable table;
    cleaning::register_cleaning_commands(table);
    return table;
}

}  // namespace vorlent::app
