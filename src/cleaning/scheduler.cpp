/*
 * Decides when an unattended clean is due and carries it out. The background thread waits out its
 * period, scheduler_check tests a copy of the preferences, and run_scheduled_clean scans, filters
 * the found ids, cleans system ids through the service and then user ids locally, stores the run
 * time, writes history and emits an event. The preferences are shared with the rest of the
 * program, so they are read and written under their mutex, which is not held while the engine
 * runs. The run time is stored only when a pass gets through, so a pass that fails earlier stays
 * due.
 */
#include "cleaning/scheduler.h"

#include "app/app_exiting.h"
#include "app/logging.h"
#include "cleaning/clean_history.h"
#include "cleaning/cleaning_commands.h"
#include "cleaning/system_ids.h"
#include "platform/background_thread.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace vorlent::cleaning {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view log_target = "vorlent_lib::scheduler";

// Lowers case beyond ASCII by going through UTF-16, so that the substring tests on ids need one
// spelling only. Empty text skips the call, as there is no buffer to change.
std::string unicode_lower(const std::string& text) {
    std::wstring wide = platform::widen(text);
    if (!wide.empty()) CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return platform::narrow(wide);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The test subtracts from the maximum instead of adding first, since an unsigned sum would wrap to
// a small number and the overflow would go unseen.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Puts the separator before each text but the first: {"a", "b"} becomes "a; b", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "; " : "") + texts[i];
    return out;
}

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

nlohmann::ordered_json plain(const ordered_json& value) { return nlohmann::ordered_json::parse(value.dump()); }

}  // namespace

const std::vector<std::string>& scheduled_deny_list() {
    static const std::vector<std::string> ids{
        "app_temp_files.wechat_images",    "app_temp_files.wechat_videos",   "app_temp_files.wechat_files",
        "app_temp_files.wechat_msgattach", "app_temp_files.wechat_chat",     "app_temp_files.discord_data",
        "app_temp_files.slack_data",       "app_temp_files.teams_data",      "app_temp_files.notion_data",
        "app_temp_files.steam_data",       "app_temp_files.spotify_data",    "app_temp_files.zoom_data",
        "app_temp_files.telegram_data",    "app_temp_files.skype_data",      "app_temp_files.whatsapp_data",
        "app_temp_files.signal_data",      "app_temp_files.thunderbird_data", "app_temp_files.viber_data",
        "app_temp_files.line_data",        "app_temp_files.postman_data",    "app_temp_files.openai_data",
        "app_temp_files.google_data",      "app_temp_files.tencent_data",    "user_data_files.user_documents",
        "user_data_files.user_videos",     "user_data_files.user_desktop",   "user_data_files.user_downloads",
        "user_data_files.user_pictures",   "user_data_files.user_music",
        // Options the page warns about before a clean (they restart Explorer or reset the
        // user's arrangement), which nobody can be asked about while unattended.
        "windows_explorer.thumbnails",     "windows_explorer.shellbags",     "windows_explorer.recent_documents",
    };
    return ids;
}

// The whole id must match; an id that merely begins with a listed one is not denied.
bool scheduled_item_denied(const std::string& id) {
    for (const auto& denied : scheduled_deny_list())
        if (platform::iequals_ascii(id, denied)) return true;
    return false;
}

// The first matching group decides, so the order of the tests matters: an id holding both "cookie"
// and "log" follows the cookie switch and the log switch is not asked. An id in none of the groups
// is allowed, which leaves the deny list as the guard for everything else.
bool scheduled_item_allowed(const std::string& id, const CategorySwitches& switches) {
    const std::string lower = unicode_lower(id);
    if (contains(lower, "cookie")) return switches.clean_cookies;
    if (contains(lower, "history")) return switches.clean_history;
    // The last test takes "log" anywhere unless the id also holds "dialog": "app.dialog_cache" is
    // not treated as a log, while "app.dialog.logs" still is, through the ".logs" test.
    const bool log_like = contains(lower, ".logs") || lower.ends_with(".log") || contains(lower, "system_logs") ||
                          contains(lower, "application_logs") || (contains(lower, "log") && !contains(lower, "dialog"));
    if (log_like) return switches.clean_logs;
    return true;
}

// Keeps the engine's order and passes on ids only. The deny list is applied whatever the switches
// say, so no switch can bring a denied id back.
std::vector<std::string> select_scheduled_items(const std::vector<SidecarItem>& items, const CategorySwitches& switches) {
    std::vector<std::string> selected;
    for (const auto& item : items)
        if (!scheduled_item_denied(item.id) && scheduled_item_allowed(item.id, switches)) selected.push_back(item.id);
    return selected;
}

std::int64_t interval_ms(std::uint32_t hours) {
    // At most 4,294,967,295 × 3,600,000, about 1.5e16: far inside the signed 64-bit range.
    return static_cast<std::int64_t>(hours) * 3'600'000;
}

// The limit is inclusive: with 24 hours (86,400,000 ms) and a last run at 1,000,000, the pass is
// due from 87,400,000 on.
bool schedule_due(const app::AppPreferences& prefs, std::int64_t now_ms) {
    if (!prefs.schedule_enabled) return false;
    // Zero or a negative time means no run is recorded, and the first pass is due at once.
    if (prefs.schedule_last_run_ms < 1) return true;
    // A last run in the future (the clock was set back) waits until the clock has passed it
    // by the interval. Both values are positive here, so the difference cannot overflow.
    if (now_ms < prefs.schedule_last_run_ms) return false;
    return now_ms - prefs.schedule_last_run_ms >= interval_ms(prefs.schedule_interval_hours);
}

// Gives 0 when the schedule is off and the present time when no run is recorded. Otherwise the
// result may lie in the past if a pass is overdue, and the thread acts on it only at its next
// wake-up.
std::int64_t next_run_ms(const app::AppPreferences& prefs, std::int64_t now_ms) {
    if (!prefs.schedule_enabled) return 0;
    if (prefs.schedule_last_run_ms <= 0) return now_ms;
    const std::int64_t step = interval_ms(prefs.schedule_interval_hours);
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The addition saturates because the stored time is taken as it is and could lie close to the
    // top of the range.
    return prefs.schedule_last_run_ms > max - step ? max : prefs.schedule_last_run_ms + step;
}

// Copies the preferences under the lock and computes from the copy, so the four values describe
// one state even if the settings change meanwhile.
ScheduleInfo compute_schedule_info(app::PreferencesState& state, std::int64_t now_ms) {
    app::AppPreferences prefs;
    {
        std::lock_guard lock(state.mutex);
        prefs = state.prefs;
    }
    return ScheduleInfo{prefs.schedule_enabled, prefs.schedule_interval_hours, prefs.schedule_last_run_ms,
                        next_run_ms(prefs, now_ms)};
}

ordered_json schedule_info_json(const ScheduleInfo& info) {
    return ordered_json{{"enabled", info.enabled},
                        {"intervalHours", info.interval_hours},
                        {"lastRunMs", info.last_run_ms},
                        {"nextRunMs", info.next_run_ms}};
}

ordered_json summary_json(const ScheduledCleanSummary& summary) {
    return ordered_json{{"bytesCleaned", summary.bytes_cleaned}, {"itemsCleaned", summary.items_cleaned}, {"errors", summary.errors}};
}

// Holds plain pointers to the handle and its preferences, so both must outlive the environment.
// The preferences pointer may be null; run_scheduled_clean and scheduler_check test for that
// before using it.
SchedulerEnvironment product_scheduler_environment(app::AppHandle& app) {
    SchedulerEnvironment env;
    env.app = &app;
    env.prefs = app.states().find<app::PreferencesState>();
    env.routes = product_engine_routes();
    env.now_ms = system_now_ms;
    env.save_preferences = [](const app::AppPreferences& prefs) { app::save_preferences(prefs); };
    env.exiting = [] { return app::app_exiting.load(); };
    return env;
}

// Needs a non-null env.prefs and must be called without its mutex held, since it takes the lock
// itself. The lock covers the save too, so no other holder can change the preferences between the
// new time and the write.
std::optional<std::string> mark_scheduled_run(const SchedulerEnvironment& env) {
    std::lock_guard lock(env.prefs->mutex);
    // The time is set before saving and is not rolled back if the save fails: later checks in this
    // process count from it, although the caller gets the failure text.
    env.prefs->prefs.schedule_last_run_ms = env.now_ms();
    try {
        env.save_preferences(env.prefs->prefs);
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

// The two halves fail differently. A failure of the system part is collected in the summary and
// the user part still runs, while a failure of the user part ends the pass with an exception. This
// does not ask whether the schedule is on or due; that is the caller's decision.
ScheduledCleanSummary run_scheduled_clean(const SchedulerEnvironment& env) {
    if (!env.prefs) throw ScheduledCleanError("The preferences are not available");
    CategorySwitches switches;
    {
        std::lock_guard lock(env.prefs->mutex);
        // The switches are copied once, so a change made while the scan runs takes effect at the
        // next pass.
        switches = CategorySwitches{env.prefs->prefs.clean_cookies, env.prefs->prefs.clean_history, env.prefs->prefs.clean_logs};
    }
    // Gives engine failures the pass's own error type, so the scan can let them through and the
    // user clean can catch them beside its parse failures.
    const auto run_local = [&](const std::vector<std::string>& args) {
        try {
            return env.routes.local_to_completion(args);
        } catch (const EngineRunError& failure) {
            throw ScheduledCleanError(failure.what());
        }
    };

    ScanResponse scan;
    try {
        scan = read_scan_response(run_local({"scan_health"}));
    } catch (const RecordError& failure) {
        throw ScheduledCleanError(std::string("Failed to parse scan result: ") + failure.what());
    }
    if (!scan.ok) throw ScheduledCleanError(failure_text_of(scan.error));

    const std::vector<std::string> selected = select_scheduled_items(scan.items, switches);
    if (selected.empty()) {
        // Finding nothing to clean counts as a completed run. Without the mark the pass would stay
        // due and scan again at each wake-up. No history entry or event is made for it.
        if (auto failure = mark_scheduled_run(env)) throw ScheduledCleanError(*failure);
        return {};
    }
    // The program may have begun to exit while the scan ran: nothing is cleaned then.
    if (env.exiting && env.exiting()) throw ScheduledCleanError("Vorlent is exiting");

    const IdSplit split = split_system_cleaner_ids(selected);
    const bool service_ready = env.routes.service.service_ready();
    ScheduledCleanSummary summary;

    if (!split.system.empty()) {
        if (!service_ready) {
            // A service that is not ready costs only the system ids; the text is kept so that the
            // summary shows why they were left out.
            summary.errors.emplace_back(service_not_running_text);
        } else {
            try {
                // Failures of the run and of reading its text are caught separately, and both end
                // up in the summary's errors instead of leaving the function.
                const std::string text = env.routes.service.stream(engine_args("clean", split.system), *env.app, "scan-progress");
                try {
                    const CleanResponse system = read_clean_response(text);
                    if (!system.ok) {
                        summary.errors.push_back(failure_text_of(system.error));
                    } else {
                        summary.bytes_cleaned = system.bytes_cleaned;
                        summary.errors.insert(summary.errors.end(), system.errors.begin(), system.errors.end());
                        // Counts the ids handed over, not what the engine reports: three system
                        // ids give 3 even when the reply also lists errors.
                        summary.items_cleaned = split.system.size();
                    }
                } catch (const RecordError& failure) {
                    summary.errors.push_back(std::string("Failed to parse system clean: ") + failure.what());
                }
            } catch (const EngineRunError& failure) {
                summary.errors.push_back(failure.what());
            }
        }
    }

    if (!split.user.empty()) {
        // Gathers the three ways the user part can fail (a record that says not ok, unreadable
        // text, a failed run) into one text, so they share the handling below.
        std::optional<std::string> local_failure;
        CleanResponse user;
        try {
            user = read_clean_response(run_local(engine_args("clean", split.user)));
            if (!user.ok) local_failure = failure_text_of(user.error);
        } catch (const RecordError& failure) {
            local_failure = std::string("Failed to parse clean result: ") + failure.what();
        } catch (const ScheduledCleanError& failure) {
            local_failure = failure.what();
        }
        if (local_failure) {
            // What the system part cleaned is still recorded; the pass fails and stays due.
            if (summary.items_cleaned > 0) {
                // Works on a copy with the user failure added, so the history entry shows both
                // what was cleaned and why the pass stopped.
                std::vector<std::string> errors = summary.errors;
                errors.push_back(*local_failure);
                (void)append_clean_history("scheduled", summary.bytes_cleaned, summary.items_cleaned, errors);
            }
            throw ScheduledCleanError(*local_failure);
        }
        summary.bytes_cleaned = saturating_add(summary.bytes_cleaned, user.bytes_cleaned);
        summary.errors.insert(summary.errors.end(), user.errors.begin(), user.errors.end());
        summary.items_cleaned += split.user.size();
    }

    // With system ids alone and none cleaned, there is nothing to record: the pass fails before
    // the run is marked and stays due. When user ids were cleaned, the same system errors are only
    // reported in the summary.
    if (split.user.empty() && summary.items_cleaned == 0 && !summary.errors.empty())
        throw ScheduledCleanError(joined(summary.errors));

    if (auto failure = mark_scheduled_run(env)) {
        // The clean happened: it is recorded even though the time of the run was not saved.
        (void)append_clean_history("scheduled", summary.bytes_cleaned, summary.items_cleaned, summary.errors);
        throw ScheduledCleanError(*failure);
    }
    (void)append_clean_history("scheduled", summary.bytes_cleaned, summary.items_cleaned, summary.errors);
    try {
        // The clean is already recorded by now, so a failure to tell the window is swallowed and
        // does not turn a finished pass into a failed one.
        env.app->emit("scheduled-clean-done", plain(summary_json(summary)));
    } catch (const std::exception&) {
    }
    return summary;
}

// The return value says that a pass was started, not that it succeeded.
bool scheduler_check(const SchedulerEnvironment& env) {
    if (!env.prefs || (env.exiting && env.exiting())) return false;
    app::AppPreferences prefs;
    {
        std::lock_guard lock(env.prefs->mutex);
        // A copy is used because run_scheduled_clean takes the same mutex itself and must not be
        // called with it held.
        prefs = env.prefs->prefs;
    }
    if (!schedule_due(prefs, env.now_ms())) return false;
    try {
        run_scheduled_clean(env);
    } catch (const std::exception& failure) {
        // Catching here keeps a failed pass from ending the scheduler thread; the next wake-up
        // checks again.
        log::warn(log_target, std::string("Scheduled clean failed: ") + failure.what());
    }
    return true;
}

// A period of 2,500 ms with exact sleeps takes steps of 1,000, 1,000 and 500 ms. The ending test
// comes first in each round, so an exit wins even when the period has passed in the meantime.
bool wait_scheduler_period(const SchedulerWait& wait, std::chrono::milliseconds period) {
    const std::uint64_t started = wait.now_ms();
    const auto wanted = static_cast<std::uint64_t>(period.count());
    for (;;) {
        if (wait.ending()) return false;
        // Measured from the start on each round, so early or late sleeps do not add up to an
        // error.
        const std::uint64_t waited = wait.now_ms() - started;
        if (waited >= wanted) return true;
        // The value is at most 1,000, so narrowing it to 32 bits loses nothing, and the last step
        // is cut to the time that remains.
        wait.sleep_ms(static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted - waited, 1000)));
    }
}

namespace {

// The scheduler thread's handle: what a pass reports goes through the reporter; the thread
// holds neither the program's handle nor anything it does not share.
class ReportedApp final : public app::AppHandle {
public:
    explicit ReportedApp(app::Reporter reporter) : reporter_(std::move(reporter)) {}
    // Stops reports from workers tied to this handle before the reporter member is destroyed, as
    // members go only after the destructor body.
    ~ReportedApp() override { app::stop_worker_reports(*this); }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override { reporter_.emit(event, payload); }

private:
    app::Reporter reporter_;
};

}  // namespace

void spawn_scheduler(app::AppHandle& app) {
    // The reporter and the shared preferences are taken here, on the caller's thread, and moved
    // into the thread's own closure. The thread therefore does not touch the caller's handle,
    // which may be gone before it ends.
    platform::start_background_thread(
        [reporter = app::Reporter(app), prefs = app.states().find_shared<app::PreferencesState>()] {
            // Once cut off (the exit event) the thread ends: no clean starts after the exit.
            const auto ending = [&reporter] { return app::app_exiting.load() || !reporter.connected(); };
            ReportedApp handle(reporter);
            // The system's own clock and sleep, in steps short enough that an exiting program
            // is never held up by the wait.
            const SchedulerWait wait{[] { return GetTickCount64(); }, [](std::uint32_t ms) { Sleep(ms); }, ending};
            for (;;) {
                if (!wait_scheduler_period(wait, scheduler_period)) return;
                SchedulerEnvironment env = product_scheduler_environment(handle);
                // The environment was built from the thread's own handle, so its preferences are
                // replaced by the shared ones captured at the start. The exit test is replaced
                // too, so that a pass also stops before cleaning once the reporter is cut off.
                env.prefs = prefs.get();
                env.exiting = ending;
                scheduler_check(env);
            }
        });
}

void register_scheduler_commands(app::CommandTable& table) {
    using app::CommandMode;
    table.add({"get_schedule_info", CommandMode::Sync, {app::param::state<app::PreferencesState>("state")},
               [](const app::CommandArgs&, app::CommandContext& ctx) {
                   auto& prefs = ctx.state<app::PreferencesState>("state");
                   return plain(schedule_info_json(compute_schedule_info(prefs, system_now_ms())));
               }});
    // Runs a pass at once even when the schedule is off or not yet due. A completed run still
    // stores its time, so the next scheduled pass is counted from it.
    table.add({"run_scheduled_clean_now", CommandMode::Async, [](const app::CommandArgs&, app::CommandContext& ctx) {
                   try {
                       return plain(summary_json(run_scheduled_clean(product_scheduler_environment(ctx.app()))));
                   } catch (const ScheduledCleanError& failure) {
                       throw app::CommandFailure(failure.what());
                   }
               }});
}

}  // namespace vorlent::cleaning
