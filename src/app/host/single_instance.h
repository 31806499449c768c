#pragma once
// One running copy per user session: a named mutex in the session's namespace. A second
// start hands its arguments to the running copy's host window (WM_COPYDATA), waits for what
// the running copy did with it, tells the person who started it in one line, and ends.

#include "app/host/lifecycle.h"
#include "app/host/main_loop.h"
#include "app/ui_language.h"
#include "platform/handles.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::app::host {

inline constexpr wchar_t kDesktopMutexName[] = L"Local\\Vorlent.Desktop.SingleInstance";
inline constexpr wchar_t kHostWindowClass[] = L"Vorlent.Desktop.Host";

class SingleInstanceGuard {
public:
    // The guard when this process is the first copy; nullopt when another copy holds it.
    // Throws StartError (start_failure.h) when the mutex cannot be created at all.
    static std::optional<SingleInstanceGuard> acquire(const wchar_t* mutex_name);

private:
    explicit SingleInstanceGuard(platform::UniqueHandle mutex) : mutex_(std::move(mutex)) {}
    platform::UniqueHandle mutex_;
};

struct HandOverPatience {
    // For the running copy's window to take the start (the first copy may still be starting).
    std::chrono::milliseconds take{10000};
    // Then for its outcome: a launch starts the window's browser first.
    std::chrono::milliseconds outcome{20000};
};

struct HandOver {
    bool taken = false;                  // the running copy's window took the start
    std::optional<ShowOutcome> outcome;  // and then said what came of it
    LaunchDetail detail;                 // with the launch that answers it
};

// Sends the arguments to the running copy's host window and waits for the outcome it posts
// back to a reply window of this thread.
HandOver hand_over_to_running_copy(const wchar_t* window_class, const std::vector<std::string>& args,
                                   HandOverPatience patience = {});

// The line for the person who made the second start, in `language` (the stored preference's),
// and the process's exit code: 0 when the running copy did what such a start asks of it.
struct SecondStartReport {
    std::string_view line;
    int exit_code = 1;
};
SecondStartReport second_start_report(const HandOver& hand_over, UiLanguage language);

// The same for a program that started the second start (a development run's script): one line
// of three words, the outcome's name, the number of the launch that answers the start and the
// whole seconds its page address still opens the page, e.g. "launch-awaited 1 47" or
// "focused 0 0". The names: not-taken, no-outcome, not-asked, ending, focused,
// launch-awaited, launched, launch-failed, no-window.
std::string second_start_outcome_text(const HandOver& hand_over);

}  // namespace vorlent::app::host
