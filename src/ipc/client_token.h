#pragma once
// The identity of the process at the other end of a server pipe instance: its access token,
// taken while impersonating it (after its request has been read).

#include "ipc/service_operations.h"

#include <windows.h>

namespace vorlent::ipc {

// The client's token (TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE), or the failure text.
// The calling thread is back in the service's own identity when this returns, whatever happened.
ClientContext identify_pipe_client(HANDLE pipe);

}  // namespace vorlent::ipc
