#include "app/host/browser_window.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "platform/development_settings.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_shell.h"

#include <shellapi.h>

#include <cstdio>
#include <system_error>

namespace vorlent::app::host {

namespace {

constexpr std::string_view kLogTarget = "vorlent_lib::host";

std::optional<std::filesystem::path> registered_edge(bool elevated) {
    // The user's own key is written by any of the user's programs: an elevated one reads only
    // the machine's.
    std::vector<HKEY> roots{HKEY_LOCAL_MACHINE};
    if (!elevated) roots.insert(roots.begin(), HKEY_CURRENT_USER);
    wchar_t buffer[MAX_PATH * 2];
    for (HKEY root : roots) {
        DWORD size = sizeof buffer;
        if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                         RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS) {
            std::filesystem::path path(buffer);
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec)) return path;
        }
    }
    for (platform::KnownFolder folder : {platform::KnownFolder::ProgramFilesX86, platform::KnownFolder::ProgramFiles}) {
        if (auto base = platform::known_folder(folder)) {
            auto path = *base / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec)) return path;
        }
    }
    return std::nullopt;
}

// Asks the user's own desktop shell to open the page; else writes its address for the user.
void open_through_user_shell(const std::string& url) {
    const auto failure = platform::open_address_as_shell_user(url);
    if (!failure) return;
    log::warn(kLogTarget, "cannot open the page through the user's shell: " + *failure);
    // The address carries the page's one-time code: it goes to the user, never into the log.
    std::fprintf(stderr, "Open Vorlent's page in a browser: %s\n", url.c_str());
}

struct WindowSearch {
    DWORD process_id;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect_window(HWND hwnd, LPARAM lparam) {
    auto* search = reinterpret_cast<WindowSearch*>(lparam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search->process_id && IsWindowVisible(hwnd)) search->windows.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> windows_of(DWORD process_id) {
    WindowSearch search{process_id, {}};
    EnumWindows(&collect_window, reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

}  // namespace

BrowserLaunch choose_browser_launch(const BrowserSettings& settings, const std::string& url) {
    BrowserLaunch launch;
    const std::optional<std::filesystem::path>& program =
        settings.configured_browser ? settings.configured_browser : settings.edge;
    if (!program) {
        launch.route = settings.elevated ? BrowserRoute::UserShell : BrowserRoute::DefaultBrowser;
        return launch;
    }
    launch.route = BrowserRoute::Program;
    launch.program = *program;
    launch.arguments = {
        L"--app=" + platform::widen(url),
        L"--user-data-dir=" + settings.profile_dir.wstring(),
        L"--window-size=" + std::to_wstring(settings.width) + L"," + std::to_wstring(settings.height),
        L"--no-first-run",
        L"--no-default-browser-check",
    };
    return launch;
}

BrowserSettings browser_settings_from_system(int width, int height) {
    BrowserSettings settings;
    if (auto configured = platform::development_setting("VORLENT_BROWSER"); configured && !configured->empty()) {
        settings.configured_browser = platform::path_from_utf8(*configured);
    }
    settings.elevated = platform::is_elevated();
    settings.edge = registered_edge(settings.elevated);
    settings.profile_dir = local_app_data_dir() / L"browser";
    settings.width = width;
    settings.height = height;
    return settings;
}

bool BrowserWindow::running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

void BrowserWindow::open(const std::string& url) {
    const BrowserLaunch launch = choose_browser_launch(settings_, url);
    if (launch.route == BrowserRoute::UserShell) {
        open_through_user_shell(url);
        return;
    }
    if (launch.route == BrowserRoute::DefaultBrowser) {
        // Only our own loopback address ever reaches the shell here.
        auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", platform::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) log::warn(kLogTarget, "cannot open the page in the default browser");
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(settings_.profile_dir, ec);
    std::wstring command_line = platform::build_command_line(launch.program, launch.arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(launch.program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        // The command line carries the page's secret: only the program is named.
        log::warn(kLogTarget, "cannot start the browser " + platform::path_to_utf8(launch.program) + ": " +
                                  platform::last_io_error_text());
        return;
    }
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    process_id_ = info.dwProcessId;
}

void BrowserWindow::focus() {
    if (!running()) return;
    for (HWND window : windows_of(process_id_)) {
        if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
    }
}

void BrowserWindow::close() {
    if (!running()) return;
    for (HWND window : windows_of(process_id_)) PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace vorlent::app::host
