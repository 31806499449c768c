#pragma once
// The service's pipe server: one listening instance at a time, one thread per connection,
// one request and one reply (event frames first for a streamed engine run) per connection.

#include "ipc/reply.h"
#include "ipc/service_operations.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace vorlent::ipc {

using RunningFlag = std::shared_ptr<std::atomic<bool>>;

// Serves the pipe of the current endpoint until the flag is cleared (and a connection wakes
// the accept wait). Returns an error text when the pipe cannot be set up at all.
std::optional<std::string> run_pipe_server(const RunningFlag& running,
                                           const ServiceOperations& operations = service_operations());

// Serves one connected pipe instance and closes it.
void handle_connection(HANDLE pipe, const ServiceOperations& operations);

// Writes one reply or event frame and flushes it; the failure text otherwise.
std::optional<std::string> write_frame(HANDLE pipe, const IpcResponse& response);

// Connects once to the service's own pipe with a ping so that the accept wait returns.
void wake_pipe_server();

}  // namespace vorlent::ipc
