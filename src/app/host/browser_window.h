#pragma once
// The window `main`: the page shown by a browser in app mode (one window, no tabs or
// address bar). Edge (msedge.exe --app=URL, found through its registered path or in the
// program folders) with a profile folder of Vorlent's own; in a development build, a browser
// program named by the development setting VORLENT_BROWSER instead (e.g. Debian's Chromium by
// its Z:\ path under Wine); failing both, the default browser.
//
// An elevated program shares nothing with the user's unelevated programs: Edge only from the
// machine's App Paths key or the program folders (never the user's App Paths key), started
// with --do-not-de-elevate and a profile folder that only SYSTEM and Administrators may read
// or write (ProgramData\Vorlent\browser\<user SID>\<random name>, judged as the machine's
// folders are), never the unelevated runs' %LOCALAPPDATA%\vorlent\browser. The random name,
// kept in a file of the admin-only <user SID> folder, is what no program below this one can
// know in advance: the browser hands a second launch to the running copy of a profile through
// a window titled with the profile's path, and a window planted under a path known in advance
// would be handed the page's address. Once on a browser's command line the name is known, so a
// launch that opens no page of this run is made once more with a new name (page_window.h).
// It never hands its page to a browser that runs below its own level: without Edge installed
// for all users, or without such a profile folder, it opens no window and says why (the log
// and a message box). Every launch has the browser load no extensions, which the user's
// unelevated programs could register.
//
// The browser is started inside a job that this program holds, which everything the browser
// starts joins too (its network process opens the page's channels), so that the channel
// server can tell the browser's own connections from anyone else's (code_peer_admitted). The
// job kills nothing: the browser's window lives and ends as it would without it.

#include "app/host/page_window.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/tcp_peer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::app::host {

struct BrowserSettings {
    std::optional<std::filesystem::path> configured_browser;  // VORLENT_BROWSER (development builds)
    std::optional<std::filesystem::path> edge;                // found msedge.exe
    std::filesystem::path profile_dir;                        // an unelevated run's: %LOCALAPPDATA%\vorlent\browser
    bool elevated = false;                                    // this program runs elevated
    int width = 1100;
    int height = 720;
};

// The profile folder a launch uses; without one, why it cannot be had.
struct BrowserProfile {
    std::optional<std::filesystem::path> folder;
    std::string refusal;
};

enum class BrowserRoute {
    Program,         // start `program` with `arguments`
    DefaultBrowser,  // open the address with this process's shell
    NoWindow,        // open nothing; `refusal` tells the user why and what to do instead
};
struct BrowserLaunch {
    BrowserRoute route = BrowserRoute::DefaultBrowser;
    std::filesystem::path program;
    std::vector<std::wstring> arguments;
    std::string refusal;
};

// `profile` is the folder the program's browser would use (for an elevated program,
// elevated_browser_profile()).
BrowserLaunch choose_browser_launch(const BrowserSettings& settings, const BrowserProfile& profile,
                                    const std::string& url);

// Reads VORLENT_BROWSER (development builds only), whether this program is elevated, and looks
// for Edge in the places that allows.
BrowserSettings browser_settings_from_system(int width, int height);

// The access list an elevated run's profile folder is made with: owned by Administrators,
// full control for SYSTEM and Administrators alone, nothing inherited from the folders above.
inline constexpr std::wstring_view kElevatedProfileSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Whether an elevated program's profile keeps the name it has, or gets a newly drawn one (a
// launch with the old name opened no page of this run).
enum class ProfileName { Kept, DrawnAnew };

// An elevated program's profile folder, ProgramData\Vorlent\browser\<this user's SID>\<name>:
// the SID's folder made when missing with the access list above, the name 32 random hex digits
// kept in its file kProfileNameFile there, drawn when there is none (or DrawnAnew); each folder
// used only while it passes the machine folders' check (platform/machine_folder.h). A profile
// that replaces one of another name gets the page's local storage (its theme) from it, when
// that can be had; the old folder stays as it is.
BrowserProfile elevated_browser_profile(ProfileName name = ProfileName::Kept);
inline constexpr std::wstring_view kProfileNameFile = L"profile-name";
// Where in a profile the browser keeps the pages' local storage.
inline constexpr std::wstring_view kLocalStorageFolder = L"Default\\Local Storage";

// The profile folder of this program's window: elevated_browser_profile(name) for an elevated
// program, else `settings.profile_dir`.
BrowserProfile window_profile(const BrowserSettings& settings, ProfileName name = ProfileName::Kept);

// Tells the user in a message box why no window opened; returns at once.
void tell_no_window(const std::string& refusal);

struct WindowLaunchResult {
    WindowLaunch launch = WindowLaunch::Started;
    std::string refusal;  // NoWindow: why, for the user
    // Started with a profile whose name was drawn, while only the browser started may take the
    // page's code (UnansweredLaunchFacts::profile_redrawable).
    bool profile_redrawable = false;
};

class BrowserWindow {
public:
    // Throws OsError when the job for the browser cannot be made.
    explicit BrowserWindow(BrowserSettings settings) : settings_(std::move(settings)) {}

    // Starts the browser with the page. Failures are logged; a launch that must not happen
    // (see above) is only logged and reported back (NoWindow), for the caller to tell the user.
    WindowLaunchResult open(const std::string& url, ProfileName name = ProfileName::Kept);
    // A launch that opened no page of this run, also with a newly drawn profile name (see
    // page_window.h): logged and reported back as NoWindow, with what to tell the user.
    WindowLaunchResult give_up_lost_launch();
    // The browser this program started last has ended, and no process of its job runs: no page
    // can come from it. False while it may, and for a browser this program holds no handle of.
    bool browser_gone() const;
    // Whether the process at the other end of `connection` (as the channel server sees it) may
    // take a one-time code (code_peer_refusal); a refusal is logged. Any thread.
    bool code_peer_admitted(const platform::TcpConnection& connection) const;
    // Brings the browser's window forward when this program started it and it still runs.
    void focus();
    // Asks the browser's windows to close, when this program started it and it still runs.
    void close();

private:
    bool running() const;

    BrowserSettings settings_;
    platform::TrackingJob job_;
    platform::UniqueHandle process_;
    DWORD process_id_ = 0;
};

}  // namespace vorlent::app::host
