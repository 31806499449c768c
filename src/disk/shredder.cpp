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
