#pragma once
// The service's request dispatcher: one decoded request in, one reply out. Checks each
// operation's arguments (ipc/validation.h), runs the operation from the service's table and
// maps its failure to the operation's error code.

#include "ipc/reply.h"
#include "ipc/request.h"
#include "ipc/service_operations.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vorlent::ipc {

// The reply refusing an engine run with these arguments (the engine feature's rule in
// `operations`); none when allowed.
std::optional<IpcResponse> check_engine_args(const std::vector<std::string>& args, const ServiceOperations& operations);

ServiceStatusData service_status_info();

// Who may ask for an operation. Machine-wide changes are made for an administrator only: the
// pipe admits the desktop program of any local user, and the service must not do for a
// standard user what that user could not do. Engine runs clean as the service, so a clean
// needs an administrator while a scan, which changes nothing, is open to everyone.
enum class CallerRule {
    Anyone,
    Administrator,
    AdministratorToClean,  // engine runs: "clean" needs an administrator, scans do not
    OwnRunsOrAdministrator,  // cancels: the caller's own run, or any for an administrator
};
struct OperationRule {
    std::string_view op;
    CallerRule rule;
    std::string_view refusal_code;  // the operation's error code, for the refusal
};
// One row per operation, in the protocol's order.
const std::vector<OperationRule>& operation_rules();
const OperationRule& operation_rule(const IpcRequest& request);

inline constexpr std::string_view needs_administrator_text = "This change needs administrator rights.";

// Whether a caller who may (or may not) administer the machine may make this request. A
// plain decision over the request and the caller's rights (platform::may_administer).
bool caller_may_request(const IpcRequest& request, bool may_administer);
// The refusal for this client (its token's rights), or none.
std::optional<IpcResponse> refuse_caller(const IpcRequest& request, const ClientContext& client);
// Whether serving the request needs the client's token: engine runs (their folders come
// from it) and every operation whose rule asks for the caller's rights.
bool needs_client_identity(const IpcRequest& request);

// `client` is the connection's client; operations acting for the user refuse to run without
// its token.
IpcResponse dispatch_request(IpcRequest request, const ServiceOperations& operations, const ClientContext& client);
IpcResponse dispatch_request(IpcRequest request, const ServiceOperations& operations);
inline IpcResponse dispatch_request(IpcRequest request) {
    return dispatch_request(std::move(request), service_operations());
}

}  // namespace vorlent::ipc
