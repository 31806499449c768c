#pragma once
// What the privileged service runs of the engine for a client: only what the desktop program
// sends it (a scan or a clean of option ids the engine knows). The engine's debug log and any
// other switch are the service's own business, and folder migration is never run with its
// rights.

#include "ipc/service_operations.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlent::cleaning {

// Why the service will not run an engine with these arguments; none when allowed.
std::optional<ipc::EngineArgsRefusal> refuse_service_engine_args(const std::vector<std::string>& args);

}  // namespace vorlent::cleaning
