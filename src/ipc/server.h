#pragma once
// The service's pipe server. Any local user can reach the pipe, so no client may crash it or
// tie it up: several instances listen at once (a connect never finds the pipe busy while the
// service has room), at most `max_connections` are served at a time (the rest wait in the
// pipe's backlog), each connection's request must arrive whole within `request_deadline`
// and be no larger than max_request_body, and each connection thread catches everything.
// One request and one reply (event frames first for a streamed engine run) per connection.

#include "ipc/reply.h"
#include "ipc/service_operations.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vorlent::ipc {

using RunningFlag = std::shared_ptr<std::atomic<bool>>;

// Connections served at the same time (and pipe instances, each listening while idle).
inline constexpr int max_connections = 32;
// From connect to the last byte of the request.
inline constexpr std::chrono::milliseconds request_deadline{10000};
// For one reply or event frame to be taken by the client, and for the client to close its
// end after the final reply.
inline constexpr std::chrono::milliseconds reply_take_deadline{30000};

// Serves the pipe of the current endpoint until the flag is cleared. Returns an error text
// when the pipe cannot be set up at all.
std::optional<std::string> run_pipe_server(const RunningFlag& running,
                                           const ServiceOperations& operations = service_operations());

// After the running flag was cleared: the server of this process stops listening at once
// (it would notice the flag within a quarter of a second otherwise).
void wake_pipe_server();

}  // namespace vorlent::ipc
