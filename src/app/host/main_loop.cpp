/*
 * Runs the main thread's Win32 message loop and handles what reaches its hidden window. Other
 * threads put work in a queue guarded by a mutex and post a wake-up message, on which the window
 * procedure drains the queue on the main thread. A second start's arguments take the same path:
 * they are decoded, acknowledged and queued, and the outcome is posted to the sender's reply
 * window afterwards. The remaining functions pack and check the values that cross between the two
 * processes.
 */
#include "app/host/main_loop.h"

#include "app/host/app_icon.h"
#include "app/host/start_failure.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorlent::app::host {

namespace {
constexpr UINT kRunPostedWork = WM_APP + 1;

// The program file's icon at one size (0: the system's default size). Shared, so never
// destroyed; null in a program without it (a test program), which then keeps the default.
HICON program_icon(HINSTANCE module, int side) {
    return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, side, side,
                                         LR_SHARED | (side == 0 ? LR_DEFAULTSIZE : 0)));
}
}  // namespace

MainLoop::MainLoop(std::wstring window_class) : window_class_(std::move(window_class)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MainLoop::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class_.c_str();
    wc.hIcon = program_icon(wc.hInstance, 0);
    wc.hIconSm = program_icon(wc.hInstance, GetSystemMetrics(SM_CXSMICON));
    // A class of this name already registered in the process is accepted, and the window is then
    // created from that registration.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw_start_failure(StartStep::WindowClass);
    }
    // The number is assigned by the system at run time; 0 means the registration failed, which
    // handle() checks for.
    taskbar_created_message_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window that is never shown (not a message-only one): it must receive the
    // taskbar's broadcast and own the tray menu, and a second start finds it by its class.
    window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, window_class_.c_str(), L"Vorlent", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, wc.hInstance, this));
    if (!window_) throw_start_failure(StartStep::HiddenWindow);
}

MainLoop::~MainLoop() {
    {
        std::lock_guard lock(mutex_);
        // Closed before the window goes, so a later post() drops its work instead of queuing it
        // for a destroyed window.
        accepting_ = false;
        queue_.clear();
    }
    // The window must go first: a class cannot be unregistered while a window of it exists.
    window_.reset();
    UnregisterClassW(window_class_.c_str(), GetModuleHandleW(nullptr));
}

void MainLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;
        queue_.push_back(std::move(work));
    }
    // Sent once the work is queued, so the drain it triggers can find it. After three quick posts
    // the first drain may run all three, and the other two wake-ups then meet an empty queue.
    PostMessageW(window_.get(), kRunPostedWork, 0, 0);
}

int MainLoop::run() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        // GetMessageW returns -1 on an error, which a plain truth test would take for a message;
        // the loop ends and run() returns 1.
        if (got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        // The dropped work is destroyed while the mutex is held, so destructors of captured
        // objects must not call post().
        queue_.clear();
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 1;
}

// WM_QUIT goes to the calling thread's own message queue, so a call from another thread would not
// end run().
void MainLoop::quit(int exit_code) { PostQuitMessage(exit_code); }

void MainLoop::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            // Each item leaves the queue before it runs, and runs without the lock. Work may
            // therefore call post(), and a nested drain, started by work that pumps messages, does
            // not run the same item twice.
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

// WM_NCCREATE brings the MainLoop pointer given to CreateWindowExW, which is kept in the window's
// user data. Messages that arrive before it find no pointer and get the default handling.
LRESULT CALLBACK MainLoop::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* loop = reinterpret_cast<MainLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (loop) return loop->handle(hwnd, message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT MainLoop::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case kRunPostedWork: drain(); return 0;
        case kTrayCallbackMessage:
            if (on_tray_callback) on_tray_callback(lparam);
            return 0;
        case WM_TIMER:
            if (on_timer) on_timer(static_cast<UINT_PTR>(wparam));
            return 0;
        case WM_COPYDATA: {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (!data || data->dwData != kSecondStartCopyDataTag) return FALSE;
            std::vector<std::string> args;
            // Decoding copies the texts out now, because the sender's data is valid only while
            // this message is being handled.
            if (!decode_second_start(std::string_view(static_cast<const char*>(data->lpData), data->cbData), args)) {
                return FALSE;
            }
            // Answer the sender first; the window work happens on our own turn of the loop, and
            // its outcome goes back to the sender's reply window.
            post([this, args = std::move(args), reply = reinterpret_cast<HWND>(wparam)]() mutable {
                if (!on_second_start) return;
                const SecondStartAnswer answer = on_second_start(std::move(args));
                if (reply)
                    PostMessageW(reply, second_start_outcome_message(), static_cast<WPARAM>(answer.outcome),
                                 launch_detail_message_value(answer.detail));
            });
            // Tells the sender only that the arguments were accepted; what became of the window
            // follows in the posted outcome.
            return TRUE;
        }
        case WM_CLOSE: return 0;  // the hidden window is closed only by the host itself
        default:
            // A registered message has no compile-time value and so cannot be a case label. The
            // test against 0 keeps a failed registration from matching WM_NULL.
            if (message == taskbar_created_message_ && taskbar_created_message_ != 0) {
                if (on_taskbar_created) on_taskbar_created();
                return 0;
            }
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

UINT second_start_outcome_message() {
    // The system gives the same number to every process that registers this name, so both copies
    // agree on it.
    static const UINT message = RegisterWindowMessageW(L"Vorlent.Desktop.SecondStartOutcome");
    return message;
}

std::optional<ShowOutcome> show_outcome_from_message(WPARAM value) {
    // Relies on the outcomes being numbered without gaps from NotAsked (1) to NoWindow (7): 0 and
    // 8 give nullopt. An outcome added at either end must move these bounds.
    if (value < static_cast<WPARAM>(ShowOutcome::NotAsked) || value > static_cast<WPARAM>(ShowOutcome::NoWindow))
        return std::nullopt;
    return static_cast<ShowOutcome>(value);
}

static_assert(sizeof(LPARAM) == 8, "the launch detail takes the 64 bits of LPARAM");

// Launch 3 with 5000 ms left becomes (5000 << 32) | 3 = 21474836480003. A negative time is sent as
// 0, and one too long for 32 bits as UINT32_MAX.
LPARAM launch_detail_message_value(const LaunchDetail& detail) {
    const auto ms = static_cast<std::uint64_t>(
        std::clamp<std::chrono::milliseconds::rep>(detail.address_good_for.count(), 0, UINT32_MAX));
    return static_cast<LPARAM>((ms << 32) | detail.launch);
}

LaunchDetail launch_detail_from_message(LPARAM value) {
    // Made unsigned before the shift, so a time with its top bit set does not come back negative.
    const auto bits = static_cast<std::uint64_t>(value);
    return {static_cast<std::uint32_t>(bits & UINT32_MAX), std::chrono::milliseconds(bits >> 32)};
}

std::string encode_second_start(const std::vector<std::string>& args) {
    // Bytes that are not valid UTF-8 are replaced by U+FFFD; the default handler would throw on
    // them.
    return nlohmann::ordered_json(args).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Parses without exceptions and fills a local list first, so args is unchanged when false is
// returned. An empty array is valid and gives no arguments; one item that is not a text rejects
// the whole record.
bool decode_second_start(std::string_view bytes, std::vector<std::string>& args) {
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return false;
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) return false;
        out.push_back(item.get<std::string>());
    }
    args = std::move(out);
    return true;
}

}  // namespace vorlent::app::host
