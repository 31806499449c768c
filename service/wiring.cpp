#include "wiring.h"

#include "cleaning/engine_service_operations.h"
#include "disk/disk_service.h"

namespace vorlent::service {

const std::vector<OperationRegistration>& operation_registrations() {
    static const std::vector<OperationRegistration> registrations{
        {"engine runs", &cleaning::register_engine_service_operations},
        {"drives", &disk::register_disk_service_operations},
    };
    return registrations;
}

void register_service_operations(ipc::ServiceOperations& operations) {
    for (const OperationRegistration& registration : operation_registrations()) registration.fill_slots(operations);
}

}  // namespace vorlent::service
