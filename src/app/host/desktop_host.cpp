/*
 * Runs the desktop side of the program: one main loop thread owns the window, tray and launch
 * state, while a loopback server carries the page and its channel on its own thread. Calls from a
 * page arrive on the server's thread, are parsed there, and are posted to the loop, where the
 * dispatcher answers them through the server. Two timers on the loop's window follow the page: one
 * decides when a vanished page counts as a closed window, the other watches a launch whose page
 * has not connected. Construction brings the server up, and run() then does the setup inside the
 * loop.
 */
#include "app/host/desktop_host.h"

#include "app/host/channel_protocol.h"
#include "app/host/channel_security.h"
#include "app/host/exit_steps.h"
#include "app/host/page_window.h"
#include "app/host/start_failure.h"
#include "app/logging.h"
#include "app/preferences.h"
#include "platform/text.h"

#include <cstdio>
#include <thread>

namespace vorlent::app::host {

namespace {

constexpr std::string_view kLogTarget = "vorlent_lib";
// Both timers sit on the loop's window, so their ids must differ: on_timer tells them apart by id
// alone, and setting one that already runs restarts it instead of adding another.
constexpr UINT_PTR kWindowGoneTimer = 1;
constexpr UINT_PTR kLaunchWatchTimer = 2;
// The close code with which the host ends a page's channel when it hides the window; the
// page's channel module then closes its window and does not reconnect.
constexpr std::uint16_t kWindowHiddenCloseCode = 4001;

}  // namespace

// A missing value, one that is not a whole number, and one above 65535 all give the default port:
// "70000" does, while "8080" is kept. A parsed 0 passes through, and the server takes it as a wish
// for a free port.
std::uint16_t page_port_setting(const std::optional<std::string>& value) {
    const std::optional<unsigned> port = value ? platform::whole_number(*value) : std::nullopt;
    if (!port || *port > 65535) return kDefaultPagePort;
    return static_cast<std::uint16_t>(*port);
}

// Must run on the thread that will later call run(), as main_thread_ is taken here and decides
// what runs at once and what is posted. The command table is moved out of options_, so
// options_.wiring.commands must not be read afterwards; the other wiring lists stay and are used
// by app_setup and the exit steps.
DesktopHost::DesktopHost(HostOptions options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      loop_(options_.window_class),
      tray_(loop_.window(), MainLoop::kTrayCallbackMessage),
      browser_(options_.browser),
      lifecycle_(static_cast<ShellActions&>(*this)),
      table_(std::move(options_.wiring.commands)),
      runtime_(),
      dispatcher_(table_, *this, runtime_),
      secret_(in_start_step(StartStep::ChannelSecret, generate_channel_secret)) {
    // The server calls these on its own thread. Channel counts and reopen requests are therefore
    // posted, so that ticks, timers and open_channels_ are touched on the loop's thread only. The
    // peer check has to return its answer on the spot, so it calls browser_ directly and must not
    // block.
    server_ = std::make_unique<ChannelServer>(
        options_.context->assets, secret_,
        ChannelServer::Handlers{
            [this](std::uint64_t connection, std::string text) { handle_channel_message(connection, std::move(text)); },
            [this](std::size_t open) { loop_.post([this, open] { channels_changed(open); }); },
            [this](std::string ticket) { loop_.post([this, ticket = std::move(ticket)] { reopen_requested(ticket); }); },
            [this](const platform::TcpConnection& connection) { return browser_.code_peer_admitted(connection); },
        });
    // The port really obtained, which may differ from the preferred one. Page addresses must be
    // built from port_, not from the option.
    port_ = in_start_step(StartStep::PageServer, [this] { return server_->start(options_.preferred_port); });
    log::info(kLogTarget, "page served on " + page_origin(port_) + "/");

    // The outcome is worked out before the detail, because handling the second start may launch a
    // window, and the launch changes the count and the code that the detail reports.
    loop_.on_second_start = [this](std::vector<std::string> args) {
        const ShowOutcome outcome = lifecycle_.second_start(args);
        return SecondStartAnswer{outcome, second_start_detail(outcome)};
    };
    loop_.on_tray_callback = [this](LPARAM event) { lifecycle_.tray_icon_event(tray_icon_event_of(event)); };
    loop_.on_taskbar_created = [this] { tray_.taskbar_created(); };
    loop_.on_timer = [this](UINT_PTR timer) {
        if (timer == kLaunchWatchTimer) watch_unanswered_launch();
        if (timer != kWindowGoneTimer) return;
        // A launch that opened no page is made once more, or given up, before the window
        // counts as closed by the user.
        watch_unanswered_launch();
        // Read after the watch above, which may have relaunched or given up and so changed the
        // ticks these facts are made of.
        const WindowGoneAction action = window_gone_action(page_window_facts());
        // A launch not answered yet: its window may still come, so the grace starts again. Said
        // in the log, where a test sees that the grace ended without ending the program.
        if (action == WindowGoneAction::WaitLonger) {
            log::info(kLogTarget, "the window's page is gone, and a launch of it is awaited: waiting for its page");
            return;
        }
        // A window timer repeats until it is killed. Leaving it running is what renews the grace
        // in the branch above; here it must stop, or the close would be requested again after
        // every further grace.
        KillTimer(loop_.window(), kWindowGoneTimer);
        if (action == WindowGoneAction::CloseRequested) lifecycle_.window_close_requested();
    };
}

// The server's handlers capture this and use loop_ and browser_, so the server is stopped here,
// before any member is destroyed.
DesktopHost::~DesktopHost() {
    stop_worker_reports(*this);
    if (server_) server_->stop();
}

// Setup is posted so that it runs inside the loop, with posted work and timers already being
// served. The lambda may hold setup_failed by reference, since this function does not return
// before the loop has ended. A failed setup gives 1 whatever code the loop returns.
int DesktopHost::run() {
    bool setup_failed = false;
    loop_.post([this, &setup_failed] {
        try {
            app_setup();
        } catch (const std::exception& e) {
            const std::string message = std::string("Failed to setup app: ") + e.what();
            log::error(kLogTarget, message);
            std::fprintf(stderr, "%s\n", message.c_str());
            setup_failed = true;
            loop_.quit(1);
        }
    });
    const int code = loop_.run();
    server_->stop();
    tray_.remove();
    return setup_failed ? 1 : code;
}

// The order matters: preferences are registered before the shared state steps, the tray exists
// before the steps that follow it, and background steps come after the lifecycle has started. An
// exception from any step reaches the handler in run(), which ends the program with 1.
void DesktopHost::app_setup() {
    log::info(kLogTarget, "Vorlent starting...");
    auto preferences = std::make_shared<PreferencesState>();
    preferences->prefs = load_preferences();
    // Copied before the state is shared, so no lock is needed here. Once it is managed, readers
    // take its mutex.
    const std::string ui_language = preferences->prefs.ui_language;
    states().manage<PreferencesState>(preferences);

    for (const AppStep& step : options_.wiring.shared_states) step.run(*this);

    tray_.create(ui_language);

    for (const AppStep& step : options_.wiring.after_tray) step.run(*this);

    lifecycle_.start(options_.args);

    for (const AppStep& step : options_.wiring.background) step.run(*this);
}

// Runs on the server's thread and does no more than parse. A bad frame with a usable id gets an
// error answer, so that its caller is not left waiting; without an id there is nobody to answer,
// and it is only logged.
void DesktopHost::handle_channel_message(std::uint64_t connection, std::string text) {
    ParsedFrame parsed = parse_call_frame(text);
    if (!parsed.call) {
        if (parsed.error.id) {
            server_->send(connection, answer_frame(*parsed.error.id, false, parsed.error.text));
        } else {
            log::warn(kLogTarget, "ignored a channel frame without a usable id: " + parsed.error.text);
        }
        return;
    }
    CallFrame call = std::move(*parsed.call);
    // The parts are moved into the lambda and out again when it runs, which is why it is mutable;
    // it can run only once.
    loop_.post([this, connection, id = std::move(call.id), command = std::move(call.command),
                args = std::move(call.args)]() mutable {
        handle_call(connection, std::move(id), std::move(command), std::move(args));
    });
}

void DesktopHost::handle_call(std::uint64_t connection, nlohmann::ordered_json id, std::string command, nlohmann::ordered_json args) {
    // Holds its own copy of the id, so a command may keep it and answer after this function has
    // returned. If the channel has closed by then, the server drops the frame.
    auto respond = [server = server_.get(), connection, id](bool ok, nlohmann::ordered_json value) {
        server->send(connection, answer_frame(id, ok, value));
    };
    bool taken = false;
    try {
        // The command name is copied, not moved, as the not-found answer below still needs it. An
        // exception becomes an error answer to the page and does not reach the loop.
        taken = dispatcher_.invoke_handler(Call{command, std::move(args), respond});
    } catch (const std::exception& e) {
        respond(false, e.what());
        return;
    }
    if (!taken) respond(false, command_not_found_text(command));
}

// An open channel answers any awaited launch, so both ticks and both timers are cleared. The
// closing time is taken only on the step to zero: from 1 to 0 sets it, while a repeated 0 leaves
// the earlier time standing.
void DesktopHost::channels_changed(std::size_t open_channels) {
    const bool last_closed = open_channels_ > 0 && open_channels == 0;
    open_channels_ = open_channels;
    if (open_channels_ > 0) {
        unanswered_launch_tick_.reset();
        channel_closed_tick_.reset();
        KillTimer(loop_.window(), kWindowGoneTimer);
        KillTimer(loop_.window(), kLaunchWatchTimer);
        return;
    }
    if (last_closed) channel_closed_tick_ = GetTickCount64();
    // The grace lets a page that is merely reloading or reconnecting come back before its window
    // counts as closed. With no window shown there is nothing to close, so no timer is set.
    if (lifecycle_.window_shown()) SetTimer(loop_.window(), kWindowGoneTimer, kWindowGoneGraceMs, nullptr);
}

void DesktopHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    server_->broadcast(event_frame(event, payload));
}

void DesktopHost::show_main_window() {
    run_on_main_thread([this] { lifecycle_.show_main_window(); });
}

void DesktopHost::hide_main_window() {
    run_on_main_thread([this] { lifecycle_.hide_main_window(); });
}

// The lock covers only the reading of the language and is released before the menu is changed.
// Without managed preferences the default language is used.
void DesktopHost::refresh_tray_menu() {
    auto rebuild = [this] {
        std::string language = AppPreferences{}.ui_language;
        if (auto* preferences = states().find<PreferencesState>()) {
            std::lock_guard lock(preferences->mutex);
            language = preferences->prefs.ui_language;
        }
        tray_.set_menu_language(language);
    };
    if (on_main_thread()) {
        rebuild();  // a failure reaches the caller (set_ui_language reports its text)
        return;
    }
    loop_.post([rebuild] {
        try {
            rebuild();
        } catch (const std::exception& e) {
            log::warn(kLogTarget, std::string("cannot rebuild the tray menu: ") + e.what());
        }
    });
}

void DesktopHost::exit_app(int code) {
    run_on_main_thread([this, code] { lifecycle_.exit_requested(code); });
}

// On the main thread the work is done when this returns, and its exceptions reach the caller. From
// another thread it is only queued, so the caller must not count on its effect yet.
void DesktopHost::run_on_main_thread(std::function<void()> work) {
    if (on_main_thread()) {
        work();
    } else {
        loop_.post(std::move(work));
    }
}

// Turns the stored ticks into elapsed milliseconds: a launch at tick 10000 seen at 12500 gives
// 2500. A tick that is not set stays empty, which the decisions can tell from 0 ms. Main thread
// only.
PageWindowFacts DesktopHost::page_window_facts() const {
    PageWindowFacts facts{lifecycle_.window_shown(), open_channels_, std::nullopt, std::nullopt};
    const unsigned long long now = GetTickCount64();
    if (unanswered_launch_tick_) facts.unanswered_launch_ms = now - *unanswered_launch_tick_;
    if (channel_closed_tick_) facts.since_channel_closed_ms = now - *channel_closed_tick_;
    return facts;
}

// Each launch gets a fresh one-time code, and its waiting time starts before the browser is
// called. The code is remembered only if the launch started, so a failed one does not replace the
// code of an earlier launch.
WindowLaunch DesktopHost::launch_window(ProfileName profile_name) {
    // A launch answers the closed channel: it brings no second window through a reopen.
    channel_closed_tick_.reset();
    unanswered_launch_tick_ = GetTickCount64();
    launch_watch_told_ = false;
    std::string code = server_->issue_page_code();
    const WindowLaunchResult result = browser_.open(page_address(port_, code), profile_name);
    if (result.launch == WindowLaunch::Started) {
        ++launches_started_;
        last_launch_code_ = std::move(code);
    }
    launch_profile_redrawable_ = result.profile_redrawable;
    launch_profile_redrawn_ = profile_name == ProfileName::DrawnAnew;
    // Set before the follow-up, which may stop this timer again when it counts the window as
    // closed.
    if (result.launch == WindowLaunch::Started) SetTimer(loop_.window(), kLaunchWatchTimer, kLaunchCheckMs, nullptr);
    follow_up_launch(result);
    return result.launch;
}

// Shared by fresh launches and given-up ones, so both end alike. The flag is set before the user
// is told, so anything that asks in the meantime already finds it set.
void DesktopHost::follow_up_launch(const WindowLaunchResult& result) {
    const LaunchFollowUp follow_up = launch_follow_up(result.launch, no_window_told_);
    if (follow_up.tell_user) {
        no_window_told_ = true;
        tell_no_window(result.refusal);
    }
    if (follow_up.count_closed) {
        unanswered_launch_tick_.reset();
        KillTimer(loop_.window(), kLaunchWatchTimer);
        lifecycle_.hide_main_window();
    }
}

// Called by both timers. With no launch awaited it just stops its own timer, so a late tick does
// no harm.
void DesktopHost::watch_unanswered_launch() {
    if (!unanswered_launch_tick_) {
        KillTimer(loop_.window(), kLaunchWatchTimer);
        return;
    }
    const UnansweredLaunchFacts facts{GetTickCount64() - *unanswered_launch_tick_, browser_.browser_gone(),
                                      launch_profile_redrawable_, launch_profile_redrawn_};
    const UnansweredLaunchAction action = unanswered_launch_action(facts);
    // Said once per launch, at the watch's first check: the log shows what the watch does, not
    // each of its checks.
    if (!launch_watch_told_ && (action == UnansweredLaunchAction::Wait || action == UnansweredLaunchAction::StopWatching)) {
        launch_watch_told_ = true;
        log::info(kLogTarget, std::string("the window's page has not connected yet: ") +
                                  (action == UnansweredLaunchAction::Wait
                                       ? "its launch is watched for, up to " + std::to_string(kLaunchPatienceMs / 1000) + " seconds"
                                       : std::string("its launch is not watched, as launching it again would change nothing")));
    }
    // Wait leaves the repeating timer to check again. StopWatching ends the checks but keeps the
    // launch tick, so the launch still counts as unanswered in page_window_facts.
    switch (action) {
        case UnansweredLaunchAction::Wait: return;
        case UnansweredLaunchAction::StopWatching: KillTimer(loop_.window(), kLaunchWatchTimer); return;
        case UnansweredLaunchAction::RelaunchWithNewProfile:
            log::warn(kLogTarget, std::string("the window's browser opened no page of this run (") +
                                      (facts.browser_gone ? std::string("it ended at once")
                                                          : "none came within " + std::to_string(kLaunchPatienceMs / 1000) +
                                                                " seconds") +
                                      "); launching it once more, with a browser profile of a new name");
            // Starts the waiting time anew and marks the profile as redrawn, which the next check
            // hands to the decision.
            launch_window(ProfileName::DrawnAnew);
            return;
        case UnansweredLaunchAction::GiveUp: follow_up_launch(browser_.give_up_lost_launch()); return;
    }
}

void DesktopHost::reopen_requested(const std::string& ticket) {
    // The ticket is used up only by the window it brings: a request that came before the
    // core saw the page's channel close leaves it good.
    if (reopen_action(page_window_facts()) == ReopenAction::Launch && server_->redeem_reopen_ticket(ticket))
        launch_window();
}

// Main thread only. Asking again while a launch is awaited opens no second window, if the decision
// says so.
ShowOutcome DesktopHost::open_or_focus_window() {
    switch (show_action(page_window_facts())) {
        case ShowAction::Focus: browser_.focus(); return ShowOutcome::Focused;
        case ShowAction::AwaitLaunch: return ShowOutcome::LaunchAwaited;
        case ShowAction::Launch: break;
    }
    switch (launch_window()) {
        case WindowLaunch::Started: return ShowOutcome::Launched;
        case WindowLaunch::Failed: return ShowOutcome::LaunchFailed;
        case WindowLaunch::NoWindow: return ShowOutcome::NoWindow;
    }
    return ShowOutcome::LaunchFailed;
}

LaunchDetail DesktopHost::second_start_detail(ShowOutcome outcome) {
    // The last launch that started: an awaited launch whose browser could not be started has
    // no address of its own, and the one before it may still open the page.
    if (outcome != ShowOutcome::Launched && outcome != ShowOutcome::LaunchAwaited) return {};
    // The time left is 0 once the code has been used, dropped or has expired.
    return {launches_started_, server_->page_code_good_for(last_launch_code_).value_or(std::chrono::milliseconds(0))};
}

// Timers and ticks are cleared first, so that no pending check relaunches or closes again. The
// channels are closed before the browser, so the pages can still receive the close code. The drop
// to zero channels comes back later, as a posted channels_changed.
void DesktopHost::close_window() {
    KillTimer(loop_.window(), kWindowGoneTimer);
    KillTimer(loop_.window(), kLaunchWatchTimer);
    unanswered_launch_tick_.reset();
    channel_closed_tick_.reset();
    server_->close_channels(kWindowHiddenCloseCode, "window hidden");
    // The pages go with the window, and no request may bring it back for them.
    server_->drop_reopen_tickets();
    browser_.close();
}

void DesktopHost::pop_up_tray_menu() {
    if (auto choice = tray_.pop_up_menu()) lifecycle_.tray_menu_choice(*choice);
}

void DesktopHost::remove_tray_icon() { tray_.remove(); }

// Falls back to the default as long as no preferences are managed, which is the case until
// app_setup has registered them.
bool DesktopHost::read_close_to_tray() {
    if (auto* preferences = states().find<PreferencesState>()) {
        std::lock_guard lock(preferences->mutex);
        return preferences->prefs.close_to_tray;
    }
    return AppPreferences{}.close_to_tray;
}

void DesktopHost::log_info(std::string_view message) { log::info(kLogTarget, message); }

void DesktopHost::run_exit_event() { run_exit_steps(*this, options_.wiring.exit_steps); }

void DesktopHost::end_event_loop(int exit_code) { loop_.quit(exit_code); }

}  // namespace vorlent::app::host
