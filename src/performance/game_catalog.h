#pragma once
// The games the game mode knows, by executable file name: the built-in list (grown in memory
// by the store scan) and the user's own games in custom_games.json. A game is recognised by
// its executable's file name alone, without regard to ASCII letter case.

#include "disk/file_walk.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlent::performance {

struct GameCatalogEntry {
    std::string name;
    std::vector<std::string> process;
    std::string publisher;
    std::string source;  // "" built in, "custom", "steam", "epic" or "store"

    bool operator==(const GameCatalogEntry&) const = default;
};
nlohmann::ordered_json to_json(const GameCatalogEntry& entry);
// None when the value is no readable entry (name a text, process a list of texts).
std::optional<GameCatalogEntry> game_entry_from_json(const nlohmann::ordered_json& value);

// The 70 built-in games, in their fixed order.
const std::vector<GameCatalogEntry>& builtin_game_catalog();

// ---- the user's games ---------------------------------------------------------------------

inline constexpr std::string_view invalid_executable_path_text = "Invalid executable path";

// The executable's file name of a path the user picked: its last component, refused (none)
// when it is empty, "." or "..", holds a control character or is over 260 characters.
std::optional<std::string> custom_game_file_name(std::string_view exe_path);
// The entry added by hand: the name as given, or the file name without trailing ".exe".
GameCatalogEntry custom_game_entry(std::string_view name, const std::string& file_name);

// The readable entries of custom_games.json's text; a damaged entry is left out, not the list.
// None when the text is not a JSON list at all.
std::optional<std::vector<GameCatalogEntry>> parse_custom_games(std::string_view text);
std::string custom_games_text(const std::vector<GameCatalogEntry>& games);

// %LOCALAPPDATA%\vorlent\custom_games.json.
std::filesystem::path custom_games_path();
// Reads the file; one that cannot be read as a list is kept aside as
// `custom_games.json.damaged-<ms>` so the next save does not destroy it.
std::vector<GameCatalogEntry> load_custom_games(const std::filesystem::path& file);
// Writes through a temporary file that then replaces the old one; false on failure.
bool save_custom_games(const std::filesystem::path& file, const std::vector<GameCatalogEntry>& games);

// ---- the two lists --------------------------------------------------------------------------

class GameLists {
public:
    GameLists(std::vector<GameCatalogEntry> catalog, std::vector<GameCatalogEntry> custom, std::filesystem::path custom_file);

    std::vector<GameCatalogEntry> all() const;  // catalog, then custom
    std::size_t catalog_count() const;
    std::size_t custom_count() const;
    std::vector<GameCatalogEntry> custom() const;

    // Both return the custom list afterwards; add throws CommandFailure for a bad path.
    std::vector<GameCatalogEntry> add_custom(std::string_view name, std::string_view exe_path);
    std::vector<GameCatalogEntry> remove_custom(std::string_view process);

    // Every process name of both lists, lower-cased.
    std::set<std::string> process_names() const;
    // The game of a process name: the custom list first, then the catalog.
    std::optional<std::string> game_for_process(std::string_view process_name) const;
    // Appends scanned games whose first process name is new to the catalog; the count added.
    std::size_t merge_scanned(const std::vector<GameCatalogEntry>& scanned);

private:
    mutable std::mutex catalog_mutex_;
    std::vector<GameCatalogEntry> catalog_;
    mutable std::mutex custom_mutex_;
    std::vector<GameCatalogEntry> custom_;
    std::filesystem::path custom_file_;
};

// A running process as the watcher sees it.
struct RunningProcess {
    std::string name;
    std::uint32_t pid = 0;
};
// The first process whose lower-cased name is in the set.
std::optional<RunningProcess> find_running_game_process(const std::vector<RunningProcess>& processes,
                                                        const std::set<std::string>& names);

// ---- store folders ----------------------------------------------------------------------------

// The seven library folders, in the order they are examined.
std::vector<std::filesystem::path> store_library_folders();
// One entry per game folder of the library folders, with its most likely executable, from the
// folder listings alone (no file is opened). A folder that cannot be listed gives nothing and
// the scan goes on with the next.
std::vector<GameCatalogEntry> scan_store_game_folders(const std::vector<std::filesystem::path>& libraries,
                                                      disk::DirectoryLister& lister = disk::system_lister());

}  // namespace vorlent::performance
