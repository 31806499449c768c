#pragma once

#include "app/command_table.h"

namespace vorlent::ipc {

// get_vorlent_service_status, ensure_vorlent_service, ping_vorlent_service, is_disk_admin,
// is_system_admin.
void register_service_commands(app::CommandTable& table);

}  // namespace vorlent::ipc
