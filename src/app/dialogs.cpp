/*
 * Shows the Windows open, save and message dialogs and reads back text files that the user picked.
 * Each dialog runs on a short-lived thread of its own while the caller waits, so the caller's COM
 * apartment does not matter. Files from the open dialog enter two mutex-guarded sets: one permits
 * a single read by read_chosen_file, the other remembers choices for the session. Picked folders
 * enter only the second. A file must therefore be recorded as opened before it is read, and
 * recorded again before another read.
 */
#include "app/dialogs.h"

#include "app/utility_commands.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vorlent::app {

using json = nlohmann::ordered_json;

namespace {

// Gives up one COM reference in place of delete, so a ComPtr must be built from a pointer whose
// reference it may take over.
struct ComRelease {
    void operator()(IUnknown* object) const noexcept {
        if (object != nullptr) object->Release();
    }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// Strings that the shell hands out come from the COM task allocator and must go back to it.
struct CoTaskMemDeleter {
    void operator()(void* memory) const noexcept { CoTaskMemFree(memory); }
};
using CoTaskString = std::unique_ptr<wchar_t, CoTaskMemDeleter>;

// Throws on failure codes only; other success codes such as S_FALSE pass. A cancelled dialog is
// also a failure code, so callers test cancelled() first.
void check(HRESULT hr) {
    if (FAILED(hr)) throw CommandFailure(platform::windows_error_text(hr));
}

// Runs `work` on a fresh thread in a single-threaded apartment and hands back its result
// (or its exception). The caller may be the event-loop thread, a pool thread in the
// multithreaded apartment, or anything else.
template <typename Work>
auto on_dialog_thread(Work work) -> decltype(work()) {
    // The packaged task stores an exception thrown by work in the future. If it left the thread
    // function instead, the process would be terminated.
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    // Capturing task by reference works because join() holds this frame until the thread has
    // ended.
    std::thread([&task] {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        task();
        // Only a successful CoInitializeEx is balanced. By now task() has returned, so the COM
        // pointers local to the work are released before the apartment closes.
        if (SUCCEEDED(hr)) CoUninitialize();
    }).join();
    // Returns the result of the work or rethrows its exception on the calling thread.
    return result.get();
}

// Fails with CommandFailure for an item that has no file system path. The dialogs set
// FOS_FORCEFILESYSTEM to keep such items from being chosen.
std::string item_path(IShellItem* item) {
    PWSTR raw = nullptr;
    check(item->GetDisplayName(SIGDN_FILESYSPATH, &raw));
    CoTaskString path(raw);
    return platform::narrow(path.get());
}

// Returns null instead of throwing when the path cannot be resolved, so a bad starting folder does
// not stop the dialog from opening.
ComPtr<IShellItem> folder_item(const std::wstring& path) {
    IShellItem* item = nullptr;
    if (FAILED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(&item)))) return nullptr;
    return ComPtr<IShellItem>(item);
}

// Title, filters and starting place shared by both kinds of file dialog.
void apply_common_options(IFileDialog* dialog, const FileDialogOptions& options, bool saving) {
    if (options.title) check(dialog->SetTitle(platform::widen(*options.title).c_str()));

    if (!options.filters.empty()) {
        std::vector<std::wstring> names, specs;
        for (const auto& filter : options.filters) {
            // The extensions "png" and "jpg" become "*.png;*.jpg"; a filter without extensions
            // becomes "*.*".
            std::wstring spec;
            for (const auto& extension : filter.extensions) {
                if (!spec.empty()) spec += L';';
                spec += L"*." + platform::widen(extension);
            }
            names.push_back(platform::widen(filter.name));
            specs.push_back(spec.empty() ? L"*.*" : spec);
        }
        // The table holds raw pointers into names and specs. It is filled only after both vectors
        // are complete, since growing them could move the text, and both must live until
        // SetFileTypes returns.
        std::vector<COMDLG_FILTERSPEC> table;
        for (std::size_t i = 0; i < names.size(); ++i) table.push_back({names[i].c_str(), specs[i].c_str()});
        check(dialog->SetFileTypes(static_cast<UINT>(table.size()), table.data()));
        // The dialog adds this extension when the user types a name without one. It is taken from
        // the first filter and passed without a dot.
        if (saving && !options.filters.front().extensions.empty())
            check(dialog->SetDefaultExtension(platform::widen(options.filters.front().extensions.front()).c_str()));
    }

    if (options.default_path && !options.default_path->empty()) {
        std::filesystem::path start = platform::path_from_utf8(*options.default_path);
        std::error_code ec;
        // An existing folder becomes the starting folder. Anything else is split:
        // C:\Docs\report.txt starts in C:\Docs with report.txt as the suggested name. The results
        // are not checked, because the starting place is only a convenience.
        if (std::filesystem::is_directory(start, ec)) {
            if (auto folder = folder_item(start.wstring())) dialog->SetFolder(folder.get());
        } else {
            if (start.has_parent_path())
                if (auto folder = folder_item(start.parent_path().wstring())) dialog->SetFolder(folder.get());
            if (start.has_filename()) dialog->SetFileName(start.filename().wstring().c_str());
        }
    }
}

// Show reports a dialog closed without a choice as this error code. The callers turn it into an
// empty result, not a failure.
bool cancelled(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_CANCELLED); }

std::optional<std::vector<std::string>> run_open_dialog(const FileDialogOptions& options) {
    IFileOpenDialog* raw = nullptr;
    check(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw)));
    ComPtr<IFileOpenDialog> dialog(raw);
    FILEOPENDIALOGOPTIONS flags = 0;
    // The dialog's default flags are read first and added to, because SetOptions replaces the
    // whole set.
    check(dialog->GetOptions(&flags));
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (options.directory) flags |= FOS_PICKFOLDERS;
    else flags |= FOS_FILEMUSTEXIST;
    if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
    check(dialog->SetOptions(flags));
    apply_common_options(dialog.get(), options, false);

    // Blocks until the user closes the dialog. The null owner means that no window of the program
    // is disabled meanwhile.
    HRESULT shown = dialog->Show(nullptr);
    if (cancelled(shown)) return std::nullopt;
    check(shown);

    IShellItemArray* chosen_raw = nullptr;
    // GetResults covers single and multiple selection alike, so one loop serves both.
    check(dialog->GetResults(&chosen_raw));
    ComPtr<IShellItemArray> chosen(chosen_raw);
    DWORD count = 0;
    check(chosen->GetCount(&count));
    std::vector<std::string> paths;
    for (DWORD i = 0; i < count; ++i) {
        IShellItem* item_raw = nullptr;
        check(chosen->GetItemAt(i, &item_raw));
        ComPtr<IShellItem> item(item_raw);
        paths.push_back(item_path(item.get()));
    }
    return paths;
}

std::optional<std::string> run_save_dialog(const FileDialogOptions& options) {
    IFileSaveDialog* raw = nullptr;
    check(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw)));
    ComPtr<IFileSaveDialog> dialog(raw);
    FILEOPENDIALOGOPTIONS flags = 0;
    check(dialog->GetOptions(&flags));
    // The target folder must exist but the file need not; choosing an existing file makes the
    // dialog ask before accepting it.
    check(dialog->SetOptions(flags | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST));
    apply_common_options(dialog.get(), options, true);

    HRESULT shown = dialog->Show(nullptr);
    if (cancelled(shown)) return std::nullopt;
    check(shown);

    IShellItem* item_raw = nullptr;
    check(dialog->GetResult(&item_raw));
    ComPtr<IShellItem> item(item_raw);
    return item_path(item.get());
}

// Hold the mutex for every use of keys. Entries are results of chosen_path_key, so lookups must
// build their key with the same function.
struct OpenedPaths {
    std::mutex mutex;
    std::set<std::wstring> keys;
};

// Holds the files that read_chosen_file may still read; each read takes its entry out.
OpenedPaths& opened_paths() {
    static OpenedPaths paths;
    return paths;
}

// Every path the open and folder dialogs returned this session; never taken out.
OpenedPaths& session_choices() {
    static OpenedPaths paths;
    return paths;
}

void remember_session_choice(std::string_view path) {
    auto& chosen = session_choices();
    std::lock_guard lock(chosen.mutex);
    chosen.keys.insert(chosen_path_key(path));
}

// Takes the path out of the set: true when it was there.
bool take_opened_path(std::string_view path) {
    // The test and the removal are one erase under the lock, so two simultaneous reads of one
    // chosen file cannot both succeed.
    auto& opened = opened_paths();
    std::lock_guard lock(opened.mutex);
    return opened.keys.erase(chosen_path_key(path)) != 0;
}

json read_chosen_file_command(const CommandArgs& args, CommandContext&) { return read_chosen_file(args.text("path")); }

json open_dialog_command(const CommandArgs& args, CommandContext&) {
    auto options = dialog_options_from_args(args);
    auto chosen = show_open_dialog(options);
    // The answer is null after a cancel, an array when multiple was asked for (even for one file),
    // and otherwise a single string.
    if (!chosen) return nullptr;
    if (options.multiple) return *chosen;
    return chosen->empty() ? json() : json(chosen->front());
}

json save_dialog_command(const CommandArgs& args, CommandContext&) {
    auto chosen = show_save_dialog(dialog_options_from_args(args));
    return chosen ? json(*chosen) : json();
}

json message_command(const CommandArgs& args, CommandContext&) {
    auto message = args.text("message");
    auto title = args.optional_text("title");
    auto kind_text = args.optional_text("kind");
    // An absent or unknown kind stays Info; comparing an empty optional with a text is simply
    // false.
    MessageKind kind = MessageKind::Info;
    if (kind_text == "warning") kind = MessageKind::Warning;
    else if (kind_text == "error") kind = MessageKind::Error;
    show_message_box(title.value_or("Vorlent"), message, kind);
    return nullptr;
}

}  // namespace

FileDialogOptions dialog_options_from_args(const CommandArgs& args) {
    FileDialogOptions out;
    out.title = args.optional_text("title");
    out.default_path = args.optional_text("defaultPath");
    if (auto filters = args.optional_array("filters")) {
        for (const auto& filter : *filters) {
            // The declared type promises only an array, so each element is checked here. The null
            // default makes a missing field fail like one of the wrong type: {"name": "Images"} is
            // rejected for its missing extensions.
            if (!filter.is_object() || !filter.value("name", json()).is_string() ||
                !filter.value("extensions", json()).is_array())
                args.reject("filters", "each filter needs a string `name` and an `extensions` sequence");
            FileFilter entry{filter["name"].get<std::string>(), {}};
            for (const auto& extension : filter["extensions"]) {
                if (!extension.is_string()) args.reject("filters", "filter extensions must be strings");
                entry.extensions.push_back(extension.get<std::string>());
            }
            out.filters.push_back(std::move(entry));
        }
    }
    out.multiple = args.optional_boolean("multiple").value_or(false);
    out.directory = args.optional_boolean("directory").value_or(false);
    return out;
}

std::optional<std::vector<std::string>> show_open_dialog(const FileDialogOptions& options) {
    auto chosen = on_dialog_thread([&] { return run_open_dialog(options); });
    // Nothing is recorded after a cancel. Folders go only into the session set, so choosing one
    // does not permit a read_chosen_file call.
    if (chosen)
        for (const auto& path : *chosen) options.directory ? remember_chosen_folder(path) : remember_opened_path(path);
    return chosen;
}

std::optional<std::string> show_save_dialog(const FileDialogOptions& options) {
    auto chosen = on_dialog_thread([&] { return run_save_dialog(options); });
    if (chosen) remember_saved_path(*chosen);
    return chosen;
}

void remember_opened_path(std::string_view path) {
    auto& opened = opened_paths();
    std::lock_guard lock(opened.mutex);
    opened.keys.insert(chosen_path_key(path));
    // Takes the session mutex while the first one is still held. Code that needs both must lock
    // them in this order, or two threads could block each other.
    remember_session_choice(path);
}

void remember_chosen_folder(std::string_view path) { remember_session_choice(path); }

// Only looks the path up: the entry stays, so the answer remains true for the rest of the session.
bool chosen_in_open_dialog(const std::filesystem::path& path) {
    const auto key = chosen_path_key(platform::path_to_utf8(path));
    auto& chosen = session_choices();
    std::lock_guard lock(chosen.mutex);
    return chosen.keys.count(key) != 0;
}

std::string read_chosen_file(std::string_view path) {
    // The permission is used up before the file is opened, so even a read that fails below needs
    // the file to be chosen again.
    if (!take_opened_path(path)) throw CommandFailure("Failed to read file: the file was not chosen in the open dialog");
    std::wstring wide = platform::widen(path);
    platform::UniqueHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw CommandFailure("Failed to read file: " + platform::last_io_error_text());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throw CommandFailure("Failed to read file: " + platform::last_io_error_text());
    // Tested before the buffer is allocated. The limit also keeps the remaining length within the
    // DWORD that ReadFile takes.
    if (static_cast<std::uint64_t>(size.QuadPart) > kLargestChosenFile)
        throw CommandFailure("Failed to read file: the file is larger than 16 MiB");
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t filled = 0;
    // ReadFile may deliver less than requested, so the loop continues from filled until the buffer
    // is full.
    while (filled < content.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), content.data() + filled, static_cast<DWORD>(content.size() - filled), &got, nullptr))
            throw CommandFailure("Failed to read file: " + platform::last_io_error_text());
        // Other programs may write to the file during the read. If it has become shorter, the end
        // comes early and the resize below cuts off the unused zero bytes.
        if (got == 0) break;
        filled += got;
    }
    content.resize(filled);
    // The content is returned as a JSON string, which must be valid UTF-8. Files in other
    // encodings are refused, not converted.
    if (!platform::is_valid_utf8(content)) throw CommandFailure("Failed to read file: the file is not UTF-8 text");
    return content;
}

void show_message_box(std::string_view title, std::string_view message, MessageKind kind) {
    UINT icon = kind == MessageKind::Error     ? MB_ICONERROR
                : kind == MessageKind::Warning ? MB_ICONWARNING
                                               : MB_ICONINFORMATION;
    std::wstring wide_title = platform::widen(title);
    std::wstring wide_message = platform::widen(message);
    // The lambda can borrow the wide strings because on_dialog_thread returns only after the box
    // is closed.
    on_dialog_thread([&] {
        MessageBoxW(nullptr, wide_message.c_str(), wide_title.c_str(), MB_OK | icon | MB_SETFOREGROUND | MB_TOPMOST);
        return 0;
    });
}

void register_dialog_commands(CommandTable& table) {
    // Modal dialogs wait for the user, so they never hold the event-loop thread.
    const std::vector<CommandParam> dialog_options = {param::optional_text("title"), param::optional_text("defaultPath"),
                                                      param::optional_array("filters"), param::optional_boolean("multiple"),
                                                      param::optional_boolean("directory")};
    // Both file dialogs share one parameter list, because dialog_options_from_args reads all five
    // keys for either. A key read there but missing from the list would throw std::logic_error.
    table.add({"dialog_open", CommandMode::Async, dialog_options, open_dialog_command});
    table.add({"dialog_save", CommandMode::Async, dialog_options, save_dialog_command});
    table.add({"dialog_message", CommandMode::Async,
               {param::text("message"), param::optional_text("title"), param::optional_text("kind")}, message_command});
    table.add({"read_chosen_file", CommandMode::Async, {param::text("path")}, read_chosen_file_command});
}

}  // namespace vorlent::app
