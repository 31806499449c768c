// The driver commands as the page calls them: through the dispatcher into their rows, with
// PowerShell and pnputil answered from the stand-in's table (the product's scripts run, the
// Windows Update ones against the table's offers).

#include "app/dispatcher.h"
#include "app/task_runtime.h"
#include "drivers/driver_commands.h"

#include "../commands/fake_app.h"
#include "driver_table.h"

#include <gtest/gtest.h>

namespace vorlent::drivers {
namespace {

using json = nlohmann::ordered_json;
using testing::DriverTable;
using testing::RecordingApp;
using testing::table_device;

// These ids tie an offer to a device: the table holds the same string for both, and the scan
// matches them by it.
const std::string audio_id = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257\\4&1";
const std::string camera_id = "USB\\VID_04F2&PID_B6D9\\0001";
const std::string audio_update = "5c0f4b4a-1234-4f2a-9a0b-0123456789ab";
const std::string camera_update = "6c0f4b4a-1234-4f2a-9a0b-0123456789ab";
const std::string hidden_update = "7c0f4b4a-1234-4f2a-9a0b-0123456789ab";
const std::string xtu_update = "8c0f4b4a-1234-4f2a-9a0b-0123456789ab";

// The order matters, as tests read index 0 of the table as the audio device and index 1 as the
// camera. The camera reports problem 22, the Windows code for a disabled device.
json devices() {
    return {table_device("Realtek High Definition Audio", audio_id, "MEDIA", {{"driverVersion", "6.0.1"}}),
            table_device("Integrated Camera", camera_id, "Camera", {{"status", "Error"}, {"problem", 22}})};
}

// One id serves as both hardware and device id. Members in extra are merged last, so they can add
// a field such as hidden or replace one set here.
json offer(const std::string& id, const std::string& device, const std::string& device_id, const std::string& version,
           json extra = json::object()) {
    json update = {{"updateId", id},          {"title", device + " - " + version}, {"deviceName", device},
                   {"availableVersion", version}, {"hardwareId", device_id},          {"deviceId", device_id}};
    update.update(extra);
    return update;
}

class DriverCommandRows : public ::testing::Test {
protected:
    // The body runs after all members are built, so the commands are registered in a table the
    // dispatcher has already been given.
    DriverCommandRows() { register_driver_commands(table); }

    // Needs at least one recorded event, since back() on an empty list is undefined; call it only
    // after a command has run.
    json last_event() const { return app.payloads("driver-health-progress").back(); }
    // Collects the update ids in the order they were downloaded. A download is recognised by the
    // marker comment in the script text, which is the last argument of the PowerShell call, and
    // the id is read from the environment variable the script was given.
    std::vector<std::string> downloads() const {
        std::vector<std::string> ids;
        for (const auto& c : driver_table.tools.calls("powershell"))
            if (c["args"].back().get<std::string>().find("# vorlent:wu_download") != std::string::npos)
                ids.push_back(c["env"]["VORLENT_UPDATE_ID"]);
        return ids;
    }

    // The order of these members matters: the dispatcher is built from the table, the app and the
    // runtime, and the page from the dispatcher, so each has to stand after what it uses and is
    // destroyed before it.
    DriverTable driver_table;
    app::CommandTable table;
    RecordingApp app;
    app::TaskRuntime runtime{2, 4};
    app::Dispatcher dispatcher{table, app, runtime};
    vorlent::testing::PageCaller page{dispatcher};
};

TEST_F(DriverCommandRows, ListInstalledDriversAnswersTheScannedDevicesOrFailsWithTheInventory) {
    driver_table.write({{"devices", devices()}});
    const auto listed = page.call("list_installed_drivers");
    ASSERT_TRUE(listed.ok) << listed.value;
    ASSERT_EQ(listed.value.size(), 2u);
    // Sorted by category: audio before camera.
    EXPECT_EQ(listed.value[0]["hardwareId"], audio_id);
    EXPECT_EQ(listed.value[0]["driverVersion"], "6.0.1");
    EXPECT_EQ(listed.value[1]["name"], "Integrated Camera");
    // The table says "Error", but problem code 22 turns that into "disabled" in the answer.
    EXPECT_EQ(listed.value[1]["status"], "disabled");
    EXPECT_EQ(listed.value[1]["problemCode"], 22);
    EXPECT_EQ(listed.value[1].size(), 13u) << "every field of a device";
    EXPECT_EQ(read_last_driver_health()->devices.size(), 2u) << "the scan's report is saved";

    // The same devices stay in the table, so it is the exit code of the inventory script alone
    // that makes the call fail.
    driver_table.write({{"devices", devices()},
                        {"answers", {{"inventory", {{"exitCode", 1}, {"stderr", "Get-CimInstance : Access denied\r\n"}}}}}});
    const auto failed = page.call("list_installed_drivers");
    EXPECT_FALSE(failed.ok);
    // The line end that PowerShell puts after its error text is trimmed; the same text goes to the
    // caller and into the final event.
    EXPECT_EQ(failed.value, "Get-CimInstance : Access denied");
    EXPECT_EQ(last_event(), (json{{"stage", "error"}, {"percent", 100}, {"message", "Get-CimInstance : Access denied"},
                                  {"running", false}, {"category", ""}}));
}

TEST_F(DriverCommandRows, ScanDriverUpdatesAnswersTheOffersOrFailsWithTheSearch) {
    // Three offers of which one should remain: an ordinary one, one marked hidden and one for an
    // XTU component.
    driver_table.write({{"devices", devices()},
                        {"updates", {offer(audio_update, "Realtek High Definition Audio", audio_id, "6.0.9", {{"sizeBytes", 48000000}}),
                                     offer(hidden_update, "Integrated Camera", camera_id, "2.0", {{"hidden", true}}),
                                     offer(xtu_update, "Intel XTU Component", "ROOT\\XTU\\0", "7.0")}}});
    const auto found = page.call("scan_driver_updates");
    ASSERT_TRUE(found.ok) << found.value;
    ASSERT_EQ(found.value.size(), 1u) << "the hidden offer is not listed, the XTU one is left out";
    EXPECT_EQ(found.value[0]["updateId"], audio_update);
    // The offer carries no current version; 6.0.1 is that of the scanned device with the same id.
    EXPECT_EQ(found.value[0]["currentVersion"], "6.0.1");
    EXPECT_EQ(found.value[0]["availableVersion"], "6.0.9");
    EXPECT_EQ(found.value[0]["sizeBytes"], 48000000);
    EXPECT_EQ(found.value[0]["source"], "Windows Update");
    // The count in the message is that of the offers left after filtering, not of the three in the
    // table.
    EXPECT_EQ(last_event()["message"], "1 recommendation(s) from Windows Update.");
    EXPECT_TRUE(read_last_driver_health()->wuChecked);

    driver_table.write({{"devices", devices()}, {"searchError", "Exception from HRESULT: 0x8024402C"}});
    const auto failed = page.call("scan_driver_updates");
    EXPECT_FALSE(failed.ok);
    // Only the beginning is compared, so more text may follow the error code. The event must carry
    // the whole message the caller gets.
    EXPECT_EQ(failed.value.get<std::string>().rfind("Exception from HRESULT: 0x8024402C", 0), 0u) << failed.value;
    EXPECT_EQ(last_event()["stage"], "error");
    EXPECT_EQ(last_event()["message"], failed.value);
}

TEST_F(DriverCommandRows, InstallAllDriverUpdatesInstallsEachOfferOrFailsWithTheSearch) {
    driver_table.write({{"devices", devices()},
                        {"updates", {offer(audio_update, "Realtek High Definition Audio", audio_id, "6.0.9"),
                                     offer(camera_update, "Integrated Camera", camera_id, "2.0", {{"rebootRequired", true}})}}});
    const auto applied = page.call("install_all_driver_updates");
    ASSERT_TRUE(applied.ok) << applied.value;
    // One offer that needs a restart is enough: the audio update does not ask for it, the camera
    // update does, and the total says true.
    EXPECT_EQ(applied.value, (json{{"success", true}, {"message", "Applied 2 recommended update(s)."}, {"rebootRequired", true}}));
    EXPECT_EQ(downloads(), (std::vector<std::string>{audio_update, camera_update}));
    const auto after = driver_table.read();
    EXPECT_EQ(after["devices"][0]["driverVersion"], "6.0.9");
    EXPECT_EQ(after["devices"][1]["driverVersion"], "2.0");
    EXPECT_EQ(last_event()["stage"], "done");

    // An offer stays in the table next to the search error, so an install that ignored the error
    // would have something to install and be caught.
    driver_table.write({{"devices", devices()},
                        {"updates", {offer(audio_update, "Realtek High Definition Audio", audio_id, "6.0.9")}},
                        {"searchError", "Exception from HRESULT: 0x80072EE2"}});
    // Counted before the second call, so that downloads left in the log by the first one do not
    // disturb the comparison.
    const auto before = downloads().size();
    const auto failed = page.call("install_all_driver_updates");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value.get<std::string>().rfind("Exception from HRESULT: 0x80072EE2", 0), 0u) << failed.value;
    EXPECT_EQ(downloads().size(), before) << "nothing is installed after a failed search";
    // Writing the table again had put the audio device back to 6.0.1, and it must still be there.
    EXPECT_EQ(driver_table.read()["devices"][0]["driverVersion"], "6.0.1");
}

// An update is found by its id, also one the search no longer offers because the user hid it;
// an id that Windows Update does not know is not found by either search.
TEST_F(DriverCommandRows, InstallDriverUpdateFindsAHiddenUpdateByItsId) {
    driver_table.write({{"devices", devices()},
                        {"updates", {offer(hidden_update, "Integrated Camera", camera_id, "2.0", {{"hidden", true}})}}});
    // The id alone is given. The scan leaves this hidden offer out, yet asking for it by id must
    // install it.
    const auto installed = page.call("install_driver_update", {{"updateId", hidden_update}});
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_EQ(installed.value, (json{{"success", true}, {"message", "wu_install_ok"}, {"rebootRequired", false}}));
    EXPECT_EQ(driver_table.read()["devices"][1]["driverVersion"], "2.0");
    // One download followed by one install, in that order.
    EXPECT_EQ(driver_table.scripts(), (std::vector<std::string>{"wu_download", "wu_install"}));

    // The id has the right form and differs from the known ones in its first digit, so the answer
    // is about an update that cannot be found and not about a malformed id.
    const auto unknown = page.call("install_driver_update", {{"updateId", "0c0f4b4a-1234-4f2a-9a0b-0123456789ab"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "wu_not_found");
}

}  // namespace
}  // namespace vorlent::drivers
