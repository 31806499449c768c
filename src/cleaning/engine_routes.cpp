/*
 * Puts together the functions through which a scan or clean reaches the engine, and holds the one
 * process-wide service route that may replace the defaults. product_engine_routes takes its
 * service part from service_engine_route, which copies the installed route and fills each function
 * left unset. Routes are values, so installing another one later changes only the routes built
 * after it. The helpers at the end build the engine's argument list and turn a busy engine into a
 * CommandFailure.
 */
#include "cleaning/engine_routes.h"

#include "app/command_table.h"
#include "cleaning/engine_via_service.h"
#include "ipc/client.h"
#include "performance/restore_point.h"
#include "platform/elevation.h"
#include "platform/handles.h"

#include <mutex>

namespace vorlent::cleaning {

namespace {

std::mutex& route_mutex() {
    static std::mutex m;
    return m;
}

ServiceEngineRoute& installed_route() {
    static ServiceEngineRoute route;
    return route;
}

}  // namespace

void set_service_engine_route(ServiceEngineRoute route) {
    std::lock_guard lock(route_mutex());
    installed_route() = std::move(route);
}

// Each call fills the gaps in its own copy; the installed route stays as it was set, so a test may
// replace a single function and keep the defaults for the others.
ServiceEngineRoute service_engine_route() {
    ServiceEngineRoute route;
    {
        std::lock_guard lock(route_mutex());
        route = installed_route();
    }
    // The service client's own functions, unless something else was installed.
    if (!route.service_ready)
        route.service_ready = [] {
            auto status = ipc::query_service_status();
            return status.ok() && status.value().elevated;
        };
    if (!route.stream) route.stream = stream_engine_via_service;
    if (!route.create_restore_point)
        route.create_restore_point = [](const std::string& description) -> std::optional<std::string> {
            return performance::request_restore_point(description);
        };
    if (!route.user_may_administer)
        route.user_may_administer = [] {
            // An elevated process is settled without looking at its token. If the token cannot be
            // opened, the answer is no.
            if (platform::is_elevated()) return true;
            platform::UniqueHandle token;
            return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
                   platform::token_may_administer(token.get());
        };
    return route;
}

bool user_may_administer(const ServiceEngineRoute& route) { return !route.user_may_administer || route.user_may_administer(); }

EngineRoutes product_engine_routes() {
    EngineRoutes routes;
    routes.local_stream = [](const std::vector<std::string>& args, app::AppHandle& app, std::string_view event,
                             SidecarState& state) { return run_engine_with_events(args, app, event, state); };
    routes.local_to_completion = [](const std::vector<std::string>& args) { return run_engine_to_completion(args, {}); };
    routes.space_check = [] { return check_engine_space(); };
    routes.service = service_engine_route();
    return routes;
}

std::vector<std::string> engine_args(std::string_view sub_command, const std::vector<std::string>& ids) {
    std::vector<std::string> args{std::string(sub_command)};
    args.insert(args.end(), ids.begin(), ids.end());
    return args;
}

void refuse_scan_during_change(const SidecarState& state) {
    if (state.change_running()) throw app::CommandFailure(std::string(change_running_text));
}

SidecarState::Claim claim_change_or_fail(SidecarState& state) {
    try {
        return state.claim_change();
    } catch (const EngineRunError& busy) {
        // The refusal leaves as a CommandFailure with the same text, like the one from
        // refuse_scan_during_change.
        throw app::CommandFailure(busy.what());
    }
}

}  // namespace vorlent::cleaning
