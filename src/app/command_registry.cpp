/*
 * Builds the desktop program's command table by passing one empty table through the registration
 * function of each subsystem and returning it filled. The rows, with their parameters and bodies,
 * come from those functions, and no command body runs here. CommandTable::add throws
 * std::logic_error for a repeated name or one of unsuitable length, so a bad row stops the whole
 * build instead of showing up when the command is first called.
 */
#include "app/command_registry.h"
#include "app/dialogs.h"
#include "app/settings_commands.h"
#include "app/utility_commands.h"
#include "cleaning/clean_history.h"
#include "cleaning/clean_selected.h"
#include "cleaning/cleaning_commands.h"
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
#include "ipc/service_commands.h"
#include "software/software_update_commands.h"

// Each subsystem declares `register_<feature>_commands` in its own header and adds one
// line below; the rows themselves live beside the features.

namespace vorlent::app {

CommandTable build_command_table() {
    // The order of the calls sets the order of names(). Lookups do not depend on it, because add
    // refuses duplicate names.
    CommandTable table;
    register_settings_commands(table);
    register_utility_commands(table);
    register_dialog_commands(table);
    disk::register_disk_volume_commands(table);
    disk::register_disk_analysis_commands(table);
    disk::register_disk_optimize_commands(table);
    disk::register_folder_map_commands(table);
    disk::register_scan_roots_commands(table);
    disk::register_large_file_commands(table);
    disk::register_duplicate_finder_commands(table);
    disk::register_shredder_commands(table);
    cleaning::register_cleaning_commands(table);
    cleaning::register_junk_scan_commands(table);
    cleaning::register_clean_selected_commands(table);
    cleaning::register_clean_history_commands(table);
    cleaning::register_scheduler_commands(table);
    cleaning::register_folder_migration_commands(table);
    ipc::register_service_commands(table);
    software::register_software_update_commands(table);
    return table;
}

}  // namespace vorlent::app
