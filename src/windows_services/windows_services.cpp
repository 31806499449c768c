#include "windows_services/windows_services.h"

#include "app/command_table.h"
#include "ipc/service_operations.h"
#include "windows_services/scm.h"
#include "windows_services/service_control.h"

namespace vorlent::windows_services {

namespace {

nlohmann::ordered_json change_command(const app::CommandArgs& args, ServiceChange change) {
    const std::string name = args.text("name");
    if (auto failure = change_service_routed(name, change, pipe_service_route())) throw app::CommandFailure(*failure);
    return nullptr;
}

}  // namespace

void register_windows_services_commands(app::CommandTable& table) {
    table.add({"list_services", app::CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) {
                   ServiceList list = list_windows_services();
                   if (!list.services) throw app::CommandFailure(list.failure);
                   nlohmann::ordered_json rows = nlohmann::ordered_json::array();
                   for (const auto& service : *list.services) rows.push_back(to_json(service));
                   return rows;
               },
               "Service list task failed: "});
    table.add({"start_service", app::CommandMode::Async, {app::param::text("name")},
               [](const app::CommandArgs& args, app::CommandContext&) { return change_command(args, ServiceChange::Start); },
               "Start service task failed: "});
    table.add({"stop_service", app::CommandMode::Async, {app::param::text("name")},
               [](const app::CommandArgs& args, app::CommandContext&) { return change_command(args, ServiceChange::Stop); },
               "Stop service task failed: "});
}

void register_windows_services_service_operations(ipc::ServiceOperations& operations) {
    operations.start_windows_service = [](const std::string& name) {
        return change_service_checked(name, ServiceChange::Start);
    };
    operations.stop_windows_service = [](const std::string& name) {
        return change_service_checked(name, ServiceChange::Stop);
    };
}

}  // namespace vorlent::windows_services
