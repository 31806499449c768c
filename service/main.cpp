#include "ipc/service_lifecycle.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return vorlent::ipc::service_program_entry(); }
