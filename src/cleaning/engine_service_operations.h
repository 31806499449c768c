#pragma once
// The service's engine operations (run_engine, run_engine_stream, cancel_engine), filled into
// the service's operation table.

#include "ipc/service_operations.h"

namespace vorlent::cleaning {

void register_engine_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::cleaning
