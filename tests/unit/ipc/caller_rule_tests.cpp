// Who may ask the service for what: the rights a token shows, the one table of rules, and a
// standard user's requests refused by the pipe server before any slot runs.

#include "ipc/dispatcher.h"
#include "platform/elevation.h"
#include "test_seams.h"

#include "in_process_server.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vorlent::ipc {
namespace {

using namespace std::chrono_literals;

// Two facts decide, and either one is enough: an elevated token, or an elevation type of Limited,
// which marks the unelevated half of an administrator's split token. A fact that could not be read
// is nullopt and grants nothing, so a token that answers neither question ranks as a standard
// user's.
TEST(CallerRules, TokenFacts) {
    struct Case {
        platform::TokenRights rights;
        bool may_administer;
    };
    const Case cases[] = {
        {{true, TokenElevationTypeFull}, true},      // an elevated administrator
        {{true, TokenElevationTypeDefault}, true},   // an administrator without the split token
        {{false, TokenElevationTypeLimited}, true},  // an administrator's unelevated half
        {{false, TokenElevationTypeDefault}, false}, // a standard user
        {{std::nullopt, TokenElevationTypeDefault}, false},
        {{false, std::nullopt}, false},
        {{std::nullopt, std::nullopt}, false},  // nothing could be asked
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::may_administer(c.rights), c.may_administer)
            << c.rights.elevated.value_or(-1) << " " << c.rights.elevation_type.value_or(TOKEN_ELEVATION_TYPE(-1));
}

// Comparing the whole list, order included, makes a missing, doubled or misplaced row fail here. A
// new operation therefore needs its row at the same position as its name in operation_names().
TEST(CallerRules, OneRowPerOperationInTheProtocolsOrder) {
    std::vector<std::string_view> names;
    for (const auto& row : operation_rules()) names.push_back(row.op);
    EXPECT_EQ(names, operation_names());
}

// One request of every operation, with what a standard user gets: allowed, or refused.
std::vector<std::pair<IpcRequest, bool>> requests_of_a_standard_user() {
    const std::string entry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";
    // The two engine operations stand here twice because their answer depends on the first
    // argument: with the same target, "scan_custom" is allowed and "clean" is refused. That makes
    // 20 requests for 18 operations, 6 of them allowed and 14 refused. The counts in
    // AnAdministratorIsServed follow from this list, so a row added or removed here changes them
    // too.
    return {
        {ops::Ping{}, true},
        {ops::Status{}, true},
        {ops::RunEngine{{"scan_custom", "system.tmp"}, {}}, true},
        {ops::RunEngineStream{{"scan_custom", "system.logs"}, {}}, true},
        {ops::RunEngine{{"clean", "system.tmp"}, {}}, false},
        {ops::RunEngineStream{{"clean", "system.logs"}, {}}, false},
        {ops::CancelEngine{}, true},
        {ops::DiskOptimize{"C", "auto"}, false},
        {ops::CreateRestorePoint{"Vorlent before clean"}, false},
        {ops::RemoveRegistryKey{"HKLM", entry}, false},
        {ops::RemoveRegistryKeys{{{"HKLM", entry}}}, false},
        {ops::StartWinService{"Spooler"}, false},
        {ops::StopWinService{"Spooler"}, false},
        {ops::RunSystemTask{"flush_dns"}, false},
        {ops::CancelSystemTask{}, true},
        {ops::SetLaunchAtStartup{false, "", ""}, false},
        {ops::SetShellExtBlocked{"{7B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D}", true}, false},
        {ops::SetContextMenuVerb{"HKLM", "Software\\Classes\\*\\shell\\x", false}, false},
        {ops::EnablePnpDevice{"PCI\\VEN_1\\3&1"}, false},
        {ops::RemovePnpDevice{"PCI\\VEN_1\\3&1"}, false},
    };
}

TEST(CallerRules, MachineWideChangesNeedAnAdministrator) {
    // Holds the request's variant index, not its name or arguments, so the scan and clean forms of
    // an engine operation count once.
    std::set<std::size_t> covered;
    for (const auto& [request, allowed] : requests_of_a_standard_user()) {
        covered.insert(request.index());
        EXPECT_EQ(caller_may_request(request, false), allowed) << operation_name(request);
        EXPECT_TRUE(caller_may_request(request, true)) << operation_name(request);
    }
    // The 20 requests above leave 18 different indices. An operation added to the protocol without
    // a request in the list raises operation_count alone and fails here, so its rule cannot go
    // untested.
    EXPECT_EQ(covered.size(), operation_count);
}

// The real pipe server with every slot counting its calls; the client's token is read as a
// standard user's through the client-rights seam.
class StandardUserOnThePipe : public InProcessServer {
protected:
    // The slots must be filled before the base SetUp at the end, which starts the server thread on
    // this same table and pings it.
    void SetUp() override {
        // Counting through operator[] creates the entry on a slot's first call, so an empty calls_
        // means that no counting slot ran at all.
        const auto count = [this](const char* slot) { ++calls_[slot]; };
        // Raises no objection to any engine arguments, so a refused "clean" can only come from the
        // caller's rights.
        operations_.refuse_engine_args = [](const std::vector<std::string>&) -> std::optional<EngineArgsRefusal> {
            return std::nullopt;
        };
        operations_.run_engine = [count](const std::vector<std::string>&, const std::vector<std::pair<std::string, std::string>>&,
                                         const ClientContext&) {
            count("run_engine");
            return OperationOutcome<std::string>{R"({"ok":true})", {}};
        };
        operations_.run_engine_stream = [count](const ops::RunEngineStream&, const EventSink&, const ClientContext&) -> IpcResponse {
            count("run_engine_stream");
            return ok_true_reply();
        };
        // An empty OperationFailure reports success; the administrator's test relies on it to get
        // an ok reply from this slot and the others like it.
        operations_.disk_optimize = [count](const std::string&, const std::string&) -> OperationFailure { count("disk"); return {}; };
        operations_.create_restore_point = [count](const std::string&) -> OperationFailure { count("restore"); return {}; };
        // Both registry operations end in this slot, which takes one key per call. The single
        // removal and the batch with its one key therefore add up to 2.
        operations_.delete_registry_key = [count](const std::string&, const UninstallEntryKey&) -> OperationFailure {
            count("registry");
            return {};
        };
        operations_.start_windows_service = [count](const std::string&) -> OperationFailure { count("start"); return {}; };
        operations_.stop_windows_service = [count](const std::string&) -> OperationFailure { count("stop"); return {}; };
        operations_.run_system_task = [count](const std::string&, std::uint32_t) {
            count("task");
            return OperationOutcome<SystemTaskOutcome>{SystemTaskOutcome{true, ""}, {}};
        };
        // Records its arguments instead of a count, so a cancel leaves calls_ empty. Returning
        // false, with nothing cancelled, still gives the client an ok reply.
        operations_.cancel_system_task = [this](std::uint32_t pid, bool any) {
            cancels_.push_back({pid, any});
            return false;
        };
        operations_.delete_legacy_autostart_task = [count]() -> OperationFailure { count("autostart"); return {}; };
        operations_.set_shell_ext_blocked = [count](const std::string&, bool) -> OperationFailure { count("ext"); return {}; };
        operations_.set_verb_disabled = [count](const std::string&, const std::string&, bool) -> OperationFailure {
            count("verb");
            return {};
        };
        operations_.enable_pnp_device = [count](const std::string&) -> OperationFailure { count("enable"); return {}; };
        operations_.remove_pnp_device = [count](const std::string&) -> OperationFailure { count("remove"); return {}; };
        InProcessServer::SetUp();
    }

    std::map<std::string, int> calls_;
    // The process id of each cancel's caller, and whether that caller may cancel tasks other than
    // its own.
    std::vector<std::pair<std::uint32_t, bool>> cancels_;
};

TEST_F(StandardUserOnThePipe, GetsTheRefusalAndNothingRuns) {
    testing::ClientRightsOverride standard_user(false);
    // Sends only the 14 refused requests. The allowed ones wait until calls_ has been found empty,
    // since a scan would add run_engine to it.
    for (const auto& [request, allowed] : requests_of_a_standard_user()) {
        if (allowed) continue;
        const auto reply = send_service_request(request, 3s);
        ASSERT_FALSE(reply.ok()) << operation_name(request);
        // The code before the colon is taken from the operation's own rule row, so the reply must
        // carry the code of that very row, while the sentence after it is the same for every
        // refused operation.
        EXPECT_EQ(reply.error().text(),
                  std::string(operation_rule(request).refusal_code) + ": This change needs administrator rights.")
            << operation_name(request);
    }
    // The streamed name is evaluated only when the check fails, and then the map has a first
    // entry; on an empty map begin() is not dereferenced.
    EXPECT_TRUE(calls_.empty()) << calls_.begin()->first;

    // A scan through the service stays open to everyone; a cancel reaches only the caller's own task.
    EXPECT_TRUE(send_service_request(ops::RunEngine{{"scan_custom", "system.tmp"}, {}}, 3s).ok());
    EXPECT_EQ(calls_["run_engine"], 1);
    EXPECT_TRUE(send_service_request(ops::CancelSystemTask{}, 3s).ok());
    ASSERT_EQ(cancels_.size(), 1u);
    // Client and server share this process, so the caller's id that reaches the slot is the test's
    // own. The false confines the cancel to that caller's task.
    EXPECT_EQ(cancels_[0], (std::pair<std::uint32_t, bool>{GetCurrentProcessId(), false}));
}

TEST_F(StandardUserOnThePipe, AnAdministratorIsServed) {
    testing::ClientRightsOverride administrator(true);
    // The allowed flag plays no part here: an administrator gets all 20 requests through, those
    // open to a standard user included.
    for (const auto& [request, allowed] : requests_of_a_standard_user()) {
        const auto reply = send_service_request(request, 3s);
        EXPECT_TRUE(reply.ok()) << operation_name(request) << ": " << (reply.ok() ? "" : reply.error().text());
    }
    // One scan and one clean each, for the plain and the streamed engine run.
    EXPECT_EQ(calls_["run_engine"], 2);
    EXPECT_EQ(calls_["run_engine_stream"], 2);
    // Each of these slots is reached by exactly one request of the list; "autostart" is the one
    // behind SetLaunchAtStartup with its flag off.
    for (const char* slot : {"disk", "restore", "start", "stop", "task", "autostart", "ext", "verb", "enable", "remove"})
        EXPECT_EQ(calls_[slot], 1) << slot;
    EXPECT_EQ(calls_["registry"], 2);
    ASSERT_EQ(cancels_.size(), 1u);
    // The same request that gave false for a standard user gives true here: an administrator's
    // cancel may reach any caller's task.
    EXPECT_TRUE(cancels_[0].second);
}

}  // namespace
}  // namespace vorlent::ipc
