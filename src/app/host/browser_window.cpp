#include "app/host/browser_window.h"

#include "app/data_dirs.h"
#include "app/host/channel_security.h"
#include "app/dialogs.h"
#include "app/logging.h"
#include "platform/background_thread.h"
#include "platform/compiler_warnings.h"
#include "platform/development_settings.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/known_folders.h"
#include "platform/machine_folder.h"
#include "platform/process.h"
#include "platform/security_descriptor.h"
#include "platform/stored_file.h"
#include "platform/text.h"
#include "platform/token_folders.h"
#include "platform/user_shell.h"

#include <shellapi.h>

#include <algorithm>
#include <system_error>

namespace vorlent::app::host {

namespace {

constexpr std::string_view kLogTarget = "vorlent_lib::host";

constexpr std::string_view kNoPageOfThisRun =
    "Vorlent runs as administrator and could not show its page: the browser it started opened no page of this run, "
    "also with a browser profile of a new name. Another program may be taking the browser's windows. Close every "
    "Microsoft Edge window and open Vorlent again from its tray icon, or start Vorlent without administrator rights.";

constexpr std::string_view kElevatedWithoutEdge =
    "Vorlent runs as administrator and found no Microsoft Edge installed for all users, so it will not show "
    "its page in a browser that runs without administrator rights. Install Microsoft Edge, or start Vorlent "
    "without administrator rights.";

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

constexpr std::size_t kProfileNameDigits = 32;

bool is_profile_name(std::string_view name) {
    return name.size() == kProfileNameDigits &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// LevelDB's lock file, held by a browser that may still run with the old profile; the new
// browser makes its own.
constexpr std::wstring_view kLevelDbLock = L"LOCK";

// Copies the pages' local storage of the profile `from` into the new profile `to`, file by
// file (a browser may still run with `from`, and keeps its files open for others to read).
// Both are folders of the admin-only user folder; links in `from` are not followed.
// Returns why not all of it could be copied, or nothing.
std::optional<std::string> copy_local_storage(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    const fs::path source = from / kLocalStorageFolder;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(source, ec))) return std::nullopt;  // the page stored nothing
    if (std::optional<std::string> refusal = platform::machine_folder_refusal(from)) return "the old profile " + *refusal;
    const fs::path target = to / kLocalStorageFolder;
    fs::create_directories(target, ec);
    if (ec) return platform::path_to_utf8(target) + ": " + ec.message();
    std::optional<std::string> failure;
    fs::recursive_directory_iterator walk(source, fs::directory_options::none, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        const fs::file_status status = walk->symlink_status(ec);
        if (ec) break;
        const fs::path copy = target / walk->path().lexically_relative(source);
        std::error_code step;
        // The file name's own string, which GCC takes for the literal it is compared with, is freed.
        VORLENT_GCC_FALSE_FREE_BEGIN
        if (fs::is_directory(status)) {
            fs::create_directory(copy, step);
        } else if (fs::is_regular_file(status) && walk->path().filename().native() != kLevelDbLock) {
            fs::copy_file(walk->path(), copy, fs::copy_options::overwrite_existing, step);
        } else {
            continue;
        }
        VORLENT_GCC_FALSE_FREE_END
        if (step && !failure) failure = platform::path_to_utf8(walk->path()) + ": " + step.message();
    }
    if (ec && !failure) failure = platform::path_to_utf8(source) + ": " + ec.message();
    return failure;
}

}  // namespace

BrowserLaunch choose_browser_launch(const BrowserSettings& settings, const BrowserProfile& profile,
                                    const std::string& url) {
    BrowserLaunch launch;
    const std::optional<std::filesystem::path>& program =
        settings.configured_browser ? settings.configured_browser : settings.edge;
    if (!program) {
        if (!settings.elevated) return launch;
        // The default browser, or whatever the user's shell starts, runs without the rights
        // this program has: any program of the user could read the page and its secret there.
        launch.route = BrowserRoute::NoWindow;
        launch.refusal = std::string(kElevatedWithoutEdge);
        return launch;
    }
    if (!profile.folder) {
        launch.route = BrowserRoute::NoWindow;
        launch.refusal = profile.refusal;
        return launch;
    }
    launch.route = BrowserRoute::Program;
    launch.program = *program;
    launch.arguments = {
        L"--app=" + platform::widen(url),
        L"--user-data-dir=" + profile.folder->wstring(),
        L"--window-size=" + std::to_wstring(settings.width) + L"," + std::to_wstring(settings.height),
        L"--no-first-run",
        L"--no-default-browser-check",
        // The user's unelevated programs can register extensions for every profile (HKCU),
        // and the window needs none.
        L"--disable-extensions",
    };
    // Started elevated, Edge would otherwise hand the window to a copy of itself without
    // rights, which could not use this profile.
    if (settings.elevated && !settings.configured_browser) launch.arguments.push_back(L"--do-not-de-elevate");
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

BrowserProfile elevated_browser_profile(ProfileName which) {
    auto refused = [](const std::filesystem::path& folder, const std::string& why) {
        return BrowserProfile{std::nullopt, "Vorlent runs as administrator and will not use the folder for its window's "
                                            "browser profile, " + platform::path_to_utf8(folder) + ": it " + why +
                                                ". Start Vorlent without administrator rights, or have an administrator "
                                                "remove that folder and start Vorlent again."};
    };
    // Ours in ProgramData first: a folder made inside a link planted there would be made
    // wherever the link leads.
    const std::filesystem::path profiles = program_data_dir() / L"browser";
    for (const std::filesystem::path& parent : {profiles.parent_path(), profiles})
        if (std::optional<std::string> refusal = platform::prepare_machine_folder(parent)) return refused(parent, *refusal);
    const std::wstring sid = platform::own_user_sid();
    if (sid.empty()) return refused(profiles, "has no folder for a user whose account cannot be read");
    const std::filesystem::path folder = profiles / sid;

    const platform::UniqueLocalMemory descriptor = platform::descriptor_from_sddl(std::wstring(kElevatedProfileSddl));
    if (!descriptor)
        return refused(folder, "cannot be made: " + platform::windows_error_text_from_win32(GetLastError()));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (!CreateDirectoryW(folder.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
        return refused(folder, "cannot be made: " + platform::last_io_error_text());
    if (std::optional<std::string> refusal = platform::machine_folder_refusal(folder)) return refused(folder, *refusal);

    // Read only from the admin-only folder just judged: no program below this one can set it.
    const std::filesystem::path name_file = folder / kProfileNameFile;
    std::string kept = platform::read_whole_file(name_file).bytes.value_or("");
    if (!is_profile_name(kept)) kept.clear();
    std::string name = kept;
    if (name.empty() || which == ProfileName::DrawnAnew) {
        name = generate_channel_secret().substr(0, kProfileNameDigits);
        if (std::optional<std::string> failure = platform::replace_file_contents(name_file, name))
            return refused(folder, "cannot keep the name of the profile's folder: " + *failure);
    }
    const std::filesystem::path profile = folder / platform::widen(name);
    // Made inside the admin-only folder, it takes that folder's access list.
    if (!CreateDirectoryW(profile.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return refused(profile, "cannot be made: " + platform::last_io_error_text());
    if (std::optional<std::string> refusal = platform::machine_folder_refusal(profile)) return refused(profile, *refusal);
    if (!kept.empty() && kept != name) {
        // The page keeps its theme in its local storage, which is the profile's: the new
        // profile starts with the old one's, so that the page looks as the user left it.
        if (std::optional<std::string> failure = copy_local_storage(folder / platform::widen(kept), profile))
            log::warn(kLogTarget, "the new browser profile has not all of the page's stored settings (its theme): " +
                                      *failure);
    }
    return {profile, {}};
}

BrowserProfile window_profile(const BrowserSettings& settings, ProfileName name) {
    if (settings.elevated) return elevated_browser_profile(name);
    return {settings.profile_dir, {}};
}

bool BrowserWindow::running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

void tell_no_window(const std::string& refusal) {
    // The box waits for the user; the main loop must not.
    platform::start_background_thread([text = refusal] { show_message_box("Vorlent", text, MessageKind::Warning); });
}

namespace {

WindowLaunchResult no_window(const std::string& refusal) {
    log::warn(kLogTarget, "opened no window: " + refusal);
    return {WindowLaunch::NoWindow, refusal};
}

}  // namespace

WindowLaunchResult BrowserWindow::open(const std::string& url, ProfileName name) {
    const BrowserProfile profile = window_profile(settings_, name);
    const BrowserLaunch launch = choose_browser_launch(settings_, profile, url);
    if (launch.route == BrowserRoute::NoWindow) return no_window(launch.refusal);
    if (launch.route == BrowserRoute::DefaultBrowser) {
        // Only our own loopback address ever reaches the shell here.
        auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", platform::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result > 32) return {};
        log::warn(kLogTarget, "cannot open the page in the default browser");
        return {WindowLaunch::Failed, {}};
    }
    if (!settings_.elevated) {
        std::error_code ec;
        std::filesystem::create_directories(*profile.folder, ec);
    }
    try {
        platform::StartedProgram started = platform::start_in_job(launch.program, launch.arguments, job_.get());
        process_ = std::move(started.process);
        process_id_ = started.pid;
    } catch (const platform::OsError& failure) {
        // The command line carries the page's one-time code: the failure's text names only the
        // program.
        log::warn(kLogTarget, std::string("cannot start the browser: ") + failure.what());
        return {WindowLaunch::Failed, {}};
    }
    // Where every process runs at one level, any of them may take the code, so a browser that
    // took the launch shows the page.
    return {WindowLaunch::Started, {}, settings_.elevated && !platform::system_runs_every_process_at_one_level()};
}

WindowLaunchResult BrowserWindow::give_up_lost_launch() { return no_window(std::string(kNoPageOfThisRun)); }

bool BrowserWindow::browser_gone() const {
    if (!process_ || WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job{};
    return QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &job, sizeof job, nullptr) &&
           job.ActiveProcesses == 0;
}

bool BrowserWindow::code_peer_admitted(const platform::TcpConnection& connection) const {
    CodePeerFacts facts;
    facts.elevated = settings_.elevated;
    facts.one_level_system = platform::system_runs_every_process_at_one_level();
    // The table is read only where its answer counts.
    if (facts.elevated && !facts.one_level_system) {
        if (const std::optional<platform::TcpPeer> peer = platform::tcp_peer_process(connection)) {
            facts.peer_process = peer->pid;
            facts.socket_created = peer->socket_created;
            const platform::TrackingJob::Member member = job_.member(peer->pid);
            facts.peer_in_browser_job = member.in_job;
            facts.peer_created = member.created;
        }
    }
    const std::optional<std::string> refusal = code_peer_refusal(facts);
    if (refusal) log::warn(kLogTarget, "a page code was offered over a channel that may not take it: " + *refusal);
    return !refusal;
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
