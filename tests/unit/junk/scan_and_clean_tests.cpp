// The scan and clean commands over scripted engine routes: order of the checks, the split
// between the service and the local engine, merges, and every failure text.

#include "command_failure.h"
#include "app/preferences.h"
#include "cleaning/clean_history.h"
#include "cleaning/clean_selected.h"
#include "cleaning/junk_scan.h"
#include "junk_fixtures.h"
#include "platform/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlent::cleaning {
namespace {

using namespace junk_testing;
using ::testing::ElementsAre;

// Compared in full by both the scan and the clean tests, so the two commands must use the same
// wording.
constexpr const char* service_sentence =
    "Vorlent Service is not running. Start it from Windows Services (Vorlent Service), or reinstall Vorlent.";

using vorlent::testing::failure_of;

// custom() asks for new routes on each call, but they all draw on the one script, so its logs run
// on through a test.
class ScanCommands : public ::testing::Test {
protected:
    RecordingApp app;
    SidecarState state;
    ScriptedRoutes script;
    nlohmann::ordered_json custom(const std::vector<std::string>& keys) { return scan_custom(keys, app, state, script.routes()); }
};

// The total is 10 + 7 = 17; the zero and the -5 add nothing, yet both items stay in the list with
// their sizes unchanged.
TEST_F(ScanCommands, SummaryCountsOnlyPositiveSizesAndKeepsEveryItem) {
    const auto summary = scan_summary(scan_text({{"a.x", 10}, {"b.y", 0}, {"c.z", -5}, {"d.w", 7}}), "P: ");
    EXPECT_EQ(summary["totalBytes"], 17);
    EXPECT_EQ(summary["cleanableBytes"], 17);
    EXPECT_EQ(summary["freeBytes"], 0);
    ASSERT_EQ(summary["cleaners"].size(), 4u);
    EXPECT_EQ(summary["cleaners"][2]["sizeBytes"], -5);
    EXPECT_EQ(summary["cleaners"][0]["name"], "Cleaner - a.x");
    // INT64_MAX plus 5 stops at INT64_MAX instead of wrapping to a negative total.
    EXPECT_EQ(positive_size_total({{"a", "", "", "", "", INT64_MAX, ""}, {"b", "", "", "", "", 5, ""}}), INT64_MAX);
}

TEST_F(ScanCommands, FailureTextsOfTheChecksComeInTheirOrder) {
    // Low space and a stopped service are set together, so the text that comes out shows which
    // check runs first.
    script.space = "DISK_SPACE_LOW";
    script.service_ready = false;
    EXPECT_EQ(failure_of([&] { custom({}); }), "No options selected to scan");
    EXPECT_TRUE(script.calls_in_order.empty());
    EXPECT_EQ(failure_of([&] { custom({"system.tmp"}); }), "DISK_SPACE_LOW");
    EXPECT_EQ(failure_of([&] { scan_system(app, state, script.routes()); }), "DISK_SPACE_LOW");
    // With the space refusal gone, the next check in line, the service, gets its turn.
    script.space.reset();
    // One system option is enough to need the service, and the firefox part is not scanned first.
    EXPECT_EQ(failure_of([&] { custom({"firefox.cache", "system.memory_dump"}); }), service_sentence);
    // A single "status" over all the calls so far proves that the space check ended the earlier
    // ones before the service was asked.
    EXPECT_THAT(script.calls_in_order, ElementsAre("status"));
}

// The recycle bin belongs to the user, so despite its "system." prefix it goes to the local
// engine. A service that is not ready is no obstacle then.
TEST_F(ScanCommands, UserIdsRunLocallyWithoutTheServiceButItIsStillAsked) {
    script.service_ready = false;
    script.local_answers = {scan_text({{"system.recycle_bin", 3}})};
    const auto summary = custom({"system.recycle_bin"});
    EXPECT_EQ(summary["totalBytes"], 3);
    EXPECT_THAT(script.calls_in_order, ElementsAre("status", "local"));
    EXPECT_THAT(script.local_calls[0], ElementsAre("scan_custom", "system.recycle_bin"));
}

// The split ignores case, so "System.Tmp" goes to the service, but the argument keeps the caller's
// spelling. The service's items lead even though the firefox key was given first.
TEST_F(ScanCommands, BothKindsRunTheServiceFirstAndListItsItemsFirst) {
    script.service_answers = {scan_text({{"system.tmp", 100}})};
    script.local_answers = {scan_text({{"firefox.cache", 5}})};
    const auto summary = custom({"firefox.cache", "System.Tmp"});
    EXPECT_THAT(script.calls_in_order, ElementsAre("status", "service", "local"));
    EXPECT_THAT(script.service_calls[0], ElementsAre("scan_custom", "System.Tmp"));
    EXPECT_EQ(summary["cleaners"][0]["id"], "system.tmp");
    EXPECT_EQ(summary["cleaners"][1]["id"], "firefox.cache");
    EXPECT_EQ(summary["totalBytes"], 105);
}

TEST_F(ScanCommands, AFailedPartEndsTheScanWithItsText) {
    struct Case {
        std::string service;
        std::string local;
        std::string expected;
        // False when the service part fails, because the local engine must then not be started.
        bool local_runs;
    };
    // The first three rows break the service part and the last three the local one. Parse failures
    // name the part they belong to: "system scan result" or "user scan result".
    const std::vector<Case> cases{
        {"!Scan was cancelled", "", "Scan was cancelled", false},
        {"not json", "", "Failed to parse system scan result: ", false},
        {scan_text({}, false, "service broke"), "", "service broke", false},
        {scan_text({}), "!Failed to start cleaning engine: x", "Failed to start cleaning engine: x", true},
        {scan_text({}), "[1", "Failed to parse user scan result: ", true},
        {scan_text({}), scan_text({}, false, "local broke"), "local broke", true},
    };
    for (const auto& c : cases) {
        // A new script per row keeps unused answers and call counts from reaching the next one.
        ScriptedRoutes fresh;
        fresh.service_answers = {c.service};
        if (c.local_runs) fresh.local_answers = {c.local};
        const std::string text = failure_of([&] { scan_custom({"system.logs", "vlc.mru"}, app, state, fresh.routes()); });
        // Only the beginning is compared, as the parser's own message follows the prefix.
        EXPECT_TRUE(text.starts_with(c.expected)) << text;
        EXPECT_EQ(fresh.local_calls.size(), c.local_runs ? 1u : 0u) << c.expected;
    }
    // A scan that uses one engine has its own wording: "scan result" for the whole system and
    // "custom scan result" for chosen keys.
    script.local_answers = {"garbage"};
    EXPECT_TRUE(failure_of([&] { scan_system(app, state, script.routes()); }).starts_with("Failed to parse scan result: "));
    script.local_answers = {"garbage"};
    EXPECT_TRUE(failure_of([&] { custom({"vlc.mru"}); }).starts_with("Failed to parse custom scan result: "));
    script.local_answers = {scan_text({}, false, "")};
    EXPECT_FALSE(failure_of([&] { custom({"vlc.mru"}); }).empty());
}

// History is written to the redirected folder, so entries read back come from the test's own
// cleans. Leaving kind out passes nullopt.
class CleanCommand : public ::testing::Test {
protected:
    RedirectedAppData data;
    RecordingApp app;
    SidecarState state;
    app::PreferencesState prefs;
    ScriptedRoutes script;
    nlohmann::ordered_json clean(const std::vector<std::string>& ids, std::optional<std::string> kind = std::nullopt) {
        return clean_selected(ids, kind, prefs, app, state, script.routes());
    }
};

TEST_F(CleanCommand, EmptySelectionAsksForNothing) {
    // Even with the preference on, an empty selection must be refused before a restore point is
    // made.
    prefs.prefs.create_restore_point = true;
    EXPECT_EQ(failure_of([&] { clean({}); }), "No items selected to clean");
    EXPECT_TRUE(script.calls_in_order.empty());
}

TEST_F(CleanCommand, RestorePointComesFirstAndItsFailureIsIgnored) {
    prefs.prefs.create_restore_point = true;
    script.restore_point_failure = "no restore points here";
    script.service_ready = false;
    // The caller sees the service's failure; that of the restore point is swallowed, though the
    // log shows it was tried first.
    EXPECT_EQ(failure_of([&] { clean({"system.tmp"}); }), service_sentence);
    EXPECT_THAT(script.calls_in_order, ElementsAre("restore point", "status"));
    script.local_answers = {clean_text(9)};
    // The service is still not ready, but a purely local clean goes through, and its reply does
    // not mention the failed restore point.
    const auto reply = clean({"vlc.mru"});
    EXPECT_EQ(reply["bytesCleaned"], 9u);
    EXPECT_TRUE(reply["errors"].empty());
}

// Four ids make three calls, and the grouping overrides the given order: prefetch travels with
// logs, ahead of tmp. A batch that throws or answers not ok does not stop the next, so the third
// still adds its 4 bytes.
TEST_F(CleanCommand, SystemIdsGoInBatchesAndEveryFailedBatchLeavesItsText) {
    script.service_answers = {"!IPC I/O error: broken pipe", clean_text(0, {}, false, ""), clean_text(4, {"locked.tmp"})};
    const auto reply = clean({"system.logs", "system.tmp", "system.prefetch", "system.updates"});
    ASSERT_EQ(script.service_calls.size(), 3u);
    EXPECT_THAT(script.service_calls[0], ElementsAre("clean", "system.logs", "system.prefetch"));
    EXPECT_THAT(script.service_calls[1], ElementsAre("clean", "system.tmp"));
    EXPECT_EQ(reply["bytesCleaned"], 4u);
    EXPECT_THAT(reply["errors"].get<std::vector<std::string>>(),
                ElementsAre("IPC I/O error: broken pipe", "System clean batch failed", "locked.tmp"));
    const auto history = load_clean_history();
    ASSERT_EQ(history.size(), 1u);
    // No kind was given, and it is recorded as "health".
    EXPECT_EQ(history[0].kind, "health");
    // Counts the ids that were asked for, including those in failed batches.
    EXPECT_EQ(history[0].item_count, 4u);
    EXPECT_EQ(history[0].errors.size(), 3u);
}

// UINT64_MAX - 1 plus 10 stops at UINT64_MAX instead of wrapping to 8. The repeated vlc.mru is
// passed on twice and counted twice, giving three items.
TEST_F(CleanCommand, MixedCleanMergesWithTheSystemPartFirst) {
    script.service_answers = {clean_text(UINT64_MAX - 1, {"s1"})};
    script.local_answers = {clean_text(10, {"u1"})};
    const auto reply = clean({"vlc.mru", "system.logs", "vlc.mru"}, "custom");
    EXPECT_THAT(script.calls_in_order, ElementsAre("status", "service", "local"));
    EXPECT_THAT(script.local_calls[0], ElementsAre("clean", "vlc.mru", "vlc.mru"));
    EXPECT_EQ(reply["bytesCleaned"], UINT64_MAX);
    EXPECT_THAT(reply["errors"].get<std::vector<std::string>>(), ElementsAre("s1", "u1"));
    const auto history = load_clean_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, "custom");
    EXPECT_EQ(history[0].item_count, 3u);
}

// A standard user: the service would refuse the system options, so the user's own folders
// of them are cleaned here and the machine-wide ones are named as left for an administrator.
TEST_F(CleanCommand, AStandardUsersSystemOptionsAreCleanedInTheirOwnFoldersHere) {
    const testing::TempDir windows;
    // The Windows folder becomes a temporary one, so the paths named in the errors are known in
    // advance. It refers to windows and has to be declared after it.
    const testing::KnownFolderOverride windows_folder(platform::KnownFolder::Windows, windows.path());
    script.service_ready = false;  // not needed for this user
    auto routes = script.routes();
    // Replaced on this test's copy, since the script does not provide an answer for it.
    routes.service.user_may_administer = [] { return false; };
    // The first answer serves the run limited to user folders, the second the ordinary user
    // options; 7 + 3 gives the 10 bytes below.
    script.local_answers = {clean_text(7, {"locked.tmp"}), clean_text(3)};
    const auto reply = clean_selected({"system.tmp", "vlc.mru", "system.updates"}, "health", prefs, app, state, routes);
    EXPECT_TRUE(script.service_calls.empty());
    ASSERT_EQ(script.local_calls.size(), 2u);
    EXPECT_THAT(script.local_calls[0], ElementsAre("clean", "--user-folders-only", "system.tmp", "system.updates"));
    EXPECT_THAT(script.local_calls[1], ElementsAre("clean", "vlc.mru"));
    EXPECT_EQ(reply["bytesCleaned"], 10u);
    const std::string windows_text = platform::path_to_utf8(windows.path());
    // What the engine reported comes first, then one line per machine-wide folder in the order of
    // the requested options.
    EXPECT_THAT(reply["errors"].get<std::vector<std::string>>(),
                ElementsAre("locked.tmp", "Left for an administrator: System - Temporary files: " + windows_text + "\\Temp",
                            "Left for an administrator: System - Windows Update cache: " + windows_text +
                                "\\SoftwareDistribution\\Download"));
}

// The service's failure becomes an error in the reply, next to the 8 bytes the local engine
// cleaned.
TEST_F(CleanCommand, AFailedServicePartStillLetsTheLocalPartRun) {
    script.service_answers = {"!Vorlent Service is not available (is it installed and running?)"};
    script.local_answers = {clean_text(8)};
    const auto reply = clean({"system.logs", "vlc.mru"}, "");
    EXPECT_EQ(reply["bytesCleaned"], 8u);
    EXPECT_THAT(reply["errors"].get<std::vector<std::string>>(),
                ElementsAre("Vorlent Service is not available (is it installed and running?)"));
    // A kind that is given is stored as it is, even when empty; "health" takes the place of a
    // missing one.
    EXPECT_EQ(load_clean_history().at(0).kind, "");
}

// Once the service has removed 50 bytes, throwing would hide that. The local failure is therefore
// added as the second error of a normal reply, and the same is written to the history.
TEST_F(CleanCommand, ALocalFailureAfterTheSystemPartReportsAndRecordsWhatWasCleaned) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"!Scan was cancelled", "Scan was cancelled"},
        {"not json", "Failed to parse user clean result: "},
        {clean_text(0, {}, false, "engine broke"), "engine broke"},
    };
    for (const auto& [local, expected] : cases) {
        // The rows share one data folder, so each starts from an empty history and the count of
        // one below holds.
        ASSERT_FALSE(clear_clean_history());
        ScriptedRoutes fresh;
        fresh.service_answers = {clean_text(50, {"s1"})};
        fresh.local_answers = {local};
        const auto reply = clean_selected({"system.logs", "vlc.mru"}, std::nullopt, prefs, app, state, fresh.routes());
        EXPECT_EQ(reply["bytesCleaned"], 50u);
        const auto errors = reply["errors"].get<std::vector<std::string>>();
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], "s1");
        // Parse failures carry the parser's message after the prefix.
        EXPECT_TRUE(errors[1].starts_with(expected)) << errors[1];
        const auto history = load_clean_history();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].bytes_cleaned, 50u);
        EXPECT_EQ(history[0].errors, errors);
    }
}

// The counterpart of the test above: without a system part nothing has been cleaned, so the
// failure is thrown and no history entry is made. The parse text also lacks the word "user" here.
TEST_F(CleanCommand, AFailedLocalOnlyCleanFailsAndRecordsNothing) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"!Scan was cancelled", "Scan was cancelled"},
        {"{", "Failed to parse clean result: "},
        {clean_text(0, {}, false, "engine broke"), "engine broke"},
    };
    for (const auto& [local, expected] : cases) {
        script.local_answers = {local};
        EXPECT_TRUE(failure_of([&] { clean({"vlc.mru"}); }).starts_with(expected));
    }
    // Checked once after the loop, so it covers all three kinds of failure.
    EXPECT_TRUE(load_clean_history().empty());
}

}  // namespace
}  // namespace vorlent::cleaning
