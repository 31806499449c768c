#pragma once
// The window `main`: the page shown by a browser in app mode (one window, no tabs or
// address bar). Edge (msedge.exe --app=URL, found through its registered path or in the
// program folders) with a profile folder of Vorlent's own under %LOCALAPPDATA%\vorlent; in a
// development build, a browser program named by the development setting VORLENT_BROWSER
// instead (e.g. Debian's Chromium by its Z:\ path under Wine); failing both, the default
// browser.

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
    int width = 1100;
    int height = 720;
};

struct BrowserLaunch {
    bool use_default_browser = false;          // open the address with the shell instead
    std::filesystem::path program;
    std::vector<std::wstring> arguments;
};

BrowserLaunch choose_browser_launch(const BrowserSettings& settings, const std::string& url);

// Reads VORLENT_BROWSER (development builds only) and looks for Edge.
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
