// The road of a custom scan and a clean with the built engine over fixture folders: items and
// progress stream as events, the clean removes what the scan found, the history shows it. The
// service's part is played by a second engine run, as the service would run it.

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
namespace fs = std::filesystem;

// The routes start the built engine for both parts and point it at folders under user. They hold
// the fixture's address, so they must not be used beyond the test.
class ScanThenClean : public ::testing::Test {
protected:
    testing::ElevationOverride not_elevated{false};
    RedirectedAppData data;
    testing::TempDir user;
    RecordingApp app;
    SidecarState state;
    app::PreferencesState prefs;
    std::vector<std::vector<std::string>> service_runs;

    // Redirects the engine's idea of the user's temporary and local data folders. Both parts get
    // these pairs, so what a scan finds is also what the clean deletes.
    EnvironmentPairs user_env() const {
        return {{"VORLENT_USER_TEMP", platform::path_to_utf8(user / "Temp")},
                {"VORLENT_USER_LOCALAPPDATA", platform::path_to_utf8(user / "Local")}};
    }
    EngineRoutes routes() {
        EngineRoutes r;
        // The caller's event name is passed on, so items and progress from either part arrive in
        // the same app.
        r.local_stream = [this](const std::vector<std::string>& args, app::AppHandle& a, std::string_view event,
                                SidecarState& s) { return run_engine_with_events(args, a, event, s, user_env()); };
        r.local_to_completion = [this](const std::vector<std::string>& args) { return run_engine_to_completion(args, user_env()); };
        r.space_check = [] { return std::optional<std::string>(); };
        r.service.service_ready = [] { return true; };
        r.service.stream = [this](const std::vector<std::string>& args, app::AppHandle& a, std::string_view event) {
            service_runs.push_back(args);
            // Lives for this one run and is separate from state, so the service's child never
            // takes the place of the local one.
            SidecarState service_slot;  // the service's own engine child
            return run_engine_with_events(args, a, event, service_slot, user_env());
        };
        r.service.create_restore_point = [](const std::string&) { return std::optional<std::string>(); };
        return r;
    }
    // Each event carries an array of items, so the items are counted and not the events.
    std::size_t streamed_items() {
        std::size_t count = 0;
        for (const auto& batch : app.payloads("scan-items-batch")) count += batch.size();
        return count;
    }
};

TEST_F(ScanThenClean, FoundItemsStreamAreCleanedAndRecorded) {
    // The gradio files add up to 1200 + 34 = 1234 bytes, one of them in a subfolder; the error
    // report below adds 500 for the service's part.
    user.write("Temp/gradio/a.bin", std::string(1200, 'a'));
    user.write("Temp/gradio/sub/b.bin", std::string(34, 'b'));
    user.write("Local/Microsoft/Windows/WER/ReportQueue/r1/report.wer", std::string(500, 'r'));

    const auto summary = scan_custom({"ai_temp_files.gradio", "system.user_caches"}, app, state, routes());
    ASSERT_EQ(service_runs.size(), 1u);
    EXPECT_THAT(service_runs[0], ::testing::ElementsAre("scan_custom", "system.user_caches"));
    // Asserted before indexing. The service's item comes first although its key was given second.
    ASSERT_EQ(summary["cleaners"].size(), 2u);
    EXPECT_EQ(summary["cleaners"][0]["id"], "system.user_caches");
    EXPECT_EQ(summary["cleaners"][1]["id"], "ai_temp_files.gradio");
    EXPECT_EQ(summary["totalBytes"], 1234 + 500);
    // One item per option, not per file: three files on disk give two items.
    EXPECT_EQ(streamed_items(), 2u);
    EXPECT_FALSE(app.payloads("scan-progress").empty());

    const auto reply = clean_selected({"system.user_caches", "ai_temp_files.gradio"}, "custom", prefs, app, state, routes());
    // Equal to the scanned total, so the clean removed exactly what had been reported.
    EXPECT_EQ(reply["bytesCleaned"], 1234u + 500u) << reply.dump();
    EXPECT_TRUE(reply["errors"].empty()) << reply.dump();
    EXPECT_FALSE(fs::exists(user / "Temp/gradio/a.bin"));
    EXPECT_FALSE(fs::exists(user / "Temp/gradio/sub/b.bin"));
    EXPECT_FALSE(fs::exists(user / "Local/Microsoft/Windows/WER/ReportQueue/r1/report.wer"));

    const auto history = load_clean_history();
    ASSERT_EQ(history.size(), 1u);
    // The time cannot be known beforehand, so it is copied from the entry itself. The rest must
    // match: 1734 bytes and the two options asked for.
    EXPECT_EQ(history[0], (CleanHistoryEntry{history[0].timestamp_ms, "custom", 1734, 2, {}}));

    // A second scan over the same folders confirms the deletion from the engine's own view.
    const auto again = scan_custom({"ai_temp_files.gradio"}, app, state, routes());
    EXPECT_EQ(again["totalBytes"], 0);
}

TEST_F(ScanThenClean, AFailingServicePartIsCarriedInTheReplyAndTheHistory) {
    user.write("Temp/gradio/a.bin", std::string(10, 'a'));
    // A copy of the routes, so the service can be made to fail while the local engine still really
    // runs.
    auto r = routes();
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit a route that returns text.
    r.service.stream = [](const std::vector<std::string>&, app::AppHandle&, std::string_view) -> std::string {
        throw EngineRunError("Vorlent Service is not available (is it installed and running?)");
    };
    const auto reply = clean_selected({"system.user_caches", "ai_temp_files.gradio"}, std::nullopt, prefs, app, state, r);
    // The 10 bytes come from the local gradio file alone; the caches option contributes nothing
    // but its error.
    EXPECT_EQ(reply["bytesCleaned"], 10u);
    EXPECT_THAT(reply["errors"].get<std::vector<std::string>>(),
                ::testing::ElementsAre("Vorlent Service is not available (is it installed and running?)"));
    // The history keeps the failure too, so a later look at it shows that the clean was partial.
    EXPECT_EQ(load_clean_history().at(0).errors.size(), 1u);
}

}  // namespace
}  // namespace vorlent::cleaning
