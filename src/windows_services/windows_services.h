#pragma once
// The Windows services feature's rows in the command table (list_services, start_service,
// stop_service) and its slots in the privileged service (start_windows_service,
// stop_windows_service).

namespace vorlent::app {
class CommandTable;
}
namespace vorlent::ipc {
struct ServiceOperations;
}

namespace vorlent::windows_services {

void register_windows_services_commands(app::CommandTable& table);
void register_windows_services_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::windows_services
