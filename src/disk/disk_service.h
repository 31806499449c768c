#pragma once
// The drive tools and the privileged service: the route an optimisation job takes when this
// program is not elevated, and the service operations of the drive tools.

#include "disk/disk_optimize.h"

namespace vorlent::ipc {
struct ServiceOperations;
}

namespace vorlent::disk {

// The service's disk_optimize.
void register_disk_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::disk
