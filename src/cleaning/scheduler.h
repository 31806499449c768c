#pragma once
// The scheduled clean: a background thread that wakes every 30 minutes and, when the user's
// schedule is on and due, scans, picks what is safe to clean unattended, cleans it (system
// ids through the service), records it and tells the window. Decisions are plain functions
// over a copy of the preferences and an explicit time, so that tests need no clock.

#include "app/command_table.h"
#include "app/preferences.h"
#include "cleaning/engine_records.h"
#include "cleaning/engine_routes.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::cleaning {

inline constexpr std::chrono::seconds scheduler_period{1800};

// Option ids never cleaned without the user: the page's destructive options and every option
// it warns about before a clean. Compared ASCII case-insensitively.
const std::vector<std::string>& scheduled_deny_list();
bool scheduled_item_denied(const std::string& id);

struct CategorySwitches {
    bool clean_cookies = false;
    bool clean_history = false;
    bool clean_logs = true;
};
bool scheduled_item_allowed(const std::string& id, const CategorySwitches& switches);
std::vector<std::string> select_scheduled_items(const std::vector<SidecarItem>& items, const CategorySwitches& switches);

// The stored interval in milliseconds, taken as it stands: 0 makes a pass due at every
// wake-up of the scheduler thread.
std::int64_t interval_ms(std::uint32_t hours);
bool schedule_due(const app::AppPreferences& prefs, std::int64_t now_ms);
std::int64_t next_run_ms(const app::AppPreferences& prefs, std::int64_t now_ms);

struct ScheduleInfo {
    bool enabled = false;
    std::uint32_t interval_hours = 0;
    std::int64_t last_run_ms = 0;
    std::int64_t next_run_ms = 0;
};
ScheduleInfo compute_schedule_info(app::PreferencesState& prefs, std::int64_t now_ms);
nlohmann::ordered_json schedule_info_json(const ScheduleInfo& info);

struct ScheduledCleanSummary {
    std::uint64_t bytes_cleaned = 0;
    std::uint64_t items_cleaned = 0;
    std::vector<std::string> errors;
};
nlohmann::ordered_json summary_json(const ScheduledCleanSummary& summary);

// What a pass needs from around it; tests give fixed clocks and savers.
struct SchedulerEnvironment {
    app::AppHandle* app = nullptr;
    app::PreferencesState* prefs = nullptr;
    EngineRoutes routes;
    std::function<std::int64_t()> now_ms;
    std::function<void(const app::AppPreferences&)> save_preferences;  // throws with the save's text
    std::function<bool()> exiting;
};
SchedulerEnvironment product_scheduler_environment(app::AppHandle& app);

// The failure text of a pass.
class ScheduledCleanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets schedule_last_run_ms and saves; nullopt or the save's text.
std::optional<std::string> mark_scheduled_run(const SchedulerEnvironment& env);
// One pass; throws ScheduledCleanError.
ScheduledCleanSummary run_scheduled_clean(const SchedulerEnvironment& env);

// How the scheduler thread waits out its period: the clock it reads, the step it sleeps and
// whether the program is ending.
struct SchedulerWait {
    std::function<std::uint64_t()> now_ms;
    std::function<void(std::uint32_t)> sleep_ms;
    std::function<bool()> ending;
};
// Sleeps in steps of at most a second until `period` has passed on the wait's clock; false as
// soon as the program is ending. The clock, not the count of steps, ends the wait: a sleep that
// comes back early (as this runtime's own sleep has been seen to do under Wine, for minutes on
// end) only makes the wait take more steps.
bool wait_scheduler_period(const SchedulerWait& wait, std::chrono::milliseconds period);

// One wake-up of the thread: runs a pass when the schedule is on and due. Returns whether a
// pass was started; a failed pass is logged.
bool scheduler_check(const SchedulerEnvironment& env);

// Starts the scheduler thread; it checks every 30 minutes until the program exits or the
// handle's workers are cut off (app/reporter.h).
void spawn_scheduler(app::AppHandle& app);

void register_scheduler_commands(app::CommandTable& table);

}  // namespace vorlent::cleaning
