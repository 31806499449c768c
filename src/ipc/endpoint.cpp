/*
 * Keeps the process's one endpoint and a count of its changes under the same mutex, handing out
 * copies so callers hold no lock.
 */
#include "ipc/endpoint.h"

#include <mutex>

namespace vorlent::ipc {

namespace {
std::mutex endpoint_lock;
std::uint64_t changes = 0;
ServiceEndpoint& endpoint_slot() {
    static ServiceEndpoint endpoint;
    return endpoint;
}
}  // namespace

ServiceEndpoint current_endpoint() {
    std::lock_guard lock(endpoint_lock);
    return endpoint_slot();
}

void set_current_endpoint(ServiceEndpoint endpoint) {
    std::lock_guard lock(endpoint_lock);
    endpoint_slot() = std::move(endpoint);
    ++changes;
}

std::uint64_t endpoint_changes() {
    std::lock_guard lock(endpoint_lock);
    return changes;
}

// Reads the old endpoint before replacing it. Nested guards must end in reverse order, and each
// guard adds two changes.
EndpointOverride::EndpointOverride(ServiceEndpoint endpoint) : previous_(current_endpoint()) {
    set_current_endpoint(std::move(endpoint));
}

EndpointOverride::~EndpointOverride() { set_current_endpoint(std::move(previous_)); }

}  // namespace vorlent::ipc
