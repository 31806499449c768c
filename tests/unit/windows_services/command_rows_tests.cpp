// The rows the page reaches: list_services, start_service, stop_service,
// list_context_menus and set_context_menu_enabled, as the dispatcher runs them.

#include "app/command_table.h"
#include "shell/shell_commands.h"
#include "test_seams.h"
#include "windows_services/windows_services.h"

#include "../commands/fake_app.h"

#include <gtest/gtest.h>

namespace vorlent {
namespace {

class ServiceAndMenuRows : public ::testing::Test {
protected:
    ServiceAndMenuRows() {
        windows_services::register_windows_services_commands(table);
        shell::register_shell_commands(table);
    }
    nlohmann::ordered_json call(const std::string& name, const nlohmann::ordered_json& payload) {
        const app::CommandRow* row = table.find(name);
        if (!row) throw std::runtime_error("no row " + name);
        app::CommandArgs args(name, payload, row->params);
        app::CommandContext context(app, name);
        return row->body(args, context);
    }
    std::string failure_of(const std::string& name, const nlohmann::ordered_json& payload) {
        try {
            call(name, payload);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }

    app::CommandTable table;
    testing::FakeApp app;
};

TEST_F(ServiceAndMenuRows, RunAsTasksWithTheirFailurePrefixes) {
    const std::tuple<const char*, const char*> rows[] = {
        {"list_services", "Service list task failed: "},
        {"start_service", "Start service task failed: "},
        {"stop_service", "Stop service task failed: "},
        {"list_context_menus", ""},
        {"set_context_menu_enabled", ""},
    };
    for (const auto& [name, prefix] : rows) {
        const app::CommandRow* row = table.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->mode, app::CommandMode::Async) << name;
        EXPECT_EQ(row->task_failure_prefix, prefix) << name;
    }
}

TEST_F(ServiceAndMenuRows, AnswerAndRefuseAsThePageSeesIt) {
    testing::ElevationOverride elevated(true);  // in-process, whatever service may answer
    const nlohmann::ordered_json services = call("list_services", nlohmann::ordered_json::object());
    ASSERT_TRUE(services.is_array());
    EXPECT_TRUE(std::any_of(services.begin(), services.end(), [](const nlohmann::ordered_json& s) {
        return s["name"] == "Spooler" && s["displayName"] == "Print Spooler" && s["description"] == "";
    }));
    EXPECT_EQ(failure_of("stop_service", {{"name", "rpcss"}}), "Service is protected and cannot be changed: rpcss");
    EXPECT_EQ(failure_of("start_service", {{"name", "a\\b"}}), "Invalid service name: a\\b");
    EXPECT_EQ(failure_of("set_context_menu_enabled", {{"id", "verb|HKCU|*\\shell\\x"}, {"enabled", true}}),
              "Invalid context menu item.");
    EXPECT_NE(failure_of("set_context_menu_enabled", {{"id", "ext|merged|{A}"}}).find("enabled"), std::string::npos);
    EXPECT_TRUE(call("list_context_menus", nlohmann::ordered_json::object()).is_array());
}

}  // namespace
}  // namespace vorlent
