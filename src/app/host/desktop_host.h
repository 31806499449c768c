#pragma once
// The desktop program's host: the main thread's loop, the tray icon, the page's window and
// the loopback server whose channel carries the page's calls to the dispatcher and the
// core's events to the page. It is the running application that command bodies reach
// through AppHandle.

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/host/app_context.h"
#include "app/host/browser_window.h"
#include "app/host/channel_server.h"
#include "app/host/host_wiring.h"
#include "app/host/lifecycle.h"
#include "app/host/main_loop.h"
#include "app/host/page_window.h"
#include "app/host/single_instance.h"
#include "app/host/tray_icon.h"
#include "app/task_runtime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlent::app::host {

// The page's port when the setting VORLENT_PORT does not name one: fixed, so that the page's
// local storage (its origin) survives restarts. Taken ports fall back to a free one.
inline constexpr std::uint16_t kDefaultPagePort = 47213;

// VORLENT_PORT: a decimal port 0..65535 (0: any free port); anything else gives the default.
std::uint16_t page_port_setting(const std::optional<std::string>& value);

struct HostOptions {
    std::vector<std::string> args;  // the process arguments, program name excluded
    const AppContext* context = nullptr;
    std::uint16_t preferred_port = kDefaultPagePort;
    const wchar_t* window_class = kHostWindowClass;
    BrowserSettings browser;
    HostWiring wiring;  // the program's commands, set-up and exit steps
};

class DesktopHost final : public AppHandle, private ShellActions {
public:
    // Builds the application: the host window on this (the main) thread, the command table,
    // the runtime and the server. Throws StartError (start_failure.h), naming the step, when the
    // window, the channel's secret or the page's port cannot be had; std::exception otherwise.
    explicit DesktopHost(HostOptions options);
    ~DesktopHost() override;

    // Runs the set-up step, then the loop until the program exits; returns the exit code.
    // A failing set-up ends with "Failed to setup app: …" in the log and code 1.
    int run();

    std::uint16_t port() const { return port_; }

    // AppHandle
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    void show_main_window() override;
    void hide_main_window() override;
    // Rebuilds the tray menu in the stored ui_language. On the main thread a failure throws
    // std::runtime_error with the reason; posted from elsewhere it is logged.
    void refresh_tray_menu() override;
    void exit_app(int code) override;
    void run_on_main_thread(std::function<void()> work) override;

private:
    // The set-up step; throws with the reason when start-up must stop.
    void app_setup();
    void handle_channel_message(std::uint64_t connection, std::string text);
    void handle_call(std::uint64_t connection, nlohmann::ordered_json id, std::string command, nlohmann::ordered_json args);
    void channels_changed(std::size_t open_channels);
    // A page that lost its secret (a reload) asks, with its reopen ticket, for a window with a
    // fresh code.
    void reopen_requested(const std::string& ticket);
    // Starts the browser with a fresh one-time code; how that went.
    WindowLaunch launch_window(ProfileName profile_name = ProfileName::Kept);
    // The launch that answers a second start that came to `outcome` (main_loop.h).
    LaunchDetail second_start_detail(ShowOutcome outcome);
    // Tells the user why no window opened, and lets the window count as closed, when the
    // launch's outcome asks for it.
    void follow_up_launch(const WindowLaunchResult& result);
    // Makes a launch that opened no page of this run once more, or gives it up (page_window.h).
    void watch_unanswered_launch();
    PageWindowFacts page_window_facts() const;
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // ShellActions
    ShowOutcome open_or_focus_window() override;
    void close_window() override;
    void pop_up_tray_menu() override;
    void remove_tray_icon() override;
    bool read_close_to_tray() override;
    void log_info(std::string_view message) override;
    void run_exit_event() override;
    void end_event_loop(int exit_code) override;

    HostOptions options_;
    std::thread::id main_thread_;
    MainLoop loop_;
    TrayIcon tray_;
    BrowserWindow browser_;
    AppLifecycle lifecycle_;
    CommandTable table_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
    std::string secret_;
    std::unique_ptr<ChannelServer> server_;
    std::uint16_t port_ = 0;

    // Main thread only.
    std::size_t open_channels_ = 0;
    // When the browser was last started, while no page has connected since.
    std::optional<unsigned long long> unanswered_launch_tick_;
    // When the page's last channel closed, while no page has connected and nothing was
    // launched since.
    std::optional<unsigned long long> channel_closed_tick_;
    // Of the last launch: its profile name can be drawn anew, and it was (page_window.h).
    bool launch_profile_redrawable_ = false;
    bool launch_profile_redrawn_ = false;
    // The browser launches started so far, and the page code of the last one.
    std::uint32_t launches_started_ = 0;
    std::string last_launch_code_;
    // The log was told that the last launch is watched for.
    bool launch_watch_told_ = false;
    // The user was told why no window can open.
    bool no_window_told_ = false;
};

}  // namespace vorlent::app::host
