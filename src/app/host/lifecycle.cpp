/*
 * Turns start arguments, tray input, close requests and exit requests into showing, hiding or
 * ending the program. Plain functions pick an action for each input, and AppLifecycle carries it
 * out through ShellActions. Three flags hold the state: whether the window still exists, whether
 * it counts as shown, and whether the exit has begun; once the window is gone or the exit has
 * begun, nothing here reverses that. The flags have no lock, so calls must stay on one thread.
 */
#include "app/host/lifecycle.h"

#include "app/app_exiting.h"
#include "app/ui_language.h"

#include <algorithm>

namespace vorlent::app::host {

bool has_tray_argument(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == kTrayArgument; });
}

StartupWindow startup_window(const std::vector<std::string>& args) {
    return has_tray_argument(args) ? StartupWindow::StayHidden : StartupWindow::Show;
}

SecondStartAction second_start_action(const std::vector<std::string>& second_start_args) {
    // A launch at login carries --tray and must never bring a running copy forward.
    return has_tray_argument(second_start_args) ? SecondStartAction::Nothing : SecondStartAction::ShowMainWindow;
}

CloseRequestAction close_request_action(bool close_to_tray) {
    return close_to_tray ? CloseRequestAction::HideToTray : CloseRequestAction::LetClose;
}

ExitRequestAction exit_request_action(std::optional<int> exit_code, bool close_to_tray) {
    if (exit_code) return ExitRequestAction::Exit;
    return close_to_tray ? ExitRequestAction::HideAndCancel : ExitRequestAction::Exit;
}

TrayMenuLabels tray_menu_labels(std::string_view ui_language) {
    if (ui_language_of(ui_language) == UiLanguage::Chinese) return {"显示主窗口", "退出 Vorlent"};
    return {"Show Main Window", "Quit Vorlent"};
}

TrayIconAction tray_icon_action(TrayIconEvent event) {
    switch (event) {
        case TrayIconEvent::LeftButtonUp:
        case TrayIconEvent::LeftDoubleClick: return TrayIconAction::ShowMainWindow;
        case TrayIconEvent::RightButtonDown: return TrayIconAction::PopUpMenu;
        default: return TrayIconAction::Nothing;
    }
}

TrayMenuAction tray_menu_action(std::string_view item_id) {
    if (item_id == kTrayShowItem) return TrayMenuAction::ShowMainWindow;
    if (item_id == kTrayQuitItem) return TrayMenuAction::Quit;
    return TrayMenuAction::Nothing;
}

// The hidden start also goes through hide_main_window(), which leaves window_exists_ true, so the
// tray can show the window later.
void AppLifecycle::start(const std::vector<std::string>& args) {
    if (startup_window(args) == StartupWindow::StayHidden) {
        shell_.log_info("Started with --tray; remaining in system tray");
        hide_main_window();
    } else {
        show_main_window();
    }
}

// The arguments are looked at first, so a second start with --tray gets NotAsked even while the
// program is ending.
ShowOutcome AppLifecycle::second_start(const std::vector<std::string>& args) {
    if (second_start_action(args) == SecondStartAction::Nothing) return ShowOutcome::NotAsked;
    return show_main_window();
}

ShowOutcome AppLifecycle::show_main_window() {
    if (!window_exists_ || exit_started_) return ShowOutcome::Ending;
    // Set before the outcome is known, so window_shown_ records the request: it stays true here
    // even when the shell answers LaunchFailed.
    window_shown_ = true;
    return shell_.open_or_focus_window();
}

void AppLifecycle::hide_main_window() {
    if (!window_exists_) return;
    window_shown_ = false;
    shell_.close_window();
}

void AppLifecycle::window_close_requested() {
    if (!window_exists_ || exit_started_) return;
    if (close_request_action(shell_.read_close_to_tray()) == CloseRequestAction::HideToTray) {
        hide_main_window();
        return;
    }
    // The window closes; with the last window gone the loop raises an exit request.
    window_shown_ = false;
    // Cleared before the exit request, so that exit_requested() does not ask the shell to close a
    // window the user has already closed.
    window_exists_ = false;
    exit_requested(std::nullopt);
}

// Without a code the preference may turn the exit into hiding. With one it cannot:
// exit_requested(3) ends the loop with 3, while an uncancelled request without a code ends it with
// 0.
void AppLifecycle::exit_requested(std::optional<int> exit_code) {
    if (exit_started_) return;
    if (exit_request_action(exit_code, shell_.read_close_to_tray()) == ExitRequestAction::HideAndCancel) {
        hide_main_window();
        return;
    }
    // Set before any shell call below, so an exit request raised during the exit steps returns at
    // once and the steps run a single time.
    exit_started_ = true;
    app_exiting.store(true);
    if (window_exists_) {
        window_exists_ = false;
        window_shown_ = false;
        shell_.close_window();
    }
    shell_.run_exit_event();
    shell_.end_event_loop(exit_code.value_or(0));
}

void AppLifecycle::tray_icon_event(TrayIconEvent event) {
    switch (tray_icon_action(event)) {
        case TrayIconAction::ShowMainWindow: show_main_window(); break;
        case TrayIconAction::PopUpMenu: shell_.pop_up_tray_menu(); break;
        case TrayIconAction::Nothing: break;
    }
}

void AppLifecycle::tray_menu_choice(std::string_view item_id) {
    switch (tray_menu_action(item_id)) {
        case TrayMenuAction::ShowMainWindow: show_main_window(); break;
        case TrayMenuAction::Quit: quit_from_tray(); break;
        case TrayMenuAction::Nothing: break;
    }
}

// Passes the explicit code 0, so close_to_tray cannot cancel this quit.
void AppLifecycle::quit_from_tray() {
    shell_.remove_tray_icon();
    if (window_exists_) {
        window_exists_ = false;
        window_shown_ = false;
        shell_.close_window();
    }
    exit_requested(0);
}

}  // namespace vorlent::app::host
