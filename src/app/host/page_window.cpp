/*
 * Decides from a snapshot of facts whether to focus, launch, wait or count the window as closed.
 * The functions keep no state and read no clock: times arrive as elapsed milliseconds, so the
 * caller gathers fresh facts for each decision and carries it out.
 */
#include "app/host/page_window.h"

namespace vorlent::app::host {

namespace {

// Strictly less: 14999 ms is within a patience of 15000, 15000 is not. Without an unanswered
// launch this is false.
bool launch_within(const PageWindowFacts& facts, unsigned long long ms) {
    return facts.unanswered_launch_ms && *facts.unanswered_launch_ms < ms;
}

}  // namespace

ShowAction show_action(const PageWindowFacts& facts) {
    if (facts.open_channels > 0) return ShowAction::Focus;
    if (launch_within(facts, kLaunchPatienceMs)) return ShowAction::AwaitLaunch;
    return ShowAction::Launch;
}

ReopenAction reopen_action(const PageWindowFacts& facts) {
    if (!facts.shown || facts.open_channels > 0) return ReopenAction::Ignore;
    if (!facts.since_channel_closed_ms || *facts.since_channel_closed_ms >= kReopenGraceMs) return ReopenAction::Ignore;
    return ReopenAction::Launch;
}

WindowGoneAction window_gone_action(const PageWindowFacts& facts) {
    if (!facts.shown || facts.open_channels > 0) return WindowGoneAction::Nothing;
    if (launch_within(facts, kLaunchPatienceMs)) return WindowGoneAction::WaitLonger;
    return WindowGoneAction::CloseRequested;
}

LaunchFollowUp launch_follow_up(WindowLaunch launch, bool told_this_run) {
    if (launch != WindowLaunch::NoWindow) return {};
    return {!told_this_run, true};
}

UnansweredLaunchAction unanswered_launch_action(const UnansweredLaunchFacts& facts) {
    // Tested before the time, so a launch without a redrawable profile is dropped from watching
    // even at 0 ms.
    if (!facts.profile_redrawable) return UnansweredLaunchAction::StopWatching;
    if (!facts.browser_gone && facts.since_launch_ms < kLaunchPatienceMs) return UnansweredLaunchAction::Wait;
    return facts.profile_redrawn ? UnansweredLaunchAction::GiveUp : UnansweredLaunchAction::RelaunchWithNewProfile;
}

}  // namespace vorlent::app::host
