#pragma once
// The shell feature's rows in the command table (list_context_menus,
// set_context_menu_enabled) and its slots in the privileged service (set_verb_disabled,
// set_shell_ext_blocked).

namespace vorlent::app {
class CommandTable;
}
namespace vorlent::ipc {
struct ServiceOperations;
}

namespace vorlent::shell {

void register_shell_commands(app::CommandTable& table);
void register_shell_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::shell
