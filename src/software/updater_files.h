#pragma once
// The software updater's two files in %LOCALAPPDATA%\vorlent: the skip list
// (software_updater_prefs.json) and the upgrade history (software_updater_history.json,
// newest first, at most 100 entries). Every change reads, changes and writes its file under
// that file's lock, through a temporary file, so no change is lost and no reader meets half a
// file. A history entry that cannot be read is left out on its own; before a damaged file is
// rewritten it is set aside as "<name>.damaged-<ms>".

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

struct UpdaterPrefs {
    std::vector<std::string> skipped_ids;
};

struct UpgradeHistoryEntry {
    std::string id;
    std::string name;
    std::string from_version;
    std::string to_version;
    std::string channel;
    bool success = false;
    std::string message;
    std::string at;  // local "%Y-%m-%d %H:%M:%S"; with `id` it names the entry
    std::string winget_id;
    bool can_rollback = false;
    bool rolled_back = false;
};

inline constexpr std::size_t upgrade_history_limit = 100;

nlohmann::ordered_json to_json(const UpdaterPrefs& prefs);
nlohmann::ordered_json to_json(const UpgradeHistoryEntry& entry);

// ---- Reading and writing the texts (plain data) ----

struct PrefsRead {
    UpdaterPrefs prefs;
    bool damaged = false;  // the text was there but not a valid skip list
};
PrefsRead parse_updater_prefs(std::string_view text);

struct HistoryRead {
    std::vector<UpgradeHistoryEntry> entries;  // the readable ones, in file order
    bool damaged = false;                      // the text, or one of its entries, was not readable
};
HistoryRead parse_upgrade_history(std::string_view text);

std::string updater_prefs_text(const UpdaterPrefs& prefs);
std::string upgrade_history_text(const std::vector<UpgradeHistoryEntry>& entries);

// The skip list after (un)skipping `id`: sorted bytewise, no repeats.
std::vector<std::string> skip_list_with(std::vector<std::string> ids, const std::string& id, bool skipped);

// ---- The files ----

std::filesystem::path updater_prefs_path();
std::filesystem::path upgrade_history_path();

UpdaterPrefs load_updater_prefs();
UpdaterPrefs update_skipped_ids(const std::string& id, bool skipped);
std::vector<UpgradeHistoryEntry> load_upgrade_history();
void append_upgrade_history(const UpgradeHistoryEntry& entry);
// Marks the newest entry with this `at` and `id` rolled back; false when none matched.
bool mark_upgrade_rolled_back(const std::string& at, const std::string& id);

// The entry with this `at` and `id` as this process appended it (and marked it since), never
// as the file says now: the file lies in the user's folder, where any of the user's programs
// can write an id and a version for an elevated rollback to install. None when this process
// recorded no such entry.
std::optional<UpgradeHistoryEntry> recorded_by_this_process(const std::string& at, const std::string& id);

}  // namespace vorlent::software
