#include "app/utility_commands.h"

#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cwctype>
#include <mutex>
#include <set>

namespace vorlent::app {

using json = nlohmann::ordered_json;

namespace {

std::wstring with_backslashes(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

struct SavedPaths {
    std::mutex mutex;
    std::set<std::wstring> keys;
};

SavedPaths& saved_paths() {
    static SavedPaths paths;
    return paths;
}

// COM for the shell calls, in whatever apartment the thread already has.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

bool open_with_shell(const std::wstring& path) {
    ComScope com;
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
    if (item == nullptr) return false;
    HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    return SUCCEEDED(hr);
}

// Explorer in the Windows folder as the system names it; a bare name would be looked up in
// the current folder.
std::filesystem::path explorer_program() {
    wchar_t folder[MAX_PATH];
    UINT size = GetWindowsDirectoryW(folder, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) throw CommandFailure("Failed to open Explorer: the Windows folder cannot be found");
    return std::filesystem::path(folder) / L"explorer.exe";
}

// Starts Explorer without waiting for it; it outlives this call.
void start_explorer(const std::vector<std::wstring>& arguments) {
    auto program = explorer_program();
    std::wstring command_line = platform::build_command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
        throw CommandFailure("Failed to open Explorer: " + platform::last_io_error_text());
    platform::take_started_handles(info);  // released at once: Explorer runs on its own
}

bool is_word_character(std::string_view rest) {
    if (rest.empty()) return false;
    auto first = static_cast<unsigned char>(rest.front());
    if (first < 0x80) return std::isalnum(first) != 0 || first == '_';
    // One non-ASCII character: a letter or digit of any script counts.
    std::size_t length = (first >= 0xF0) ? 4 : (first >= 0xE0) ? 3 : 2;
    std::wstring wide = platform::widen(rest.substr(0, std::min(length, rest.size())));
    return !wide.empty() && wide.front() != 0xFFFD && std::iswalnum(wide.front()) != 0;
}

json write_file(const CommandArgs& args, CommandContext&) {
    auto path = args.text("path");
    auto content = args.text("content");
    write_text_file(path, content);
    return nullptr;
}

// clip waits for the clipboard, which another program may hold open.
constexpr std::chrono::milliseconds clipboard_tool_time_limit{10000};

json clear_clipboard(const CommandArgs&, CommandContext&) {
    try {
        // The interpreter runs the pipe: its left side prints nothing, so clip stores an
        // empty text. The exit code says nothing useful and is not looked at. clip is named by
        // its path in the System folder: a bare name would be looked up in the current folder
        // and the search path first.
        platform::RunOptions options;
        options.timeout = clipboard_tool_time_limit;
        const auto run = platform::run_process(platform::system_tool(L"cmd.exe"),
                                               {L"/c", L"echo", L"off", L"|", platform::system_tool(L"clip.exe").native()},
                                               options);
        if (run.timed_out) throw CommandFailure("Failed to clear clipboard: the clipboard tool did not finish within 10 seconds");
    } catch (const platform::OsError& e) {
        throw CommandFailure("Failed to clear clipboard: " + platform::io_error_text(e.code()));
    }
    return nullptr;
}

json describe_drop_paths(const CommandArgs& args, CommandContext&) { return describe_paths(args.texts("paths")); }

json reveal_file_in_explorer(const CommandArgs& args, CommandContext&) {
    auto path = args.text("path");
    if (!attributes_following_links(path)) throw CommandFailure("File not found");
    if (open_with_shell(platform::widen(path))) return nullptr;
    start_explorer(explorer_select_arguments(path));
    return nullptr;
}

json open_address_command(const CommandArgs& args, CommandContext&) {
    open_address(args.text("path"));
    return nullptr;
}

}  // namespace

std::wstring chosen_path_key(std::string_view path) {
    std::wstring wide = with_backslashes(platform::widen(path));
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size != 0) {
        std::wstring full(size, L'\0');
        DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
        if (got != 0 && got < size) {
            full.resize(got);
            wide = std::move(full);
        }
    }
    if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return wide;
}

void remember_saved_path(std::string_view path) {
    auto& saved = saved_paths();
    std::lock_guard lock(saved.mutex);
    saved.keys.insert(chosen_path_key(path));
}

bool is_saved_path(std::string_view path) {
    if (path.empty()) return false;
    auto& saved = saved_paths();
    std::lock_guard lock(saved.mutex);
    return saved.keys.count(chosen_path_key(path)) != 0;
}

void write_text_file(std::string_view path, std::string_view content) {
    if (!is_saved_path(path))
        throw CommandFailure("Failed to write file: the path was not chosen in the save dialog");
    std::wstring wide = platform::widen(path);
    platform::UniqueHandle file(
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw CommandFailure("Failed to write file: " + platform::last_io_error_text());
    while (!content.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), content.data(), chunk, &written, nullptr))
            throw CommandFailure("Failed to write file: " + platform::last_io_error_text());
        content.remove_prefix(written);
    }
}

std::optional<unsigned long> attributes_following_links(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::wstring wide = platform::widen(path);
    // Opening the object (not the link) and asking its handle follows links to the end.
    platform::UniqueHandle object(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!object) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(object.get(), &info)) return std::nullopt;
    return info.dwFileAttributes;
}

json describe_paths(const std::vector<std::string>& paths) {
    json out = json::array();
    for (const auto& path : paths) {
        auto attributes = attributes_following_links(path);
        bool folder = attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        out.push_back(json{{"path", path}, {"isFolder", folder}});
    }
    return out;
}

std::vector<std::wstring> explorer_select_arguments(std::string_view path) {
    return {L"/select,", with_backslashes(platform::widen(path))};
}

bool is_openable_address(std::string_view address) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (address.substr(0, prefix.size()) == prefix) return is_word_character(address.substr(prefix.size()));
    }
    return false;
}

void open_address(std::string_view address) {
    if (!is_openable_address(address))
        throw CommandFailure("Not allowed to open this address: " + std::string(address));
    const auto failed = [](const std::string& reason) { return CommandFailure("Failed to open address: " + reason); };
    if (platform::is_elevated()) {
        // The handler comes from the user's classes, which the user's unelevated programs
        // write: it runs as those programs run, never at this process's level.
        if (auto failure = platform::open_address_as_shell_user(address)) throw failed(*failure);
        return;
    }
    ComScope com;
    std::wstring wide = platform::widen(address);
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) throw failed(platform::last_io_error_text());
}

void register_utility_commands(CommandTable& table) {
    table.add({"write_file", CommandMode::Sync, {param::text("path"), param::text("content")}, write_file});
    // These wait on other programs or on the network (a dropped or shown path may be on a
    // share that takes its time to answer): they run as tasks, never on the thread of the
    // window and the tray.
    table.add({"clear_clipboard", CommandMode::Async, clear_clipboard});
    table.add({"describe_drop_paths", CommandMode::Async, {param::texts("paths")}, describe_drop_paths});
    table.add({"reveal_file_in_explorer", CommandMode::Async, {param::text("path")}, reveal_file_in_explorer});
    table.add({"get_platform", CommandMode::Sync, [](const CommandArgs&, CommandContext&) -> json { return "windows"; }});
    table.add({"get_version", CommandMode::Sync, [](const CommandArgs&, CommandContext&) -> json { return "1.2.0"; }});
    // The shell's "open" of the page: web, mail and phone addresses only.
    table.add({"shell_open", CommandMode::Sync, {param::text("path")}, open_address_command});
}

}  // namespace vorlent::app
