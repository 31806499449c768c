// vorlent.exe: the desktop program's entry. One copy runs per user session; a second start
// hands its arguments to that copy, says in one line what that copy did with them, and ends.

#include "app/host/app_context.h"
#include "app/host/desktop_host.h"
#include "app/host/embedded_assets.h"
#include "app/host/single_instance.h"
#include "app/host/start_failure.h"
#include "app/logging.h"
#include "app/ui_language.h"
#include "platform/development_settings.h"
#include "platform/environment.h"
#include "platform/handles.h"
#include "platform/stored_file.h"
#include "platform/text.h"
#include "startup/launch_at_login.h"
#include "wiring.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorlent;

std::vector<std::string> process_arguments() {
    int count = 0;
    platform::UniqueLocalMemory memory(CommandLineToArgvW(GetCommandLineW(), &count));
    auto** argv = static_cast<wchar_t**>(memory.get());
    std::vector<std::string> args;
    for (int i = 1; argv && i < count; ++i) args.push_back(platform::narrow(argv[i]));
    return args;
}

void print_line(std::FILE* out, std::string_view line) {
    std::fprintf(out, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(out);
}

// The log keeps English, as all of its lines; the person who started the program reads the
// language of the preferences.
int stop_with(const app::host::StartFailure& failure) {
    log::error("vorlent", app::host::start_failure_text(failure, app::UiLanguage::English));
    print_line(stderr, app::host::start_failure_text(failure, app::read_stored_ui_language()));
    return 1;
}

// The person who started it learns what came of it: a line, and the exit code. A development
// run's script that started it names a file (the development setting
// VORLENT_SECOND_START_OUTCOME) where it also learns that in words it can read, with the launch
// whose page address answers the start.
int hand_over(const std::vector<std::string>& args) {
    const app::host::HandOver hand_over = app::host::hand_over_to_running_copy(app::host::kHostWindowClass, args);
    const app::host::SecondStartReport report = app::host::second_start_report(hand_over, app::read_stored_ui_language());
    print_line(report.exit_code == 0 ? stdout : stderr, report.line);
    if (const auto file = platform::development_setting("VORLENT_SECOND_START_OUTCOME"); file && !file->empty()) {
        if (const auto failure = platform::replace_file_contents(platform::widen(*file),
                                                                 app::host::second_start_outcome_text(hand_over)))
            print_line(stderr, "cannot write the second start's outcome to " + *file + ": " + *failure);
    }
    return report.exit_code;
}

int run_application(const std::vector<std::string>& args) {
    log::init_logging();

    using app::host::StartStep;
    std::optional<app::host::SingleInstanceGuard> guard;
    // The host stays alive until the process ends: the exit does not wait for background
    // threads, which the process end stops.
    app::host::DesktopHost* host = nullptr;
    try {
        guard = app::host::SingleInstanceGuard::acquire(app::host::kDesktopMutexName);
        if (!guard) return hand_over(args);

        // The context is small (the assets stay compressed in the program image), so it is
        // built on this thread.
        static const app::host::AppContext context =
            app::host::build_app_context(app::host::embedded_asset_table());
        const app::host::WindowConfig& window = context.main_window();

        app::host::HostOptions options;
        options.args = args;
        options.context = &context;
        options.preferred_port = app::host::page_port_setting(platform::get_env("VORLENT_PORT"));
        options.browser = app::host::browser_settings_from_system(window.width, window.height);
        options.wiring = desktop::desktop_wiring();

        host = app::host::in_start_step(StartStep::Building,
                                        [&options] { return new app::host::DesktopHost(std::move(options)); });
    } catch (const app::host::StartError& e) {
        return stop_with(e.failure());
    }
    return host->run();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The launch-at-login switches end the process here, before logging, the single-instance
    // guard or any window.
    if (const auto switched = startup::autostart_cli_helper(); switched.handled) {
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(switched.exit_code));
    }
    const std::vector<std::string> args = process_arguments();
    const int code = run_application(args);
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
}
