// The restore point's two routes: the service's `create_restore_point` slot (which takes only
// a plain description) and, for an elevated program, this process.

#include "performance/restore_point.h"

#include "../ipc/in_process_server.h"
#include "standin.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::performance {
namespace {

class RestorePointRoute : public ipc::InProcessServer {
protected:
    void SetUp() override {
        register_restore_point_service_operations(operations_);
        ipc::InProcessServer::SetUp();
        tools.record_env(std::string(restore_point_description_variable));
        tools.answer("powershell", {{"exitCode", 0}});
    }

    testing::StandinScript tools;
};

// What the program asks of the service when it is not elevated.
std::optional<std::string> ask_service(const std::string& description) {
    auto reply = ipc::send_service_request(ipc::ops::CreateRestorePoint{description}, std::chrono::seconds(3));
    if (reply.ok()) return std::nullopt;
    return reply.error().text();
}

TEST_F(RestorePointRoute, TheServiceTakesOnlyAPlainDescription) {
    const std::string description = "Vorlent software updates ‘x’ $(y) 'z'";
    EXPECT_EQ(ask_service(description), std::nullopt);
    const auto calls = tools.calls("powershell");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["env"][std::string(restore_point_description_variable)], description);

    EXPECT_EQ(ask_service("two\nlines"), "RESTORE: Invalid restore point description");
    EXPECT_EQ(ask_service(std::string(257, 'x')), "RESTORE: Invalid restore point description");
    EXPECT_EQ(ask_service(""), "RESTORE: Invalid restore point description");
    EXPECT_EQ(tools.calls("powershell").size(), 1u);
}

TEST_F(RestorePointRoute, AnElevatedProgramMakesItItself) {
    testing::ElevationOverride elevated(true);
    operations_.create_restore_point = nullptr;  // the service would refuse: it is not asked
    EXPECT_EQ(request_restore_point("Vorlent before clean"), std::nullopt);
    EXPECT_EQ(tools.calls("powershell").size(), 1u);
}

}  // namespace
}  // namespace vorlent::performance
