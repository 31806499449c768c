#pragma once
// VorlentService.exe: runs under the Service Control Manager, or with --console in a
// console window (asking once for elevation). Both serve the pipe until told to stop.

namespace vorlent::ipc {

// The program entry; the exit code of the process.
int service_program_entry();

}  // namespace vorlent::ipc
