#include "ipc/service_lifecycle.h"
#include "ipc/service_operations.h"
#include "wiring.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    vorlent::service::register_service_operations(vorlent::ipc::service_operations());
    return vorlent::ipc::service_program_entry();
}
