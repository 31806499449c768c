#include "ipc/service_operations.h"
#include "cleaning/engine_service_operations.h"

#include "disk/disk_service.h"
#include "performance/restore_point.h"

// Each feature declares `register_<feature>_service_operations` in its own header and adds
// one line below; the operations themselves live beside the features.

namespace vorlent::ipc {

ServiceOperations& service_operations() {
    static ServiceOperations operations;
    return operations;
}

void register_service_operations(ServiceOperations& operations) {
    cleaning::register_engine_service_operations(operations);
    disk::register_disk_service_operations(operations);
    performance::register_restore_point_service_operations(operations);
}

}  // namespace vorlent::ipc
