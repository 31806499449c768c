#pragma once
// Who is on the other end of the pipe. The service takes requests only from the desktop
// program installed beside it (or an elevated process), and the desktop program talks only
// to the running service (or an elevated server), so neither a standard user's process nor
// a pipe squatted by one can stand in for the other.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorlent::ipc {

struct ClientPeer {
    std::uint32_t pid = 0;
    bool image_is_installed_desktop = false;  // full path equals vorlent.exe beside the service
    bool elevated = false;
    // The user the process runs as (its token's user, SID text); empty when it cannot be read.
    // The test seam of client users answers for the processes it names.
    std::wstring user;
};

struct ServerPeer {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> service_pid;  // the running service's, from the SCM
    std::optional<std::uint32_t> trusted_pid;  // ServiceEndpoint::trusted_server_pid
    bool elevated = false;
};

bool client_is_allowed(const ClientPeer& peer);
bool server_is_allowed(const ServerPeer& peer);

// Gathering the facts for a connected pipe.
ClientPeer describe_client(HANDLE pipe);
std::optional<ServerPeer> describe_server(HANDLE pipe);

// Token elevation of another process; false when it cannot be asked. The elevation test
// seam answers for every process, so tests can present non-elevated peers under Wine.
bool process_is_elevated(std::uint32_t pid);

// The process id of the running service, or none when it is not running.
std::optional<std::uint32_t> running_service_pid(const std::wstring& service_name);

// The desktop program that may command this service: vorlent.exe in the service's folder.
std::filesystem::path installed_desktop_exe();

}  // namespace vorlent::ipc
