#pragma once
// The engine's catalog: every cleaner, its options and where each option's junk lives.
// Plain data, so that tests can walk it and the scan/clean code can be fed any option.

#include <string>
#include <string_view>
#include <vector>

namespace vorlent::engine {

// The folder a target is relative to; resolved per run (EngineFolders).
enum class Base {
    UserTemp,
    LocalAppData,
    RoamingAppData,
    LocalLow,
    Profile,
    Desktop,
    Documents,
    Downloads,
    Music,
    Pictures,
    Videos,
    Windows,
    ProgramData,
    ProgramFiles,
    ProgramFilesX86,
};

// Options whose work is more than deleting matched files.
enum class Special {
    None,
    RecycleBin,       // every fixed drive's recycle folder of the current user
    MemoryDumps,      // crash and kernel dumps
    WindowsUpdate,    // download cache; the update service is paused around the clean
    Prefetch,         // *.pf only
    ThumbnailCache,   // Explorer's thumbcache_*.db
    RecentDocuments,  // shortcuts and jump lists of recent items
    Registry,         // registry keys under HKEY_CURRENT_USER (shell bags and the like)
};

struct Target {
    Base base = Base::LocalAppData;
    // Below the base, '\'-separated; a component may hold '*' / '?' (each matching folder,
    // never a link). Empty: the base itself.
    std::wstring sub;
    // File-name patterns; empty: every file.
    std::vector<std::wstring> patterns;
    bool recursive = true;
};

struct OptionDef {
    std::string id;  // within the cleaner
    std::string name;
    std::string description;
    std::vector<Target> targets;
    Special special = Special::None;
    std::vector<std::wstring> registry_keys;  // Special::Registry: subkeys of HKCU
    std::vector<std::wstring> processes;      // exe names (lower case) that hold these files
    std::string program;                      // shown name of that program
    bool needs_elevation = false;
    bool destructive = false;
    // The option empties a whole user folder (Documents, Desktop …): the only options that may
    // name such a folder as their root.
    bool whole_user_folder = false;
    bool in_health_scan = false;
    // File names never taken, wherever they match (a folder's own desktop.ini).
    std::vector<std::wstring> keep_names;
};

struct CleanerDef {
    std::string id;
    std::string name;
    std::string description;
    std::vector<OptionDef> options;
};

const std::vector<CleanerDef>& catalog();

struct OptionRef {
    const CleanerDef* cleaner = nullptr;
    const OptionDef* option = nullptr;
    std::string key() const { return cleaner->id + "." + option->id; }
};

// "cleaner.option" → the definition; nullopt-like empty ref for unknown ids.
OptionRef find_option(std::string_view key);
// True when `key` ("cleaner.option", compared exactly) names an option of the catalog.
bool is_known_option_id(std::string_view key);
std::vector<OptionRef> health_scan_options();

}  // namespace vorlent::engine
