#include "ipc/service_lifecycle.h"
#include "ipc/service_operations.h"
#include "wiring.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    vorlent::service::register_service_operations(vorlent::ipc::service_operations());
    const int code = vorlent::ipc::service_program_entry();
    // The program ends without destroying its statics. The pipe server waits only so long for
    // the connections it still serves, and background threads (the recovery, a system task's
    // run) are never waited for: a thread still on a request reaches the operations table,
    // what the features keep (their runs, their caches), the client cache of the peer check and
    // the dispatcher's tables, and returning from here would destroy those under it. The log
    // writes each line as it comes, so only the standard streams have anything to flush.
    std::fflush(nullptr);
    std::_Exit(code);
}
