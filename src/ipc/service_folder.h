#pragma once
// The folder the service writes in (ProgramData\Vorlent: its logs, the engine's temporary
// folder, the records of paused services), made sound before anything uses it: one that
// someone else made first, or a link put in its place, is moved aside and a new one made
// (platform/machine_folder.h). What became of it is told once logging runs, as the logs live
// in that folder; what an administrator must know (a folder moved aside, or one the service
// runs without) is also told where the administrator looks when that log is missing.

#include "platform/event_log.h"
#include "platform/machine_folder.h"

#include <functional>
#include <string>

namespace vorlent::ipc {

// Claimed only when the service runs elevated: otherwise it writes in no machine folder.
platform::ClaimedFolder claim_service_folder(const platform::MoveAsideSteps& steps = platform::system_move_aside_steps());

using AdministratorNotice = std::function<void(platform::EventLogKind, const std::string&)>;
// Each move and a refusal to the log, and to `tell_administrator`.
void report_service_folder(const platform::ClaimedFolder& claimed, const AdministratorNotice& tell_administrator);
// The event log under the service's name; in console mode also standard error.
AdministratorNotice administrator_notice(bool console);

}  // namespace vorlent::ipc
