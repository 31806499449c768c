#pragma once
// The service's request dispatcher: one decoded request in, one reply out. Checks each
// operation's arguments (ipc/validation.h), runs the operation from the service's table and
// maps its failure to the operation's error code.

#include "ipc/reply.h"
#include "ipc/request.h"
#include "ipc/service_operations.h"

#include <optional>
#include <string_view>

namespace vorlent::ipc {

// The reply refusing an engine run with these arguments (the engine feature's rule in
// `operations`); none when allowed.
std::optional<IpcResponse> check_engine_args(const std::vector<std::string>& args, const ServiceOperations& operations);

ServiceStatusData service_status_info();

// `client` is the connection's client; operations acting for the user refuse to run without
// its token.
IpcResponse dispatch_request(IpcRequest request, const ServiceOperations& operations, const ClientContext& client);
IpcResponse dispatch_request(IpcRequest request, const ServiceOperations& operations);
inline IpcResponse dispatch_request(IpcRequest request) {
    return dispatch_request(std::move(request), service_operations());
}

}  // namespace vorlent::ipc
