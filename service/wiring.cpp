/*
 * Lists each feature's slot-filling function in one static table and runs them in table order on
 * the operations object that the caller passes in.
 */
#include "wiring.h"

#include "cleaning/engine_service_operations.h"
#include "disk/disk_service.h"
#include "software/software_commands.h"
#include "startup/startup_commands.h"
#include "shell/shell_commands.h"
#include "windows_services/windows_services.h"

namespace vorlent::service {

const std::vector<OperationRegistration>& operation_registrations() {
    // Built on the first call and then shared by reference. A feature left out of this list gets
    // none of its slots filled by register_service_operations.
    static const std::vector<OperationRegistration> registrations{
        {"engine runs", &cleaning::register_engine_service_operations},
        {"drives", &disk::register_disk_service_operations},
        {"installed software", &software::register_software_service_operations},
        {"legacy autostart task", &startup::register_startup_service_operations},
        {"windows services", &windows_services::register_windows_services_service_operations},
        {"context menus", &shell::register_shell_service_operations},
    };
    return registrations;
}

void register_service_operations(ipc::ServiceOperations& operations) {
    for (const OperationRegistration& registration : operation_registrations()) registration.fill_slots(operations);
}

}  // namespace vorlent::service
