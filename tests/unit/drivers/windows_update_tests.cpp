/*
 * Runs the search for and installation of Windows Update drivers against an agent with prepared
 * answers. A search starts from a fresh saved report or else from a new inventory, asks the agent,
 * matches the answers to the devices, and saves the result. An installation downloads first and
 * installs after that; installing all begins with a search and then takes the updates one at a
 * time. FakeAgent logs the requests and RecordingApp keeps the progress events, so the tests can
 * check the order of both as well as the returned outcome.
 */
#include "drivers/windows_update.h"

#include "driver_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

namespace vorlent::drivers {
namespace {

using json = nlohmann::ordered_json;
using testing::DriverTable;
using testing::RecordingApp;
using testing::table_device;

// The interval handed to the calls under test, short so that a waiting step reports progress soon.
constexpr auto fast = std::chrono::milliseconds(30);

// Presents Windows Update answers in the order given, and remembers what was asked.
class FakeAgent : public WindowsUpdateAgent {
public:
    // One queue for each operation, so an answer meant for a download cannot be used up by an
    // install. Tests fill them before the call.
    std::deque<platform::ScriptOutcome> searches, downloads, installs;
    std::vector<std::string> asked;
    std::function<void()> while_searching;  // the search lasts until it returns

    // The wait comes before next(), so "search" enters the log once the wait is over.
    platform::ScriptOutcome search() override {
        if (while_searching) while_searching();
        return next(searches, "search");
    }
    platform::ScriptOutcome download(const std::string& id) override { return next(downloads, "download " + id); }
    platform::ScriptOutcome install(const std::string& id) override { return next(installs, "install " + id); }

private:
    // Logs the request before looking for an answer, so a call the test did not prepare for still
    // shows up in asked. An empty queue gives an ordinary failure, because front() on an empty
    // deque is undefined.
    platform::ScriptOutcome next(std::deque<platform::ScriptOutcome>& answers, std::string what) {
        asked.push_back(std::move(what));
        if (answers.empty()) return {std::nullopt, "no answer"};
        // A copy, since pop_front destroys the element and a reference to it would dangle.
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// These follow the runner's convention: success has output and an empty failure text, failure has
// a text and no output. An empty output string is still a success.
platform::ScriptOutcome ok(std::string output) { return {std::move(output), {}}; }
platform::ScriptOutcome failed(std::string text) { return {std::nullopt, std::move(text)}; }

// Well-formed ids, because installing refuses anything else. They differ in the first digit, which
// keeps the log entries apart.
const std::string id1 = "11111111-2222-3333-4444-555555555555";
const std::string id2 = "21111111-2222-3333-4444-555555555555";
const std::string id3 = "31111111-2222-3333-4444-555555555555";

TEST(WindowsUpdate, ErrorTextsMapToKeys) {
    struct Case {
        const char* text;
        const char* key;
    };
    // A key that starts a word in the text is taken over, cut off at the first character that
    // cannot belong to it: a blank, a quote or a line end. It wins over the codes that follow it,
    // as the wu_download_failed row shows. In "xwu_thing" the key does not start the word, so
    // wu_thing is not returned. Texts without a key are judged by their wording, in any letter
    // case.
    for (const auto& c : std::vector<Case>{
             {"Exception: ACCESS IS DENIED.", "wu_need_admin"},
             {"\xE6\x8B\x92\xE7\xBB\x9D\xE8\xAE\xBF\xE9\x97\xAE", "wu_need_admin"},
             {"HRESULT 0x80240022", "wu_service_busy"},
             {"wu_eula_failed\r\nAt line:1", "wu_eula_failed"},
             {"wu_download_failed hr=0x80070643 rc=4", "wu_download_failed"},
             {"'wu_not_found', At line:3 char:1", "wu_not_found"},
             {"xwu_thing happened", "wu_download_failed"},
             {"Download timed out", "wu_download_failed"},
             {"Something else", "wu_install_failed"}})
        EXPECT_EQ(map_wu_error(c.text), c.key) << c.text;
    EXPECT_TRUE(is_update_id("0F0E0D0C-0b0a-0908-0706-050403020100"));
    // The second text has the right length of 36 but its dashes are one place early, the fourth
    // has an x for a dash, and the last starts with a letter that is no hex digit. Length alone is
    // therefore not enough.
    for (const char* bad : {"", "1111111-2222-3333-4444-555555555555x", "'; Remove-Item", "11111111x2222-3333-4444-555555555555",
                            "g1111111-2222-3333-4444-555555555555"})
        EXPECT_FALSE(is_update_id(bad)) << bad;
}

TEST(WindowsUpdate, SearchFromAFreshReportMatchesAndMarksDevices) {
    DriverTable table;
    DriverHealthReport saved;
    DriverDevice audio;
    audio.name = "Realtek High Definition Audio";
    audio.hardwareId = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257\\4&1";
    audio.driverVersion = "6.0.1";
    audio.className = "MEDIA";
    audio.category = "audio";
    audio.status = "outdated";  // marked by an earlier search
    // Copied from audio, so it also carries version 6.0.1; the fields that matter for matching are
    // replaced below.
    DriverDevice camera = audio;
    camera.name = "Integrated Camera";
    camera.hardwareId = "USB\\VID_04F2\\1";
    camera.category = "camera";
    camera.status = "ok";
    DriverDevice xtu = camera;
    xtu.name = "XTU Component";
    xtu.hardwareId = "ROOT\\XTU\\0";
    xtu.className = "SoftwareComponent";
    saved.devices = {audio, camera, xtu};
    saved.deviceCount = 3;
    saved.elapsedMs = 77;
    // Must be gone afterwards: a search replaces the earlier recommendations and does not add to
    // them.
    saved.recommendations.push_back({"old", "Old", "", 0, "", "", "", "", "", "", "Windows Update"});
    // Saved right before the search, which makes the report fresh and spares the inventory.
    save_driver_health(saved);

    FakeAgent agent;
    // Five entries of which two survive. The first matches the audio device by hardware id. The
    // second belongs to the optional XTU component and is dropped, as are the one with a blank id
    // and the one that is no object. The fourth has no title and fits no device, but is kept.
    agent.searches.push_back(ok(json::array({
        {{"updateId", id1}, {"title", "Realtek - Audio"}, {"sizeBytes", -1}, {"deviceName", ""},
         {"hardwareId", "\\\\hdaudio\\func_01&ven_10ec"}, {"availableVersion", "6.0.9"}},
        {{"updateId", id2}, {"title", "Intel - XTU component"}, {"deviceName", "XTU"}},
        {{"updateId", ""}, {"title", "no id"}},
        {{"updateId", id3}, {"deviceName", "Unrelated"}, {"sizeBytes", 1.5}},
        "not an object",
    }).dump()));
    RecordingApp app;
    const auto outcome = check_windows_update_drivers(app, agent, fast);
    ASSERT_TRUE(outcome.report) << outcome.failure;
    const auto& report = *outcome.report;
    ASSERT_EQ(report.recommendations.size(), 2u);
    EXPECT_EQ(report.recommendations[0].currentVersion, "6.0.1");
    // The answer said -1; a size that cannot be used becomes 0 and does not discard the entry.
    EXPECT_EQ(report.recommendations[0].sizeBytes, 0u);
    // This is the entry with id3: its title is the default text, and with no matching device there
    // is no current version.
    EXPECT_EQ(report.recommendations[1].title, "Driver update");
    EXPECT_EQ(report.recommendations[1].currentVersion, "");
    EXPECT_EQ(report.devices[0].status, "outdated");
    EXPECT_EQ(report.devices[0].recommendedVersion, "6.0.9");
    EXPECT_EQ(report.devices[1].status, "ok");
    EXPECT_EQ(report.devices[2].status, "ok") << "an optional XTU component is never marked";
    EXPECT_TRUE(report.wuChecked);
    // Taken over from the saved report, as the search did not scan the devices.
    EXPECT_EQ(report.elapsedMs, 77u);
    // What is returned and what is on disk must be the same report, marks and recommendations
    // included.
    EXPECT_EQ(read_last_driver_health(), report);
    EXPECT_TRUE(table.tools.calls().empty()) << "a fresh report needs no inventory";

    const auto events = app.payloads("driver-health-progress");
    EXPECT_EQ(events.front()["percent"], 12);
    EXPECT_EQ(events[1]["percent"], 15);
    EXPECT_EQ(events.back()["message"], "2 recommendation(s) from Windows Update.");
    EXPECT_EQ(events.back()["running"], false);
}

TEST(WindowsUpdate, SearchWithoutAFreshReportRunsTheInventoryFirst) {
    // Nothing is saved beforehand, so the search has to take stock of the devices first.
    DriverTable table({{"devices", {table_device("Integrated Camera", "USB\\VID_04F2\\1", "Camera")}}});
    FakeAgent agent;
    agent.searches.push_back(ok("[]"));
    RecordingApp app;
    // A search that lasts until the progress has moved, however late a busy machine runs the ticker.
    agent.while_searching = [&app] { app.wait_for([](const auto& e) { return e.value("stage", "") == "wu_search"; }); };
    const auto outcome = check_windows_update_drivers(app, agent, fast);
    ASSERT_TRUE(outcome.report);
    EXPECT_TRUE(outcome.report->recommendations.empty());
    EXPECT_EQ(outcome.report->deviceCount, 1u);
    // The search itself goes through the agent, so the inventory is the one script on record here.
    EXPECT_EQ(table.scripts(), std::vector<std::string>{"inventory"});
    std::vector<std::uint32_t> ticks;
    for (const auto& e : app.payloads("driver-health-progress"))
        if (e["stage"] == "wu_search") ticks.push_back(e["percent"]);
    ASSERT_FALSE(ticks.empty()) << "a slow search keeps the progress moving";
    // The first tick of the waiting phase is 25. Later values are left open, because their number
    // depends on timing.
    EXPECT_EQ(ticks.front(), 25u);
    EXPECT_EQ(app.payloads("driver-health-progress").back()["message"], "No Windows Update driver recommendations.");
}

TEST(WindowsUpdate, SearchFailuresEndWithAnErrorEventAndSaveNothing) {
    // Two ways to fail: the search reports an error, or it succeeds with output that cannot be
    // read as JSON.
    for (const auto& answer : {failed("Exception from HRESULT: 0x8024402C"), ok("<html>not json</html>")}) {
        // Created anew for each answer, so the second round does not find the report of the first
        // and runs its own inventory.
        DriverTable table({{"devices", json::array()}});
        FakeAgent agent;
        agent.searches.push_back(answer);
        RecordingApp app;
        const auto outcome = check_windows_update_drivers(app, agent, fast);
        EXPECT_FALSE(outcome.report);
        const auto last = app.payloads("driver-health-progress").back();
        EXPECT_EQ(last["stage"], "error");
        EXPECT_EQ(last["running"], false);
        // The page and the caller are given the same failure text.
        EXPECT_EQ(last["message"], outcome.failure);
        EXPECT_FALSE(read_last_driver_health()->wuChecked) << "the inventory's report stays";
    }
}

TEST(WindowsUpdate, InstallOutcomes) {
    struct Case {
        const char* what;
        std::vector<platform::ScriptOutcome> downloads, installs;
        // Set as soon as the install gives a readable answer, even one that says success is false.
        // With no such answer the result stays empty and failure holds a key.
        std::optional<DriverActionResult> result;
        std::string failure;
        std::string last_stage;
    };
    // A download counts as done when it prints wu_download_ok; empty output is a failure even
    // though the script succeeded, and the install is not reached. Fields absent from the
    // install's answer get defaults: the message wu_install_ok and no reboot. A reboot request is
    // kept when the install reports failure.
    const std::vector<Case> cases = {
        {"installed with a reboot",
         {ok("wu_download_ok\r\n")},
         {ok("{\"success\":true,\"message\":\"wu_install_partial\",\"rebootRequired\":true}")},
         DriverActionResult{true, "wu_install_partial", true}, "", "done"},
        {"install says no",
         {ok("wu_download_ok")},
         {ok("{\"success\":false,\"message\":\"wu_install_failed\",\"rebootRequired\":true}")},
         DriverActionResult{false, "wu_install_failed", true}, "", "error"},
        {"no message", {ok("wu_download_ok")}, {ok("{\"success\":true}")}, DriverActionResult{true, "wu_install_ok", false}, "", "done"},
        {"unknown update", {failed("wu_not_found\r\nAt line:12 char:31\r\n+ CategoryInfo : OperationStopped: (wu_not_found:String) [], RuntimeException")},
         {}, std::nullopt, "wu_not_found", "error"},
        {"download without its marker", {ok("")}, {}, std::nullopt, "wu_download_failed", "error"},
        {"install output not JSON", {ok("wu_download_ok")}, {ok("Installing...")}, std::nullopt, "wu_install_failed", "error"},
        {"install denied", {ok("wu_download_ok")}, {failed("Access is denied. (0x80070005)")}, std::nullopt, "wu_need_admin", "error"},
    };
    for (const auto& c : cases) {
        FakeAgent agent;
        agent.downloads.assign(c.downloads.begin(), c.downloads.end());
        agent.installs.assign(c.installs.begin(), c.installs.end());
        RecordingApp app;
        // Succeeds or fails through the same event stream, so the checks below ask for a first
        // event of stage download and a last one that is no longer running in all the cases.
        const auto outcome = install_windows_update_driver(app, agent, id1, fast);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        EXPECT_EQ(outcome.failure, c.failure) << c.what;
        const auto events = app.payloads("driver-health-progress");
        EXPECT_EQ(events.front()["stage"], "download") << c.what;
        EXPECT_EQ(events.back()["stage"], c.last_stage) << c.what;
        EXPECT_EQ(events.back()["running"], false) << c.what;
    }

    FakeAgent agent;
    RecordingApp app;
    // Refused with the key for an unknown update, before the agent is asked for anything.
    EXPECT_EQ(install_windows_update_driver(app, agent, "x'; Remove-Item", fast).failure, "wu_not_found");
    EXPECT_TRUE(agent.asked.empty()) << "an id that is no GUID runs nothing";
}

TEST(WindowsUpdate, InstallAllWithTheSecondOfThreeFailing) {
    DriverTable table({{"devices", json::array()}});
    FakeAgent agent;
    agent.searches.push_back(ok(json::array({{{"updateId", id1}, {"title", "A"}},
                                             {{"updateId", id2}, {"title", "B"}},
                                             {{"updateId", id3}, {"title", "C"}}})
                                    .dump()));
    // Three downloads but two installs: B fails while downloading and does not get as far as
    // installing. An extra install would take the answer meant for C and leave C with "no answer".
    agent.downloads = {ok("wu_download_ok"), failed("wu_need_admin\r\nAt line:1"), ok("wu_download_ok")};
    agent.installs = {ok("{\"success\":true,\"message\":\"wu_install_ok\",\"rebootRequired\":false}"),
                      ok("{\"success\":true,\"message\":\"wu_install_ok\",\"rebootRequired\":false}")};
    RecordingApp app;
    const auto outcome = install_all_driver_updates(app, agent, fast, fast);
    ASSERT_TRUE(outcome.result);
    // One failure makes the whole result unsuccessful even though two updates went in. The message
    // gives both counts and the key of the failure, without the position text that followed it.
    EXPECT_EQ(*outcome.result, (DriverActionResult{false, "Applied 2, failed 1. wu_need_admin", false}));
    // Shows one search for the whole run, each install directly after its own download, and C
    // still handled after B has failed.
    EXPECT_EQ(agent.asked, (std::vector<std::string>{"search", "download " + id1, "install " + id1, "download " + id2,
                                                     "download " + id3, "install " + id3}));

    FakeAgent none;
    // Blank output reads as an empty list, so having nothing to install is a success and not an
    // error.
    none.searches.push_back(ok(""));
    EXPECT_EQ(*install_all_driver_updates(app, none, fast, fast).result,
              (DriverActionResult{true, "No recommendations to apply.", false}));
}

}  // namespace
}  // namespace vorlent::drivers
