#pragma once
// The ways a junk scan or clean reaches the cleaning engine: locally (streamed, or run to
// completion), or through the privileged service for the system cleaner's ids. The commands
// take them as one value so that tests can point them at fixture folders or a fake service;
// the program uses product_engine_routes().

#include "app/app_handle.h"
#include "cleaning/engine_runner.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::cleaning {

// The sentence every caller shows when the service cannot take the system part.
inline constexpr std::string_view service_not_running_text =
    "Vorlent Service is not running. Start it from Windows Services (Vorlent Service), or reinstall Vorlent.";

// The service client's part: whether the service runs elevated, a streamed engine run in the
// service (progress under the given event, items as "scan-items-batch"; the engine's result
// text, or throws EngineRunError), and a restore point (nullopt, or the failure text).
struct ServiceEngineRoute {
    std::function<bool()> service_ready;
    std::function<std::string(const std::vector<std::string>& args, app::AppHandle& app, std::string_view progress_event)>
        stream;
    std::function<std::optional<std::string>(const std::string& description)> create_restore_point;
    // Whether this program's user may change the machine (elevated, or an administrator who
    // could elevate): the service cleans the system options only for such a user. Unset: yes.
    std::function<bool()> user_may_administer;
};
bool user_may_administer(const ServiceEngineRoute& route);

// By default the service client's functions (status, streamed run, restore point); tests and
// other callers may install others.
void set_service_engine_route(ServiceEngineRoute route);
ServiceEngineRoute service_engine_route();

struct EngineRoutes {
    // Streamed local run with its child in the slot; throws EngineRunError.
    std::function<std::string(const std::vector<std::string>& args, app::AppHandle& app, std::string_view progress_event,
                              SidecarState& state)>
        local_stream;
    // Local run to completion (no events, not held in the slot); throws EngineRunError.
    std::function<std::string(const std::vector<std::string>& args)> local_to_completion;
    // nullopt, or "DISK_SPACE_LOW".
    std::function<std::optional<std::string>()> space_check;
    ServiceEngineRoute service;
};

EngineRoutes product_engine_routes();

// A scan is refused while a clean or a move runs (CommandFailure with change_running_text).
void refuse_scan_during_change(const SidecarState& state);
// The clean's or move's hold on the engine for the whole command (SidecarState::claim_change);
// a refusal fails the command with its text.
SidecarState::Claim claim_change_or_fail(SidecarState& state);

// "clean", then the ids.
std::vector<std::string> engine_args(std::string_view sub_command, const std::vector<std::string>& ids);

}  // namespace vorlent::cleaning
