#pragma once
// Finding and deleting an option's files. Every walk goes through a DirectoryLister, never
// enters a link, and stays inside the option's resolved roots; every deletion re-checks the
// file right before it goes.

#include "engine/catalog.h"
#include "engine/file_walk.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::engine {

// The folders this run resolves option targets against (the user's, when the engine runs
// for a user through the service). Empty paths are unknown: their targets are skipped.
struct EngineFolders {
    std::map<Base, std::wstring> bases;
    // Roots a target may never be (or lie above): drive roots are checked separately.
    std::vector<std::wstring> protected_roots;
    // Whole user folders (Documents …): protected unless the option is a whole-folder option.
    std::vector<std::wstring> user_folders;
    // The engine's own temporary folders: never scanned, never cleaned.
    std::vector<std::wstring> engine_temp;
    // Windows, the program folders, ProgramData: a root may lie inside one only when
    // its target names a folder there (its base lies there too).
    std::vector<std::wstring> machine_folders;
    // A run for a user through the service: the user's folders must lie in the profile.
    bool for_user = false;
    // A run that keeps to the user's own folders (keep_to_user_folders).
    bool user_folders_only = false;
    std::wstring user_sid;  // for the recycle bin
    std::vector<std::wstring> fixed_drives;  // "C:\" …
};

// From the environment (VORLENT_USER_* first) and the known folders.
EngineFolders resolve_engine_folders();

// A clean that keeps to the user's own folders: what lies under Windows, ProgramData and the
// program folders is left out (a standard user's clean of the system options, whose
// machine-wide part is an administrator's), and nothing asks for rights the user lacks. The
// protections stay as they were.
void keep_to_user_folders(EngineFolders& folders);
// Asks for it on the engine's command line, right after the sub-command.
inline constexpr std::string_view user_folders_only_flag = "--user-folders-only";
bool is_machine_base(Base base);

struct ResolvedTarget {
    std::wstring root;  // an existing folder, not a link
    std::vector<std::wstring> patterns;
    bool recursive = true;
    std::vector<std::wstring> keep_names;
};

// Expands an option's targets (wildcard folders included) into roots that pass the safety
// rails; refused roots are reported through `refused` (root: reason).
std::vector<ResolvedTarget> resolve_targets(const OptionDef& option, const EngineFolders& folders,
                                            DirectoryLister& lister, std::vector<std::string>* refused = nullptr);

// Why `root` may not be cleaned for this option; nullopt when it may. A narrow target (named
// files directly in the folder, such as MEMORY.DMP in the Windows folder) may sit in a
// Windows or profile folder; nothing may sit in a drive root or the engine's own folder.
std::optional<std::string> root_refusal(const std::wstring& root, const OptionDef& option, const EngineFolders& folders,
                                        bool narrow = false);
bool is_narrow(const Target& target);

// Why a root reached from `base` (whose folder is `base_path`) strays from where its target
// points: a root inside a machine folder is refused unless its base lies in that folder (the
// option names a folder there); in a run for a user through the service, a root reached from
// one of the user's folders must lie in the user's profile. Checked on the root as written and on its final path, so a
// user folder pointed, or linked, into Windows or another profile is never cleaned.
std::optional<std::string> base_refusal(const std::wstring& root, Base base, const std::wstring& base_path,
                                        const EngineFolders& folders);

struct FoundFile {
    std::wstring path;
    std::uint64_t size = 0;
};

// Every matching file below the targets (no link entered, engine folders skipped). The
// visitor returns false to stop early.
void walk_files(const std::vector<ResolvedTarget>& targets, const EngineFolders& folders, DirectoryLister& lister,
                const std::function<bool(const ResolvedTarget&, const FoundFile&)>& visit);

struct OptionSize {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// `tick` is called now and then during long walks (progress).
OptionSize measure_option(const OptionDef& option, const EngineFolders& folders, DirectoryLister& lister,
                          const std::function<void(const OptionSize&)>& tick = {});

struct CleanOutcome {
    std::uint64_t bytes_freed = 0;
    std::uint64_t files_deleted = 0;
    std::vector<std::string> errors;  // "path: message"
};

// Deletes one file after checking, on the opened file itself, that it is no link and still
// lies inside `root`. Adds to `outcome`.
void delete_checked(const std::wstring& root, const FoundFile& file, CleanOutcome& outcome);

CleanOutcome clean_option(const OptionDef& option, const EngineFolders& folders, DirectoryLister& lister,
                          const std::function<void(const CleanOutcome&)>& tick = {});

// Registry options (HKEY_CURRENT_USER subkeys): the bytes their values hold, and removal.
std::uint64_t measure_registry(const OptionDef& option);
CleanOutcome clean_registry(const OptionDef& option);

// Exe names (lower case) of running processes.
std::vector<std::wstring> running_process_names();

}  // namespace vorlent::engine
