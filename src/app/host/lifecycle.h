#pragma once
// What the desktop program does with its window `main` and its life: start shown or hidden,
// a second start, the user closing the window, exit requests, the tray's clicks and menu.
// The decisions are plain functions; AppLifecycle applies them through ShellActions, which
// the desktop host implements with the browser window, the tray icon and the event loop.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::app::host {

inline constexpr std::string_view kTrayArgument = "--tray";
inline constexpr std::string_view kTrayIconId = "main-tray";
inline constexpr std::string_view kTrayShowItem = "tray_show";
inline constexpr std::string_view kTrayQuitItem = "tray_quit";
inline constexpr std::string_view kTrayTooltip = "Vorlent";

// True when one argument is exactly `--tray` (case-sensitive, whole argument).
bool has_tray_argument(const std::vector<std::string>& args);

enum class StartupWindow { Show, StayHidden };
StartupWindow startup_window(const std::vector<std::string>& args);

enum class SecondStartAction { Nothing, ShowMainWindow };
SecondStartAction second_start_action(const std::vector<std::string>& second_start_args);

// What a request to show the window came to. A second start hands it back to the process that
// made it, which tells the person who started it (hence the fixed values: they cross processes).
enum class ShowOutcome : unsigned {
    NotAsked = 1,       // a second start with --tray, which shows nothing
    Ending = 2,         // the program is ending, or its window is gone for good
    Focused = 3,        // a page is connected: its window was brought forward, no new one opened
    LaunchAwaited = 4,  // a launch made moments ago has no page yet: it is waited for
    Launched = 5,       // the browser was started with a new page address
    LaunchFailed = 6,   // the browser could not be started
    NoWindow = 7,       // no window may open here; the user was told why
};

enum class CloseRequestAction { HideToTray, LetClose };
CloseRequestAction close_request_action(bool close_to_tray);

// An exit request with a code (the tray's quit) always exits; one without a code (the last
// window went away) hides to the tray instead when close_to_tray is set.
enum class ExitRequestAction { Exit, HideAndCancel };
ExitRequestAction exit_request_action(std::optional<int> exit_code, bool close_to_tray);

struct TrayMenuLabels {
    std::string show;
    std::string quit;
};
// In the language that ui_language_of (app/ui_language.h) gives for the stored value.
TrayMenuLabels tray_menu_labels(std::string_view ui_language);

enum class TrayIconEvent {
    LeftButtonDown,
    LeftButtonUp,
    LeftDoubleClick,
    RightButtonDown,
    RightButtonUp,
    MiddleButton,
    PointerMove,
    Other,
};
enum class TrayIconAction { Nothing, ShowMainWindow, PopUpMenu };
TrayIconAction tray_icon_action(TrayIconEvent event);

enum class TrayMenuAction { Nothing, ShowMainWindow, Quit };
TrayMenuAction tray_menu_action(std::string_view item_id);

// What the lifecycle asks of the platform. Window operations report nothing back, but for
// showing the window, which says what it came to (Focused, LaunchAwaited, Launched,
// LaunchFailed or NoWindow).
class ShellActions {
public:
    virtual ~ShellActions() = default;
    virtual ShowOutcome open_or_focus_window() = 0;  // show, restore, focus: open the page or bring it forward
    virtual void close_window() = 0;                 // hide: the page's window goes away
    virtual void pop_up_tray_menu() = 0;
    virtual void remove_tray_icon() = 0;
    virtual bool read_close_to_tray() = 0;    // read afresh under the preferences lock
    virtual void log_info(std::string_view message) = 0;
    virtual void run_exit_event() = 0;        // the ordered exit steps
    virtual void end_event_loop(int exit_code) = 0;
};

class AppLifecycle {
public:
    explicit AppLifecycle(ShellActions& shell) : shell_(shell) {}

    // The window step of the set-up: hidden with `--tray`, else shown and focused.
    void start(const std::vector<std::string>& args);
    ShowOutcome second_start(const std::vector<std::string>& args);
    // The user closed the page's window.
    void window_close_requested();
    void exit_requested(std::optional<int> exit_code);
    void tray_icon_event(TrayIconEvent event);
    void tray_menu_choice(std::string_view item_id);
    void quit_from_tray();

    ShowOutcome show_main_window();
    void hide_main_window();

    bool window_exists() const { return window_exists_; }
    bool window_shown() const { return window_exists_ && window_shown_; }
    bool exiting() const { return exit_started_; }

private:
    ShellActions& shell_;
    bool window_exists_ = true;
    bool window_shown_ = false;
    bool exit_started_ = false;
};

}  // namespace vorlent::app::host
