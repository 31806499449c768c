// Runs of the built engine through the runner: command line, events, cancel.

#include "../app/app_test_support.h"
#include "cleaning/engine_records.h"
#include "cleaning/engine_runner.h"
#include "platform/environment.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <thread>

namespace vorlent::cleaning {
namespace {

namespace fs = std::filesystem;

// Keeps the events in the order they were emitted. emit can run while another test thread waits
// for the first event, so both take the mutex and emit wakes the waiter; the tests read the list
// without the lock only after the run has returned.
class RecordingApp : public app::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
        seen.notify_all();
    }
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

// Development runs (not elevated) find the engine of the build tree.
class EngineRuns : public ::testing::Test {
protected:
    // Held as a member so that it stays in force for the whole test body, including the engine
    // runs started there.
    testing::ElevationOverride not_elevated{false};
    testing::TempDir dir;
    // Names a Temp folder inside the test's own directory as the user's temp folder, so files
    // written under Temp/gradio are what ai_temp_files.gradio finds.
    EnvironmentPairs user_env() const { return {{"VORLENT_USER_TEMP", platform::path_to_utf8(dir / "Temp")}}; }
};

TEST_F(EngineRuns, CommandLineEndsWithTheLogAndCarriesTheEnvironment) {
    const EngineCommand command = build_engine_command({"scan_custom", "system.tmp"});
    EXPECT_EQ(command.program.filename(), "vorlent-engine.exe");
    EXPECT_EQ(command.working_dir, command.program.parent_path());
    // Four is the two arguments passed in plus the --debug-log switch and its path. It is an
    // ASSERT because size() - 2 below would be out of range on an empty list.
    ASSERT_GE(command.arguments.size(), 4u);
    EXPECT_EQ(command.arguments[0], L"scan_custom");
    EXPECT_EQ(command.arguments[command.arguments.size() - 2], L"--debug-log");
    EXPECT_EQ(fs::path(command.arguments.back()).filename(), "engine.log");
    // Both names are checked because Windows programs may read either one; at() throws when a name
    // is missing, which fails the test as well.
    EXPECT_EQ(command.environment.at(L"TEMP"), engine_temp_dir().native());
    EXPECT_EQ(command.environment.at(L"TMP"), engine_temp_dir().native());
    // Python holds back output that goes to a pipe unless told otherwise, and progress lines would
    // then arrive late and in bunches.
    EXPECT_EQ(command.environment.at(L"PYTHONUNBUFFERED"), L"1");
    EXPECT_EQ(command.creation_flags, static_cast<DWORD>(CREATE_NO_WINDOW));
}

TEST(EngineLocation, TheDevelopmentOverrideLeadsToAScriptLayout) {
    testing::ElevationOverride not_elevated(false);
    testing::TempDir dir;
    dir.write("vorlent_engine/__init__.py", "");
    fs::create_directories(dir / "src");
    const auto previous = platform::get_env("VORLENT_DEV_SOURCE_DIR");
    platform::set_env("VORLENT_DEV_SOURCE_DIR", platform::path_to_utf8(dir / "src"));
    // The override names src and the engine is looked for one level up, spelled src\.. in the
    // result. fs::equivalent compares the folders themselves, so that spelling still matches dir.
    EXPECT_TRUE(fs::equivalent(engine_base_dir(), dir.path()));
    const EngineCommand script = build_engine_command({"list_cleaners"});
    ASSERT_GE(script.arguments.size(), 3u);
    // In the script layout the program is an interpreter, so its own switch for unbuffered output
    // and the script come first, and the engine command moves from index 0 to index 2.
    EXPECT_EQ(script.arguments[0], L"-u");
    EXPECT_EQ(script.arguments[1], L"sidecar.py");  // relative: the working folder resolves it
    EXPECT_EQ(script.arguments[2], L"list_cleaners");
    EXPECT_FALSE(script.environment.count(L"VORLENT_USER_PROFILE"));  // frozen-only settings
    // With the program present too, the frozen layout wins.
    dir.write("sidecar.py", "");
    // An empty file is enough, as the command is only built here and never started.
    dir.write("vorlent-engine.exe", "");
    EXPECT_EQ(build_engine_command({"list_cleaners"}).program, dir.path() / "src" / ".." / "vorlent-engine.exe");
    platform::set_env("VORLENT_DEV_SOURCE_DIR", previous);
}

TEST(EngineLocation, AnElevatedProcessUsesOnlyTheEngineBesideIt) {
    testing::ElevationOverride elevated(true);
    wchar_t exe[MAX_PATH];
    // A null module handle means the running executable, so the expected folder is the test
    // program's own.
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    EXPECT_EQ(engine_base_dir(), fs::path(exe).parent_path());
    EXPECT_EQ(engine_temp_dir(), fs::path(L"C:\\ProgramData\\Vorlent\\engine-temp"));
}

// Without the engine in its folder, an elevated process names only that engine (whose start
// then fails): never an interpreter from the search path or from folders that users can write
// (C:\Python312 and the like).
TEST(EngineLocation, AnElevatedProcessNamesOnlyTheEngineInItsFolder) {
    testing::TempDir dir;
    dir.write("sidecar.py", "");
    {
        // The control half: not elevated, this same folder gives a script run with sidecar.py at
        // index 1. The different result below therefore comes from the elevation and not from the
        // folder. The inner scope ends this override before the next one begins.
        testing::ElevationOverride not_elevated(false);
        EXPECT_EQ(build_engine_command_at(dir.path(), {"list_cleaners"}).arguments.at(1), (dir / "sidecar.py").native());
    }
    testing::ElevationOverride elevated(true);
    const EngineCommand command = build_engine_command_at(dir.path(), {"list_cleaners"});
    EXPECT_EQ(command.program, dir / "vorlent-engine.exe");
    // The command is at index 0 again, so no interpreter switch or script precedes it.
    EXPECT_EQ(command.arguments.at(0), L"list_cleaners");
}

TEST_F(EngineRuns, RunToCompletionReturnsTheFinalLine) {
    dir.write("Temp/gradio/a.bin", std::string(12, 'a'));
    const auto record = read_scan_size_response(run_engine_to_completion({"scan_sizes", "ai_temp_files.gradio"}, user_env()));
    ASSERT_EQ(record.sizes.size(), 1u);
    EXPECT_EQ(record.sizes[0].size_bytes, 12);
}

// The program's own run (nothing added by a caller) reaches the user's roaming folder too:
// the engine knows only the user folders the command names once it names the profile.
TEST_F(EngineRuns, TheProgramsOwnRunFindsFilesInTheRoamingFolder) {
    dir.write("Roaming/vlc/art/cover.jpg", std::string(12, 'c'));
    // The call below passes no pairs, which leaves the runner with this process's own APPDATA; the
    // override points that at the test directory.
    testing::EnvOverride appdata(L"APPDATA", (dir / "Roaming").native());
    const auto record = read_scan_size_response(run_engine_to_completion({"scan_sizes", "vlc.cache"}, {}));
    ASSERT_EQ(record.sizes.size(), 1u);
    EXPECT_EQ(record.sizes[0].size_bytes, 12);
}

TEST_F(EngineRuns, StreamedRunSendsProgressItemsAndDone) {
    dir.write("Temp/gradio/a.bin", std::string(12, 'a'));
    SidecarState state;
    RecordingApp app;
    const std::string final_line =
        run_engine_with_events({"scan_custom", "ai_temp_files.gradio", "google_chrome.cache"}, app, "scan-progress", state, user_env());
    // The one Gradio file gives the 12 bytes. The Chrome option is expected to find nothing, so it
    // adds neither bytes to this total nor an item to the count below.
    EXPECT_EQ(read_scan_response(final_line).total_bytes, 12u);
    ASSERT_GE(app.events.size(), 3u);
    EXPECT_EQ(app.events.front().first, "scan-progress");
    EXPECT_EQ(app.events.back(), (std::pair<std::string, nlohmann::ordered_json>{"scan-progress", {{"percent", 100}, {"status", "Done"}}}));
    // Items arrive in arrays, so the lengths are added up; how the items are split into batches
    // does not matter.
    std::size_t items = 0;
    for (const auto& [event, payload] : app.events)
        if (event == "scan-items-batch") items += payload.size();
    EXPECT_EQ(items, 1u);
    EXPECT_FALSE(state.take_back(1));  // the run took its child back
}

TEST_F(EngineRuns, KillingTheSlotCancelsARunningStream) {
    // 3000 files in 30 folders (file 2999 lands in d29) keep the engine busy long enough for the
    // kill to find it at work.
    for (int i = 0; i < 3000; ++i) dir.write("Temp/gradio/d" + std::to_string(i / 100) + "/f" + std::to_string(i), "x");
    SidecarState state;
    RecordingApp app;
    std::thread canceller([&] {
        std::unique_lock lock(app.mutex);
        // The first event shows that the engine is running; a kill before that could find the slot
        // still empty. The condition also covers an event that came before the wait began.
        app.seen.wait(lock, [&] { return !app.events.empty(); });
        lock.unlock();
        kill_engine_child(state);
    });
    std::string outcome;
    // The exception has to be caught here so that the join is reached: destroying a thread that
    // can still be joined ends the whole program.
    try {
        outcome = run_engine_with_events({"clean", "ai_temp_files.gradio"}, app, "scan-progress", state, user_env());
    } catch (const EngineRunError& e) {
        outcome = e.what();
    }
    canceller.join();
    // Killed before its final line: cancelled. Had the engine already finished, its line counts.
    if (outcome.starts_with("{"))
        EXPECT_TRUE(read_clean_response(outcome).ok);
    else
        EXPECT_EQ(outcome, "Scan was cancelled");
}

TEST_F(EngineRuns, ACleanOrMoveEndsAScanAndThenHoldsTheEngineAlone) {
    for (int i = 0; i < 3000; ++i) dir.write("Temp/gradio/d" + std::to_string(i / 100) + "/f" + std::to_string(i), "x");
    SidecarState state;
    RecordingApp app;
    std::string scan_outcome;
    // The error is turned into text inside the thread, since an exception that leaves a thread
    // function ends the program. The main thread reads scan_outcome only after the join.
    std::thread scan([&] {
        try {
            scan_outcome = run_engine_with_events({"scan_custom", "ai_temp_files.gradio"}, app, "scan-progress", state, user_env());
        } catch (const EngineRunError& e) {
            scan_outcome = e.what();
        }
    });
    {
        std::unique_lock lock(app.mutex);
        app.seen.wait(lock, [&] { return !app.events.empty(); });
    }
    {
        // Taking the claim is what ends the scan; nothing else in this test kills it. The claim
        // then lasts until the end of this block.
        const SidecarState::Claim clean = state.claim_change();
        scan.join();
        // Ended, unless it had already written its result.
        if (!scan_outcome.starts_with("{")) {
            EXPECT_EQ(scan_outcome, "Scan was cancelled");
        }
        // No engine was started under the claim, so holding it is enough to count as a running
        // change.
        EXPECT_TRUE(state.change_running());
        // A second change and a new scan are refused alike, by an exception with the same text,
        // and neither waits for the claim to be released.
        for (const auto& refused : std::vector<std::function<void()>>{
                 [&] { (void)state.claim_change(); },
                 [&] { run_engine_with_events({"scan_health"}, app, "scan-progress", state, user_env()); }}) {
            try {
                refused();
                ADD_FAILURE() << "not refused";
            } catch (const EngineRunError& e) {
                EXPECT_EQ(e.what(), change_running_text);
            }
        }
        // The scan is gone and a held claim is not a scan, so there is nothing here to end.
        EXPECT_FALSE(state.kill_scan());
    }
    // The claim's destructor released the engine at the brace above.
    EXPECT_FALSE(state.change_running());
}

TEST_F(EngineRuns, AMissingEngineFailsWithTheStartText) {
    testing::ElevationOverride elevated(true);  // only the (absent) engine beside the test program
    try {
        run_engine_to_completion({"list_cleaners"}, {});
        ADD_FAILURE();
    } catch (const EngineRunError& e) {
        // Searching with rfind from position 0 can match only at the start, so this checks the
        // prefix and leaves the reason after it open.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to run cleaning engine: ", 0), 0u) << e.what();
    }
    SidecarState state;
    RecordingApp app;
    try {
        // The streamed run reports the same failure with a text of its own, "start" in place of
        // "run".
        run_engine_with_events({"scan_health"}, app, "scan-progress", state);
        ADD_FAILURE();
    } catch (const EngineRunError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to start cleaning engine: ", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace vorlent::cleaning
