#pragma once
// When the host starts the browser for the page's window. Each launch hands the browser a
// fresh one-time code, and the launch counts as answered once a page opens a channel. The
// rules are plain functions over what the host knows on its main thread.
//
// - Showing the window focuses a connected page, waits for a launch that is still unanswered
//   (a second show soon after the first opens no second window), else launches.
// - A page that lost its secret in a reload asks to be opened again. Any local process can send
//   that request: it counts only with the reopen ticket the page was given (the channel
//   server checks it, channel_security.h), and launches only while the window counts as
//   shown, no page is connected, and the page's last channel closed within a short grace (a
//   reload's time), and only once for each channel that closed: a flood of requests opens no
//   flood of windows, and a window the user closed stays closed.
// - No page connected for the window-gone grace means the user closed the window, except
//   while a launch is still unanswered: the grace starts again instead.
// - A launch that can open no window at all (an elevated program without a browser it may
//   use) tells the user why once per run and lets the window count as closed to the tray:
//   nothing waits for a page that cannot come, and no request brings the message back.
// - Elevated, only the browser this program started may take the page's code, and the browser
//   hands a launch to whatever holds the window titled with its profile's path: a window
//   planted under that title (the path is on the first launch's command line), or a browser
//   left from an earlier run. Such a launch opens no page of this run. Its browser then ends at
//   once with nothing of it left running, or no page comes within the launch patience: the
//   launch is made once more with a profile of a newly drawn name, and when that one opens no
//   page either, the user is told as for a launch that can open no window.

#include <cstddef>
#include <optional>

namespace vorlent::app::host {

// How long no page may be connected to a shown window before it counts as closed by the
// user; a reload reconnects well within it.
inline constexpr unsigned kWindowGoneGraceMs = 4000;
// How long an unanswered launch is waited for.
inline constexpr unsigned long long kLaunchPatienceMs = 15000;
// How often an unanswered launch is looked at (whether its browser has ended).
inline constexpr unsigned kLaunchCheckMs = 500;
// How long after the page's last channel closed its request to be opened again counts: a
// reload's time, as long as a window without a page still counts as shown, so that a reload
// that the window-gone grace lets through is not refused a window.
inline constexpr unsigned long long kReopenGraceMs = kWindowGoneGraceMs;

struct PageWindowFacts {
    bool shown = false;             // the lifecycle counts the window as shown
    std::size_t open_channels = 0;  // pages connected now
    // Time since the last launch while no page has connected since; none otherwise.
    std::optional<unsigned long long> unanswered_launch_ms;
    // Time since the page's last channel closed, while no page has connected and no launch has
    // been made since; none otherwise.
    std::optional<unsigned long long> since_channel_closed_ms;
};

enum class ShowAction { Focus, AwaitLaunch, Launch };
ShowAction show_action(const PageWindowFacts& facts);

enum class ReopenAction { Ignore, Launch };
ReopenAction reopen_action(const PageWindowFacts& facts);

enum class WindowGoneAction { Nothing, WaitLonger, CloseRequested };
WindowGoneAction window_gone_action(const PageWindowFacts& facts);

// How a launch went: the browser started, could not be started, or may not be (NoWindow).
enum class WindowLaunch { Started, Failed, NoWindow };
struct LaunchFollowUp {
    bool tell_user = false;     // show the user why no window opened
    bool count_closed = false;  // the window counts as closed to the tray
};
// `told_this_run`: the user was told already why no window opens.
LaunchFollowUp launch_follow_up(WindowLaunch launch, bool told_this_run);

// A launch that no page has answered yet.
struct UnansweredLaunchFacts {
    unsigned long long since_launch_ms = 0;
    // The browser started for it has ended, and nothing that it started still runs.
    bool browser_gone = false;
    // Its profile's name was drawn, and only the browser started may take the page's code
    // (elevated, where processes run at different levels): a launch that opens no page was
    // taken by something else, which a profile of a new name escapes.
    bool profile_redrawable = false;
    // It is already the launch once more, with a newly drawn profile name.
    bool profile_redrawn = false;
};
enum class UnansweredLaunchAction {
    Wait,                    // its page may still come
    StopWatching,            // nothing a new profile would mend: the launch is left as it is
    RelaunchWithNewProfile,  // draw a new profile name and launch once more
    GiveUp,                  // tell the user; the window counts as closed to the tray
};
UnansweredLaunchAction unanswered_launch_action(const UnansweredLaunchFacts& facts);

}  // namespace vorlent::app::host
