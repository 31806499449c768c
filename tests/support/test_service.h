#pragma once
// A uniquely named copy of VorlentService.exe registered with the Service Control Manager
// of the test prefix, deleted (after a stop) when the object goes away. The pipe client of
// this process talks to that copy while the object lives.

#include "host_links.h"
#include "ipc/endpoint.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vorlent::testing {

class TestService {
public:
    // `exe` is the built VorlentService.exe (a host path is turned into Wine's Z: form).
    explicit TestService(const std::filesystem::path& exe);
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    const std::wstring& name() const { return name_; }
    bool start();
    // The Service Control Manager's current state (SERVICE_RUNNING…), 0 when it cannot tell.
    unsigned long state() const;
    // Polls until the state is reached or the attempts run out.
    bool wait_for_state(unsigned long state, int attempts = 100) const;
    bool send_stop();

private:
    std::wstring name_;
    std::unique_ptr<ipc::EndpointOverride> endpoint_;
};

// Points this process's pipe client at a service that is not registered for as long as the
// object lives (the cached service status is that of the endpoint it came from).
class AbsentService {
public:
    AbsentService();
    AbsentService(const AbsentService&) = delete;
    AbsentService& operator=(const AbsentService&) = delete;

private:
    ipc::EndpointOverride endpoint_;
};

// Any service of the test prefix, by name.
bool start_service_named(const std::wstring& name);
bool stop_service_named(const std::wstring& name);
// The Service Control Manager's current state (SERVICE_RUNNING…), 0 when it cannot tell.
unsigned long service_state_of(const std::wstring& name);
// Polls every 100 ms until the state is reached or the attempts run out.
bool wait_for_service_state(const std::wstring& name, unsigned long state, int attempts);

}  // namespace vorlent::testing
