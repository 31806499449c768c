#include "app/dialogs.h"

#include "app/utility_commands.h"
#include "platform/error_text.h"
#include "platform/text.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace vorlent::app {

using nlohmann::json;

namespace {

struct ComRelease {
    void operator()(IUnknown* object) const noexcept {
        if (object != nullptr) object->Release();
    }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease>;

struct CoTaskMemDeleter {
    void operator()(void* memory) const noexcept { CoTaskMemFree(memory); }
};
using CoTaskString = std::unique_ptr<wchar_t, CoTaskMemDeleter>;

void check(HRESULT hr) {
    if (FAILED(hr)) throw CommandFailure(platform::windows_error_text(hr));
}

// Runs `work` on a fresh thread in a single-threaded apartment and hands back its result
// (or its exception). The caller may be the event-loop thread, a pool thread in the
// multithreaded apartment, or anything else.
template <typename Work>
auto on_dialog_thread(Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    std::thread([&task] {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        task();
        if (SUCCEEDED(hr)) CoUninitialize();
    }).join();
    return result.get();
}

std::string item_path(IShellItem* item) {
    PWSTR raw = nullptr;
    check(item->GetDisplayName(SIGDN_FILESYSPATH, &raw));
    CoTaskString path(raw);
    return platform::narrow(path.get());
}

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
            std::wstring spec;
            for (const auto& extension : filter.extensions) {
                if (!spec.empty()) spec += L';';
                spec += L"*." + platform::widen(extension);
            }
            names.push_back(platform::widen(filter.name));
            specs.push_back(spec.empty() ? L"*.*" : spec);
        }
        std::vector<COMDLG_FILTERSPEC> table;
        for (std::size_t i = 0; i < names.size(); ++i) table.push_back({names[i].c_str(), specs[i].c_str()});
        check(dialog->SetFileTypes(static_cast<UINT>(table.size()), table.data()));
        if (saving && !options.filters.front().extensions.empty())
            check(dialog->SetDefaultExtension(platform::widen(options.filters.front().extensions.front()).c_str()));
    }

    if (options.default_path && !options.default_path->empty()) {
        std::filesystem::path start = platform::path_from_utf8(*options.default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(start, ec)) {
            if (auto folder = folder_item(start.wstring())) dialog->SetFolder(folder.get());
        } else {
            if (start.has_parent_path())
                if (auto folder = folder_item(start.parent_path().wstring())) dialog->SetFolder(folder.get());
            if (start.has_filename()) dialog->SetFileName(start.filename().wstring().c_str());
        }
    }
}

bool cancelled(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_CANCELLED); }

std::optional<std::vector<std::string>> run_open_dialog(const FileDialogOptions& options) {
    IFileOpenDialog* raw = nullptr;
    check(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw)));
    ComPtr<IFileOpenDialog> dialog(raw);
    FILEOPENDIALOGOPTIONS flags = 0;
    check(dialog->GetOptions(&flags));
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (options.directory) flags |= FOS_PICKFOLDERS;
    else flags |= FOS_FILEMUSTEXIST;
    if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
    check(dialog->SetOptions(flags));
    apply_common_options(dialog.get(), options, false);

    HRESULT shown = dialog->Show(nullptr);
    if (cancelled(shown)) return std::nullopt;
    check(shown);

    IShellItemArray* chosen_raw = nullptr;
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

std::optional<std::string> optional_text_field(const json& object, const char* key, const CommandArgs& args) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) args.reject("options", std::string("field `") + key + "` must be a string");
    return it->get<std::string>();
}

bool boolean_field(const json& object, const char* key, const CommandArgs& args) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return false;
    if (!it->is_boolean()) args.reject("options", std::string("field `") + key + "` must be a boolean");
    return it->get<bool>();
}

json open_dialog_command(const CommandArgs& args, CommandContext&) {
    auto options_json = args.payload().is_object() && args.payload().contains("options") ? args.payload()["options"] : json();
    auto options = dialog_options_from_json(options_json, args);
    auto chosen = show_open_dialog(options);
    if (!chosen) return nullptr;
    if (options.multiple) return *chosen;
    return chosen->empty() ? json() : json(chosen->front());
}

json save_dialog_command(const CommandArgs& args, CommandContext&) {
    auto options_json = args.payload().is_object() && args.payload().contains("options") ? args.payload()["options"] : json();
    auto chosen = show_save_dialog(dialog_options_from_json(options_json, args));
    return chosen ? json(*chosen) : json();
}

json message_command(const CommandArgs& args, CommandContext&) {
    auto message = args.text("message");
    auto title = args.optional_text("title");
    auto kind_text = args.optional_text("kind");
    MessageKind kind = MessageKind::Info;
    if (kind_text == "warning") kind = MessageKind::Warning;
    else if (kind_text == "error") kind = MessageKind::Error;
    show_message_box(title.value_or("Vorlent"), message, kind);
    return nullptr;
}

}  // namespace

FileDialogOptions dialog_options_from_json(const json& options, const CommandArgs& args) {
    FileDialogOptions out;
    if (options.is_null()) return out;
    if (!options.is_object()) args.reject("options", "expected a map");
    out.title = optional_text_field(options, "title", args);
    out.default_path = optional_text_field(options, "defaultPath", args);
    out.multiple = boolean_field(options, "multiple", args);
    out.directory = boolean_field(options, "directory", args);
    if (auto it = options.find("filters"); it != options.end() && !it->is_null()) {
        if (!it->is_array()) args.reject("options", "field `filters` must be a sequence");
        for (const auto& filter : *it) {
            if (!filter.is_object() || !filter.value("name", json()).is_string() ||
                !filter.value("extensions", json()).is_array())
                args.reject("options", "each filter needs a `name` and `extensions`");
            FileFilter entry{filter["name"].get<std::string>(), {}};
            for (const auto& extension : filter["extensions"]) {
                if (!extension.is_string()) args.reject("options", "filter extensions must be strings");
                entry.extensions.push_back(extension.get<std::string>());
            }
            out.filters.push_back(std::move(entry));
        }
    }
    return out;
}

std::optional<std::vector<std::string>> show_open_dialog(const FileDialogOptions& options) {
    return on_dialog_thread([&] { return run_open_dialog(options); });
}

std::optional<std::string> show_save_dialog(const FileDialogOptions& options) {
    auto chosen = on_dialog_thread([&] { return run_save_dialog(options); });
    if (chosen) remember_saved_path(*chosen);
    return chosen;
}

void show_message_box(std::string_view title, std::string_view message, MessageKind kind) {
    UINT icon = kind == MessageKind::Error     ? MB_ICONERROR
                : kind == MessageKind::Warning ? MB_ICONWARNING
                                               : MB_ICONINFORMATION;
    std::wstring wide_title = platform::widen(title);
    std::wstring wide_message = platform::widen(message);
    on_dialog_thread([&] {
        MessageBoxW(nullptr, wide_message.c_str(), wide_title.c_str(), MB_OK | icon | MB_SETFOREGROUND | MB_TOPMOST);
        return 0;
    });
}

void register_dialog_commands(CommandTable& table) {
    // Modal dialogs wait for the user, so they never hold the event-loop thread.
    table.add({"plugin:dialog|open", CommandMode::Async, open_dialog_command});
    table.add({"plugin:dialog|save", CommandMode::Async, save_dialog_command});
    table.add({"plugin:dialog|message", CommandMode::Async, message_command});
}

}  // namespace vorlent::app
