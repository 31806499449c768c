#pragma once
// The startup tools' commands (inventory, switching, optimisation, adding a program, launch at
// login) and the service's removal of the legacy autostart task.

namespace vorlent::app {
class CommandTable;
}
namespace vorlent::ipc {
struct ServiceOperations;
}

namespace vorlent::startup {

void register_startup_commands(app::CommandTable& table);
void register_startup_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::startup
