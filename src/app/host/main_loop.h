#pragma once
// The main thread's event loop: a Win32 message loop with one hidden window of the host.
// The window receives the tray icon's callbacks, a second start's arguments (WM_COPYDATA),
// timers, and work posted from other threads to run on the main thread.

#include "app/host/lifecycle.h"
#include "app/host/window_handles.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::app::host {

// The launch of the window's browser that answers a second start: the one made for it
// (Launched) or the one still awaited (LaunchAwaited). Launches are numbered from 1 in the
// order the program made them (0: none), so that whoever hands the browser its addresses (a
// development run's launcher keeps them in that order) can tell which address is that launch's.
struct LaunchDetail {
    std::uint32_t launch = 0;
    // LaunchAwaited: how much longer that launch's page address opens the page (0: it no
    // longer does).
    std::chrono::milliseconds address_good_for{0};
    bool operator==(const LaunchDetail&) const = default;
};

// What a second start came to, as the running copy hands it back.
struct SecondStartAnswer {
    ShowOutcome outcome = ShowOutcome::Ending;
    LaunchDetail detail;
};

class MainLoop {
public:
    // Creates the hidden window of the given class on the calling thread, which becomes the
    // main thread. Throws StartError (start_failure.h) with the step and the system's reason.
    explicit MainLoop(std::wstring window_class);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    HWND window() const { return window_.get(); }
    const std::wstring& window_class() const { return window_class_; }

    // Thread-safe. Runs `work` on the main thread in the order posted; work posted after the
    // loop has ended is dropped.
    void post(std::function<void()> work);
    // Runs until quit(); returns its code.
    int run();
    // From the main thread: ends run() after the current message.
    void quit(int exit_code);

    // Handlers, called on the main thread.
    // What a second start came to, which goes back to the second start's reply window.
    std::function<SecondStartAnswer(std::vector<std::string> args)> on_second_start;
    std::function<void(LPARAM event)> on_tray_callback;
    std::function<void()> on_taskbar_created;
    std::function<void(UINT_PTR timer)> on_timer;

    static constexpr UINT kTrayCallbackMessage = WM_APP + 2;

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void drain();

    std::wstring window_class_;
    UniqueWindow window_;
    UINT taskbar_created_message_ = 0;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool accepting_ = true;
};

// The WM_COPYDATA record of a second start: its arguments as a JSON array of texts, and as its
// WPARAM the second start's reply window. Once the start is handled, the running copy posts
// the outcome there: the message second_start_outcome_message() with the ShowOutcome's value
// as its WPARAM and the LaunchDetail as its LPARAM (launch_detail_message_value).
inline constexpr ULONG_PTR kSecondStartCopyDataTag = 0x564F524C;  // "VORL"
// A message of this name only, so that no other program's window reads it as one of its own.
UINT second_start_outcome_message();
std::optional<ShowOutcome> show_outcome_from_message(WPARAM value);
// The launch number in the low 32 bits, the milliseconds in the high 32 (at most ~49 days).
LPARAM launch_detail_message_value(const LaunchDetail& detail);
LaunchDetail launch_detail_from_message(LPARAM value);
std::string encode_second_start(const std::vector<std::string>& args);
// nullopt-like empty result with ok=false when the bytes are not such an array.
bool decode_second_start(std::string_view bytes, std::vector<std::string>& args);

}  // namespace vorlent::app::host
