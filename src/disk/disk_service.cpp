/*
 * Joins the optimisation job to the privileged service from both ends: an unelevated program's
 * request leaves through the ipc calls, and the service's operation table answers it by running
 * disk_optimize_service.
 */
#include "disk/disk_service.h"

#include "ipc/privileged.h"
#include "ipc/service_operations.h"

namespace vorlent::disk {

DiskOptimizeServiceRoute pipe_service_route() {
    return {[] { return ipc::service_is_elevated(); },
            [](const std::string& letter, const std::string& mode) { return ipc::privileged_disk_optimize(letter, mode); }};
}

void register_disk_service_operations(ipc::ServiceOperations& operations) {
    operations.disk_optimize = [](const std::string& letter, const std::string& mode) {
        return disk_optimize_service(letter, mode);
    };
}

}  // namespace vorlent::disk
