#pragma once
// When the host starts the browser for the page's window. Each launch hands the browser a
// fresh one-time code, and the launch counts as answered once a page opens a channel. The
// rules are plain functions over what the host knows on its main thread.
//
// - Showing the window focuses a connected page, waits for a launch that is still unanswered
//   (a second show soon after the first opens no second window), else launches.
// - A page that lost its secret in a reload asks to be opened again: that launches only while
//   the window counts as shown and no page is connected, and not within a short floor of an
//   unanswered launch, so that a flood of requests opens no flood of windows.
// - No page connected for the window-gone grace means the user closed the window, except
//   while a launch is still unanswered: the grace starts again instead.

#include <cstddef>
#include <optional>

namespace vorlent::app::host {

// How long no page may be connected to a shown window before it counts as closed by the
// user; a reload reconnects well within it.
inline constexpr unsigned kWindowGoneGraceMs = 4000;
// How long an unanswered launch is waited for.
inline constexpr unsigned long long kLaunchPatienceMs = 15000;
// The least time between an unanswered launch and one asked for by a page.
inline constexpr unsigned long long kReopenFloorMs = 2000;

struct PageWindowFacts {
    bool shown = false;             // the lifecycle counts the window as shown
    std::size_t open_channels = 0;  // pages connected now
    // Time since the last launch while no page has connected since; none otherwise.
    std::optional<unsigned long long> unanswered_launch_ms;
};

enum class ShowAction { Focus, AwaitLaunch, Launch };
ShowAction show_action(const PageWindowFacts& facts);

enum class ReopenAction { Ignore, Launch };
ReopenAction reopen_action(const PageWindowFacts& facts);

enum class WindowGoneAction { Nothing, WaitLonger, CloseRequested };
WindowGoneAction window_gone_action(const PageWindowFacts& facts);

}  // namespace vorlent::app::host
