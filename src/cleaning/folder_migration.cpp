/*
 * Moves user folders such as Documents below a target folder and then records their new places in
 * the registry for Windows. A request is first turned into pairs of source and destination, which
 * changes nothing on disk. The engine is then claimed and run with those pairs, and its result
 * decides which folders get new registry values. The claim is held until those values are written,
 * so no other clean or move can start in between. The pairs point into a static list of folders,
 * which lives as long as the program.
 */
#include "cleaning/folder_migration.h"

#include "app/logging.h"
#include "engine/file_walk.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>

#include <cwctype>

namespace vorlent::cleaning {

using platform::narrow;
using platform::widen;

namespace {

constexpr std::string_view log_target = "vorlent_lib::commands";

// Works on UTF-16 text, since iswspace takes wide characters and not the bytes of a UTF-8
// sequence. Text made of blanks alone gives an empty string.
std::string trim(const std::string& text) {
    std::wstring wide = widen(text);
    std::size_t start = 0, end = wide.size();
    while (start < end && std::iswspace(wide[start])) ++start;
    while (end > start && std::iswspace(wide[end - 1])) --end;
    return narrow(wide.substr(start, end - start));
}

// "D:\" for a drive path, "\\server\share\" for a share; empty otherwise.
std::wstring volume_root(const std::wstring& path) {
    // "D:\Backup" gives "D:\". "D:" and "D:Backup" give nothing, because the backslash after the
    // colon is required.
    if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') return path.substr(0, 3);
    // For "\\server\share\x" the server name ends at index 8 and the share at 14, so the first 14
    // characters plus a backslash are returned. "\\server" with nothing after it gives an empty
    // root.
    if (path.starts_with(L"\\\\")) {
        const auto server_end = path.find(L'\\', 2);
        if (server_end == std::wstring::npos || server_end == 2) return {};
        const auto share_end = path.find(L'\\', server_end + 1);
        if (share_end == server_end + 1) return {};
        return (share_end == std::wstring::npos ? path : path.substr(0, share_end)) + L"\\";
    }
    return {};
}

// The size is in bytes and includes the terminating null, as the registry expects for string
// types: "D:\Music" has 8 characters and is stored as (8 + 1) * 2 = 18 bytes. Empty on success,
// else the Windows error text.
std::optional<std::string> set_value(HKEY key, const wchar_t* name, DWORD type, const std::wstring& value) {
    const LONG status = RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return platform::windows_error_text_from_win32(static_cast<DWORD>(status));
    return std::nullopt;
}

}  // namespace

// The first field is the name a request uses and also the name of the folder made below the
// target. The last is the registry value name, which can differ: Documents is stored as
// "Personal". Callers keep pointers to the entries, so the list must stay static and unchanged.
const std::vector<UserFolder>& movable_user_folders() {
    static const std::vector<UserFolder> folders{
        {"Documents", platform::KnownFolder::Documents, L"Personal"},
        {"Videos", platform::KnownFolder::Videos, L"My Video"},
        {"Desktop", platform::KnownFolder::Desktop, L"Desktop"},
        {"Downloads", platform::KnownFolder::Downloads, L"{374DE290-123F-4565-9164-39C4925E467B}"},
        {"Pictures", platform::KnownFolder::Pictures, L"My Pictures"},
        {"Music", platform::KnownFolder::Music, L"My Music"},
    };
    return folders;
}

// Ignores ASCII case, so "documents" finds Documents. Null for any other name; the caller must
// check.
const UserFolder* find_user_folder(const std::string& name) {
    for (const auto& folder : movable_user_folders())
        if (platform::iequals_ascii(name, folder.name)) return &folder;
    return nullptr;
}

std::string migration_target_root(const std::string& target) {
    std::string root = trim(target);
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    return root + "\\";
}

MigrationSurroundings product_migration_surroundings() {
    MigrationSurroundings around;
    around.locate = [](platform::KnownFolder folder) { return platform::known_folder(folder); };
    around.volume_exists = [](const std::string& root) {
        // The drive type is asked only for a root of three characters such as "D:\"; a share goes
        // straight to the attribute test. That test also refuses a drive letter whose volume
        // cannot be read, such as a card reader with no card.
        const std::wstring wide = widen(root);
        if (wide.size() == 3 && GetDriveTypeW(wide.c_str()) == DRIVE_NO_ROOT_DIR) return false;
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    return around;
}

// Throws CommandFailure at the first entry that cannot be moved, so a request is planned as a
// whole or not at all. The pairs keep the order of the request.
std::vector<FolderPair> plan_migration(const std::string& target, const std::vector<std::string>& folders,
                                       const MigrationSurroundings& around) {
    using app::CommandFailure;
    if (folders.empty()) throw CommandFailure("No folders selected to migrate");
    if (trim(target).empty()) throw CommandFailure("A target drive or folder is required");

    const std::string root_text = migration_target_root(target);
    // Normalized before any comparison, so that the tests below and the destinations all start
    // from the same form of the path.
    const std::wstring root = engine::normalize_absolute(widen(root_text));
    const std::wstring volume = volume_root(root);
    if (root.empty() || volume.empty())
        throw CommandFailure("The target must be a full path on a drive, such as D:\\ or D:\\Backup: " + trim(target));
    if (!around.volume_exists(narrow(volume))) throw CommandFailure("The target drive does not exist: " + narrow(volume));

    std::vector<FolderPair> pairs;
    for (const auto& entry : folders) {
        const std::string name = trim(entry);
        // Blank entries are passed over. A list with nothing else in it fails at the end, where no
        // pair has been made.
        if (name.empty()) continue;
        const UserFolder* folder = find_user_folder(name);
        if (!folder) throw CommandFailure("Only the user folders Documents, Videos, Desktop, Downloads, Pictures and Music can be moved: " + name);
        bool repeated = false;
        // Compared by address in the static list, so "Music" and "music" count as one folder. A
        // second pair would ask the engine to move a source that the first had already moved.
        for (const auto& pair : pairs) repeated = repeated || pair.folder == folder;
        if (repeated) continue;
        const auto located = around.locate(folder->folder);
        const std::wstring source = located ? engine::normalize_absolute(located->native()) : std::wstring();
        if (source.empty()) throw CommandFailure(std::string("Could not find the user folder ") + folder->name);
        const std::wstring destination = engine::join(root, widen(folder->name));
        if (engine::same_path(source, destination))
            throw CommandFailure(std::string("The folder is already there: ") + narrow(source));
        // Refuses nesting both ways. With the source "D:\Documents", the target "D:\Documents\Old"
        // would put the folder inside itself. With the source "D:\Music\Old" and the target "D:\",
        // the destination "D:\Music" would already contain the source.
        if (engine::path_within(root, source) || engine::path_within(source, destination))
            throw CommandFailure(std::string("The target lies inside the folder being moved: ") + folder->name);
        pairs.push_back(FolderPair{folder, narrow(source), narrow(destination)});
    }
    if (pairs.empty()) throw CommandFailure("No valid folders to migrate");
    return pairs;
}

// Writes the same path under both keys, each with its own string type, and creates a key that is
// missing. It writes to the current user's hive, so it has to run under the account whose folders
// were moved. The first failure ends the loop and is returned.
std::optional<std::string> update_shell_folder(const std::wstring& explorer_base, const UserFolder& folder,
                                               const std::string& path) {
    const std::wstring value = widen(path);
    for (const auto& [subkey, type] : {std::pair{L"\\User Shell Folders", REG_EXPAND_SZ}, std::pair{L"\\Shell Folders", REG_SZ}}) {
        HKEY raw = nullptr;
        const LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, (explorer_base + subkey).c_str(), 0, nullptr, 0,
                                            KEY_SET_VALUE, nullptr, &raw, nullptr);
        if (status != ERROR_SUCCESS) return platform::windows_error_text_from_win32(static_cast<DWORD>(status));
        // Takes over the raw handle at once, so the key is closed after each pass and also on the
        // early return below.
        platform::UniqueRegKey key(raw);
        if (auto failure = set_value(key.get(), folder.shell_value, static_cast<DWORD>(type), value)) return failure;
    }
    return std::nullopt;
}

// Only items the engine reports as moved are recorded; for the others Windows keeps the old place.
void record_moved_folders(MigrateResult& result, const std::vector<FolderPair>& pairs, const std::wstring& explorer_base) {
    for (auto& item : result.results) {
        if (!item.ok) continue;
        const FolderPair* pair = nullptr;
        // Matched by exact text, so the engine must report both paths just as they were sent. An
        // item that fits no pair changes nothing in the registry.
        for (const auto& candidate : pairs)
            if (candidate.source == item.src && candidate.destination == item.dst) pair = &candidate;
        if (!pair) continue;
        if (auto failure = update_shell_folder(explorer_base, *pair->folder, pair->destination)) {
            const std::string text = std::string("Moved, but Windows could not be told the new place of ") + pair->folder->name +
                                     ": " + *failure;
            log::error(log_target, text);
            // The item's own `ok` stays true because its files did move. The error and code tell
            // the caller what is left undone, and the result as a whole is marked as failed.
            item.error = text;
            item.code = "SHELL_FOLDER_NOT_UPDATED";
            result.errors.push_back(text);
            result.ok = false;
        } else {
            log::info(log_target, std::string("User folder ") + pair->folder->name + " now at " + pair->destination);
        }
    }
}

nlohmann::ordered_json migrate_folders(const std::string& target, const std::vector<std::string>& folders, app::AppHandle& app,
                               SidecarState& state, const EngineRoutes& routes, const MigrationSurroundings& around,
                               const std::wstring& explorer_base) {
    // Planned before the claim, because claiming the engine ends a running scan. A request with a
    // bad target is thus refused while the scan goes on.
    const std::vector<FolderPair> pairs = plan_migration(target, folders, around);
    // Must stay a named local: its destructor releases the engine, and it has to last through the
    // run and the registry updates.
    const auto claim = claim_change_or_fail(state);
    // A flat list in which each source is followed by its destination, so two folders make four
    // arguments.
    std::vector<std::string> args;
    for (const auto& pair : pairs) {
        args.push_back(pair.source);
        args.push_back(pair.destination);
    }
    std::string line;
    try {
        line = routes.local_stream(args, app, "migrate-progress", state);
    } catch (const EngineRunError& failure) {
        throw app::CommandFailure(failure.what());
    }
    MigrateResult result;
    try {
        result = read_migrate_result(line);
    } catch (const RecordError& failure) {
        throw app::CommandFailure(std::string("Failed to parse migrate result: ") + failure.what());
    }
    record_moved_folders(result, pairs, explorer_base);
    // Written out only after the registry step, so that the reply carries the errors and codes
    // added there.
    return nlohmann::ordered_json::parse(write_migrate_result(result));
}

void register_folder_migration_commands(app::CommandTable& table) {
    // The names declared here must match those read in the handler below, "targetRoot", "folders"
    // and "sidecar".
    table.add({"migrate_folders", app::CommandMode::Async,
               {app::param::text("targetRoot"), app::param::texts("folders"), app::param::state<SidecarState>("sidecar")},
               [](const app::CommandArgs& args, app::CommandContext& ctx) {
                   const auto target = args.text("targetRoot");
                   const auto folders = args.texts("folders");
                   auto& state = ctx.state<SidecarState>("sidecar");
                   return migrate_folders(target, folders, ctx.app(), state, product_engine_routes(),
                                          product_migration_surroundings(), explorer_key);
               }});
}

}  // namespace vorlent::cleaning
