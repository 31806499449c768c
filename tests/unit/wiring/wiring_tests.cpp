// The programs' wiring: every command and every service slot comes from exactly one feature,
// and the exit runs its steps in the order the program depends on.

#include "app/app_exiting.h"
#include "app/host/exit_steps.h"
#include "desktop/wiring.h"
#include "service/wiring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vorlent {
namespace {

TEST(DesktopWiring, EveryCommandIsRegisteredByExactlyOneFeature) {
    std::map<std::string, std::string> owner;
    for (const desktop::CommandRegistration& registration : desktop::command_registrations()) {
        // Each registration gets a fresh table, so `names()` holds that feature's commands alone
        // and one that adds nothing can't hide behind the others.
        app::CommandTable rows;
        registration.add_rows(rows);
        EXPECT_FALSE(rows.names().empty()) << registration.feature << " registers no command";
        for (const std::string& name : rows.names()) {
            // `emplace` leaves an existing entry untouched: if a second feature adds the same
            // name, `first` is false and `it` still points at the earlier owner, so the message
            // can name both.
            auto [it, first] = owner.emplace(name, std::string(registration.feature));
            EXPECT_TRUE(first) << name << " is registered by " << it->second << " and " << registration.feature;
        }
    }
    // Compared with the union gathered above, the assembled table fails the test if it drops a
    // registered command or holds one that no registration adds.
    const app::CommandTable table = desktop::desktop_command_table();
    std::vector<std::string> expected;
    // Map iteration is already in key order, so only the table's own names need sorting before the
    // comparison.
    for (const auto& [name, feature] : owner) expected.push_back(name);
    std::vector<std::string> names = table.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

TEST(DesktopWiring, ExitRaisesTheFlagFirstAndLogsLast) {
    std::vector<std::string_view> names;
    for (const app::host::ExitStep& step : desktop::desktop_wiring().exit_steps) names.push_back(step.name);
    // The whole list is compared, so adding, renaming or moving an exit step means updating it
    // here too.
    EXPECT_EQ(names, (std::vector<std::string_view>{"raise exiting flag", "cut off workers", "stop service", "restore game mode", "log exiting",
                                                    "clean engine temp", "log exited"}));
}

// The host knows no service: the program lists the service's start at set-up, after the
// features' own background threads, as it lists the service's stop at exit.
TEST(DesktopWiring, SetUpStartsTheBackgroundThreadsThenKeepsTheServiceRunning) {
    std::vector<std::string_view> names;
    for (const app::host::AppStep& step : desktop::desktop_wiring().background) names.push_back(step.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"scheduler", "services a clean left stopped", "keep service running"}));
}

TEST(ServiceWiring, EverySlotIsFilledByExactlyOneFeature) {
    std::map<std::string_view, std::string_view> owner;
    for (const service::OperationRegistration& registration : service::operation_registrations()) {
        // Starts out fresh for each registration, so a slot filled by an earlier feature isn't
        // credited to this one as well.
        ipc::ServiceOperations operations;
        registration.fill_slots(operations);
        const auto slots = ipc::filled_slots(operations);
        EXPECT_FALSE(slots.empty()) << registration.feature << " fills no slot";
        for (std::string_view slot : slots) {
            auto [it, first] = owner.emplace(slot, registration.feature);
            EXPECT_TRUE(first) << slot << " is filled by " << it->second << " and " << registration.feature;
        }
    }
    // One object now passes through the full registration, and its filled slots must equal the
    // union of the separate runs.
    ipc::ServiceOperations all;
    service::register_service_operations(all);
    std::vector<std::string_view> expected;
    for (const auto& [slot, feature] : owner) expected.push_back(slot);
    std::vector<std::string_view> filled = ipc::filled_slots(all);
    // `expected` comes out of the map sorted by slot name; `filled` has to be put in that order,
    // since vector equality is positional.
    std::sort(filled.begin(), filled.end());
    EXPECT_EQ(filled, expected);
}

}  // namespace
}  // namespace vorlent
