/*
 * Works out which folders a cleaning option may touch, then measures or deletes the files in them.
 * resolve_engine_folders collects the base folders and the lists of places to refuse;
 * resolve_targets turns an option's targets into existing roots that pass those refusals;
 * walk_files lists the files below them. measure_option and clean_option share that path, so both
 * select files by the same rules. Deletion then checks each file again through its open handle.
 * Registry options bypass the folders altogether and work on keys under HKEY_CURRENT_USER.
 */
#include "engine/junk.h"

#include "engine/paused_services.h"

#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/handle_delete.h"
#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/text.h"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <set>
#include <unordered_set>

namespace vorlent::engine {

using platform::narrow;
using platform::widen;

namespace {

// A variable that is empty, relative or holds ".." counts as not set, so callers fall through to
// their next source instead of building on a bad path.
std::optional<std::wstring> env_path(std::string_view name) {
    auto value = platform::get_env(name);
    if (!value || value->empty()) return std::nullopt;
    std::wstring normalized = normalize_absolute(widen(*value));
    if (normalized.empty()) return std::nullopt;
    return normalized;
}

std::optional<std::wstring> known(platform::KnownFolder folder) {
    auto path = platform::known_folder(folder);
    if (!path) return std::nullopt;
    std::wstring normalized = normalize_absolute(path->native());
    if (normalized.empty()) return std::nullopt;
    return normalized;
}

// Matches the text anywhere and in any ASCII case. Callers pass a single folder name or a whole
// path, and for a path a parent folder with such a name is enough.
bool is_engine_temp_name(const std::wstring& name) {
    return platform::ascii_lower(name).find(L"engine-temp") != std::wstring::npos;
}

// Returns an empty string on any failure; special_targets then adds no recycle bin.
std::wstring current_user_sid() {
    platform::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD size = 0;
    // This first call is expected to fail: it only reports how many bytes the token's user record
    // needs.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    // The text was allocated by the system and must be freed with LocalFree. The return value is
    // built before this owner is destroyed, so the copy is complete by then.
    platform::UniqueLocalMemory owner(text);
    return text;
}

std::wstring drive_root_of(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':') return path.substr(0, 3);
    return {};
}

bool is_drive_or_share_root(const std::wstring& path) {
    if (path.size() == 3 && path[1] == L':' && path[2] == L'\\') return true;
    if (path.starts_with(L"\\\\")) {
        // \\server\share
        const auto first = path.find(L'\\', 2);
        // For \\srv\data the search finds the separator after srv and none after data, so it is a
        // share root; \\srv\data\x has a further one and is not.
        return first == std::wstring::npos || path.find(L'\\', first + 1) == std::wstring::npos;
    }
    return false;
}

bool has_wildcard(const std::wstring& text) { return text.find_first_of(L"*?") != std::wstring::npos; }

// An empty sub path gives no components, which makes the base folder itself the root in
// resolve_targets.
std::vector<std::wstring> split_components(const std::wstring& sub) {
    std::vector<std::wstring> out;
    std::size_t pos = 0;
    while (pos <= sub.size()) {
        const auto next = sub.find(L'\\', pos);
        std::wstring part = sub.substr(pos, next == std::wstring::npos ? std::wstring::npos : next - pos);
        if (!part.empty()) out.push_back(std::move(part));
        if (next == std::wstring::npos) break;
        pos = next + 1;
    }
    return out;
}

// Builds keys for the sets that drop duplicates. It folds case with towupper as same_path does, so
// two spellings of one path give one key.
std::wstring upper(const std::wstring& text) {
    std::wstring out(text);
    for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
    return out;
}

// Tests both the folder's name and its full path, so a temporary folder of the engine is passed
// over under whichever base the walk came to it.
bool skipped_folder(const std::wstring& path, const DirEntry& entry, const EngineFolders& folders) {
    if (is_engine_temp_name(entry.name)) return true;
    for (const auto& temp : folders.engine_temp)
        if (path_within(path, temp)) return true;
    return false;
}

}  // namespace

// Each folder is taken from the first source that gives a usable path: the variables passed for
// the user, then this process's variables, then the system's known folders. The last two are
// closed to the local, roaming and temp folders when the run is for a user. A base with no source
// is left out of the map, and targets on it resolve to nothing.
EngineFolders resolve_engine_folders() {
    using platform::KnownFolder;
    EngineFolders f;
    const auto own_temp = env_path("TEMP");
    const bool own_temp_is_engine = own_temp && is_engine_temp_name(*own_temp);

    // A run for a user (the service passes the user's profile) takes the user's folders from
    // what the service passed alone: one it skipped stays unknown, never this process's own
    // (the service account's).
    auto profile = env_path("VORLENT_USER_PROFILE");
    // Must be fixed before profile gets its fallbacks below; afterwards profile is normally set,
    // and an ordinary run would look like one for a user.
    const bool for_user = profile.has_value();
    auto local = env_path("VORLENT_USER_LOCALAPPDATA");
    if (!local && !for_user) local = env_path("LOCALAPPDATA");
    if (!local && !for_user) local = known(KnownFolder::LocalAppData);
    auto roaming = env_path("VORLENT_USER_APPDATA");
    if (!roaming && !for_user) roaming = env_path("APPDATA");
    if (!roaming && !for_user) roaming = known(KnownFolder::RoamingAppData);
    if (!profile) profile = env_path("USERPROFILE");
    if (!profile) profile = known(KnownFolder::Profile);
    auto temp = env_path("VORLENT_USER_TEMP");
    if (!temp) temp = env_path("VORLENT_USER_TMP");
    // When the process's own TEMP is the engine's folder it is passed over, and the Temp folder
    // under local app data is used instead.
    if (!temp && !for_user && own_temp && !own_temp_is_engine) temp = own_temp;
    if (!temp && local) temp = *local + L"\\Temp";

    auto set = [&f](Base base, const std::optional<std::wstring>& path) {
        if (path) f.bases[base] = *path;
    };
    f.for_user = for_user;
    set(Base::UserTemp, temp);
    set(Base::LocalAppData, local);
    set(Base::RoamingAppData, roaming);
    set(Base::Profile, profile);
    if (profile) f.bases[Base::LocalLow] = *profile + L"\\AppData\\LocalLow";
    // A user folder counts when it belongs to the profile this run works for; in the service
    // the known folders are the service account's, so the profile's own names stand in.
    const struct {
        Base base;
        KnownFolder folder;
        const wchar_t* name;
    } user_folders[] = {{Base::Desktop, KnownFolder::Desktop, L"Desktop"},
                        {Base::Documents, KnownFolder::Documents, L"Documents"},
                        {Base::Downloads, KnownFolder::Downloads, L"Downloads"},
                        {Base::Music, KnownFolder::Music, L"Music"},
                        {Base::Pictures, KnownFolder::Pictures, L"Pictures"},
                        {Base::Videos, KnownFolder::Videos, L"Videos"}};
    for (const auto& u : user_folders) {
        auto path = known(u.folder);
        // Without a profile there is nothing to compare with, and the known folder is taken as it
        // is.
        if (profile && (!path || !path_within(*path, *profile))) path = *profile + L"\\" + u.name;
        set(u.base, path);
        if (path) f.user_folders.push_back(*path);
    }
    set(Base::Windows, known(KnownFolder::Windows));
    set(Base::ProgramData, known(KnownFolder::ProgramData));
    set(Base::ProgramFiles, known(KnownFolder::ProgramFiles));
    set(Base::ProgramFilesX86, known(KnownFolder::ProgramFilesX86));

    // The two lists are used in opposite directions: root_refusal turns down a root that equals or
    // holds a protected root, while base_refusal turns down a root that lies inside a machine
    // folder its base does not name. A path may be in both.
    for (auto base : {Base::Windows, Base::ProgramData, Base::ProgramFiles, Base::ProgramFilesX86, Base::Profile,
                      Base::LocalAppData, Base::RoamingAppData, Base::LocalLow})
        if (auto it = f.bases.find(base); it != f.bases.end()) f.protected_roots.push_back(it->second);
    if (auto system = known(KnownFolder::System)) f.protected_roots.push_back(*system);
    for (auto base : {Base::Windows, Base::ProgramData, Base::ProgramFiles, Base::ProgramFilesX86})
        if (auto it = f.bases.find(base); it != f.bases.end()) f.machine_folders.push_back(it->second);
    // These come from this process even when the run is for a user, so its own profile is
    // protected along with the user's. Repeated entries do no harm, as the list is only searched.
    for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "SystemRoot", "ProgramFiles",
                             "ProgramFiles(x86)", "ProgramData", "PUBLIC"})
        if (auto path = env_path(name)) f.protected_roots.push_back(*path);
    if (profile) {
        // The folder that holds every profile (C:\Users).
        const auto slash = profile->rfind(L'\\');
        // For C:\Users\ann the last separator is at 8, which gives C:\Users. For C:\ann it is at
        // 2, and the cut would leave C:, which is not a normalized path, so nothing is added.
        if (slash != std::wstring::npos && slash > 2) f.protected_roots.push_back(profile->substr(0, slash));
    }

    // Paths listed here are left out twice: root_refusal rejects a root inside them, and
    // skipped_folder keeps the walk from entering them.
    if (own_temp_is_engine) f.engine_temp.push_back(*own_temp);
    if (auto tmp = env_path("TMP"); tmp && is_engine_temp_name(*tmp)) f.engine_temp.push_back(*tmp);
    if (auto data = f.bases.find(Base::ProgramData); data != f.bases.end())
        f.engine_temp.push_back(data->second + L"\\Vorlent\\engine-temp");
    if (roaming) f.engine_temp.push_back(*roaming + L"\\vorlent\\engine-temp");

    f.user_sid = current_user_sid();
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        // Bit 0 stands for A:, bit 1 for B: and so on.
        if (!(drives & (1u << i))) continue;
        std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
        // Only fixed drives are kept, so special_targets adds no recycle bin on removable or
        // network drives.
        if (GetDriveTypeW(root.c_str()) == DRIVE_FIXED) f.fixed_drives.push_back(root);
    }
    return f;
}

bool is_machine_base(Base base) {
    return base == Base::Windows || base == Base::ProgramData || base == Base::ProgramFiles || base == Base::ProgramFilesX86;
}

// Without the machine bases, resolve_targets skips every target that looks one up. The protected
// roots and machine folders stay in place, so the refusals work as before. Recycle bin targets
// carry an absolute path and need no base, so they still resolve. clean_option reads the flag to
// leave out the elevation check and the service pause.
void keep_to_user_folders(EngineFolders& folders) {
    std::erase_if(folders.bases, [](const auto& entry) { return is_machine_base(entry.first); });
    folders.user_folders_only = true;
}

// A narrow target takes files straight from one folder, and each of its patterns must hold at
// least one character other than *, ? and the dot. *.log qualifies; one *.* among the patterns is
// enough to disqualify the target. Narrow targets may use a protected folder as their root.
bool is_narrow(const Target& target) {
    if (target.recursive || target.patterns.empty()) return false;
    for (const auto& p : target.patterns)
        if (p.find_first_not_of(L"*?.") == std::wstring::npos) return false;  // "*", "*.*" take everything
    return true;
}

// Returns the reason a root must not be cleaned, or nothing when it may. The order matters: the
// path form, drive root and engine temp checks hold for every target, and only the later ones are
// waived for a narrow target.
std::optional<std::string> root_refusal(const std::wstring& root, const OptionDef& option, const EngineFolders& folders,
                                        bool narrow) {
    // Comparing with the normalized form demands that the root is already in that form, because
    // the prefix comparisons below rely on it.
    if (root.empty() || normalize_absolute(root) != root) return "not a plain absolute path";
    if (is_drive_or_share_root(root)) return "a drive root is never cleaned";
    for (const auto& temp : folders.engine_temp)
        if (path_within(root, temp)) return "the engine's own temporary folder is never cleaned";
    if (narrow) return std::nullopt;
    // The arguments are in this order on purpose: the root is refused when it equals or contains a
    // protected folder. C:\Users is refused because the profile lies in it, while C:\Windows\Temp
    // passes this check although it lies inside C:\Windows.
    for (const auto& p : folders.protected_roots)
        if (path_within(p, root)) return "a Windows, program or profile folder is never cleaned whole";
    for (const auto& u : folders.user_folders) {
        if (!path_within(u, root)) continue;
        // The exception covers exactly the personal folder itself. A root further up, such as the
        // whole profile, is refused even for an option with whole_user_folder.
        if (option.whole_user_folder && same_path(u, root)) continue;
        return "a personal folder is cleaned only by its own option";
    }
    return std::nullopt;
}

// Checks that a root still belongs to the base it was named by; base_path is the folder the
// expansion started from.
std::optional<std::string> base_refusal(const std::wstring& root, Base base, const std::wstring& base_path,
                                        const EngineFolders& folders) {
    const bool user_base = !is_machine_base(base);
    // A machine folder is named only by a machine base: a user's folder (whatever its
    // variable says) never reaches into one.
    for (const auto& folder : folders.machine_folders)
        if (path_within(root, folder) && (user_base || !path_within(base_path, folder)))
            return "lies inside a Windows, program or shared data folder its option does not name";
    if (user_base && folders.for_user) {
        const auto profile = folders.bases.find(Base::Profile);
        if (profile != folders.bases.end() && !profile->second.empty() && !path_within(root, profile->second))
            return "a folder of the user's that lies outside the user's profile";
    }
    return std::nullopt;
}

namespace {

// Declared ahead because resolve_targets needs it before its definition; the unnamed namespace
// blocks of one source file are the same namespace.
std::optional<std::wstring> final_path_of(const std::wstring& path, bool directory);

std::vector<Target> special_targets(const OptionDef& option, const EngineFolders& folders) {
    std::vector<Target> out = option.targets;
    // The SID check matters: with an empty SID the path would end at $Recycle.Bin, and the
    // recursive target would cover the bins of all users on the drive.
    if (option.special == Special::RecycleBin && !folders.user_sid.empty()) {
        // Absolute targets are expressed against no base: the drive root is added below.
        for (const auto& drive : folders.fixed_drives) out.push_back(Target{Base::Windows, drive + L"$Recycle.Bin\\" + folders.user_sid, {}, true});
    }
    return out;
}

}  // namespace

// Expands each target one path component at a time, starting from its base folder. With the sub
// path App\*\Cache and two folders p1 and p2 under App, the list grows to two folders and ends as
// two roots, provided both hold a Cache folder. A component that is missing, is a file or is a
// link drops that branch silently; only refusals are reported, and only when the caller passes a
// list for them.
std::vector<ResolvedTarget> resolve_targets(const OptionDef& option, const EngineFolders& folders,
                                            DirectoryLister& lister, std::vector<std::string>* refused) {
    std::vector<ResolvedTarget> out;
    // The key includes the patterns and the recursive flag, so one root may stay in the list
    // several times with different filters. walk_files takes care that its files are not visited
    // twice.
    std::set<std::tuple<std::wstring, std::vector<std::wstring>, bool>> seen;
    for (const auto& target : special_targets(option, folders)) {
        std::wstring start;
        std::wstring sub = target.sub;
        if (sub.size() >= 3 && sub[1] == L':') {  // absolute (recycle bin)
            start = drive_root_of(sub);
            // Removes the drive part, such as C:\, which start already holds.
            sub = sub.substr(3);
        } else {
            auto base = folders.bases.find(target.base);
            if (base == folders.bases.end() || base->second.empty()) continue;
            start = base->second;
            DirEntry entry;
            // A base that is itself a link is not entered, like the components below it.
            if (!lister.stat(start, entry) || !entry.is_directory() || entry.is_link()) continue;
        }
        std::vector<std::wstring> current{start};
        for (const auto& component : split_components(sub)) {
            std::vector<std::wstring> next;
            for (const auto& dir : current) {
                if (has_wildcard(component)) {
                    std::vector<DirEntry> entries;
                    if (!lister.list(dir, entries)) continue;
                    for (const auto& e : entries)
                        if (e.is_directory() && !e.is_link() && wildcard_match(component, e.name))
                            next.push_back(join(dir, e.name));
                } else {
                    const std::wstring path = join(dir, component);
                    DirEntry entry;
                    if (lister.stat(path, entry) && entry.is_directory() && !entry.is_link()) next.push_back(path);
                }
            }
            current = std::move(next);
        }
        for (const auto& root : current) {
            auto reason = root_refusal(root, option, folders, is_narrow(target));
            if (!reason) reason = base_refusal(root, target.base, start, folders);
            if (!reason) {
                // Where the root really is (links in the folders above it followed).
                if (const auto resolved = final_path_of(root, true); resolved && !same_path(*resolved, root)) {
                    reason = root_refusal(*resolved, option, folders, is_narrow(target));
                    if (!reason) reason = base_refusal(*resolved, target.base, start, folders);
                }
            }
            if (reason) {
                if (refused) refused->push_back(narrow(root) + ": " + *reason);
                continue;
            }
            // Comes after the refusals, so only accepted roots are remembered.
            if (seen.emplace(upper(root), target.patterns, target.recursive).second)
                out.push_back(ResolvedTarget{root, target.patterns, target.recursive, option.keep_names});
        }
    }
    return out;
}

// Walks with its own stack instead of recursion, so deep trees do not use up the call stack. A
// folder that cannot be listed is passed over. When visit returns false the whole walk ends,
// including the targets still to come. The target handed to visit is a reference into the caller's
// vector.
void walk_files(const std::vector<ResolvedTarget>& targets, const EngineFolders& folders, DirectoryLister& lister,
                const std::function<bool(const ResolvedTarget&, const FoundFile&)>& visit) {
    // Overlapping targets (a folder and a pattern inside it) must not count a file twice.
    std::unordered_set<std::wstring> visited;
    // A single target lists each folder once and cannot overlap with another, so the cost of
    // remembering every path is saved.
    const bool dedupe = targets.size() > 1;
    std::vector<DirEntry> entries;
    for (const auto& target : targets) {
        std::vector<std::wstring> pending{target.root};
        while (!pending.empty()) {
            const std::wstring dir = std::move(pending.back());
            pending.pop_back();
            entries.clear();
            if (!lister.list(dir, entries)) continue;
            for (const auto& entry : entries) {
                const std::wstring path = join(dir, entry.name);
                // Has to come before the directory test, because a junction carries both
                // attributes and would otherwise be pushed and walked.
                if (entry.is_link()) continue;  // never followed, never deleted
                if (entry.is_directory()) {
                    if (target.recursive && !skipped_folder(path, entry, folders)) pending.push_back(path);
                    continue;
                }
                // Patterns filter files only; folders are entered whatever their name. An empty
                // list accepts every file.
                if (!target.patterns.empty() &&
                    std::none_of(target.patterns.begin(), target.patterns.end(),
                                 [&](const std::wstring& p) { return wildcard_match(p, entry.name); }))
                    continue;
                // A keep name wins over a pattern: with the pattern *.db and the keep name
                // main.db, main.db stays.
                if (std::any_of(target.keep_names.begin(), target.keep_names.end(),
                                [&](const std::wstring& keep) { return wildcard_match(keep, entry.name); }))
                    continue;
                // Recorded only after the filters, so a file that one target's patterns leave out
                // can still be visited through another target.
                if (dedupe && !visited.insert(upper(path)).second) continue;
                if (!visit(target, FoundFile{path, entry.size})) return;
            }
        }
    }
}

// Counts what a clean would select without opening the files; the sizes come from the folder
// listing. A registry option fills in only the bytes and never calls tick.
OptionSize measure_option(const OptionDef& option, const EngineFolders& folders, DirectoryLister& lister,
                          const std::function<void(const OptionSize&)>& tick) {
    OptionSize size;
    if (option.special == Special::Registry) {
        size.bytes = measure_registry(option);
        return size;
    }
    walk_files(resolve_targets(option, folders, lister), folders, lister,
               [&](const ResolvedTarget&, const FoundFile& file) {
                   size.bytes += file.size;
                   ++size.files;
                   // The count is raised first, so progress comes at 1024, 2048 and so on, never
                   // at 0.
                   if (tick && (size.files & 1023) == 0) tick(size);
                   return true;
               });
    return size;
}

namespace {

// Asks about the open handle, not the path, so the answer still fits the opened object if the path
// has since been changed to lead elsewhere.
std::optional<std::wstring> final_path(HANDLE handle) {
    const auto where = platform::final_path_of_handle(handle);
    if (!where) return std::nullopt;
    std::wstring normalized = normalize_absolute(*where);
    if (normalized.empty()) return std::nullopt;
    return normalized;
}

// Links in the folders above are followed, but the last component is opened as itself, even when
// it is a link. Windows opens a folder only with backup semantics, hence the flag. Full sharing
// and attribute access alone keep this from getting in the way of programs that use the folder.
std::optional<std::wstring> final_path_of(const std::wstring& path, bool directory) {
    platform::UniqueHandle handle(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING,
                                              FILE_FLAG_OPEN_REPARSE_POINT | (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0),
                                              nullptr));
    if (!handle) return std::nullopt;
    return final_path(handle.get());
}

std::string failure(const std::wstring& path, DWORD code) { return narrow(path) + ": " + platform::io_error_text(code); }

// Where a root really is, asked once per root: files are checked against this form.
class RootResolver {
public:
    // A failed lookup is stored too and not tried again. The returned reference stays valid while
    // more roots are added, because map entries do not move.
    const std::optional<std::wstring>& resolved(const std::wstring& root) {
        auto it = cache_.find(root);
        if (it == cache_.end()) it = cache_.emplace(root, final_path_of(root, true)).first;
        return it->second;
    }

private:
    std::map<std::wstring, std::optional<std::wstring>> cache_;
};

// Whether the opened file still lies inside the root. The system's own answer (the final
// path of the handle) is preferred; where it has none (Wine gives none past MAX_PATH), every
// folder between the root and the file must still be a plain folder.
bool still_inside(HANDLE handle, const std::wstring& path, const std::wstring& root,
                  const std::optional<std::wstring>& resolved_root) {
    // When the file's place is known but the root's is not, there is nothing to compare with and
    // the answer is no.
    if (const auto where = final_path(handle)) return resolved_root && path_within(*where, *resolved_root);
    // Reads the error left by the lookup above, so no other system call may be placed between
    // them.
    if (GetLastError() != ERROR_MORE_DATA) return false;
    // For the root C:\T and the file C:\T\a\b\f.tmp this checks C:\T\a\b, C:\T\a and C:\T.
    // Comparing lengths is enough because the caller has already established that the path lies
    // within the root.
    for (auto dir = path.substr(0, path.rfind(L'\\')); dir.size() >= root.size(); dir = dir.substr(0, dir.rfind(L'\\'))) {
        const DWORD attributes = GetFileAttributesW(long_path(dir).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        if (dir.size() == root.size()) break;
    }
    return true;
}

// Opens the file once, then checks and deletes it through that same handle, so the checks apply to
// the very object that is removed. A file that fails a check is left without an error; failed
// system calls are added to the outcome.
void delete_with_root(const std::wstring& root, const std::optional<std::wstring>& resolved_root,
                      const FoundFile& file, CleanOutcome& outcome) {
    // The root itself is never deleted, only what lies below it.
    if (!path_within(file.path, root) || same_path(file.path, root)) return;
    platform::UniqueHandle handle(CreateFileW(long_path(file.path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;  // gone already
        outcome.errors.push_back(failure(file.path, code));
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        outcome.errors.push_back(failure(file.path, GetLastError()));
        return;
    }
    // What was opened must still be a plain file inside the root: a folder swapped for a
    // link since the walk would show here.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return;
    if (!still_inside(handle.get(), file.path, root, resolved_root)) return;
    if (const DWORD code = platform::delete_through_handle(handle.get(), info.dwFileAttributes)) {
        outcome.errors.push_back(failure(file.path, code));
        return;
    }
    // Uses the size read from the handle just before the deletion, since the file may have grown
    // or shrunk after the walk. It is added only once the deletion has succeeded.
    outcome.bytes_freed += (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    ++outcome.files_deleted;
}

// A failed query counts as not elevated, so clean_option reports missing rights instead of
// starting.
bool process_elevated() {
    platform::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

}  // namespace

// Looks up the root's real location on every call; clean_option avoids that for its many files by
// using RootResolver.
void delete_checked(const std::wstring& root, const FoundFile& file, CleanOutcome& outcome) {
    delete_with_root(root, final_path_of(root, true), file, outcome);
}

// Checks the rights, pauses the update service where needed, finds the files, deletes them and
// lastly removes emptied folders. A file that cannot be deleted adds an error and the rest go on.
// Missing rights end the run before anything is touched.
CleanOutcome clean_option(const OptionDef& option, const EngineFolders& folders, DirectoryLister& lister,
                          const std::function<void(const CleanOutcome&)>& tick) {
    if (option.special == Special::Registry) return clean_registry(option);
    CleanOutcome outcome;
    if (option.needs_elevation && !process_elevated() && !folders.user_folders_only) {
        outcome.errors.push_back(option.name + ": administrator rights are needed");
        return outcome;
    }
    // Declared outside the if so that the object lives until the function returns, after the files
    // and folders have been dealt with.
    std::optional<PausedService> paused;
    if (option.special == Special::WindowsUpdate && !folders.user_folders_only) {
        paused.emplace(L"wuauserv");
        if (paused->left_running())
            outcome.errors.push_back(option.name + ": the update service was left running, as its restart could not be recorded (" +
                                     *paused->left_running() + ")");
    }

    // The files are found again now, not taken from an earlier scan.
    const auto targets = resolve_targets(option, folders, lister);
    // The whole list is gathered before the first deletion, so folders do not change while they
    // are being listed. The entries point into targets, which must therefore stay unchanged and
    // outlive this list.
    std::vector<std::pair<const ResolvedTarget*, FoundFile>> found;
    walk_files(targets, folders, lister, [&](const ResolvedTarget& target, const FoundFile& file) {
        found.emplace_back(&target, file);
        return true;
    });
    RootResolver roots;
    std::set<std::wstring> emptied_dirs;
    for (const auto& [target, file] : found) {
        delete_with_root(target->root, roots.resolved(target->root), file, outcome);
        // Tests the number deleted, not the number tried: while that stays at 0 or another
        // multiple of 256, each further file calls tick again with the same count.
        if (tick && (outcome.files_deleted & 255) == 0) tick(outcome);
        if (target->recursive) {
            // For the root C:\T and the file C:\T\a\b\f.tmp this notes C:\T\a\b and C:\T\a, but
            // not the root. Folders in which the walk found no file, directly or further down, are
            // not noted and stay.
            for (auto dir = file.path.substr(0, file.path.rfind(L'\\')); dir.size() > target->root.size();
                 dir = dir.substr(0, dir.rfind(L'\\')))
                emptied_dirs.insert(dir);
        }
    }
    // Folders the clean emptied go too, deepest first; one still holding something stays.
    std::vector<std::wstring> dirs(emptied_dirs.begin(), emptied_dirs.end());
    // A folder's path is longer than its parent's, so sorting by length puts every child before
    // its parent; otherwise the parent would still hold the child and could not be removed.
    std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& dir : dirs) {
        DirEntry entry;
        if (lister.stat(dir, entry) && entry.is_directory() && !entry.is_link())
            RemoveDirectoryW(long_path(dir).c_str());
    }
    return outcome;
}

namespace {

// Adds up the data and names of a key's values and, through recursion, of its subkeys. A value
// named Path with 10 bytes of data counts 10 + 4 * 2 = 18. A key that cannot be opened counts 0.
std::uint64_t key_bytes(HKEY parent, const std::wstring& sub) {
    platform::UniqueRegKey key;
    if (RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
    std::uint64_t total = 0;
    DWORD subkeys = 0, values = 0, max_sub = 0, max_name = 0, max_data = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &max_sub, nullptr, &values, &max_name,
                         &max_data, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    // The reported maximum leaves out the terminating null, so the buffer needs extra room for it.
    std::wstring name(max_name + 2, L'\0');
    for (DWORD i = 0; i < values; ++i) {
        // The call overwrites this length with that of the name it read, so it must be set back to
        // the buffer size for each value.
        DWORD name_len = static_cast<DWORD>(name.size());
        DWORD data_len = 0;
        if (RegEnumValueW(key.get(), i, name.data(), &name_len, nullptr, nullptr, nullptr, &data_len) == ERROR_SUCCESS)
            total += data_len + name_len * sizeof(wchar_t);
    }
    std::wstring child(max_sub + 2, L'\0');
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD len = static_cast<DWORD>(child.size());
        // The buffer keeps remains of longer names from earlier rounds, so only the first len
        // characters form the subkey's name.
        if (RegEnumKeyExW(key.get(), i, child.data(), &len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            total += key_bytes(key.get(), child.substr(0, len)) + len * sizeof(wchar_t);
    }
    return total;
}

}  // namespace

std::uint64_t measure_registry(const OptionDef& option) {
    std::uint64_t total = 0;
    for (const auto& key : option.registry_keys) total += key_bytes(HKEY_CURRENT_USER, key);
    return total;
}

// Handles each key by itself, so one that fails adds an error and the others are still tried. A
// key that does not exist is not an error.
CleanOutcome clean_registry(const OptionDef& option) {
    CleanOutcome outcome;
    for (const auto& key : option.registry_keys) {
        // Measured before the deletion, because afterwards there is nothing left to count.
        const std::uint64_t bytes = key_bytes(HKEY_CURRENT_USER, key);
        LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        if (status == ERROR_SUCCESS) status = RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
            if (status == ERROR_SUCCESS) outcome.bytes_freed += bytes;
        } else {
            outcome.errors.push_back("HKEY_CURRENT_USER\\" + narrow(key) + ": " + platform::io_error_text(status));
        }
    }
    return outcome;
}

// Gives one name per process, so a program running several times appears several times. The lower
// case is what running_programs expects. Without a snapshot the list is empty, which callers
// cannot tell from no programs running.
std::vector<std::wstring> running_process_names() {
    std::vector<std::wstring> names;
    platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return names;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok; ok = Process32NextW(snapshot.get(), &entry))
        names.push_back(platform::ascii_lower(std::wstring_view(entry.szExeFile)));
    return names;
}

}  // namespace vorlent::engine
