#pragma once
// What the person who started the desktop program reads when its start fails before its loop
// runs: the step that failed and, where the system gave one, its reason, in the chosen language.

#include "app/ui_language.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace vorlent::app::host {

enum class StartStep {
    SingleInstanceGuard,  // the named mutex that keeps one copy per session
    WindowClass,          // the host window's class
    HiddenWindow,         // the host window, which is never shown
    ChannelSecret,        // the random secret of the page's channel
    PageServer,           // the page's port on 127.0.0.1
    Building,             // anything else of the program's build
};

struct StartFailure {
    StartStep step = StartStep::Building;
    std::string reason;       // the system's; empty when it gave none
    bool no_display = false;  // nothing to draw on: Wine without a reachable X server
};

// A Windows call of `step` failed and left `code` (0: it set none). A window that Wine cannot
// make, with no code, means that it has no display driver: no X server answers at DISPLAY.
StartFailure start_failure_from_win32(StartStep step, DWORD code, bool under_wine);

// "error while building vorlent: <step> failed: <reason>", or, without a reason, a sentence that
// says so (or that no display is reachable); the lead in Chinese is the same phrase translated.
std::string start_failure_text(const StartFailure& failure, UiLanguage language);

// Carries a failure from the step that met it to the program's entry; what() is the English text.
class StartError : public std::runtime_error {
public:
    explicit StartError(StartFailure failure);
    const StartFailure& failure() const noexcept { return failure_; }

private:
    StartFailure failure_;
};

// Throws StartError for the Windows call of `step` that just failed, with GetLastError().
[[noreturn]] void throw_start_failure(StartStep step);

// Runs one step of the start: a failure that names no step of its own is taken as `step`'s,
// with its text as the reason.
template <class Step>
auto in_start_step(StartStep step, Step&& run) -> decltype(run()) {
    try {
        return run();
    } catch (const StartError&) {
        throw;
    } catch (const std::exception& e) {
        throw StartError(StartFailure{step, e.what(), false});
    }
}

}  // namespace vorlent::app::host
