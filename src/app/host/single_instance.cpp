/*
 * Detects a second start by a named mutex and hands its arguments to the copy that runs already.
 * The hand-over has two stages with a time limit each: the arguments go by WM_COPYDATA until the
 * other window answers TRUE, then this thread reads its own message queue for the posted outcome.
 * Both results meet in a HandOver, which is worded once for a person, with an exit code, and once
 * for a script. A HandOver that was not taken, or that has no outcome, is a valid input to both.
 */
#include "app/host/single_instance.h"

#include "app/host/main_loop.h"
#include "app/host/window_handles.h"
#include "app/host/start_failure.h"

#include <string>
#include <thread>

namespace vorlent::app::host {

std::optional<SingleInstanceGuard> SingleInstanceGuard::acquire(const wchar_t* mutex_name) {
    platform::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutex_name));
    if (!mutex) throw_start_failure(StartStep::SingleInstanceGuard);
    // CreateMutexW also succeeds when the name exists already, and only the last error tells the
    // two cases apart, so no other Windows call may come in between. The mutex is created unowned:
    // its existence is the lock, not its ownership, so the guard has to be kept for as long as
    // this process counts as the running copy.
    if (GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    return SingleInstanceGuard(std::move(mutex));
}

namespace {

// A window of this thread where the running copy posts the outcome; none when it cannot be
// made (the start is still handed over, and its outcome is not heard).
UniqueWindow make_reply_window() {
    // STATIC is a system class, so nothing has to be registered first. Under HWND_MESSAGE the
    // window is invisible and gets no broadcasts; it is there to receive posted messages.
    return UniqueWindow(CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr));
}

bool send_start(const wchar_t* window_class, const std::string& payload, HWND reply,
                std::chrono::steady_clock::time_point deadline) {
    // The deadline is looked at after a try, so a patience of zero still makes one. A send under
    // way is not cut short by it and may add its own limit of 5000 ms. A missing window and an
    // answer other than TRUE are both tried again after 50 ms, since the first copy may not have
    // made its window yet.
    for (;;) {
        if (HWND target = FindWindowW(window_class, nullptr)) {
            COPYDATASTRUCT data{};
            data.dwData = kSecondStartCopyDataTag;
            data.cbData = static_cast<DWORD>(payload.size());
            // WM_COPYDATA wants a non-const pointer, but the receiver must treat the data as
            // read-only. The payload has to stay alive until the send returns.
            data.lpData = const_cast<char*>(payload.data());
            DWORD_PTR answer = 0;
            // A nonzero return says only that the window handled the message in time; `answer`
            // says whether it took the start.
            if (SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(reply),
                                    reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer) &&
                answer == TRUE) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<SecondStartAnswer> await_outcome(HWND reply, std::chrono::steady_clock::time_point deadline) {
    const UINT outcome_message = second_start_outcome_message();
    for (;;) {
        MSG message;
        // The filter leaves messages for the thread's other windows in the queue. `reply` must not
        // be null here, because PeekMessageW would then remove messages of every window of the
        // thread; the caller checks that.
        while (PeekMessageW(&message, reply, 0, 0, PM_REMOVE)) {
            if (message.message != outcome_message) continue;
            // An outcome value that cannot be read is passed over, and the wait goes on until the
            // deadline.
            if (std::optional<ShowOutcome> outcome = show_outcome_from_message(message.wParam))
                return SecondStartAnswer{*outcome, launch_detail_from_message(message.lParam)};
        }
        // Rounded up, so 0.4 ms left waits 1 ms more; cut down to 0 it would end the wait before
        // the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Wakes for a message posted to this thread or when the time is up. The loop then checks
        // the queue and the clock again, so the return value is not needed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_POSTMESSAGE);
    }
}

}  // namespace

HandOver hand_over_to_running_copy(const wchar_t* window_class, const std::vector<std::string>& args,
                                   HandOverPatience patience) {
    // Made before the send, because its handle travels with the start. An outcome posted before
    // await_outcome runs stays in this thread's queue until it is read there.
    const UniqueWindow reply = make_reply_window();
    HandOver result;
    result.taken = send_start(window_class, encode_second_start(args), reply.get(),
                              std::chrono::steady_clock::now() + patience.take);
    // The second time limit starts only once the start is taken, so the defaults of 10000 and
    // 20000 ms can add up to about 30 seconds. Without a reply window no outcome can arrive, and
    // the wait is skipped.
    if (result.taken && reply) {
        if (const std::optional<SecondStartAnswer> answer =
                await_outcome(reply.get(), std::chrono::steady_clock::now() + patience.outcome)) {
            result.outcome = answer->outcome;
            result.detail = answer->detail;
        }
    }
    return result;
}

namespace {

struct ReportLine {
    LanguageText text;
    int exit_code;
};

constexpr ReportLine kNotTaken{{"Vorlent is running already, but it did not take this start.",
                                "Vorlent 已在运行，但它没有接受这次启动。"},
                               1};
constexpr ReportLine kNoOutcome{{"Vorlent is running already and took this start, but it did not say what came of it.",
                                 "Vorlent 已在运行，也接受了这次启动，但没有告知结果。"},
                                1};

ReportLine report_line(ShowOutcome outcome) {
    switch (outcome) {
        case ShowOutcome::NotAsked:
            return {{"Vorlent is running already; a start with --tray leaves it as it is.",
                     "Vorlent 已在运行；带 --tray 的启动不会改变它的状态。"},
                    0};
        case ShowOutcome::Ending:
            return {{"Vorlent is running already, but it is ending and opens no window; start it again once it has "
                     "ended.",
                     "Vorlent 已在运行，但正在退出，不会打开窗口；请等它退出后再启动。"},
                    1};
        case ShowOutcome::Focused:
            return {{"Vorlent is running already, and a page is connected to it: close that page first for a new "
                     "page address.",
                     "Vorlent 已在运行，且已有页面连接到它：请先关闭该页面，才能获得新的页面地址。"},
                    0};
        case ShowOutcome::LaunchAwaited:
            return {{"Vorlent is running already and has just opened its window, with a new page address; that "
                     "page has not connected yet.",
                     "Vorlent 已在运行，刚刚用新的页面地址打开了窗口；该页面尚未连接。"},
                    0};
        case ShowOutcome::Launched:
            return {{"Vorlent is running already: it opened its window again, with a new page address.",
                     "Vorlent 已在运行：它用新的页面地址重新打开了窗口。"},
                    0};
        case ShowOutcome::LaunchFailed:
            return {{"Vorlent is running already, but it could not start the browser for its window (vorlent.log "
                     "says why).",
                     "Vorlent 已在运行，但无法为它的窗口启动浏览器（原因见 vorlent.log）。"},
                    1};
        case ShowOutcome::NoWindow:
            return {{"Vorlent is running already, but it may open no window here; its message says why.",
                     "Vorlent 已在运行，但在这里不能打开窗口；原因见它弹出的提示。"},
                    1};
    }
    // A value that no case names reads as if no outcome had come.
    return kNoOutcome;
}

}  // namespace

SecondStartReport second_start_report(const HandOver& hand_over, UiLanguage language) {
    // `taken` is tested first, and the outcome is dereferenced only in the last branch, where it
    // is known to be present.
    const ReportLine line = !hand_over.taken    ? kNotTaken
                            : !hand_over.outcome ? kNoOutcome
                                                 : report_line(*hand_over.outcome);
    return {line.text.in(language), line.exit_code};
}

namespace {

std::string_view outcome_name(const HandOver& hand_over) {
    if (!hand_over.taken) return "not-taken";
    if (!hand_over.outcome) return "no-outcome";
    switch (*hand_over.outcome) {
        case ShowOutcome::NotAsked: return "not-asked";
        case ShowOutcome::Ending: return "ending";
        case ShowOutcome::Focused: return "focused";
        case ShowOutcome::LaunchAwaited: return "launch-awaited";
        case ShowOutcome::Launched: return "launched";
        case ShowOutcome::LaunchFailed: return "launch-failed";
        case ShowOutcome::NoWindow: return "no-window";
    }
    return "no-outcome";
}

}  // namespace

std::string second_start_outcome_text(const HandOver& hand_over) {
    // Launch number and seconds count only with an outcome; otherwise both print as 0, as in
    // "not-taken 0 0".
    const bool answered = hand_over.taken && hand_over.outcome;
    const LaunchDetail detail = answered ? hand_over.detail : LaunchDetail{};
    // The cast drops the fraction, so 47.9 seconds left prints as 47.
    return std::string(outcome_name(hand_over)) + " " + std::to_string(detail.launch) + " " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(detail.address_good_for).count()) + "\n";
}

}  // namespace vorlent::app::host
