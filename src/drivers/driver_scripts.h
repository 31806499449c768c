#pragma once
// The PowerShell scripts of driver management, embedded at build time from
// src/drivers/scripts/*.ps1. Each is fixed text whose first line is a marker comment
// (`# vorlent:<name>`); the values a script works on come from its environment:
//   VORLENT_DEVICE_ID  the device instance id (device scripts)
//   VORLENT_UPDATE_ID  the Windows Update id (download, install)

#include <string_view>

namespace vorlent::drivers::scripts {

extern const std::string_view inventory_script;
extern const std::string_view wu_search_script;
extern const std::string_view wu_download_script;
extern const std::string_view wu_install_script;
extern const std::string_view device_status_script;
extern const std::string_view device_recheck_ok_script;
extern const std::string_view device_recheck_enabled_script;
extern const std::string_view leftover_query_script;
extern const std::string_view leftover_remove_script;
extern const std::string_view device_presence_script;

}  // namespace vorlent::drivers::scripts
