/*
 * Calls the service commands through a real command table, dispatcher and task runtime and
 * compares their JSON answers, once with a service running inside the test process and once with
 * none. Requests take the path a real one would: a name and an empty argument object go to the
 * dispatcher, and the answer comes back through a responder. A missing service makes the ping fail
 * with a sentence, while the status and ensure commands still succeed and report available as
 * false.
 */
#include "ipc/service_commands.h"

#include "../commands/fake_app.h"
#include "in_process_server.h"
#include "ipc/keep_running.h"
#include "ipc/privileged.h"
#include "test_seams.h"
#include "test_service.h"

#include <gtest/gtest.h>

namespace vorlent::ipc {
namespace {

using app::CommandTable;
using app::Dispatcher;
using app::TaskRuntime;

class ServiceCommands {
public:
    ServiceCommands() { register_service_commands(table_); }

    // Returns the first answer, waiting for it because a command may finish on another thread. The
    // expectations do not stop the test, so with no answer a default Answer is returned instead of
    // reading the front of an empty list.
    testing::Answer call(const std::string& command) {
        testing::Answers answers;
        EXPECT_TRUE(dispatcher_.invoke_handler({command, nlohmann::ordered_json::object(), answers.responder(0)}));
        EXPECT_TRUE(answers.wait_for(1));
        auto got = answers.of(0);
        return got.empty() ? testing::Answer{} : got.front();
    }

private:
    // Order matters: dispatcher_ is built from the three members above it, so it must be declared
    // last, which also destroys it first.
    CommandTable table_;
    testing::FakeApp app_;
    TaskRuntime runtime_{2, 4};
    Dispatcher dispatcher_{table_, app_, runtime_};
};

class ServiceCommandsWithService : public InProcessServer {};

TEST_F(ServiceCommandsWithService, AnswerFromTheRunningService) {
    invalidate_service_status_cache();
    ServiceCommands commands;
    auto pong = commands.call("ping_vorlent_service");
    EXPECT_TRUE(pong.ok);
    EXPECT_EQ(pong.value, (nlohmann::ordered_json{{"pong", true}, {"protocolVersion", 6}}));

    auto status = commands.call("get_vorlent_service_status");
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.value["available"], true);
    EXPECT_EQ(status.value["serviceVersion"], "1.2.0");
    EXPECT_EQ(status.value["message"], "Vorlent Service is running");
}

TEST(ServiceCommandsWithoutService, AnswerThatItIsNotAvailable) {
    testing::AbsentService absent;
    ServiceCommands commands;

    auto pong = commands.call("ping_vorlent_service");
    EXPECT_FALSE(pong.ok);
    EXPECT_EQ(pong.value, "Vorlent Service is not available (is it installed and running?)");

    auto status = commands.call("get_vorlent_service_status");
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.value["available"], false);
    EXPECT_EQ(status.value["protocolVersion"], 6);

    {
        // Lasts only for this block, so the same disk question gets a different answer right after
        // it.
        testing::ElevationOverride not_elevated(false);
        EXPECT_EQ(commands.call("is_disk_admin").value, false);
        EXPECT_EQ(commands.call("is_system_admin").value, false);
    }
    EXPECT_EQ(commands.call("is_disk_admin").value, true);  // an elevated program needs no service

    auto ensured = commands.call("ensure_vorlent_service");
    EXPECT_TRUE(ensured.ok);
    EXPECT_EQ(ensured.value["available"], false);
    EXPECT_EQ(ensured.value["message"], service_not_running_restart_sentence);
}

}  // namespace
}  // namespace vorlent::ipc
