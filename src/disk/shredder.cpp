#include "disk/shredder.h"

#include "app/data_dirs.h"
#include "app/dialogs.h"
#include "disk/random_bytes.h"
#include "disk/work_pool.h"
#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/text.h"


#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vorlent::disk {

namespace {

constexpr DWORD kShredBlock = 4 * 1024 * 1024;
constexpr std::size_t kRandomSlice = 512 * 1024;  // a multiple of the 64-byte stream block
constexpr unsigned kMaxShredFolderDepth = 512;

class ShredFailure {
public:
    explicit ShredFailure(std::string text) : text(std::move(text)) {}
    std::string text;
};

[[noreturn]] void fail(const std::filesystem::path& path, DWORD error) {
    throw ShredFailure(shred_error_code(platform::path_to_utf8(path), error));
}

bool lies_within(const std::wstring& path, const std::wstring& folder) {
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == L'\\';
}

bool is_drive_root_text(const std::wstring& text) {
    // "c:" after separators were removed, or a share root "\\server\share".
    if (text.size() == 2 && text[1] == L':') return true;
    if (text.rfind(L"\\\\", 0) == 0) {
        const auto rest = text.substr(2);
        const auto slash = rest.find(L'\\');
        return slash == std::wstring::npos || rest.find(L'\\', slash + 1) == std::wstring::npos;
    }
    return false;
}

void delete_link_itself(const std::filesystem::path& path, const DirEntry& entry) {
    const BOOL removed = entry.is_directory() ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) fail(path, GetLastError());
}

// `chosen`: the user named this path; a link among chosen paths goes itself, one met inside a
// chosen folder stays.
std::uint64_t shred_file(const std::filesystem::path& path, std::uint32_t passes, bool chosen, DirectoryLister& lister,
                         std::vector<unsigned char>& block) {
    const std::string text = platform::path_to_utf8(path);
    if (is_protected_shred_name(platform::path_to_utf8(path.filename()))) throw ShredFailure("IO_PROTECTED:" + text);
    DWORD error = 0;
    const auto entry = lister.entry_of(path, error);
    if (!entry) fail(path, error);
    if (entry->is_link()) {
        if (chosen) delete_link_itself(path, *entry);
        return 0;
    }
    const std::uint64_t size = entry->size;
    std::uint64_t next_stream_block = 0;  // every pass and chunk gets fresh stream bytes
    std::optional<RandomBytes> random;  // a fresh key for every file
    try {
        random.emplace();
    } catch (const std::runtime_error&) {
        throw ShredFailure("IO_FAILED:" + text);
    }
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        // FILE_FLAG_OPEN_REPARSE_POINT: if the file was swapped for a link, it is not followed.
        platform::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) fail(path, GetLastError());
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(file.get(), &info)) fail(path, GetLastError());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !entry->is_reparse_point())
            throw ShredFailure("IO_FAILED:" + text);
        if (!handle_reaches_path(file.get(), path)) {
            // A link the listing could not show as one. Deleting through such a name can reach
            // the target, so a chosen one is refused and one inside a folder stays untouched.
            if (chosen) throw ShredFailure("IO_FAILED:" + text);
            return 0;
        }
        std::uint64_t remaining = size;
        while (remaining > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(remaining, kShredBlock));
            // The stream is the slow part of a pass: its slices are made on all cores.
            const std::size_t slices = (chunk + kRandomSlice - 1) / kRandomSlice;
            parallel_for(slices, [&](std::size_t slice) {
                const std::size_t begin = slice * kRandomSlice;
                random->at_block(next_stream_block + begin / 64)
                    .fill(block.data() + begin, std::min<std::size_t>(kRandomSlice, chunk - begin));
            });
            next_stream_block += (chunk + 63) / 64;
            DWORD written = 0;
            if (!WriteFile(file.get(), block.data(), chunk, &written, nullptr)) fail(path, GetLastError());
            if (written != chunk) throw ShredFailure("IO_FAILED:" + text);
            remaining -= chunk;
        }
        // The pass only counts once it is on the device.
        if (size > 0 && !FlushFileBuffers(file.get())) fail(path, GetLastError());
    }
    if (!DeleteFileW(path.c_str())) fail(path, GetLastError());
    return size;
}

void collect_files_for_shred(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files,
                             unsigned depth, DirectoryLister& lister) {
    // Deeper than any real tree; refusing is better than leaving files behind unreported.
    if (depth > kMaxShredFolderDepth) throw ShredFailure("IO_FAILED:" + platform::path_to_utf8(folder));
    lister.list(folder, [&](const DirEntry& entry) {
        if (entry.is_link()) return true;  // neither followed nor touched
        const auto path = child_path(folder, entry.name);
        if (entry.is_directory()) {
            if (!entry.is_reparse_point()) collect_files_for_shred(path, files, depth + 1, lister);
            return true;
        }
        files.push_back(path);
        return true;
    });
}

void remove_empty_dirs(const std::filesystem::path& folder, DirectoryLister& lister) {
    std::vector<std::filesystem::path> subfolders;
    lister.list(folder, [&](const DirEntry& entry) {
        if (entry.is_directory() && !entry.is_reparse_point()) subfolders.push_back(child_path(folder, entry.name));
        return true;
    });
    for (const auto& sub : subfolders) remove_empty_dirs(sub, lister);
    RemoveDirectoryW(folder.c_str());  // goes only when empty; what stays is not an error
}

}  // namespace

std::string shred_error_code(const std::string& path_text, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return "IO_NOT_FOUND:" + path_text;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "IO_IN_USE:" + path_text;
        case ERROR_ACCESS_DENIED:
        case 10013:  // WSAEACCES
            return "IO_ACCESS_DENIED:" + path_text;
        default:
            return "IO_FAILED:" + path_text;
    }
}

bool is_protected_shred_name(std::string_view file_name) {
    static constexpr std::array<std::string_view, 4> kProtected = {"pagefile.sys", "hiberfil.sys", "swapfile.sys",
                                                                   "dumpstack.log.tmp"};
    const std::string lower = platform::ascii_lower(file_name);
    return std::find(kProtected.begin(), kProtected.end(), lower) != kProtected.end();
}

ShredProtectedFolders shred_protected_folders() {
    using platform::KnownFolder;
    ShredProtectedFolders folders;
    auto add_whole = [&](const std::optional<std::filesystem::path>& folder) {
        if (folder && !folder->empty()) folders.whole.push_back(*folder);
    };
    auto add_inner = [&](const std::filesystem::path& folder) {
        if (folder.empty()) return;
        folders.whole.push_back(folder);
        folders.inner.push_back(folder);
    };
    for (auto known : {KnownFolder::ProgramFiles, KnownFolder::ProgramFilesX86, KnownFolder::ProgramData})
        add_whole(platform::known_folder(known));
    if (auto profile = platform::known_folder(KnownFolder::Profile)) {
        add_whole(profile);
        add_whole(profile->parent_path());  // the folder of all profiles
    }
    if (auto windows = platform::known_folder(KnownFolder::Windows)) add_inner(*windows);
    add_inner(app::app_data_dir());
    add_inner(app::local_app_data_dir());
    add_inner(app::program_data_dir());
    wchar_t exe[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    if (length > 0 && length < std::size(exe)) add_inner(std::filesystem::path(std::wstring(exe, length)).parent_path());
    return folders;
}

bool is_refused_shred_target(const std::filesystem::path& path, const ShredProtectedFolders& protected_folders) {
    const std::wstring target = comparable_path(path);
    if (target.empty() || is_drive_root_text(target)) return true;
    for (const auto& folder : protected_folders.whole)
        if (lies_within(comparable_path(folder), target)) return true;
    for (const auto& folder : protected_folders.inner)
        if (lies_within(target, comparable_path(folder))) return true;
    return false;
}

std::uint64_t shred_files(const std::vector<std::string>& paths, std::uint32_t passes,
                          const ShredProtectedFolders& protected_folders, DirectoryLister& lister) {
    if (paths.empty()) throw app::CommandFailure("No files selected");
    if (passes > kMaxShredPasses)
        throw app::CommandFailure("Too many passes: " + std::to_string(passes) + " (at most " +
                                  std::to_string(kMaxShredPasses) + ")");
    passes = std::max<std::uint32_t>(1, passes);
    std::vector<unsigned char> block(kShredBlock);
    std::uint64_t total = 0;
    try {
        for (const auto& text : paths) {
            const auto path = platform::path_from_utf8(text);
            if (is_refused_shred_target(path, protected_folders)) throw ShredFailure("IO_PROTECTED:" + text);
            DWORD error = 0;
            const auto entry = lister.entry_of(path, error);
            if (!entry) continue;  // gone already (or given twice)
            if (entry->is_link()) {
                // A chosen link goes itself; whatever it points to stays untouched.
                delete_link_itself(path, *entry);
                continue;
            }
            if (entry->is_directory()) {
                std::vector<std::filesystem::path> files;
                collect_files_for_shred(path, files, 0, lister);
                for (const auto& file : files)
                    total = saturating_add(total, shred_file(file, passes, false, lister, block));
                remove_empty_dirs(path, lister);
            } else {
                total = saturating_add(total, shred_file(path, passes, true, lister, block));
            }
        }
    } catch (const ShredFailure& failure) {
        throw app::CommandFailure(failure.text);
    }
    return total;
}

std::uint64_t shred_chosen_files(const std::vector<std::string>& paths, std::uint32_t passes,
                                 const ShredProtectedFolders& protected_folders,
                                 const std::function<bool(const std::filesystem::path&)>& was_chosen,
                                 DirectoryLister& lister) {
    for (const auto& text : paths)
        if (!was_chosen(platform::path_from_utf8(text))) throw app::CommandFailure("IO_NOT_CHOSEN:" + text);
    return shred_files(paths, passes, protected_folders, lister);
}

void register_shredder_commands(app::CommandTable& table) {
    table.add({"shred_files", app::CommandMode::Async,
               [](const app::CommandArgs& args, app::CommandContext&) -> nlohmann::json {
                   const auto paths = args.texts("paths");
                   const auto passes = args.u32("passes");
                   return shred_chosen_files(paths, passes, shred_protected_folders(), app::chosen_in_open_dialog);
               }, ""});
}

}  // namespace vorlent::disk
