// Start-up, second start, close requests, exit requests and the tray, as decisions and as
// the lifecycle that applies them.

#include "app/app_exiting.h"
#include "app/host/exit_steps.h"
#include "app/host/lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlent::app::host {
namespace {

// Stands in for the desktop shell: it performs nothing and writes every action the lifecycle asks
// for, in order, as text into calls. Tests compare that list as a whole, so an extra, missing or
// reordered action fails them. What the lifecycle gets back is set beforehand through answers,
// close_to_tray and shown.
class RecordingShell : public ShellActions {
public:
    bool close_to_tray = true;
    std::deque<bool> answers;  // answered first, one per read, before close_to_tray
    std::vector<std::string> calls;
    // No test expects -1, so reading 0 later proves that the event loop was really told to end
    // with code 0.
    int exit_code = -1;
    ShowOutcome shown = ShowOutcome::Launched;  // what showing the window comes to

    ShowOutcome open_or_focus_window() override {
        calls.push_back("open");
        return shown;
    }
    void close_window() override { calls.push_back("close"); }
    void pop_up_tray_menu() override { calls.push_back("menu"); }
    void remove_tray_icon() override { calls.push_back("remove tray"); }
    // The read is recorded before its answer is chosen, so scripted and unscripted reads count
    // alike. With answers {false, true} and close_to_tray true, the first read gives false, the
    // second true, and later ones true from the field. The empty check must come first, since
    // front() on an empty deque is undefined.
    bool read_close_to_tray() override {
        calls.push_back("read close_to_tray");
        if (answers.empty()) return close_to_tray;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void log_info(std::string_view message) override { calls.push_back("log " + std::string(message)); }
    void run_exit_event() override { calls.push_back("exit event"); }
    // Returns to the lifecycle like any other call, so a test can send further requests after the
    // exit and see that they change nothing.
    void end_event_loop(int code) override {
        calls.push_back("end loop");
        exit_code = code;
    }
};

using Calls = std::vector<std::string>;

class LifecycleTest : public ::testing::Test {
protected:
    // The flag is global to the process and the exit tests leave it raised. Without clearing it on
    // both sides, a later test that expects it to be down would depend on the order of the tests.
    void SetUp() override { app_exiting.store(false); }
    void TearDown() override { app_exiting.store(false); }

    RecordingShell shell;
    // Must stay below shell: members are built in the order of declaration and destroyed in
    // reverse, so the shell outlives the lifecycle that calls it.
    AppLifecycle lifecycle{shell};
};

TEST(TrayArgument, OnlyTheExactWholeArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool tray;
    } cases[] = {
        {{}, false},
        {{"--tray"}, true},
        {{"--other", "--tray"}, true},
        {{"--TRAY"}, false},
        {{"--tray=1"}, false},
        {{"-tray"}, false},
        {{" --tray"}, false},
    };
    // One table holds three functions together: the match itself and the decisions of a first and
    // of a second start. The argument may stand at any position, as in {"--other", "--tray"}, but
    // neither case, a value nor a leading space is forgiven.
    for (const Case& c : cases) {
        EXPECT_EQ(has_tray_argument(c.args), c.tray) << ::testing::PrintToString(c.args);
        EXPECT_EQ(startup_window(c.args), c.tray ? StartupWindow::StayHidden : StartupWindow::Show);
        EXPECT_EQ(second_start_action(c.args), c.tray ? SecondStartAction::Nothing : SecondStartAction::ShowMainWindow);
    }
}

TEST(ExitRequest, CodeAlwaysExitsWithoutCodeFollowsCloseToTray) {
    // A code of 0 is still a code: the decision hangs on whether one is present, not on its value.
    // Treating 0 like an absent code would cancel this exit while close_to_tray is on.
    EXPECT_EQ(exit_request_action(0, true), ExitRequestAction::Exit);
    EXPECT_EQ(exit_request_action(0, false), ExitRequestAction::Exit);
    EXPECT_EQ(exit_request_action(std::nullopt, true), ExitRequestAction::HideAndCancel);
    EXPECT_EQ(exit_request_action(std::nullopt, false), ExitRequestAction::Exit);
    EXPECT_EQ(close_request_action(true), CloseRequestAction::HideToTray);
    EXPECT_EQ(close_request_action(false), CloseRequestAction::LetClose);
}

TEST(TrayMenu, ChineseOnlyForExactlyZh) {
    struct Case {
        const char* language;
        const char* show;
        const char* quit;
    } cases[] = {
        {"zh", "显示主窗口", "退出 Vorlent"},
        {"en", "Show Main Window", "Quit Vorlent"},
        {"fr", "Show Main Window", "Quit Vorlent"},
        {"ZH", "Show Main Window", "Quit Vorlent"},
        {"zh-CN", "Show Main Window", "Quit Vorlent"},
        {"", "Show Main Window", "Quit Vorlent"},
    };
    for (const Case& c : cases) {
        TrayMenuLabels labels = tray_menu_labels(c.language);
        EXPECT_EQ(labels.show, c.show) << c.language;
        EXPECT_EQ(labels.quit, c.quit) << c.language;
    }
}

TEST(TrayIcon, ClicksAndMenuItems) {
    EXPECT_EQ(tray_icon_action(TrayIconEvent::LeftButtonUp), TrayIconAction::ShowMainWindow);
    EXPECT_EQ(tray_icon_action(TrayIconEvent::LeftDoubleClick), TrayIconAction::ShowMainWindow);
    EXPECT_EQ(tray_icon_action(TrayIconEvent::RightButtonDown), TrayIconAction::PopUpMenu);
    // The left button acts on release and the right one on press. The other half of each click
    // must be ignored, or one right click would pop up the menu twice.
    for (TrayIconEvent ignored : {TrayIconEvent::LeftButtonDown, TrayIconEvent::RightButtonUp, TrayIconEvent::MiddleButton,
                                  TrayIconEvent::PointerMove, TrayIconEvent::Other}) {
        EXPECT_EQ(tray_icon_action(ignored), TrayIconAction::Nothing);
    }
    EXPECT_EQ(tray_menu_action("tray_show"), TrayMenuAction::ShowMainWindow);
    EXPECT_EQ(tray_menu_action("tray_quit"), TrayMenuAction::Quit);
    EXPECT_EQ(tray_menu_action("TRAY_QUIT"), TrayMenuAction::Nothing);
    EXPECT_EQ(tray_menu_action(""), TrayMenuAction::Nothing);
}

TEST_F(LifecycleTest, StartWithTrayStaysHiddenAndSaysSo) {
    lifecycle.start({"--tray"});
    // The window is closed although nothing opened it before, and the log line comes first. No
    // preference is read at a start.
    EXPECT_EQ(shell.calls, (Calls{"log Started with --tray; remaining in system tray", "close"}));
    EXPECT_FALSE(lifecycle.window_shown());
}

TEST_F(LifecycleTest, StartWithoutTrayShowsTheWindow) {
    lifecycle.start({});
    EXPECT_EQ(shell.calls, (Calls{"open"}));
    EXPECT_TRUE(lifecycle.window_shown());
}

TEST_F(LifecycleTest, SecondStartShowsUnlessItCarriesTray) {
    lifecycle.start({"--tray"});
    shell.calls.clear();
    EXPECT_EQ(lifecycle.second_start({"--tray"}), ShowOutcome::NotAsked);
    EXPECT_EQ(shell.calls, Calls{});
    EXPECT_FALSE(lifecycle.window_shown());
    // An argument the program doesn't know counts as a plain start, so the window hidden by the
    // first start is shown.
    EXPECT_EQ(lifecycle.second_start({"--minimized"}), ShowOutcome::Launched);
    EXPECT_EQ(shell.calls, (Calls{"open"}));
    EXPECT_TRUE(lifecycle.window_shown());
}

TEST_F(LifecycleTest, ASecondStartComesToWhatShowingTheWindowCameTo) {
    lifecycle.start({});
    for (ShowOutcome shown : {ShowOutcome::Focused, ShowOutcome::LaunchAwaited, ShowOutcome::Launched,
                              ShowOutcome::LaunchFailed, ShowOutcome::NoWindow}) {
        // The window already counts as shown here, yet each second start asks the shell again and
        // hands back its outcome unchanged, failures included.
        shell.shown = shown;
        EXPECT_EQ(lifecycle.second_start({}), shown);
    }
}

TEST_F(LifecycleTest, ClosingWithCloseToTrayHidesAndKeepsRunning) {
    lifecycle.start({});
    shell.calls.clear();
    lifecycle.window_close_requested();
    EXPECT_EQ(shell.calls, (Calls{"read close_to_tray", "close"}));
    EXPECT_FALSE(lifecycle.window_shown());
    // Hidden and gone are separate states: a hidden window still exists, which is what lets the
    // tray click below show it again.
    EXPECT_TRUE(lifecycle.window_exists());
    EXPECT_FALSE(app_exiting.load());
    // The tray brings it back.
    lifecycle.tray_icon_event(TrayIconEvent::LeftButtonUp);
    EXPECT_TRUE(lifecycle.window_shown());
}

TEST_F(LifecycleTest, ClosingWithoutCloseToTrayExitsOnceWithTheExitEvent) {
    shell.close_to_tray = false;
    lifecycle.start({});
    shell.calls.clear();
    lifecycle.window_close_requested();
    // The close request and the exit request that follows each read the preference afresh.
    EXPECT_EQ(shell.calls, (Calls{"read close_to_tray", "read close_to_tray", "exit event", "end loop"}));
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_TRUE(app_exiting.load());
    // Requests that arrive after the exit must not run the exit event again, whether they come
    // from the window or carry a code.
    lifecycle.window_close_requested();
    lifecycle.exit_requested(0);
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "exit event"), 1);
}

TEST_F(LifecycleTest, TrayQuitExitsAlsoWithCloseToTray) {
    shell.close_to_tray = true;
    lifecycle.start({});
    shell.calls.clear();
    lifecycle.tray_menu_choice("tray_quit");
    // The preference is read even here, but the quit carries a code, so the answer true doesn't
    // hold it back. The icon and the window go before the exit event runs.
    EXPECT_EQ(shell.calls, (Calls{"remove tray", "close", "read close_to_tray", "exit event", "end loop"}));
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_TRUE(app_exiting.load());
    EXPECT_FALSE(lifecycle.window_exists());
}

TEST_F(LifecycleTest, ExitRequestWithoutCodeWhileCloseToTrayIsHiddenInstead) {
    lifecycle.start({});
    shell.calls.clear();
    lifecycle.exit_requested(std::nullopt);
    EXPECT_EQ(shell.calls, (Calls{"read close_to_tray", "close"}));
    EXPECT_FALSE(lifecycle.window_shown());
    EXPECT_FALSE(app_exiting.load());
}

TEST_F(LifecycleTest, ExitRequestWithoutCodeIsCancelledWithCloseToTrayEvenWithoutWindow) {
    lifecycle.start({});
    shell.answers = {false, true};  // the setting changed between the close and the exit request
    shell.calls.clear();
    // The first answer, false, lets the window go; the exit request that follows has no code and
    // reads true, so it is cancelled. The program runs on without a window, and no "close" is
    // recorded because none is left to hide.
    lifecycle.window_close_requested();
    EXPECT_FALSE(lifecycle.window_exists());
    EXPECT_EQ(shell.calls, (Calls{"read close_to_tray", "read close_to_tray"}));
    EXPECT_FALSE(app_exiting.load());
}

TEST_F(LifecycleTest, ShowAfterTheWindowIsGoneDoesNothing) {
    shell.close_to_tray = false;
    lifecycle.start({});
    lifecycle.window_close_requested();
    shell.calls.clear();
    lifecycle.tray_menu_choice("tray_show");
    // Once the window is gone the shell isn't asked at all, and the second start learns that the
    // program is ending.
    EXPECT_EQ(lifecycle.second_start({}), ShowOutcome::Ending);
    EXPECT_EQ(shell.calls, Calls{});
}

TEST_F(LifecycleTest, RightPressPopsTheMenuAndOtherEventsAreIgnored) {
    lifecycle.start({"--tray"});
    shell.calls.clear();
    lifecycle.tray_icon_event(TrayIconEvent::PointerMove);
    lifecycle.tray_icon_event(TrayIconEvent::RightButtonUp);
    lifecycle.tray_icon_event(TrayIconEvent::RightButtonDown);
    EXPECT_EQ(shell.calls, (Calls{"menu"}));
    EXPECT_FALSE(lifecycle.window_shown());
}

struct NullApp : AppHandle {
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// At namespace scope so that the steps' lambdas, which capture nothing, can reach it. It outlives
// a test, hence the clear before use.
std::vector<int> ran;

TEST(ExitSteps, AFailingStepDoesNotStopTheOthers) {
    ran.clear();
    const std::vector<ExitStep> steps{
        {"first", [](AppHandle&) { ran.push_back(1); }},
        {"failing", [](AppHandle&) { throw std::runtime_error("clean-up failed"); }},
        {"last", [](AppHandle&) { ran.push_back(3); }},
    };
    NullApp app;
    // The exception of the second step must be caught inside the run: if it escaped, the test
    // would fail here and 3 would never be added.
    run_exit_steps(app, steps);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(ExitSteps, TheFirstStepRaisesTheExitingFlag) {
    // This test doesn't use the fixture, so it lowers the flag itself, before the run to make the
    // check mean something and afterwards for the tests that follow.
    app_exiting.store(false);
    NullApp app;
    run_exit_steps(app, {{"raise exiting flag", &raise_exiting_flag}});
    EXPECT_TRUE(app_exiting.load());
    app_exiting.store(false);
}

}  // namespace
}  // namespace vorlent::app::host
