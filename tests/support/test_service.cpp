/*
 * Registers throwaway Windows services, drives them through the Service Control Manager and
 * removes them again. Each free function takes a service name, opens a handle with the one access
 * right its call needs and lets it go on return, so no handle is held between calls. The
 * constructor registers the service without starting it, then points the pipe client at it;
 * start() is a separate step. The destructor undoes this by name.
 */
#include "test_service.h"

#include "platform/handles.h"
#include "platform/process.h"
#include "platform/text.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace vorlent::testing {

using platform::UniqueServiceHandle;

namespace {
// Returns an empty handle when either open fails, so callers test one result. The service handle
// stays valid after the manager handle closes here.
UniqueServiceHandle open_service(const std::wstring& name, DWORD access) {
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return {};
    return UniqueServiceHandle(OpenServiceW(manager.get(), name.c_str(), access));
}
}  // namespace

TestService::TestService(const std::filesystem::path& exe) {
    static std::atomic<int> counter{0};
    // Process id, tick count and counter keep names apart across processes, runs and objects:
    // process 1234 at tick 5000 gives VorlentServiceTest1234x5000x0, and its next object ends in
    // x1.
    name_ = L"VorlentServiceTest" + std::to_wstring(GetCurrentProcessId()) + L"x" + std::to_wstring(GetTickCount64()) +
            L"x" + std::to_wstring(counter++);
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) throw std::runtime_error("cannot open the Service Control Manager");
    // The quotes keep a path with spaces in one piece; the generated name has none.
    std::wstring command = L"\"" + windows_path(exe) + L"\" --service-name " + name_;
    UniqueServiceHandle service(CreateServiceW(manager.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                               command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) throw std::runtime_error("CreateServiceW failed: " + std::to_string(GetLastError()));
    ipc::ServiceEndpoint endpoint;
    endpoint.service_name = name_;
    endpoint_ = std::make_unique<ipc::EndpointOverride>(endpoint);
}

TestService::~TestService() {
    // State 0 means the query failed, so there is nothing to wait for.
    if (state() != SERVICE_STOPPED && state() != 0) {
        send_stop();
        // Waits about ten seconds at most (100 tries of 100 ms). Deletion is requested even if the
        // stop was not seen.
        wait_for_state(SERVICE_STOPPED);
    }
    if (auto service = open_service(name_, DELETE)) DeleteService(service.get());
}

namespace {
ipc::ServiceEndpoint absent_endpoint() {
    ipc::ServiceEndpoint absent;
    absent.service_name = L"VorlentServiceAbsent-" + std::to_wstring(GetCurrentProcessId());
    return absent;
}
}  // namespace

AbsentService::AbsentService() : endpoint_(absent_endpoint()) {}

bool start_service_named(const std::wstring& name) {
    auto service = open_service(name, SERVICE_START);
    return service && platform::start_service_with_retries(service.get(), platform::narrow(name));
}

bool stop_service_named(const std::wstring& name) {
    auto service = open_service(name, SERVICE_STOP);
    SERVICE_STATUS status{};
    bool ok = service && ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    if (!ok) fprintf(stderr, "ControlService failed: %lu state %lu\n", GetLastError(), status.dwCurrentState);
    return ok;
}

unsigned long service_state_of(const std::wstring& name) {
    auto service = open_service(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

bool wait_for_service_state(const std::wstring& name, unsigned long wanted, int attempts) {
    // The check after the loop covers the last sleep, so zero attempts still query once.
    for (int i = 0; i < attempts; ++i) {
        if (service_state_of(name) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return service_state_of(name) == wanted;
}

bool TestService::start() { return start_service_named(name_); }

unsigned long TestService::state() const { return service_state_of(name_); }

bool TestService::wait_for_state(unsigned long wanted, int attempts) const {
    return wait_for_service_state(name_, wanted, attempts);
}

bool TestService::send_stop() { return stop_service_named(name_); }

}  // namespace vorlent::testing
