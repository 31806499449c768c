#include "drivers/device_actions.h"
#include "ipc/client.h"
#include "ipc/privileged.h"
#include "platform/console_text.h"

#include "../ipc/in_process_server.h"
#include "driver_table.h"

#include <gtest/gtest.h>

namespace vorlent::drivers {
namespace {

using json = nlohmann::ordered_json;
using testing::DriverTable;
using testing::RecordingApp;
using testing::table_device;
using vorlent::testing::ElevationOverride;

const std::string camera_id = "USB\\VID_04F2&PID_B6D9\\0001";
const std::string nic_id = "PCI\\VEN_10EC&DEV_8168\\4&1";
const std::string xtu_id = "ROOT\\SOFTWARECOMPONENT\\0000";
const std::string disk_id = "SCSI\\DISK&VEN_NVME\\5&1";

// The helpers start from a healthy device (status "OK", problem 0) and lay extra over it key by
// key, so camera({{"problem", 28}}) keeps status "OK" beside its problem code.
json camera(json extra = json::object()) { return table_device("Integrated Camera", camera_id, "Camera", extra); }
json nic(json extra = json::object()) { return table_device("Realtek PCIe GbE", nic_id, "Net", extra); }
json xtu(json extra = json::object()) { return table_device("Intel(R) XTU Component Device", xtu_id, "SoftwareComponent", extra); }
json disk(json extra = json::object()) { return table_device("NVMe Disk", disk_id, "DiskDrive", extra); }

// Takes base by value, so the shared `disabled` object stays as it was for the other cases; where
// both have a key, the one from extra wins.
json with(json base, const json& extra) {
    base.update(extra);
    return base;
}

// Scans the table so that its devices are this program's last inventory.
void inventory() {
    // The null app leaves the scan without a listener. The scan does add one powershell call to
    // the log, which is why tests that prove nothing ran take their count after it.
    const auto scanned = build_driver_health_report(nullptr);
    // A failed ASSERT leaves this helper but not the calling test, which would go on with no
    // inventory.
    ASSERT_TRUE(scanned.report) << scanned.failure;
}

// The first argument of a pnputil call is its verb and the second the device id, so this shows
// which steps ran and in what order.
std::vector<std::string> pnputil_verbs(const DriverTable& table) {
    std::vector<std::string> verbs;
    for (const auto& call : table.tools.calls("pnputil")) verbs.push_back(call["args"][0]);
    return verbs;
}

// Walks the repair ladder: problem 22 needs just an enable, problem 10 an enable and then a
// restart, and problem 28 or an optional component runs no pnputil at all.
TEST(DeviceRepair, OutcomesOverTheDeviceTable) {
    struct Case {
        const char* what;
        json device;
        std::string id;
        json answers;
        bool success;
        std::string message;
        std::vector<std::string> pnputil;
        // Not derived from success: the optional component and the pending adapter return false,
        // yet their last event has stage "done".
        std::string last_stage;
    };
    const json disabled = {{"status", "Error"}, {"problem", 22}, {"problemText", "CM_PROB_DISABLED"}};
    const json failing = {{"status", "Error"}, {"problem", 10}};
    // Overrides the output of the two recheck scripts, so the device still reads as broken
    // although pnputil itself succeeded. The adapter then stops after the enable as pending, while
    // the camera goes on to a restart and fails.
    const json not_working = {{"device_recheck_ok", {{"stdout", "Error\r\n"}}}, {"device_recheck_enabled", {{"stdout", "disabled\r\n"}}}};
    const std::vector<Case> cases = {
        {"disabled camera is enabled, not restarted", camera(disabled), camera_id, json::object(),
         true, "repair_ok", {"/enable-device"}, "done"},
        {"failing camera is enabled and restarted", camera(failing), camera_id, json::object(),
         true, "repair_ok", {"/enable-device", "/restart-device"}, "done"},
        {"no driver: nothing changed", camera({{"problem", 28}}), camera_id, json::object(),
         false, "repair_needs_driver", {}, "error"},
        {"enabled XTU component", xtu(), xtu_id, json::object(), false, "repair_optional_xtu", {}, "done"},
        {"failing network adapter stays pending", nic(failing), nic_id, not_working,
         false, "repair_enable_pending", {"/enable-device"}, "done"},
        {"still failing after the restart", camera(failing), camera_id, not_working,
         false, "repair_failed", {"/enable-device", "/restart-device"}, "error"},
        {"pnputil could not enable", camera(with(disabled, {{"enableFails", true}})), camera_id, json::object(),
         false, "repair_failed", {"/enable-device"}, "error"},
        {"pnputil denied", camera(with(disabled, {{"pnputilDenied", true}})), camera_id, json::object(),
         false, "repair_need_admin", {"/enable-device"}, "error"},
    };
    ElevationOverride elevated(true);
    for (const auto& c : cases) {
        // A new table for each case drops the device changes and the call log of the one before.
        // The disk is a bystander: the argument check below fails if pnputil is aimed at it.
        DriverTable table({{"devices", {c.device, disk()}}, {"answers", c.answers}});
        inventory();
        RecordingApp app;
        // The padding checks that the id is trimmed before the lookup; pnputil must then receive
        // the bare id.
        const auto outcome = repair_device(app, "  " + c.id + " ");
        ASSERT_TRUE(outcome.result) << c.what << ": " << outcome.failure;
        EXPECT_EQ(*outcome.result, (DriverActionResult{c.success, c.message, false})) << c.what;
        EXPECT_EQ(pnputil_verbs(table), c.pnputil) << c.what;
        for (const auto& call : table.tools.calls("pnputil")) EXPECT_EQ(call["args"][1], c.id) << c.what;
        const auto last = app.payloads("driver-health-progress").back();
        EXPECT_EQ(last["stage"], c.last_stage) << c.what;
        EXPECT_EQ(last["message"], c.message) << c.what;
        EXPECT_EQ(last["running"], false) << c.what;
    }
}

TEST(DeviceRepair, OnlyDevicesOfTheLastInventory) {
    ElevationOverride elevated(true);
    DriverTable table({{"devices", {camera({{"problem", 22}})}}});
    RecordingApp app;
    // The camera is already in the table, but repair goes by the last inventory, and the new table
    // has just cleared that.
    EXPECT_EQ(repair_device(app, camera_id).failure, "repair_not_found") << "no inventory yet";
    inventory();
    const auto before = table.tools.calls().size();
    // Both patterns would match the camera if they were treated as wildcards, and the id ending in
    // 0002 differs from it in one digit; the lookup has to compare whole ids.
    for (const std::string id : {"", "   ", "USB\\VID_04F2&PID_B6D9\\0002", "USB\\VID_04F2*", "USB\\*\\0001"})
        EXPECT_EQ(repair_device(app, id).failure, "repair_not_found") << id;
    EXPECT_EQ(table.tools.calls().size(), before) << "nothing ran";
    // A refused repair sends no event at all, unlike a refused removal, which ends with an error
    // event.
    EXPECT_TRUE(app.payloads("driver-health-progress").empty());
}

// Exit codes 0 and 3010 mean enabled whatever the text says, and nullopt stands for that success.
// For other codes the text picks the key: exit 1 gives repair_need_admin with a denial,
// repair_not_found with a missing device and repair_failed with no text.
TEST(DeviceRepair, EnableAnswersDecideByExitCodeFirst) {
    // pnputil in Chinese, code page 936: 拒绝访问。 / 设备已启用。 / 找不到设备。
    const std::string gbk_denied = "\xBE\xDC\xBE\xF8\xB7\xC3\xCE\xCA\xA1\xA3";
    const std::string gbk_enabled = "\xC9\xE8\xB1\xB8\xD2\xD1\xC6\xF4\xD3\xC3\xA1\xA3";
    const std::string gbk_missing = "\xD5\xD2\xB2\xBB\xB5\xBD\xC9\xE8\xB1\xB8\xA1\xA3";
    // Page 936 is passed in explicitly, so the bytes do not depend on the console settings of the
    // machine running the test.
    const auto zh = [](const std::string& bytes) { return platform::decode_console_output(bytes, 936, 936); };
    struct Case {
        std::uint32_t exit;
        std::string text;
        std::optional<std::string> outcome;
    };
    for (const auto& c : std::vector<Case>{
             {0, "Device enabled successfully.", std::nullopt},
             {3010, "System reboot is needed", std::nullopt},
             {0, zh(gbk_enabled), std::nullopt},
             {1, "Device could not be enabled.", "repair_failed"},
             {5, "Failed: Access is denied.", "repair_need_admin"},
             {1, zh(gbk_denied), "repair_need_admin"},
             {1, "Device not found.", "repair_not_found"},
             {3, zh(gbk_missing), "repair_not_found"},
             {1, "", "repair_failed"}})
        EXPECT_EQ(enable_outcome(c.exit, c.text), c.outcome) << c.exit << " " << c.text;

    // The same text can give two keys: "repair_not_found" stays as it is when the flag is true and
    // becomes repair_need_admin when it is false.
    struct Key {
        const char* text;
        bool active;
        const char* key;
    };
    // A key is also recognised behind a "<code>: " prefix, the form in which the pipe client
    // reports errors. Text that matches nothing, such as a pnputil start failure, falls back to
    // repair_failed.
    for (const auto& k : std::vector<Key>{{"repair_not_found", true, "repair_not_found"},
                                          {"repair_not_found", false, "repair_need_admin"},
                                          {"Vorlent Service is not running. Start it…", true, "repair_need_admin"},
                                          {"PNP_ENABLE: repair_failed", true, "repair_failed"},
                                          {"repair_failed", true, "repair_failed"},
                                          {"Failed to start pnputil: not there", true, "repair_failed"}})
        EXPECT_EQ(repair_failure_key(k.text, k.active), k.key) << k.text;
}

// Calls the removal below the command level, so no inventory is needed: it queries the device
// itself, tries the script, and turns to pnputil if the script fails. A denied script ends the
// attempt without pnputil.
TEST(LeftoverRemoval, OutcomesOverTheDeviceTable) {
    struct Case {
        const char* what;
        json device;
        std::optional<std::string> outcome;
        std::vector<std::string> pnputil;
        bool present_after;
    };
    // Success is judged by whether the device is gone, not by exit codes: pnputil exiting 0 with
    // the device still there is leftover_failed, and a device that was absent from the start is a
    // success. A query answer without "found" must count as a failure, since reading it as absent
    // would report a removal that never happened.
    const std::vector<Case> cases = {
        {"removed by the script", xtu(), std::nullopt, {}, false},
        {"script fails, pnputil removes it", xtu({{"removeScript", "failed"}}), std::nullopt, {"/remove-device"}, false},
        {"pnputil exits 0 but it is still there", xtu({{"removeScript", "failed"}, {"pnputilKeeps", true}}), "leftover_failed",
         {"/remove-device"}, true},
        {"script denied", xtu({{"removeScript", "denied"}}), "leftover_need_admin", {}, true},
        {"unreadable query", xtu({{"queryOutput", "Get-PnpDevice : error"}}), "leftover_failed", {}, true},
        {"query without found", xtu({{"queryOutput", "{\"friendly\": \"x\"}"}}), "leftover_failed", {}, true},
        {"ordinary device untouched", nic(), "leftover_not_allowed", {}, true},
        {"gone already", xtu({{"present", false}}), std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        DriverTable table({{"devices", {c.device}}});
        const std::string id = c.device["instanceId"];
        EXPECT_EQ(remove_leftover_device(id), c.outcome) << c.what;
        EXPECT_EQ(pnputil_verbs(table), c.pnputil) << c.what;
        // table_device writes no "present" key, so a missing key means the device is there.
        EXPECT_EQ(table.read()["devices"][0].value("present", true), c.present_after) << c.what;
    }
}

// Refused before anything runs, a removal still ends with its final ("error", 100) event, as
// every other outcome does; only a blank id gets no event.
TEST(LeftoverRemoval, TheCommandActsOnlyOnOptionalDevicesOfTheLastInventory) {
    ElevationOverride elevated(true);
    DriverTable table({{"devices", {xtu(), nic()}}});
    struct Case {
        const char* what;
        std::string id;
        std::string key;
    };
    // Uses a new recorder for each refusal, so the count of one event covers that call alone. The
    // ASSERT on the size guards the events[0] access after it.
    const auto refused = [&](const Case& c) {
        RecordingApp app;
        EXPECT_EQ(remove_leftover(app, c.id), (DriverActionResult{false, c.key, false})) << c.what;
        const auto events = app.payloads("driver-health-progress");
        ASSERT_EQ(events.size(), 1u) << c.what;
        // Compares the whole object, so an added, missing or renamed field fails the test too.
        EXPECT_EQ(events[0], (json{{"stage", "error"}, {"percent", 100}, {"message", c.key}, {"running", false}, {"category", ""}}))
            << c.what;
    };
    // Even the removable component is unknown until a scan has listed it.
    refused({"no inventory yet", xtu_id, "leftover_not_found"});
    inventory();
    const auto scanned = table.tools.calls().size();
    // The lookup decides before the allow-list: the adapter is in the inventory and gets
    // leftover_not_allowed, while ids the inventory lacks get leftover_not_found.
    for (const Case& c : {Case{"an ordinary device", nic_id, "leftover_not_allowed"},
                          Case{"a pattern, not an id", "ROOT\\*\\0000", "leftover_not_found"},
                          Case{"not in the inventory", "ROOT\\SOFTWARECOMPONENT\\0001", "leftover_not_found"}})
        refused(c);
    RecordingApp quiet;
    EXPECT_EQ(remove_leftover(quiet, "   "), (DriverActionResult{false, "leftover_not_found", false}));
    EXPECT_TRUE(quiet.payloads("driver-health-progress").empty()) << "a blank id";
    EXPECT_EQ(table.tools.calls().size(), scanned) << "nothing ran";

    // Runs on the same table after all the refusals, which also shows that they left the component
    // in place. A removal that goes ahead sends two events, the working one and the final one.
    RecordingApp app;
    EXPECT_EQ(remove_leftover(app, xtu_id), (DriverActionResult{true, "leftover_removed", false}));
    const auto events = app.payloads("driver-health-progress");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["message"], "leftover_working");
    EXPECT_EQ(events[1]["message"], "leftover_removed");
    EXPECT_FALSE(table.read()["devices"][0].value("present", true));
}

// Matching ignores case and accepts a prefixed key. A service that does not know the remove
// operation answers with an "unknown variant" error, and that maps to leftover_need_admin rather
// than to the general failure.
TEST(LeftoverRemoval, FailureTextsMapToKeys) {
    struct Case {
        const char* text;
        const char* key;
    };
    for (const auto& c : std::vector<Case>{{"PNP_REMOVE: leftover_not_allowed", "leftover_not_allowed"},
                                           {"leftover_not_allowed", "leftover_not_allowed"},
                                           {"Access is DENIED", "leftover_need_admin"},
                                           {"protocol error: unknown variant `remove_pnp_device`", "leftover_need_admin"},
                                           {"Device not found.", "leftover_not_found"},
                                           {"leftover_failed", "leftover_failed"},
                                           {"Failed to start pnputil: gone", "leftover_failed"}})
        EXPECT_EQ(leftover_failure_key(c.text), c.key) << c.text;
}

class DeviceActionsThroughTheService : public ipc::InProcessServer {
protected:
    // The driver operations are registered before the base SetUp, so they are in place when it
    // runs. The cached service status is dropped last, so that a result from an earlier test is
    // not used.
    void SetUp() override {
        register_driver_service_operations(operations_);
        ipc::InProcessServer::SetUp();
        ipc::invalidate_service_status_cache();
    }
    // One request on the pipe, as the desktop program's client sends it; the failure text as
    // the client reads it ("<code>: <message>").
    static std::optional<std::string> over_pipe(const ipc::IpcRequest& request) {
        auto reply = ipc::send_service_request(request, std::chrono::seconds(3));
        if (reply.ok()) return std::nullopt;
        return reply.error().text();
    }
};

// Does no inventory() scan: the operations behind the pipe reach their own verdict on an id
// instead of relying on the program's last inventory.
TEST_F(DeviceActionsThroughTheService, RemovalAndEnableGoThroughThePipe) {
    DriverTable table({{"devices", {xtu(), nic({{"status", "Error"}, {"problem", 22}})}}});
    const auto refused = over_pipe(ipc::ops::RemovePnpDevice{nic_id});
    EXPECT_EQ(refused, "PNP_REMOVE: leftover_not_allowed") << "the service's own allow-list refuses an adapter";
    EXPECT_EQ(leftover_failure_key(refused.value_or("")), "leftover_not_allowed");
    EXPECT_EQ(over_pipe(ipc::ops::RemovePnpDevice{xtu_id}), std::nullopt);
    EXPECT_EQ(over_pipe(ipc::ops::EnablePnpDevice{nic_id}), std::nullopt);
    // Wildcard characters are refused here as well, but a removal pattern gives
    // leftover_not_allowed, where the program's own command says leftover_not_found.
    EXPECT_EQ(over_pipe(ipc::ops::RemovePnpDevice{"ROOT\\*\\0"}), "PNP_REMOVE: leftover_not_allowed");
    EXPECT_EQ(over_pipe(ipc::ops::EnablePnpDevice{"ROOT\\[x]\\0"}), "PNP_ENABLE: repair_not_found");
    // The adapter's removal stops after its query, and the component's runs query and remove. The
    // enable and the two patterns add no script, so three entries are the whole list.
    EXPECT_EQ(table.scripts(), (std::vector<std::string>{"leftover_query", "leftover_query", "leftover_remove"}));
    const auto devices = table.read()["devices"];
    EXPECT_FALSE(devices[0].value("present", true));
    // Enabling cleared problem 22 in the table, so the request reached pnputil and did not just
    // return success.
    EXPECT_EQ(devices[1]["problem"], 0);
    EXPECT_TRUE(devices[1].value("present", true));
}

TEST(DeviceActionsWithoutService, AServiceThatIsDownLeavesTheWorkToThisProgram) {
    ipc::ServiceEndpoint nowhere;
    // The process id keeps the name apart from an installed service and from other test runs at
    // the same time.
    nowhere.service_name = L"VorlentServiceAbsent-" + std::to_wstring(GetCurrentProcessId());
    ipc::EndpointOverride endpoint(nowhere);
    // Has to follow the endpoint override, or a status cached for another endpoint could still be
    // used.
    ipc::invalidate_service_status_cache();
    ElevationOverride unelevated(false);
    DriverTable table({{"devices", {xtu({{"removeScript", "denied"}})}}});
    inventory();
    RecordingApp app;
    EXPECT_EQ(remove_leftover(app, xtu_id), (DriverActionResult{false, "leftover_need_admin", false}));
    // The query and the remove script both ran in this program, so leftover_need_admin comes from
    // the script's denial and not from an early refusal for lack of elevation.
    EXPECT_EQ(table.scripts(), (std::vector<std::string>{"inventory", "leftover_query", "leftover_remove"}));
}

}  // namespace
}  // namespace vorlent::drivers
