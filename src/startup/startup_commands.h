#pragma once
// The startup tools' commands (inventory, switching, optimisation, adding a program, launch at
// login) and the service's removal of the legacy autostart task.

namespace vorlent::app {
class AppHandle;
class CommandTable;
}
namespace vorlent::ipc {
struct ServiceOperations;
}

namespace vorlent::startup {

void register_startup_commands(app::CommandTable& table);
void register_startup_service_operations(ipc::ServiceOperations& operations);
// The set-up step after the tray icon: an older launch-at-login value gets `--tray`.
void upgrade_autostart_at_setup(app::AppHandle& app);

}  // namespace vorlent::startup
