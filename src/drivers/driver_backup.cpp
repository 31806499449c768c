#include "drivers/driver_backup.h"

#include "app/data_dirs.h"
#include "drivers/driver_files.h"
#include "drivers/driver_records.h"
#include "drivers/progress_ticker.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/machine_folder.h"
#include "platform/process.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <limits>
#include <thread>

namespace vorlent::drivers {

namespace {

using nlohmann::ordered_json;

// Calls `visit` for every entry directly in `folder` (not "." or ".."); the system's error
// when the folder cannot be listed or the listing breaks off, else 0.
DWORD list_folder(const std::filesystem::path& folder, const std::function<void(const WIN32_FIND_DATAW&)>& visit) {
    WIN32_FIND_DATAW data{};
    platform::UniqueFindHandle find(FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data,
                                                      FindExSearchNameMatch, nullptr, 0));
    if (!find) return GetLastError();
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        visit(data);
    } while (FindNextFileW(find.get(), &data));
    const DWORD end = GetLastError();
    return end == ERROR_NO_MORE_FILES ? 0 : end;
}

bool is_link(const WIN32_FIND_DATAW& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_folder(const WIN32_FIND_DATAW& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Every real file below `folder`; links (to files or folders) are neither entered nor counted.
void walk_files(const std::filesystem::path& folder, const std::function<void(const WIN32_FIND_DATAW&)>& on_file) {
    list_folder(folder, [&](const WIN32_FIND_DATAW& data) {
        if (is_link(data)) return;
        if (is_folder(data)) walk_files(folder / data.cFileName, on_file);
        else on_file(data);
    });
}

// Deletes a folder and what is in it; a link inside is removed as a link, its target untouched.
void delete_tree(const std::filesystem::path& folder) {
    list_folder(folder, [&](const WIN32_FIND_DATAW& data) {
        const auto path = folder / data.cFileName;
        if (is_folder(data) && !is_link(data)) {
            delete_tree(path);
            return;
        }
        if (is_folder(data)) {
            RemoveDirectoryW(path.c_str());
            return;
        }
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    });
    RemoveDirectoryW(folder.c_str());
}

// A name of UTF-16 text: every surrogate in a pair. A name that is not cannot be written as
// the page's text, nor named again by it.
bool is_valid_unicode(std::wstring_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// The machine folders a backup goes into: ours in ProgramData, then the backup root.
std::array<std::filesystem::path, 2> machine_folders() {
    const auto root = driver_backup_root();
    return {root.parent_path(), root};
}

std::string filetime_text(const FILETIME& time) {
    ULARGE_INTEGER value{};
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    const auto seconds = static_cast<std::time_t>((value.QuadPart / 10'000'000ULL) - 11'644'473'600ULL);
    return format_local_time(seconds, "%Y-%m-%d %H:%M:%S");
}

DriverBackupInfo counted_info(const std::filesystem::path& folder, std::string created_at) {
    DriverBackupInfo info;
    info.id = platform::path_to_utf8(folder.filename());
    info.path = platform::path_to_utf8(folder);
    info.createdAt = std::move(created_at);
    info.driverCount = count_inf_files(folder);
    info.sizeBytes = folder_size_recursive(folder);
    return info;
}

void write_meta(const std::filesystem::path& folder, const DriverBackupInfo& info) {
    replace_file_contents(folder / L"vorlent-meta.json", to_json(info).dump(2));
}

std::atomic<bool>& backup_running() {
    static std::atomic<bool> running{false};
    return running;
}

}  // namespace

ordered_json to_json(const DriverBackupInfo& info) {
    return ordered_json{{"id", info.id},
                        {"path", info.path},
                        {"createdAt", info.createdAt},
                        {"driverCount", info.driverCount},
                        {"sizeBytes", info.sizeBytes}};
}

std::optional<DriverBackupInfo> parse_backup_info(std::string_view text) {
    const auto value = parse_json_without_duplicates(text);
    if (!value) return std::nullopt;
    const nlohmann::ordered_json* fields[5] = {};
    static constexpr std::array<const char*, 5> keys = {"id", "path", "createdAt", "driverCount", "sizeBytes"};
    if (value->is_object()) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto it = value->find(keys[i]);
            if (it == value->end()) return std::nullopt;
            fields[i] = &*it;
        }
    } else if (value->is_array() && value->size() == 5) {
        for (std::size_t i = 0; i < keys.size(); ++i) fields[i] = &(*value)[i];
    } else {
        return std::nullopt;
    }
    for (int i = 0; i < 3; ++i)
        if (!fields[i]->is_string()) return std::nullopt;
    const auto count = [](const nlohmann::ordered_json& n) -> std::optional<std::uint64_t> {
        if (n.is_number_unsigned()) return n.get<std::uint64_t>();
        if (n.is_number_integer() && n.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(n.get<std::int64_t>());
        return std::nullopt;
    };
    const auto drivers = count(*fields[3]);
    const auto size = count(*fields[4]);
    if (!drivers || !size) return std::nullopt;
    return DriverBackupInfo{fields[0]->get<std::string>(), fields[1]->get<std::string>(), fields[2]->get<std::string>(),
                            *drivers, *size};
}

std::filesystem::path driver_backup_root() { return app::program_data_dir() / L"DriverBackup"; }

std::uint64_t folder_size_recursive(const std::filesystem::path& folder) {
    std::uint64_t total = 0;
    walk_files(folder, [&](const WIN32_FIND_DATAW& data) {
        const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                          : total + size;
    });
    return total;
}

std::uint64_t count_inf_files(const std::filesystem::path& folder) {
    std::uint64_t count = 0;
    walk_files(folder, [&](const WIN32_FIND_DATAW& data) {
        const std::wstring_view name = data.cFileName;
        const auto dot = name.rfind(L'.');
        if (dot != std::wstring_view::npos && platform::ascii_lower(name.substr(dot + 1)) == L"inf") ++count;
    });
    return count;
}

BackupOutcome export_driver_backup(app::AppHandle& app, std::chrono::milliseconds tick) {
    if (backup_running().exchange(true)) return {std::nullopt, "A driver backup is already running."};
    struct Release {
        ~Release() { backup_running() = false; }
    } release;

    emit_driver_progress(app, "backup", 8, "backup_start", true);
    const auto fail = [&app](const std::string& text) {
        emit_driver_progress(app, "error", 100, text, false);
        return BackupOutcome{std::nullopt, text};
    };
    const auto cannot_create = [&](const std::string& cause) { return fail("Cannot create backup folder: " + cause); };

    // Only administrators may write in the machine folders, and only they may export the
    // driver store: a process that is not elevated creates nothing there (made by it, they
    // would carry its user's rights into folders an elevated program writes in).
    if (!platform::is_elevated()) return fail("backup_need_admin");
    // The root and the folder above it must be real folders that no one else may change: a
    // link planted there would send the export (and a later clean-up) somewhere else, and a
    // user who could write in them could plant what a later clean-up of an administrator
    // deletes. Ours in ProgramData first: a folder made inside a link planted there would be
    // made wherever the link leads.
    for (const auto& folder : machine_folders())
        if (auto refused = platform::prepare_machine_folder(folder))
            return cannot_create(platform::path_to_utf8(folder) + " " + *refused);
    const auto root = driver_backup_root();

    // The dated folder is created new: an existing one (an earlier backup of the same second,
    // or one planted there) is never reused.
    std::filesystem::path folder;
    for (int attempt = 0;; ++attempt) {
        folder = root / platform::widen(format_local_time(std::time(nullptr), "%Y%m%d-%H%M%S"));
        if (CreateDirectoryW(folder.c_str(), nullptr)) break;
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS || attempt == 2) return cannot_create(platform::io_error_text(code));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }

    std::optional<std::string> failure_key;
    {
        static constexpr std::array<std::string_view, 3> messages = {"backup_working", "backup_working", "backup_almost"};
        std::uint32_t percent = 12;
        ProgressTicker ticker(tick, [&app, &percent](unsigned n) {
            percent = percent < 86 ? percent + 6 : 92;
            emit_driver_progress(app, "backup", percent, messages[n % 3], true);
        });
        platform::RunOptions options;
        options.timeout = export_limit;
        options.kill_on_close_job = true;
        try {
            const auto run = platform::run_process(platform::system_tool(L"pnputil.exe"),
                                                   {L"/export-driver", L"*", folder.native()}, options);
            if (run.timed_out) failure_key = "backup_failed";
            else if (run.exit_code != 0 && run.exit_code != 3010) failure_key = "backup_need_admin";
        } catch (const platform::OsError&) {
            failure_key = "backup_failed";
        }
    }
    if (failure_key) {
        delete_tree(folder);
        return fail(*failure_key);
    }
    DriverBackupInfo info = counted_info(folder, local_time_text());
    if (info.driverCount == 0) {
        delete_tree(folder);
        return fail("backup_empty");
    }
    write_meta(folder, info);
    emit_driver_progress(app, "done", 100, "backup_done", false);
    return {info, {}};
}

BackupRootListing list_backup_root(const std::filesystem::path& root) {
    BackupRootListing listing;
    const DWORD error = list_folder(root, [&](const WIN32_FIND_DATAW& data) {
        listing.entries.push_back({data.cFileName, data.dwFileAttributes, data.ftCreationTime});
    });
    if (error) listing.failure = platform::io_error_text(error);
    return listing;
}

BackupListOutcome backups_from_listing(const std::filesystem::path& root, const BackupRootListing& listing, bool write_rebuilt) {
    // A listing that broke off gives no list at all: a part would read as the whole.
    if (!listing.failure.empty()) return {std::nullopt, listing.failure};
    std::vector<DriverBackupInfo> backups;
    for (const BackupRootEntry& entry : listing.entries) {
        // Folders only, and no links: a listing writes metadata into what it lists.
        const bool folder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (!folder || !is_valid_unicode(entry.name)) continue;
        const auto path = root / entry.name;
        std::optional<DriverBackupInfo> info;
        if (auto text = read_whole_file(path / L"vorlent-meta.json")) info = parse_backup_info(*text);
        if (info) {
            info->id = platform::path_to_utf8(entry.name);
            info->path = platform::path_to_utf8(path);
        } else {
            info = counted_info(path, filetime_text(entry.created));
            if (write_rebuilt) write_meta(path, *info);
        }
        backups.push_back(std::move(*info));
    }
    std::stable_sort(backups.begin(), backups.end(),
                     [](const DriverBackupInfo& a, const DriverBackupInfo& b) { return a.createdAt > b.createdAt; });
    return {std::move(backups), {}};
}

BackupListOutcome read_driver_backups() {
    const auto root = driver_backup_root();
    if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return {std::vector<DriverBackupInfo>{}, {}};
    // Rebuilt metadata goes only into folders no one but administrators may change: written
    // by an elevated program, a name planted in a user's folder could lead the write anywhere.
    bool writable = true;
    for (const auto& folder : machine_folders()) writable = writable && !platform::machine_folder_refusal(folder);
    return backups_from_listing(root, list_backup_root(root), writable);
}

}  // namespace vorlent::drivers
