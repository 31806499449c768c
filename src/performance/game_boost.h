#pragma once
// Game Boost: the performance power scheme, six background services stopped, the game raised
// to high priority and other processes' memory trimmed, all undone when the boost ends, when
// the detected game exits, when automatic detection is turned off and when the program exits.
//
// Every "before" state is written to game_boost_restore.json before the change it guards, so
// that a boost cut short by a crash is undone at the next start. One boost change runs at a
// time under the operation lock; status reads take only the short record lock.

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/logging.h"
#include "performance/game_catalog.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlent::performance {

// The services a boost stops when they run, in this order.
inline constexpr std::array<std::string_view, 6> game_boost_services{"SysMain",    "WSearch",   "DiagTrack",
                                                                     "dmwappushservice", "MapsBroker", "RetailDemo"};
bool is_game_boost_service(std::string_view name);

// The watcher's lines, and those of the boost's own steps.
inline constexpr std::string_view game_boost_log_target = "vorlent_lib::game_boost";
inline constexpr std::string_view game_boost_steps_log_target = "vorlent_lib::game_boost::imp";

// A process whose priority a boost raised. The handle (kept from the raise on) is what the
// restore sets the class through, so a process id reused meanwhile is never touched.
struct RaisedPriority {
    std::uint32_t pid = 0;
    std::uint32_t previous_class = 0;
    std::uint64_t creation_time = 0;  // FILETIME ticks, to recognise the process after a crash
    std::shared_ptr<void> handle;     // empty for processes named by the restore file
};

// The trimming pass's freed bytes, or the text of its failure.
struct TrimOutcome {
    std::uint64_t freed_bytes = 0;
    std::optional<std::string> failure;
};

// The boost's steps on the machine; tests give fakes.
struct GameBoostActions {
    std::function<std::optional<std::string>()> active_scheme;       // none: unreadable
    std::function<std::optional<std::string>()> performance_scheme;  // made when missing; none: failed
    std::function<bool(const std::string& guid)> set_scheme;
    // The status ("running", "stopped"…) of each installed service by name; none: listing failed.
    std::function<std::optional<std::vector<std::pair<std::string, std::string>>>()> service_states;
    std::function<std::optional<std::string>(const std::string& name)> stop_service;   // none: done
    std::function<std::optional<std::string>(const std::string& name)> start_service;  // none: done
    std::function<TrimOutcome()> trim_memory;
    std::function<std::optional<std::uint32_t>()> foreground_process;
    // True for this program and the browser that shows its window.
    std::function<bool(std::uint32_t pid)> is_own_window_process;
    // Opens the process and reads its class and creation time; changes nothing.
    std::function<std::optional<RaisedPriority>(std::uint32_t pid)> open_process;
    // Sets a class through the kept handle or, for a process named by the restore file, only
    // when a process of that id with that creation time still runs.
    std::function<bool(const RaisedPriority& process, std::uint32_t priority_class)> set_priority;
    // True when the process's token belongs to this program's own user; false when that cannot
    // be told. (A session holds other users' processes too: dwm.exe, winlogon.exe.)
    std::function<bool(std::uint32_t pid)> of_own_user;
    // Running processes in listing order; none when the listing failed.
    std::function<std::optional<std::vector<RunningProcess>>()> running_processes;
    std::function<void(log::Level level, std::string_view target, const std::string& message)> log;
};
GameBoostActions system_game_boost_actions();

struct GameBoostRecord {
    std::vector<std::string> stopped_services;
    std::vector<RaisedPriority> raised_priorities;
    std::optional<std::string> previous_scheme;
    std::optional<std::string> detected_game;
    std::uint64_t memory_freed_bytes = 0;
    bool active = false;
    bool auto_started = false;
};

// ---- the restore file -------------------------------------------------------------------------

struct GameBoostRestore {
    std::optional<std::string> previous_scheme;
    std::vector<std::string> stopped_services;
    std::vector<RaisedPriority> raised_priorities;  // without handles
    bool operator==(const GameBoostRestore& other) const;
};
std::string game_boost_restore_text(const GameBoostRecord& record);
// What may be undone from the file: only a scheme GUID, only the six services, only
// processes with a creation time. None when the file is no such object at all.
std::optional<GameBoostRestore> parse_game_boost_restore(std::string_view text);

// Whether a restore may give a process the class the restore file names for it. The file lies
// in the user's own folder, where any of the user's programs can write it. An unelevated
// program can do no more through it than those programs can themselves; an elevated one sets
// only classes at or below normal, and only for processes that run as the user.
struct FiledPriority {
    bool elevated = false;
    std::uint32_t priority_class = 0;
    bool of_own_user = false;
};
bool may_restore_filed_priority(const FiledPriority& facts);

// ---- the watcher's decision -------------------------------------------------------------------

// GameExited ends a boost the watcher started, with a log line; AutoOff ends it quietly.
enum class WatcherAction { None, Activate, Retarget, GameExited, AutoOff };
struct WatcherStep {
    WatcherAction action = WatcherAction::None;
    std::optional<std::string> remembered;  // the process name to remember for the next cycle
};
// One cycle: auto detection on or off, the name remembered, the game process found (none when
// no game runs). A cycle whose listing failed is skipped before this.
WatcherStep decide_watcher_step(bool auto_enabled, const std::optional<std::string>& remembered,
                                const std::optional<RunningProcess>& found);

// ---- the state --------------------------------------------------------------------------------

struct GameBoostFiles {
    std::filesystem::path auto_detect;  // game_boost_auto.json
    std::filesystem::path restore;      // game_boost_restore.json
    std::filesystem::path custom_games; // custom_games.json
};
GameBoostFiles game_boost_files();  // in %LOCALAPPDATA%\vorlent

bool load_game_boost_auto(const std::filesystem::path& file);
void save_game_boost_auto(const std::filesystem::path& file, bool enabled);

class GameBoostState {
public:
    GameBoostState(GameBoostActions actions, GameBoostFiles files, std::vector<GameCatalogEntry> catalog,
                   std::chrono::milliseconds watch_period = std::chrono::seconds(5));
    ~GameBoostState();

    GameLists& games() { return games_; }

    nlohmann::ordered_json status() const;
    nlohmann::ordered_json enable();
    nlohmann::ordered_json disable();
    nlohmann::ordered_json set_auto_detect(bool enabled);

    // Undoes what a boost cut short left in the restore file (the watcher's first step), by
    // the rule of may_restore_filed_priority for the priorities it names.
    void restore_from_file();
    // The watcher thread: restores from the file, then one cycle per period until shutdown.
    void start_watcher();
    // One watcher cycle (tests call it directly).
    void watch_once();
    // Exit: stops the watcher (no boost after this) and undoes the boost in force.
    void shutdown();

private:
    void write_log(log::Level level, std::string_view target, const std::string& message) const;
    void activate(GameBoostRecord& record, std::optional<std::uint32_t> pid);
    void deactivate(GameBoostRecord& record);
    void raise(GameBoostRecord& record, std::uint32_t pid);
    void write_restore_file(const GameBoostRecord& record);
    void install(GameBoostRecord record);
    nlohmann::ordered_json status_locked() const;

    GameBoostActions actions_;
    GameBoostFiles files_;
    GameLists games_;
    std::chrono::milliseconds watch_period_;

    std::atomic<bool> auto_enabled_{false};
    std::atomic<bool> stopping_{false};

    std::mutex operation_mutex_;  // one boost change at a time
    mutable std::mutex record_mutex_;
    GameBoostRecord record_;
    std::optional<std::string> remembered_;  // the watcher's, under the operation lock

    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread watcher_;
};

// Set-up step: loads the lists and the auto flag, registers the state and starts its watcher.
void manage_game_boost_state(app::AppHandle& app);
// Exit step "restore game mode".
void restore_game_boost_on_exit(app::AppHandle& app);
void register_game_boost_commands(app::CommandTable& table);

}  // namespace vorlent::performance
