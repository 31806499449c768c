#pragma once
// The window `main`: the page shown by a browser in app mode (one window, no tabs or
// address bar). Edge (msedge.exe --app=URL, found through its registered path or in the
// program folders) with a profile folder of Vorlent's own under %LOCALAPPDATA%\vorlent; in a
// development build, a browser program named by the development setting VORLENT_BROWSER
// instead (e.g. Debian's Chromium by its Z:\ path under Wine); failing both, the default
// browser.
//
// An elevated program starts no browser that the user's unelevated programs could have named:
// Edge only from the machine's App Paths key or the program folders (never the user's App
// Paths key), and instead of the user's default browser it asks the user's own desktop shell
// to open the page, so that browser runs as the user's programs do. Without such a shell the
// page's address is written to the standard error stream for the user to open.

#include "platform/handles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::app::host {

struct BrowserSettings {
    std::optional<std::filesystem::path> configured_browser;  // VORLENT_BROWSER (development builds)
    std::optional<std::filesystem::path> edge;                // found msedge.exe
    std::filesystem::path profile_dir;                        // %LOCALAPPDATA%\vorlent\browser
    bool elevated = false;                                    // this program runs elevated
    int width = 1100;
    int height = 720;
};

enum class BrowserRoute {
    Program,         // start `program` with `arguments`
    DefaultBrowser,  // open the address with this process's shell
    UserShell,       // open the address through the user's own desktop shell
};
struct BrowserLaunch {
    BrowserRoute route = BrowserRoute::DefaultBrowser;
    std::filesystem::path program;
    std::vector<std::wstring> arguments;
};

BrowserLaunch choose_browser_launch(const BrowserSettings& settings, const std::string& url);

// Reads VORLENT_BROWSER (development builds only), whether this program is elevated, and looks
// for Edge in the places that allows.
BrowserSettings browser_settings_from_system(int width, int height);

class BrowserWindow {
public:
    explicit BrowserWindow(BrowserSettings settings) : settings_(std::move(settings)) {}

    // Starts the browser with the page. Failures are logged, not reported.
    void open(const std::string& url);
    // Brings the browser's window forward when this program started it and it still runs.
    void focus();
    // Asks the browser's windows to close, when this program started it and it still runs.
    void close();

private:
    bool running() const;

    BrowserSettings settings_;
    platform::UniqueHandle process_;
    DWORD process_id_ = 0;
};

}  // namespace vorlent::app::host
