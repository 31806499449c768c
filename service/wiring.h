#pragma once
// The service program's wiring: every feature's operation slots, in one readable list
// (wiring.cpp). The pipe server and dispatcher below know no feature.

#include "ipc/service_operations.h"

#include <string_view>
#include <vector>

namespace vorlent::service {

struct OperationRegistration {
    std::string_view feature;
    void (*fill_slots)(ipc::ServiceOperations& operations);
};

const std::vector<OperationRegistration>& operation_registrations();

// Fills every feature's slots.
void register_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::service
