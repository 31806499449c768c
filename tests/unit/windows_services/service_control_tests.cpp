#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "ipc/privileged.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "test_seams.h"
#include "test_service.h"
#include "windows_services/scm.h"
#include "windows_services/service_control.h"
#include "windows_services/windows_services.h"

#include "../ipc/in_process_server.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vorlent::windows_services {
namespace {

using testing::ClientRightsOverride;
using testing::ElevationOverride;

const std::filesystem::path service_exe = VORLENT_SERVICE_EXE;

struct RefusalCase {
    std::string name;
    ServiceChange change;
    std::optional<std::string> refusal;  // none: the change may go ahead
};

const std::string long_name(257, 's');

// Names as the page might send them; unknown names are refused before the manager is asked
// to act.
std::vector<RefusalCase> refusal_cases() {
    return {
        {"RpcSs", ServiceChange::Stop, "Service is protected and cannot be changed: RpcSs"},
        {"rpcss", ServiceChange::Stop, "Service is protected and cannot be changed: rpcss"},
        {"RPCSS", ServiceChange::Stop, "Service is protected and cannot be changed: RPCSS"},
        {"", ServiceChange::Stop, "Invalid service name: "},
        {"a\\b", ServiceChange::Start, "Invalid service name: a\\b"},
        {long_name, ServiceChange::Stop, "Invalid service name: " + long_name},
        {" RpcSs", ServiceChange::Stop, "Service not found:  RpcSs"},
        {"NoSuchService", ServiceChange::Start, "Service not found: NoSuchService"},
        {"NoSuchService", ServiceChange::Stop, "Service not found: NoSuchService"},
        {"RpcSs", ServiceChange::Start, std::nullopt},    // restarting one is the safe direction
        {"SPOOLER", ServiceChange::Stop, std::nullopt},   // Spooler, not protected
    };
}

TEST(ServiceRefusals, InProcess) {
    for (const auto& c : refusal_cases())
        EXPECT_EQ(refuse_service_change(c.name, c.change), c.refusal) << c.name;
    // Vorlent's own service is never stopped, registered or not.
    const auto own = refuse_service_change("VorlentService", ServiceChange::Stop);
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(*own == "Service is protected and cannot be changed: VorlentService" ||
                *own == "Service not found: VorlentService")
        << *own;
}

// Only Win32 services are switched: the type comes from the manager, and the protected list
// holds whatever the type.
TEST(ServiceRefusals, OnlyWin32ServicesChange) {
    struct Case {
        std::string name;
        ServiceChange change;
        std::optional<ScmService> known;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"Spooler", ServiceChange::Stop, ScmService{"Spooler", SERVICE_WIN32_OWN_PROCESS}, std::nullopt},
        {"Shared", ServiceChange::Start, ScmService{"Shared", SERVICE_WIN32_SHARE_PROCESS}, std::nullopt},
        {"Old", ServiceChange::Stop, ScmService{"Old", SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS}, std::nullopt},
        {"disk", ServiceChange::Stop, ScmService{"disk", SERVICE_KERNEL_DRIVER}, "Service is a driver and cannot be changed: disk"},
        {"disk", ServiceChange::Start, ScmService{"disk", SERVICE_KERNEL_DRIVER}, "Service is a driver and cannot be changed: disk"},
        {"Ntfs", ServiceChange::Stop, ScmService{"Ntfs", SERVICE_FILE_SYSTEM_DRIVER}, "Service is a driver and cannot be changed: Ntfs"},
        {"odd", ServiceChange::Stop, ScmService{"odd", SERVICE_WIN32_OWN_PROCESS | SERVICE_KERNEL_DRIVER},
         "Service is a driver and cannot be changed: odd"},
        {"none", ServiceChange::Start, ScmService{"none", 0}, "Service is a driver and cannot be changed: none"},
        {"rpcss", ServiceChange::Stop, ScmService{"RpcSs", SERVICE_WIN32_SHARE_PROCESS}, "Service is protected and cannot be changed: rpcss"},
        {"gone", ServiceChange::Stop, std::nullopt, "Service not found: gone"},
    };
    for (const auto& c : cases) EXPECT_EQ(refuse_service_change(c.name, c.change, c.known), c.refusal) << c.name;
}

// A kernel driver of the test prefix, as its manager lists it.
std::optional<std::string> some_driver() {
    platform::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return std::nullopt;
    std::vector<unsigned char> buffer(256 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    if (!EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_DRIVER, SERVICE_STATE_ALL, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr) ||
        count == 0)
        return std::nullopt;
    return platform::narrow(reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data())[0].lpServiceName);
}

class ServiceRefusalsThroughThePipe : public ipc::InProcessServer {
protected:
    void SetUp() override {
        register_windows_services_service_operations(operations_);
        ipc::InProcessServer::SetUp();
    }
};

TEST_F(ServiceRefusalsThroughThePipe, SameRefusalsWithTheServiceCode) {
    for (const auto& c : refusal_cases()) {
        if (!c.refusal) continue;  // allowed changes are exercised on a service of the test's own
        const auto failure = c.change == ServiceChange::Start ? ipc::privileged_start_win_service(c.name)
                                                              : ipc::privileged_stop_win_service(c.name);
        EXPECT_EQ(failure, "SERVICE: " + *c.refusal) << c.name;
    }
}

TEST_F(ServiceRefusalsThroughThePipe, DriversAreNeverSwitched) {
    const auto driver = some_driver();
    ASSERT_TRUE(driver) << "the prefix lists no driver";
    const std::string refusal = "Service is a driver and cannot be changed: " + *driver;
    EXPECT_EQ(refuse_service_change(*driver, ServiceChange::Stop), refusal);
    EXPECT_EQ(ipc::privileged_stop_win_service(*driver), "SERVICE: " + refusal);
    EXPECT_EQ(ipc::privileged_start_win_service(*driver), "SERVICE: " + refusal);
}

TEST_F(ServiceRefusalsThroughThePipe, AStandardUserClientIsRefused) {
    testing::TestService target(service_exe);
    ipc::EndpointOverride this_server(endpoint_);  // the target is not the pipe's server
    const std::string name = platform::narrow(target.name());
    ClientRightsOverride standard_user(false);
    EXPECT_EQ(ipc::privileged_start_win_service(name), "SERVICE: This change needs administrator rights.");
    EXPECT_EQ(ipc::privileged_stop_win_service("Spooler"), "SERVICE: This change needs administrator rights.");
    EXPECT_EQ(target.state(), static_cast<unsigned long>(SERVICE_STOPPED));
}

TEST_F(ServiceRefusalsThroughThePipe, AnAdministratorsClientStartsAndStops) {
    testing::TestService target(service_exe);
    ipc::EndpointOverride this_server(endpoint_);
    const std::string name = platform::narrow(target.name());
    ClientRightsOverride administrator(true);
    EXPECT_EQ(ipc::privileged_start_win_service(name), std::nullopt);
    EXPECT_EQ(target.state(), static_cast<unsigned long>(SERVICE_RUNNING));
    EXPECT_EQ(ipc::privileged_stop_win_service(name), std::nullopt);
    EXPECT_EQ(target.state(), static_cast<unsigned long>(SERVICE_STOPPED));
}

// The elevation rule: in-process texts come without a code, the service's with "SERVICE: ".
TEST(ServiceRoute, ElevatedProgramActsInProcess) {
    ElevationOverride elevated(true);
    ServiceChangeRoute route = pipe_service_route();
    route.through_service = [](const std::string&, ServiceChange) -> std::optional<std::string> {
        ADD_FAILURE() << "went to the service";
        return std::nullopt;
    };
    EXPECT_EQ(change_service_routed("RpcSs", ServiceChange::Stop, route),
              "Service is protected and cannot be changed: RpcSs");
}

TEST(ServiceRoute, WithoutAnAnsweringServiceActsInProcess) {
    testing::AbsentService nowhere;
    ElevationOverride not_elevated(false);
    EXPECT_EQ(change_service_routed("rpcss", ServiceChange::Stop, pipe_service_route()),
              "Service is protected and cannot be changed: rpcss");
    const std::string missing = "NoSuchService" + std::to_string(GetCurrentProcessId());
    EXPECT_EQ(change_service_routed(missing, ServiceChange::Start, pipe_service_route()), "Service not found: " + missing);
}

TEST(ServiceRoute, ServiceNotElevatedActsInProcess) {
    ElevationOverride not_elevated(false);
    int sent = 0;
    const ServiceChangeRoute route{[] { return false; }, [] { return false; },
                                   [&](const std::string&, ServiceChange) -> std::optional<std::string> {
                                       ++sent;
                                       return std::nullopt;
                                   }};
    EXPECT_EQ(change_service_routed("RpcSs", ServiceChange::Stop, route),
              "Service is protected and cannot be changed: RpcSs");
    EXPECT_EQ(sent, 0);
}

TEST(ServiceRoute, ElevatedServiceActsForAProgramThatIsNot) {
    testing::TestService target(service_exe);
    const std::string name = platform::narrow(target.name());
    testing::TestService pipe_server(service_exe);  // made last: the pipe client talks to it
    ASSERT_TRUE(pipe_server.start());
    ASSERT_TRUE(pipe_server.wait_for_state(SERVICE_RUNNING));
    ipc::invalidate_service_status_cache();
    ElevationOverride not_elevated(false);
    const ServiceChangeRoute route = pipe_service_route();
    ASSERT_TRUE(route.service_reports_elevated());  // the suite, serving the pipe, starts elevated

    EXPECT_EQ(change_service_routed("RpcSs", ServiceChange::Stop, route),
              "SERVICE: Service is protected and cannot be changed: RpcSs");
    EXPECT_EQ(change_service_routed(name, ServiceChange::Start, route), std::nullopt);
    EXPECT_EQ(target.state(), static_cast<unsigned long>(SERVICE_RUNNING));
    EXPECT_EQ(change_service_routed(name, ServiceChange::Start, route),
              "SERVICE: Failed to start service '" + name + "' (exit 1056)");
    EXPECT_EQ(change_service_routed(name, ServiceChange::Stop, route), std::nullopt);
    EXPECT_EQ(target.state(), static_cast<unsigned long>(SERVICE_STOPPED));
}

}  // namespace
}  // namespace vorlent::windows_services
