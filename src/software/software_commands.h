#pragma once
// The installed-software commands of the page and the service's registry-key operation.

#include "app/command_table.h"

namespace vorlent::ipc {
struct ServiceOperations;
}

namespace vorlent::software {

void register_software_commands(app::CommandTable& table);
// The service's delete_registry_key slot.
void register_software_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::software
