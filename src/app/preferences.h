#pragma once
// The user's settings: AppPreferences in memory (PreferencesState) and preferences.json in
// app_data_dir(). The file is read once at start and written after every change.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::app {

struct AppPreferences {
    bool close_to_tray = true;
    std::string ui_language = "en";
    bool auto_scan = false;
    bool confirm_clean = true;
    bool clean_cookies = false;
    bool clean_history = false;
    bool clean_logs = true;
    bool schedule_enabled = false;
    std::uint32_t schedule_interval_hours = 7;
    std::int64_t schedule_last_run_ms = 0;
    bool create_restore_point = false;

    bool operator==(const AppPreferences&) const = default;
};

// The one process-wide record behind its lock. Callers hold `mutex` across a change and
// the save that follows it.
struct PreferencesState {
    std::mutex mutex;
    AppPreferences prefs;
};

// The strict reader: one JSON object, exact key names, no duplicate keys, exact JSON types
// and ranges, unknown keys skipped, only blanks around the object. Returns the record, or
// sets `error` to the reader's description of the fault (with line and column).
std::optional<AppPreferences> parse_preferences(std::string_view text, std::string* error = nullptr);

// The byte-exact pretty text of the file (two-space indent, LF, no final line feed).
std::string preferences_to_text(const AppPreferences& prefs);

std::filesystem::path preferences_path();

// Reads the file; a missing or invalid one gives the defaults, which are then saved. A file
// that exists but cannot be read (locked, access denied) gives the defaults in memory only,
// and the file is left as it is.
AppPreferences load_preferences();

// Creates app_data_dir() and replaces preferences.json. Throws platform::OsError with the
// I/O text ("… (os error N)") on failure; the file on disk is then unchanged. After a failed
// read at start, the file is read again first: a read that still fails fails the save, and a
// file that reads keeps its settings but for the fields changed since the previous save.
void save_preferences(const AppPreferences& prefs);

// `on_disk` with every field that differs between `before` and `after` taken from `after`.
AppPreferences merge_preference_changes(AppPreferences on_disk, const AppPreferences& before, const AppPreferences& after);

}  // namespace vorlent::app
