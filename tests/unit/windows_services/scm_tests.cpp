#include "../app/app_test_support.h"
#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/text.h"
#include "standin.h"
#include "standin_service.h"
#include "test_seams.h"
#include "test_service.h"
#include "windows_services/scm.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>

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

// A stop request that fails in a way the service may still have carried out is judged by the
// service's state; every other failure is final.
TEST(FailedStop, WhichFailuresTheServicesStateDecides) {
    const struct {
        DWORD error;
        bool judged;
    } codes[] = {
        {ERROR_BROKEN_PIPE, true},                  // the answer lost: the process ended as it answered
        {ERROR_NO_DATA, true},                      // the same, the pipe closing
        {ERROR_PIPE_NOT_CONNECTED, true},           // the same, the pipe closed
        {ERROR_SERVICE_REQUEST_TIMEOUT, true},      // the answer came too late
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, true},   // stopping already, or starting
        {ERROR_SERVICE_NOT_ACTIVE, false},          // not running: nothing was stopped
        {ERROR_ACCESS_DENIED, false},
        {ERROR_SERVICE_DOES_NOT_EXIST, false},
        {ERROR_DEPENDENT_SERVICES_RUNNING, false},
        {ERROR_INVALID_SERVICE_CONTROL, false},
    };
    for (const auto& c : codes) EXPECT_EQ(stop_judged_by_state(c.error), c.judged) << c.error;

    const struct {
        DWORD error;
        DWORD state;  // 0: unreadable
        bool under_way;
        JudgedStop verdict;
    } states[] = {
        {ERROR_BROKEN_PIPE, SERVICE_STOPPED, false, JudgedStop::Stopped},
        {ERROR_BROKEN_PIPE, SERVICE_STOP_PENDING, true, JudgedStop::Stopping},
        {ERROR_BROKEN_PIPE, SERVICE_RUNNING, true, JudgedStop::NotStopped},  // it may report yet
        {ERROR_BROKEN_PIPE, SERVICE_START_PENDING, false, JudgedStop::NotStopped},
        {ERROR_BROKEN_PIPE, 0, false, JudgedStop::NotStopped},
        {ERROR_SERVICE_REQUEST_TIMEOUT, SERVICE_RUNNING, true, JudgedStop::NotStopped},
        {ERROR_SERVICE_REQUEST_TIMEOUT, SERVICE_STOPPED, false, JudgedStop::Stopped},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_STOP_PENDING, true, JudgedStop::Stopping},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_STOPPED, false, JudgedStop::Stopped},
        // A request it could not take does not reach it: no stop to wait for.
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_RUNNING, false, JudgedStop::NotStopped},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING, false, JudgedStop::NotStopped},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_PAUSED, false, JudgedStop::NotStopped},
    };
    for (const auto& c : states) {
        SCOPED_TRACE(std::to_string(c.error) + " in state " + std::to_string(c.state));
        EXPECT_EQ(judged_stop_under_way(c.error, c.state), c.under_way);
        EXPECT_EQ(judge_stop(c.state), c.verdict);
    }
}

TEST(FailedStop, TheLogSaysWhichWayItWent) {
    const std::string failed = "Stop of service 'DiagTrack': the request failed with exit 109 (" +
                               platform::system_message(ERROR_BROKEN_PIPE) + "); ";
    EXPECT_EQ(judged_stop_text("DiagTrack", ERROR_BROKEN_PIPE, SERVICE_STOPPED),
              failed + "the service has stopped, so the stop is done");
    EXPECT_EQ(judged_stop_text("DiagTrack", ERROR_BROKEN_PIPE, SERVICE_STOP_PENDING),
              failed + "the service is still stopping 10 s later, so the stop is under way");
    EXPECT_EQ(judged_stop_text("DiagTrack", ERROR_BROKEN_PIPE, SERVICE_RUNNING),
              failed + "the service still runs, so the stop failed");
    EXPECT_EQ(judged_stop_text("DiagTrack", ERROR_BROKEN_PIPE, 0),
              failed + "the service's state cannot be read, so the stop counts as failed");
}

// Services of the test's own that never answer a stop request: one whose process ends as it
// reports its stop (the manager's wait for the answer breaks, as with a service that ends right
// after its stopped report), and one that runs on while the manager gives up waiting for the
// answer, until the test lets it stop.
TEST(ServiceControlManager, AStopWhoseAnswerIsLostIsJudgedByTheServicesState) {
    const struct {
        const char* name;
        const char* answer;
        DWORD error;  // what the manager fails the request with
        DWORD state;  // the service's state once the stop has come back
    } cases[] = {
        {"its process ends as it reports its stop", "lost", ERROR_BROKEN_PIPE, SERVICE_STOPPED},
        {"it runs on while the manager gives up on the answer", "held", ERROR_SERVICE_REQUEST_TIMEOUT,
         SERVICE_RUNNING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::StandinScript tools;
        const std::string name = "VorlentStopAnswer" + std::to_string(GetCurrentProcessId()) + c.answer;
        tools.answer(name, {{"service", {{"stopAnswer", c.answer}}}});
        const testing::StandinService service(tools, platform::widen(name));
        // Lets a held stop end, also when a check below fails, and waits for it before the
        // service is removed: a stop sent while it ends would not be answered.
        const struct Release {
            const testing::StandinScript& tools;
            const testing::StandinService& service;
            ~Release() {
                std::ofstream(tools.dir() / "release") << "go";
                EXPECT_TRUE(service.wait_for_state(SERVICE_STOPPED)) << "the service did not end its held stop";
            }
        } release{tools, service};
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));
        const testing::LogCapture log;

        const std::optional<std::string> failure = stop_windows_service(name);
        EXPECT_TRUE(service.stop_received());
        EXPECT_EQ(service.state(), c.state);
        const bool stopped = c.state == SERVICE_STOPPED;
        const std::string failed = "Failed to stop service '" + name + "' (exit " + std::to_string(c.error) + ")";
        EXPECT_EQ(failure, stopped ? std::nullopt : std::optional<std::string>(failed));
        const std::string told =
            std::string(stopped ? "[INFO] " : "[WARN] ") + judged_stop_text(name, c.error, c.state) + "\n";
        EXPECT_NE(log.text().find(told), std::string::npos) << log.text();
    }
}

// The manager starts a service's process as any start is made, and Wine fails that start on a
// busy machine with its internal error before the service ran: such a start is made again, with
// the bound of any process start, and no other failure is.
TEST(ServiceControlManager, AStartThatWineFailedIsMadeAgainAndNoOtherIs) {
    const std::vector<std::uint32_t> internal_on_every_try(platform::process_start_tries + 1, ERROR_INTERNAL_ERROR);
    const struct {
        const char* name;
        std::vector<std::uint32_t> failures;  // one try each, in order
        DWORD error;                          // the start's failure; 0: the service started
        std::size_t left;                     // failures that no try took
    } cases[] = {
        {"one internal error", {ERROR_INTERNAL_ERROR}, 0, 0},
        {"internal errors up to the last try",
         std::vector<std::uint32_t>(platform::process_start_tries - 1, ERROR_INTERNAL_ERROR), 0, 0},
        {"an internal error on every try", internal_on_every_try, ERROR_INTERNAL_ERROR, 1},
        {"another error", {ERROR_ACCESS_DENIED, ERROR_INTERNAL_ERROR}, ERROR_ACCESS_DENIED, 1},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::StandinScript tools;
        const std::string name = "VorlentStartTries" + std::to_string(GetCurrentProcessId()) + "n" + std::to_string(index++);
        tools.answer(name, {{"service", {{"stopDelayMs", 0}}}});
        const testing::StandinService service(tools, platform::widen(name));
        std::optional<std::string> failure;
        {
            const testing::ProcessStartFailures failures(c.failures);
            failure = start_windows_service(name);
            EXPECT_EQ(failures.left(), c.left);
        }
        if (c.error == 0) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_TRUE(service.wait_for_state(SERVICE_RUNNING));
            EXPECT_EQ(service.starts(), 1u);
        } else {
            EXPECT_EQ(failure, "Failed to start service '" + name + "' (exit " + std::to_string(c.error) + ")");
            EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
            EXPECT_EQ(service.starts(), 0u);
        }
    }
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
