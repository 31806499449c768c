/*
 * Finds the folders an uninstalled program left on disk and deletes those the page sends back. A
 * scan turns the remembered name, install location and icon into candidate paths, drops the
 * missing and the protected ones, sizes the rest and records them in a process-wide map with the
 * hive of the uninstall entry. Deletion accepts only paths found in that map, so a scan must come
 * first in the same process. Protection is checked again before and during the removal, and the
 * recorded hive helps decide under which account it runs. One mutex guards the map and is not held
 * while files are being removed.
 */
#include "software/leftovers.h"

#include "app/command_table.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/handle_delete.h"
#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/long_path.h"
#include "platform/text.h"
#include "platform/token_folders.h"
#include "platform/user_shell.h"
#include "software/entry_paths.h"
#include "software/registry_values.h"
#include "software/uninstall.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace vorlent::software {

namespace {

// Not recursive: code that holds this lock must not call proposing_hive or was_proposed_leftover,
// which take it themselves.
std::mutex proposals_lock;
// Each proposed path with the hive of the entry that proposed it.
std::map<std::string, std::string>& proposals() {
    // The exact text of a path is the key, so the page has to send back a proposal letter for
    // letter.
    static std::map<std::string, std::string> paths;
    return paths;
}

// Hands out a copy made under the lock; a reference into the map could dangle once another thread
// erases the entry.
std::optional<std::string> proposing_hive(std::string_view path) {
    std::lock_guard lock(proposals_lock);
    const auto found = proposals().find(std::string(path));
    if (found == proposals().end()) return std::nullopt;
    return found->second;
}

// Whether anything is there: asked in the "\\?\" form, which names exactly the given path.
bool something_at(const std::filesystem::path& path) {
    // The query does not follow a link, so a link whose target is gone still counts as something
    // there.
    return GetFileAttributesW(platform::long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The removal's first failure as the line of the path the page sent.
std::string failure_line(const std::string& path_text, const std::filesystem::path& target, const std::string& first) {
    // The removal names the resolved path, while the page knows the text it sent. For the text
    // C:/Apps/Foo, the failure "C:\Apps\Foo: in use" becomes "C:/Apps/Foo: in use". A failure
    // about a file further down does not start with the target and a colon, so it keeps its own
    // path behind the page's.
    const std::string target_text = platform::path_to_utf8(target) + ": ";
    if (first.starts_with(target_text)) return path_text + ": " + first.substr(target_text.size());
    return path_text + ": " + first;
}

// Removes `target` while the thread acts as the shell's user; without that, nothing, and why.
std::vector<std::string> remove_as_shell_user(const platform::ShellToken& shell, const std::filesystem::path& target,
                                              const platform::RemovalCheck& check, const LeftoverRemoval& remove) {
    // There is no fallback to this process's own rights: without a token the reason becomes the
    // failure line and `remove` is not called.
    if (!shell.token)
        return {"not deleted: a per-user program's leftovers are deleted as the user's own programs would delete them, "
                "and " + shell.failure};
    // `as_user` has to stay alive across the call to `remove`, which relies on the identity the
    // thread has taken on.
    const platform::ActingAsTokenUser as_user(shell.token.get());
    if (as_user.failure()) return {"not deleted: " + *as_user.failure()};
    return remove(target, check);
}

// The parent of a path text: everything before its last separator; nothing for a root.
std::optional<std::string> parent_of(std::string_view path) {
    // Either separator counts, as registry text may use both. C:\Apps\Foo\foo.exe gives
    // C:\Apps\Foo, while foo.exe (no separator) and \foo.exe (only a leading one) give nothing.
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    std::string parent(path.substr(0, slash));
    if (parent.size() == 2 && parent[1] == ':') parent.push_back('\\');  // "C:" alone means the current folder there
    return parent;
}

// A final path as the system gives it (\\?\C:\…, \\?\UNC\server\…) in its plain form.
std::filesystem::path plain_form(const std::wstring& final_path) {
    // The UNC prefix is tested first because it also begins with the shorter one. Its eight
    // characters give way to two backslashes, so \\?\UNC\server\share becomes \\server\share;
    // \\?\C:\Apps just loses its first four.
    if (final_path.starts_with(LR"(\\?\UNC\)")) return LR"(\\)" + final_path.substr(8);
    if (final_path.starts_with(LR"(\\?\)")) return final_path.substr(4);
    return final_path;
}

}  // namespace

nlohmann::ordered_json to_json(const LeftoverItem& item) {
    return {{"path", item.path}, {"kind", item.kind}, {"sizeBytes", item.sizeBytes}};
}

std::string appdata_folder_name(std::string_view program_name) {
    std::wstring kept;
    // Dropping separators, colons and dots keeps the result a single folder name that cannot lead
    // out of the data folder: "Foo: Bar (x64)" becomes "Foo Bar x64", and "..\Foo" becomes "Foo".
    for (wchar_t c : platform::widen(program_name))
        if (IsCharAlphaNumericW(c) || c == L' ' || c == L'-' || c == L'_') kept.push_back(c);
    // Blanks alone must not get through: appended to AppData\Local they would be dropped again
    // when Win32 reads the path, and the candidate would mean Local itself.
    if (kept.find_first_not_of(L' ') == std::wstring::npos) return {};
    return platform::narrow(kept);
}

std::vector<std::pair<std::string, std::string>> leftover_candidates(const LeftoverSources& sources,
                                                                     const std::optional<std::filesystem::path>& profile) {
    std::vector<std::pair<std::string, std::string>> candidates;
    if (auto folder = clean_registry_path(sources.install_location)) candidates.emplace_back(*folder, "folder");
    // The icon value names a file, so its folder is proposed. With the install folder C:\Apps\Foo
    // and the icon C:\Apps\Foo\foo.ico the same path appears twice here; collect_leftovers keeps
    // one.
    if (auto icon = clean_registry_path(sources.icon))
        if (auto parent = parent_of(*icon)) candidates.emplace_back(*parent, "folder");
    const std::string folder_name = appdata_folder_name(sources.name);
    if (profile && !folder_name.empty()) {
        const std::string base = platform::path_to_utf8(*profile);
        for (const char* data : {"AppData\\Local", "AppData\\Roaming"})
            candidates.emplace_back(base + "\\" + data + "\\" + folder_name, "appdata");
    }
    return candidates;
}

disk::ShredProtectedFolders leftover_protected_folders(std::span<const InstalledProgram> still_listed) {
    using platform::KnownFolder;
    disk::ShredProtectedFolders folders = disk::shred_protected_folders();
    for (auto known : {KnownFolder::ProgramFiles, KnownFolder::ProgramFilesX86})
        if (auto program_files = platform::known_folder(known)) folders.whole.push_back(*program_files / L"Common Files");
    // Asked for separately from the fixed paths below the profile, since Local and Roaming can be
    // redirected to another place. These roots go into `whole` and not into `inner`, because the
    // candidates named after the program lie directly below them and must stay deletable.
    for (auto known : {KnownFolder::RoamingAppData, KnownFolder::LocalAppData})
        if (auto data = platform::known_folder(known)) folders.whole.push_back(*data);
    if (auto profile = platform::known_folder(KnownFolder::Profile)) {
        folders.whole.push_back(*profile / L"AppData");
        folders.whole.push_back(*profile / L"AppData" / L"Local");
        folders.whole.push_back(*profile / L"AppData" / L"Roaming");
        folders.whole.push_back(*profile / L"AppData" / L"LocalLow");
    }
    const auto add_inner = [&](const std::string& folder) {
        // Registry text may be relative or no path at all, and then names no fixed folder to
        // protect.
        if (!is_absolute_windows_path(folder)) return;
        folders.whole.push_back(platform::path_from_utf8(folder));
        folders.inner.push_back(platform::path_from_utf8(folder));
    };
    // Derives folders the same way as leftover_candidates, so a folder shared by two programs is
    // recognized. If a listed program has its icon at C:\Apps\Suite\b.ico, C:\Apps\Suite is
    // protected although the uninstalled program named it too.
    for (const InstalledProgram& program : still_listed) {
        if (auto folder = clean_registry_path(program.installLocation)) add_inner(*folder);
        if (auto icon = clean_registry_path(program.icon))
            if (auto parent = parent_of(*icon)) add_inner(*parent);
    }
    // Unlike the user's own data folders, these go into both lists, as nothing inside another
    // user's profile is this user's leftover.
    for (const auto& profile : other_users_profiles(platform::recorded_profiles(), platform::own_user_sid())) {
        folders.whole.push_back(profile);
        folders.inner.push_back(profile);
    }
    for (const auto& shared :
         shared_system_folders(platform::known_folder(KnownFolder::ProgramData), platform::known_folder(KnownFolder::Public),
                               platform::default_profile_folder())) {
        folders.whole.push_back(shared);
        folders.inner.push_back(shared);
    }
    return folders;
}

std::vector<std::filesystem::path> shared_system_folders(const std::optional<std::filesystem::path>& program_data,
                                                         const std::optional<std::filesystem::path>& public_profile,
                                                         const std::optional<std::filesystem::path>& default_profile) {
    std::vector<std::filesystem::path> shared;
    if (public_profile && !public_profile->empty()) shared.push_back(*public_profile);
    if (default_profile && !default_profile->empty()) {
        shared.push_back(*default_profile);
        // Both links sit beside the default profile: for C:\Users\Default they are
        // C:\Users\Default User and C:\Users\All Users.
        for (const wchar_t* link : {L"Default User", L"All Users"}) shared.push_back(default_profile->parent_path() / link);
    }
    // ProgramData itself is not added, only the children named here, so a program's own
    // C:\ProgramData\Foo is not covered by this list.
    if (program_data && !program_data->empty()) {
        // Windows' own, and the installers' caches that uninstalls and repairs still need; the
        // legacy names are links the system keeps for old programs.
        for (const wchar_t* name : {L"Microsoft", L"Package Cache", L"Packages", L"regid.1991-06.com.microsoft",
                                    L"SoftwareDistribution", L"ssh", L"USOPrivate", L"USOShared",
                                    L"WindowsHolographicDevices", L"Application Data", L"Desktop", L"Documents",
                                    L"Favorites", L"Start Menu", L"Templates"})
            shared.push_back(*program_data / name);
    }
    return shared;
}

std::vector<std::filesystem::path> other_users_profiles(const std::map<std::wstring, std::filesystem::path>& recorded,
                                                        const std::wstring& own_sid) {
    std::vector<std::filesystem::path> others;
    // SIDs are compared as exact text, so `own_sid` must be written as the map's keys are. An
    // empty `own_sid` matches no real SID, and the user's own profile would then be protected as
    // well.
    for (const auto& [sid, profile] : recorded)
        if (sid != own_sid && !profile.empty()) others.push_back(profile);
    return others;
}

std::uint64_t leftover_size_bytes(const std::filesystem::path& path, disk::DirectoryLister& lister) {
    DWORD error = 0;
    const auto self = lister.entry_of(path, error);
    // A link counts as zero bytes, in line with the removal, which takes the link away and not
    // what it points to.
    if (!self || self->is_link()) return 0;
    if (!self->is_directory()) return self->size;
    // A stack of pending folders replaces recursion, so a deep tree cannot exhaust the call stack.
    // A folder holding a 10-byte file, a link and a subfolder with a 5-byte file adds up to 15.
    std::uint64_t total = 0;
    std::vector<std::filesystem::path> pending{path};
    while (!pending.empty()) {
        // Moved out and popped before the listing, because the callback pushes onto `pending` and
        // may reallocate it, which would invalidate a reference to its last element.
        const std::filesystem::path folder = std::move(pending.back());
        pending.pop_back();
        lister.list(folder, [&](const disk::DirEntry& entry) {
            if (entry.is_link()) return true;
            if (entry.is_directory())
                pending.push_back(disk::child_path(folder, entry.name));
            else
                total = disk::saturating_add(total, entry.size);
            return true;
        });
    }
    return total;
}

std::vector<LeftoverItem> collect_leftovers(const LeftoverSources& sources,
                                            const std::optional<std::filesystem::path>& profile,
                                            const disk::ShredProtectedFolders& protected_folders,
                                            disk::DirectoryLister& lister) {
    std::vector<LeftoverItem> items;
    std::set<std::string> seen;
    for (const auto& [path_text, kind] : leftover_candidates(sources, profile)) {
        // The earlier candidate wins and sets the kind: a program named Foo and installed in the
        // user's AppData\Local\Foo is listed once, as "folder" and not as "appdata".
        if (seen.count(path_text)) continue;
        const std::filesystem::path path = path_as_win32_reads_it(path_text);
        DWORD error = 0;
        if (!lister.entry_of(path, error)) continue;
        // Judged before the size is taken, so the tree of a protected folder is not walked for
        // nothing.
        if (disk::is_refused_shred_target(path, protected_folders)) continue;
        seen.insert(path_text);
        items.push_back({path_text, kind, leftover_size_bytes(path, lister)});
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.sizeBytes > b.sizeBytes; });
    return items;
}

std::vector<LeftoverItem> scan_uninstall_leftovers(std::span<const UninstallRoot> roots, std::string_view hive_label,
                                                   std::string_view subkey) {
    // Just these two spellings pass. The label is stored with the proposals, where
    // leftover_deleter compares it with "HKCU" exactly.
    if (hive_label != "HKLM" && hive_label != "HKCU") throw app::CommandFailure("Unsupported registry hive");
    const UninstallRoot* root = root_of_entry(roots, hive_label, subkey);
    if (!root) throw app::CommandFailure("Not an uninstall entry: " + std::string(hive_label) + "\\" + std::string(subkey));
    platform::UniqueRegKey entry;
    const LSTATUS opened = open_key_for_reading(root->hive, subkey, entry);
    // Still registered: the program is still installed, so nothing of it is left over.
    if (opened == ERROR_SUCCESS) return {};
    // The key no longer opens, so its values can come only from what the uninstall remembered.
    // Without that record there is nothing to search by, and the caller gets the error of the
    // open.
    const auto record = remembered_uninstall(hive_label, subkey);
    if (!record) throw app::CommandFailure("Cannot read registry entry: " + platform::io_error_text(opened));

    // Listed after the entry is found gone, so the uninstalled program does not protect its own
    // folder, while a folder another program still uses is protected.
    const auto still_listed = enumerate_installed_programs(roots);
    auto items = collect_leftovers({record->name, record->install_location, record->icon},
                                   platform::known_folder(platform::KnownFolder::Profile),
                                   leftover_protected_folders(still_listed), disk::system_lister());
    remember_proposed_leftovers(items, hive_label);
    return items;
}

// Adds to the map without clearing it, so the proposals of earlier scans stay deletable.
void remember_proposed_leftovers(std::span<const LeftoverItem> items, std::string_view entry_hive) {
    std::lock_guard lock(proposals_lock);
    for (const auto& item : items) {
        // A new path starts with an empty hive, which the next line fills. HKCU sticks: whether
        // the per-user or the machine entry proposes the path first, it ends as HKCU, and an
        // elevated process deletes it with the shell user's rights.
        std::string& hive = proposals()[item.path];
        if (hive != "HKCU") hive = std::string(entry_hive);
    }
}

bool was_proposed_leftover(std::string_view path) { return proposing_hive(path).has_value(); }

LeftoverDeleter leftover_deleter(std::string_view entry_hive, bool elevated) {
    return elevated && entry_hive == "HKCU" ? LeftoverDeleter::ShellUser : LeftoverDeleter::ThisProcess;
}

std::filesystem::path path_as_win32_reads_it(std::string_view path) {
    const std::wstring wide = platform::widen(path);
    // Without a buffer the call returns the length including the terminating null; with one that
    // is large enough, the length without it. C:\Apps gives 8 here and 7 below, so a second result
    // not smaller than the first means that the text did not fit.
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return wide;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return wide;
    // Cuts off the terminating null, which would otherwise become part of the path.
    full.resize(got);
    return full;
}

std::uint64_t delete_leftover_paths(const std::vector<std::string>& paths,
                                    const disk::ShredProtectedFolders& protected_folders, const LeftoverRemoval& remove) {
    // A pass of its own: inside the removal loop, a bad third path would be refused only after the
    // first two were gone.
    for (const auto& path : paths) {
        if (!was_proposed_leftover(path)) throw app::CommandFailure("Not a proposed leftover: " + path);
        if (disk::is_refused_shred_target(path_as_win32_reads_it(path), protected_folders))
            throw app::CommandFailure("Protected folder: " + path);
    }
    // The rules again, on the place each opened folder really is: a folder above it that was
    // swapped for a link since the check above leads nowhere protected.
    const platform::RemovalCheck still_unprotected = [&](const std::wstring& final_path) -> std::optional<std::string> {
        if (disk::is_refused_shred_target(plain_form(final_path), protected_folders))
            return "lies in a protected folder (" + platform::path_to_utf8(plain_form(final_path)) + ")";
        return std::nullopt;
    };
    const bool elevated = platform::is_elevated();
    std::optional<platform::ShellToken> shell;  // asked for once, when a path needs it
    std::uint64_t removed = 0;
    std::vector<std::string> failures;
    for (const auto& path_text : paths) {
        const std::filesystem::path target = path_as_win32_reads_it(path_text);
        if (!something_at(target)) continue;  // already gone: not counted
        // Another thread may have erased the proposal since the check above. The fallback to HKCU
        // then picks the shell user in an elevated process, the choice with fewer rights.
        const LeftoverDeleter deleter = leftover_deleter(proposing_hive(path_text).value_or("HKCU"), elevated);
        // A failed request is kept too: `shell` then holds a reason instead of a token, and later
        // per-user paths report it without asking again.
        if (deleter == LeftoverDeleter::ShellUser && !shell) shell = platform::shell_user_token();
        const auto left = deleter == LeftoverDeleter::ShellUser ? remove_as_shell_user(*shell, target, still_unprotected, remove)
                                                                : remove(target, still_unprotected);
        // One line per path: the path and the first thing that stopped it.
        if (!left.empty()) {
            failures.push_back(failure_line(path_text, target, left.front()));
            continue;
        }
        // An empty failure list is no proof that the path is gone: a file marked for deletion can
        // stay until its last handle is closed.
        if (something_at(target)) {
            failures.push_back(path_text + ": still there after its removal");
            continue;
        }
        ++removed;
        // Once removed, the text needs a new scan before it can be deleted again, so a folder
        // created there later is not covered by the old proposal. A path that failed keeps its
        // proposal and can be tried again.
        std::lock_guard lock(proposals_lock);
        proposals().erase(path_text);
    }
    // One success is enough for a normal return: with one path removed and two failed the result
    // is 1 and the two lines are dropped. When all paths were already gone, the result is 0
    // without an error.
    if (removed == 0 && !failures.empty()) {
        std::string joined;
        for (const auto& line : failures) joined += (joined.empty() ? "" : "\n") + line;
        throw app::CommandFailure(joined);
    }
    return removed;
}

}  // namespace vorlent::software
