#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "platform/text.h"
#include "test_service.h"
#include "windows_services/scm.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

namespace vorlent::windows_services {
namespace {

const std::filesystem::path service_exe = VORLENT_SERVICE_EXE;

std::optional<ServiceInfo> listed(const std::string& name) {
    ServiceList list = list_windows_services();
    EXPECT_TRUE(list.services.has_value()) << list.failure;
    if (!list.services) return std::nullopt;
    auto found = std::find_if(list.services->begin(), list.services->end(),
                              [&](const ServiceInfo& service) { return service.name == name; });
    if (found == list.services->end()) return std::nullopt;
    return *found;
}

TEST(ServiceControlManager, ListsThePrefixServicesWithStateAndStartType) {
    const auto spooler = listed("Spooler");
    ASSERT_TRUE(spooler.has_value());
    EXPECT_EQ(spooler->displayName, "Print Spooler");
    EXPECT_EQ(spooler->description, "");
    EXPECT_TRUE(spooler->status == "running" || spooler->status == "stopped") << spooler->status;
    EXPECT_FALSE(spooler->startType.empty());
}

TEST(ServiceControlManager, StartsAndStopsAServiceWithWindowsCodes) {
    testing::TestService target(service_exe);
    const std::string name = platform::narrow(target.name());

    auto before = listed(name);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->startType, "manual");
    EXPECT_EQ(before->status, "stopped");

    EXPECT_EQ(start_windows_service(name), std::nullopt);
    // The start waits out the pending state, so the next listing already shows it running.
    EXPECT_EQ(listed(name)->status, "running");
    EXPECT_EQ(start_windows_service(name), "Failed to start service '" + name + "' (exit 1056)");

    EXPECT_EQ(stop_windows_service(name), std::nullopt);
    EXPECT_EQ(listed(name)->status, "stopped");
    EXPECT_EQ(stop_windows_service(name), "Failed to stop service '" + name + "' (exit 1062)");
}

TEST(ServiceControlManager, AMissingServiceFailsWithItsCode) {
    const std::string name = "VorlentNoSuchService" + std::to_string(GetCurrentProcessId());
    EXPECT_EQ(start_windows_service(name), "Failed to start service '" + name + "' (exit 1060)");
    EXPECT_EQ(stop_windows_service(name), "Failed to stop service '" + name + "' (exit 1060)");
}

TEST(ServiceControlManager, KeyNamesComeBackInTheManagersSpelling) {
    EXPECT_EQ(scm_key_name("SPOOLER"), "Spooler");
    EXPECT_EQ(scm_key_name("rpcss"), "RpcSs");
    EXPECT_EQ(scm_key_name("Print Spooler"), std::nullopt);  // a display name is not a key name
    EXPECT_EQ(scm_key_name("NoSuchService"), std::nullopt);
}

}  // namespace
}  // namespace vorlent::windows_services
