/*
 * Checks how the driver inventory turns PowerShell's device list into a scored report. The first
 * tests feed the category, status and vendor rules and the item conversion directly, with no tools
 * involved. The later ones scan a DriverTable and follow the result through the report, the saved
 * copy, the id lookup and the progress events, including a scan that fails and a machine with no
 * devices. Those need the table built before the scan, since it supplies PowerShell's answers and
 * the folder for the report.
 */
#include "drivers/driver_inventory.h"
#include "drivers/driver_score.h"

#include "driver_table.h"

#include <gtest/gtest.h>

namespace vorlent::drivers {
namespace {

using json = nlohmann::ordered_json;
using testing::DriverTable;
using testing::RecordingApp;
using testing::table_device;

// Class and name are weighed together, so the order of the rules matters. A "USB" device named
// Bluetooth is bluetooth and not usb, and three "System" devices land in network, chipset and
// virtual before the plain one falls to system.
TEST(DriverInventory, CategoryRules) {
    struct Case {
        const char* cls;
        const char* name;
        const char* provider;
        const char* category;
    };
    // "  net  " shows that the class is trimmed and compared without case. "Microsoft AC Adapter"
    // must stay power although its name contains "Adapter", and "Volume" is virtual or other
    // depending on the name alone.
    for (const auto& c : std::vector<Case>{
             {"USB", "Intel Wireless Bluetooth", "Intel", "bluetooth"},
             {"Display", "Microsoft Basic Display Adapter", "Microsoft", "gpu"},
             {"Monitor", "Generic PnP Monitor", "", "gpu"},
             {"  net  ", "Some adapter", "", "network"},
             {"System", "Killer Wi-Fi 6", "", "network"},
             {"MEDIA", "Speakers", "", "audio"},
             {"Processor", "Intel Core", "Intel", "cpu"},
             {"HDC", "Standard SATA AHCI Controller", "", "storage"},
             {"SCSIAdapter", "Controller", "", "storage"},
             {"USB", "USB Root Hub", "", "usb"},
             {"Camera", "Integrated Webcam", "", "camera"},
             {"PrintQueue", "Fax", "", "printer"},
             {"HIDClass", "HID-compliant device", "", "input"},
             {"SecurityDevices", "Trusted Platform Module 2.0", "", "security"},
             {"Battery", "Microsoft AC Adapter", "", "power"},
             {"SoftwareComponent", "Intel XTU Component", "", "chipset"},
             {"System", "Intel(R) MEI", "Intel", "chipset"},
             {"System", "Microsoft Hyper-V Virtual Machine Bus", "", "virtual"},
             {"System", "PCI Express Root Port", "", "system"},
             {"Volume", "Virtual disk thing", "", "virtual"},
             {"Ports", "Communications Port (COM1)", "", "other"},
             {"Volume", "Volume", "", "other"}})
        EXPECT_EQ(classify_driver_category(c.cls, c.name, c.provider), c.category) << c.cls << " / " << c.name;
}

TEST(DriverInventory, StatusAndVendorRules) {
    struct Status {
        std::uint32_t code;
        const char* pnp;
        const char* status;
    };
    // Neither input wins outright: code 22 gives disabled although the text is "OK", and the text
    // "DISABLED" beats code 28, which otherwise means missing. With code 0 the text decides,
    // ignoring case, and an empty text counts as ok.
    for (const auto& s : std::vector<Status>{{22, "OK", "disabled"},     {28, "DISABLED", "disabled"}, {28, "OK", "missing"},
                                             {10, "OK", "failed"},       {0, "Degraded", "failed"},    {0, "error", "failed"},
                                             {0, "Unknown", "unknown"},  {0, "OK", "ok"},              {0, "", "ok"}})
        EXPECT_EQ(device_status_of(s.code, s.pnp), s.status) << s.code << " " << s.pnp;

    struct Vendor {
        const char* provider;
        const char* source;
    };
    // Known vendors shrink to a short name; others are trimmed and cut to 28 characters, not
    // bytes. The French name keeps 28 characters in 31 bytes, while a cut at 28 bytes would end at
    // "f" instead of "fran". The literals are split after \xA9 and \xA7 because the next letter is
    // a hex digit and would join the escape.
    for (const auto& v : std::vector<Vendor>{{"   ", "Unknown"},
                                             {"Microsoft Corporation", "Microsoft"},
                                             {"AMD Inc.", "AMD"},
                                             {"amd", "AMD"},
                                             {"Advanced Micro Devices", "AMD"},
                                             {"NVIDIA", "NVIDIA"},
                                             {" Contoso Hardware Limited Partnership Corp ", "Contoso Hardware Limited Par"},
                                             {"\xC3\xA9" "cole des p\xC3\xA9riph\xC3\xA9riques fran\xC3\xA7" "aises SA",
                                              "\xC3\xA9" "cole des p\xC3\xA9riph\xC3\xA9riques fran"}})
        EXPECT_EQ(vendor_source(v.provider), v.source) << v.provider;
}

// Covers what is dropped and what is repaired. An empty name, a missing hardwareId key and a
// non-object are dropped, but a blank name or an empty hardwareId is kept.
TEST(DriverInventory, ItemsBecomeSortedDevicesWithoutNeighbourDuplicates) {
    const json items = json::parse(R"([
        {"name":"Zeta Disk","hardwareId":"SCSI\\DISK\\1","className":"DiskDrive","provider":"Microsoft","problemCode":0,"pnpStatus":"OK","signed":true},
        {"name":"alpha disk","hardwareId":"SCSI\\DISK\\2","className":"DiskDrive","problemCode":-3,"pnpStatus":7},
        {"name":"Zeta Disk","hardwareId":"SCSI\\DISK\\1","className":"DiskDrive"},
        {"name":"","hardwareId":"X\\Y\\Z","className":"Net"},
        {"name":"   ","hardwareId":"","className":"Ports"},
        {"name":"Thing","hardwareId":"","className":"Ports"},
        {"name":"Gadget","className":"Volume"},
        {"name":"XTU Component","hardwareId":"ROOT\\XTU\\0","className":"SoftwareComponent","problemCode":28,"signed":"no"},
        "not an object"
    ])");
    std::set<std::string> categories;
    const auto devices = devices_from_items({items.begin(), items.end()}, &categories);
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    // Sorted by category, then by name without case: chipset, other, storage, with "alpha disk"
    // before "Zeta Disk". The two Zeta items are apart in the input and become neighbours through
    // the sort, which is what lets one be removed.
    EXPECT_EQ(names, (std::vector<std::string>{"XTU Component", "   ", "Thing", "alpha disk", "Zeta Disk"}));
    // The nameless "Net" item was dropped, so it must not add "network" here.
    EXPECT_EQ(categories, (std::set<std::string>{"chipset", "other", "storage"}));
    // The component has problem code 28, yet it reads as optional and not as missing.
    EXPECT_EQ(devices[0].status, "optional");
    EXPECT_TRUE(devices[0].isSigned) << "a non-boolean signed counts as signed";
    // The item's code is -3; a negative value becomes 0 instead of wrapping to a huge unsigned
    // number.
    EXPECT_EQ(devices[3].problemCode, 0u);
    EXPECT_EQ(devices[3].status, "ok") << "a non-text status reads as OK";
    EXPECT_EQ(devices[3].source, "Unknown");
}

TEST(DriverInventory, ScanThroughPowerShellEmitsItsStagesAndSavesTheReport) {
    DriverTable table({{"devices",
                        {table_device("Realtek PCIe GbE Family Controller", "PCI\\VEN_10EC&DEV_8168\\4&1", "Net",
                                      {{"provider", "Realtek"}, {"status", "Error"}, {"problem", 10}}),
                         table_device("Integrated Camera", "USB\\VID_04F2&PID_B6D9\\0001", "Camera",
                                      {{"status", "Error"}, {"problem", 22}, {"problemText", "CM_PROB_DISABLED"}}),
                         table_device("Intel(R) XTU Component Device", "ROOT\\SOFTWARECOMPONENT\\0000", "SoftwareComponent"),
                         table_device("Unseen", "ROOT\\UNSEEN\\0", "Net", {{"present", false}})}}});
    RecordingApp app;
    const auto outcome = build_driver_health_report(&app);
    ASSERT_TRUE(outcome.report) << outcome.failure;
    const auto& report = *outcome.report;
    // The table holds four devices; the one with present false is left out.
    EXPECT_EQ(report.deviceCount, 3u);
    // Indexes follow the category order camera, chipset, network, not the table, where the network
    // adapter comes first.
    EXPECT_EQ(report.devices[0].category, "camera");
    EXPECT_EQ(report.devices[0].status, "disabled");
    EXPECT_EQ(report.devices[1].status, "optional");
    EXPECT_EQ(report.devices[2].status, "failed");
    EXPECT_EQ(report.devices[2].source, "Realtek");
    // The three devices together take 38 points off the 100 that an empty machine gets, leaving
    // 62.
    EXPECT_EQ(report.score, 100 - 30 - 8);
    EXPECT_FALSE(report.wuChecked);
    // Reads the report back from the test's own LocalAppData folder, so a field lost in saving or
    // loading shows up as a difference.
    EXPECT_EQ(read_last_driver_health(), report);
    EXPECT_TRUE(find_inventoried_device("usb\\vid_04f2&pid_b6d9\\0001")) << "instance ids compare without case";
    EXPECT_FALSE(find_inventoried_device("ROOT\\UNSEEN\\0"));

    std::vector<std::string> stages;
    std::vector<std::uint32_t> percents;
    for (const auto& e : app.payloads("driver-health-progress")) {
        // Joins stage and category, so events that belong to no category end in a bare colon.
        stages.push_back(e["stage"].get<std::string>() + ":" + e["category"].get<std::string>());
        percents.push_back(e["percent"]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"scan:", "inventory:", "inventory:", "scan:camera", "scan:chipset",
                                                "scan:network", "done:"}));
    // Three fixed steps come first, then one event per category found, 3 percent apart here, and
    // finally 100.
    EXPECT_EQ(percents, (std::vector<std::uint32_t>{8, 40, 70, 78, 81, 84, 100}));
    EXPECT_EQ(app.payloads("driver-health-progress").back()["message"], "Checked 3 devices");
    EXPECT_EQ(app.payloads("driver-health-progress").back()["running"], false);
    EXPECT_EQ(table.scripts(), std::vector<std::string>{"inventory"});
}

TEST(DriverInventory, AFailedOrUnreadableInventoryEndsWithAnErrorEvent) {
    // Two ways to fail: the script exits with an error, or it prints something that is not JSON.
    for (const json& answer : {json{{"exitCode", 1}, {"stderr", "Get-PnpDevice : Access denied\r\n"}},
                               json{{"stdout", "<html>"}}}) {
        DriverTable table({{"devices", json::array()}, {"answers", {{"inventory", answer}}}});
        RecordingApp app;
        const auto outcome = build_driver_health_report(&app);
        EXPECT_FALSE(outcome.report);
        // The script's error text becomes the failure without its trailing line break. For the
        // parse error just the prefix is checked, with rfind at position 0, since the rest is the
        // parser's own wording.
        if (answer.contains("stderr")) EXPECT_EQ(outcome.failure, "Get-PnpDevice : Access denied");
        else EXPECT_EQ(outcome.failure.rfind("JSON parse failed: ", 0), 0u) << outcome.failure;
        const auto last = app.payloads("driver-health-progress").back();
        EXPECT_EQ(last["stage"], "error");
        EXPECT_EQ(last["running"], false);
        EXPECT_EQ(last["message"], outcome.failure);
        // A failed scan saves nothing. Each pass has a new folder, so a report from elsewhere
        // cannot hide that.
        EXPECT_EQ(read_last_driver_health(), std::nullopt);
    }
}

TEST(DriverInventory, AnEmptyMachineScoresOneHundred) {
    DriverTable table({{"devices", json::array()}});
    RecordingApp app;
    const auto outcome = build_driver_health_report(&app);
    ASSERT_TRUE(outcome.report);
    EXPECT_EQ(outcome.report->score, 100);
    EXPECT_EQ(outcome.report->deviceCount, 0u);
    // The full scan above sends seven events, three of them for categories; with no devices those
    // three fall away and four remain.
    EXPECT_EQ(app.payloads("driver-health-progress").size(), 4u);
    EXPECT_EQ(app.payloads("driver-health-progress").back()["message"], "Checked 0 devices");
}

}  // namespace
}  // namespace vorlent::drivers
