#pragma once
// Which service and pipe the client and the server use. The product always uses
// `VorlentService` and `\\.\pipe\VorlentService`; tests and the benchmark register their
// own uniquely named copies of the service, so they can run side by side.

#include <cstdint>
#include <optional>
#include <string>

namespace vorlent::ipc {

struct ServiceEndpoint {
    std::wstring service_name = L"VorlentService";
    // A process id the client accepts as the pipe's server besides the running service's
    // (a test serving the pipe from its own process).
    std::optional<std::uint32_t> trusted_server_pid;

    std::wstring pipe_name() const { return L"\\\\.\\pipe\\" + service_name; }
};

ServiceEndpoint current_endpoint();
// Used once by the service entry (its instance name), by each test program at its start and by
// the guard below.
void set_current_endpoint(ServiceEndpoint endpoint);
// How many times the endpoint has been set. What a client keeps of the service it reached (the
// cached status) holds for the count it was fetched at only: another endpoint's service is
// another service.
std::uint64_t endpoint_changes();

// Puts the previous endpoint back when it goes out of scope.
class EndpointOverride {
public:
    explicit EndpointOverride(ServiceEndpoint endpoint);
    ~EndpointOverride();
    EndpointOverride(const EndpointOverride&) = delete;
    EndpointOverride& operator=(const EndpointOverride&) = delete;

private:
    ServiceEndpoint previous_;
};

}  // namespace vorlent::ipc
