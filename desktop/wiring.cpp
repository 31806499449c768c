/*
 * Joins the features to the host by filling one HostWiring with the command table, shared states,
 * set-up steps, background starts and exit steps. Commands come from a fixed list of
 * registrations, each of which adds its rows to the same table. The entries are plain function
 * pointers, so a feature that needs more than its list passes gets a small adapter here, as the
 * diagnosis and the service do. Several lists depend on their order, so a new entry needs a chosen
 * place and not just the end.
 */
#include "wiring.h"

#include "app/dialogs.h"
#include "app/host/exit_steps.h"
#include "app/settings_commands.h"
#include "app/utility_commands.h"
#include "cleaning/clean_history.h"
#include "cleaning/clean_selected.h"
#include "cleaning/cleaning_commands.h"
#include "cleaning/engine_runner.h"
#include "cleaning/folder_migration.h"
#include "cleaning/junk_scan.h"
#include "cleaning/scheduler.h"
#include "disk/disk_analysis.h"
#include "disk/disk_optimize.h"
#include "disk/disk_volumes.h"
#include "disk/duplicate_finder.h"
#include "disk/folder_map.h"
#include "disk/large_files.h"
#include "disk/scan_roots.h"
#include "disk/shredder.h"
#include "drivers/driver_commands.h"
#include "ipc/keep_running.h"
#include "ipc/service_commands.h"
#include "software/software_commands.h"
#include "startup/startup_commands.h"
#include "startup/startup_items.h"
#include "shell/shell_commands.h"
#include "windows_services/windows_services.h"
#include "performance/diagnosis.h"
#include "performance/game_boost.h"
#include "performance/hardware.h"
#include "performance/memory.h"
#include "performance/power_plan.h"
#include "performance/processes.h"
#include "performance/system_tasks.h"
#include "platform/background_thread.h"
#include "software/software_update_commands.h"

namespace vorlent::desktop {

namespace {

// The diagnosis reads the other features' figures through what they offer.
performance::DiagnosisSources diagnosis_sources() {
    // Starts from the system's own sources and replaces the two that belong to other features, so
    // that the performance code needs no knowledge of startup items or drivers.
    performance::DiagnosisSources sources = performance::system_diagnosis_sources();
    // Lists the startup items anew at each call, so a change made in between is seen. Only the
    // enabled flag and the impact score of an item are passed on.
    sources.startup_items = [] {
        std::vector<performance::StartupFacts> facts;
        for (const startup::StartupItem& item : startup::list_startup_items()) facts.push_back({item.enabled, item.impact_score});
        return facts;
    };
    // Reads the last stored driver report and starts no scan from here. With no report the answer
    // is nullopt, which keeps "never checked" apart from a report that counts zero errors.
    // Otherwise the statuses follow the order of the report's devices, one for each, so three
    // devices give three statuses.
    sources.driver_report = []() -> std::optional<performance::DriverFacts> {
        const auto report = drivers::load_last_driver_health();
        if (!report) return std::nullopt;
        performance::DriverFacts facts{report->score, report->attentionCount, report->errorCount, {}};
        for (const drivers::DriverDevice& device : report->devices) facts.device_statuses.push_back(device.status);
        return facts;
    };
    return sources;
}

// Gives the registration the single-argument shape that the list below asks for. It hands over the
// function diagnosis_sources itself, not a set of sources built at this point.
void register_diagnosis_commands(app::CommandTable& table) { performance::register_diagnosis_commands(table, diagnosis_sources); }

// Makes sure the service runs and enters this program among its user-interface clients, on a
// thread of its own that nobody waits for.
void keep_service_running(app::AppHandle&) { platform::start_background_thread(&ipc::ensure_service_at_startup); }

// Takes this program out of the service's user-interface clients and stops the service when
// no other client is alive.
void stop_service_at_exit(app::AppHandle&) { ipc::stop_service_on_ui_exit(); }

}  // namespace

// Built at the first call and kept until the process ends, so callers may hold the reference. A
// feature missing from this list has no commands in the table, even if its code is linked in. The
// text in front names the feature for readers of the list and plays no part in adding the rows.
const std::vector<CommandRegistration>& command_registrations() {
    static const std::vector<CommandRegistration> registrations{
        {"settings", &app::register_settings_commands},
        {"utility", &app::register_utility_commands},
        {"dialogs", &app::register_dialog_commands},
        {"disk volumes", &disk::register_disk_volume_commands},
        {"disk analysis", &disk::register_disk_analysis_commands},
        {"disk optimisation", &disk::register_disk_optimize_commands},
        {"folder map", &disk::register_folder_map_commands},
        {"scan roots", &disk::register_scan_roots_commands},
        {"large files", &disk::register_large_file_commands},
        {"duplicate finder", &disk::register_duplicate_finder_commands},
        {"shredder", &disk::register_shredder_commands},
        {"cleaning", &cleaning::register_cleaning_commands},
        {"junk scan", &cleaning::register_junk_scan_commands},
        {"clean selected", &cleaning::register_clean_selected_commands},
        {"clean history", &cleaning::register_clean_history_commands},
        {"scheduler", &cleaning::register_scheduler_commands},
        {"folder migration", &cleaning::register_folder_migration_commands},
        {"service", &ipc::register_service_commands},
        {"drivers", &drivers::register_driver_commands},
        {"installed software", &software::register_software_commands},
        {"startup", &startup::register_startup_commands},
        {"windows services", &windows_services::register_windows_services_commands},
        {"context menus", &shell::register_shell_commands},
        {"memory", &performance::register_memory_commands},
        {"hardware", &performance::register_hardware_commands},
        {"power modes", &performance::register_power_plan_commands},
        {"processes", &performance::register_process_commands},
        {"diagnosis", &register_diagnosis_commands},
        {"system tasks", &performance::register_system_task_commands},
        {"game boost", &performance::register_game_boost_commands},
        {"software updates", &software::register_software_update_commands},
    };
    return registrations;
}

// Builds a fresh table at each call and returns it by value, so a caller may change its own copy
// without touching another's.
app::CommandTable desktop_command_table() {
    app::CommandTable table;
    for (const CommandRegistration& registration : command_registrations()) registration.add_rows(table);
    return table;
}

app::host::HostWiring desktop_wiring() {
    app::host::HostWiring wiring;
    wiring.commands = desktop_command_table();
    // Made at set-up, after the preferences, in this order; the game-mode state comes last, as
    // its watcher thread starts with it.
    wiring.shared_states = {
        {"DiskOptimizeState", &disk::manage_disk_optimize_state},
        {"SystemTaskState", &performance::manage_system_task_state},
        {"SidecarState", &cleaning::manage_sidecar_state},
        {"GameBoostState", &performance::manage_game_boost_state},
    };
    // After the tray icon, before the window is shown or kept hidden.
    wiring.after_tray = {
        {"launch at login in tray form", &startup::upgrade_autostart_at_setup},
    };
    // The last entry returns as soon as its thread is started, so a slow service start does not
    // hold up the caller.
    wiring.background = {
        {"scheduler", &cleaning::spawn_scheduler},
        {"services a clean left stopped", &cleaning::restore_paused_services_at_setup},
        {"keep service running", &keep_service_running},
    };
    // The order matters: the exiting flag comes first, so it is already up when the later steps do
    // their work, and workers are cut off before the service they might still use is stopped. The
    // engine's temporary files are cleaned between the two log steps, so a log that has the first
    // line but not the last points to an exit that stopped in between.
    wiring.exit_steps = {
        {"raise exiting flag", &app::host::raise_exiting_flag},
        // Workers that run on (an optimisation, a system task) stop reporting to the window
        // that is going; the scheduler's thread ends.
        {"cut off workers", &app::stop_worker_reports},
        {"stop service", &stop_service_at_exit},
        {"restore game mode", &performance::restore_game_boost_on_exit},
        {"log exiting", &app::host::log_exiting},
        {"clean engine temp", &cleaning::clean_engine_temp_on_exit},
        {"log exited", &app::host::log_exited},
    };
    return wiring;
}

}  // namespace vorlent::desktop
