/*
 * Runs the startup commands the way the page does: a request goes through a dispatcher built on
 * the command table and a task runtime, and the answer comes back as JSON in a numbered slot. The
 * fixture joins that chain to the registry and the scripted schtasks of the startup world. One
 * test walks through the commands in sequence, and later calls build on what earlier ones left in
 * the stores.
 */
#include "startup/startup_commands.h"

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/task_runtime.h"

#include "../commands/fake_app.h"
#include "startup_fixture.h"

#include <algorithm>

namespace vorlent::startup::testing {
namespace {

using json = nlohmann::ordered_json;

// The page's calls through the dispatcher: the answers' JSON as the page reads it.
class StartupCommands : public StartupWorld {
protected:
    StartupCommands() { register_startup_commands(table); }

    // Waits for the answer before returning, so calls run one after another and slot + 1 is the
    // total of answers expected so far. If none arrives, the test has already failed and a default
    // Answer stands in for front() of an empty list.
    vorlent::testing::Answer call(const std::string& command, json args = json::object()) {
        const std::size_t slot = next_slot++;
        EXPECT_TRUE(dispatcher.invoke_handler({command, std::move(args), answers.responder(slot)}));
        EXPECT_TRUE(answers.wait_for(slot + 1)) << command;
        auto got = answers.of(slot);
        return got.empty() ? vorlent::testing::Answer{} : got.front();
    }

    app::CommandTable table;
    vorlent::testing::FakeApp app;
    app::TaskRuntime runtime{2, 4};
    app::Dispatcher dispatcher{table, app, runtime};
    vorlent::testing::Answers answers;
    std::size_t next_slot = 0;
};

TEST_F(StartupCommands, AnswerInThePagesShapes) {
    set_text("HKCU", kRun, L"Discord", "C:\\Apps\\Discord\\Update.exe --processStart Discord.exe");
    // schtasks reports no task, so the registry value planted above is the one item listed.
    tools.answer("schtasks", {{"stderr", kQueryAbsent}, {"exitCode", 1}});

    const auto list = call("list_startup_items");
    ASSERT_TRUE(list.ok) << list.value;
    ASSERT_EQ(list.value.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : list.value[0].items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "enabled", "id", "impactLevel", "impactScore", "location", "name",
                                              "path", "source"}));
    EXPECT_EQ(list.value[0]["impactScore"], 60);
    EXPECT_EQ(list.value[0]["impactLevel"], "medium");

    const auto optimized = call("optimize_startup_items");
    ASSERT_TRUE(optimized.ok) << optimized.value;
    EXPECT_EQ(optimized.value, (json{{"disabledCount", 1},
                                     {"skippedCount", 0},
                                     {"ids", {"registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Discord"}}}));

    const auto forged = call("set_startup_item_enabled", {{"id", "folder:C:\\Windows\\win.ini"}, {"enabled", false}});
    EXPECT_FALSE(forged.ok);
    EXPECT_EQ(forged.value, "Invalid startup item id");

    const auto added = call("add_startup_item", {{"name", "Vorlent"}, {"exePath", platform::path_to_utf8(exe_)}});
    EXPECT_TRUE(added.ok) << added.value;
    // Adding the program's own exe is the same setting as launch at login, so the getter sees it
    // and the setter can undo it.
    EXPECT_EQ(call("get_launch_at_startup").value, true);
    EXPECT_TRUE(call("set_launch_at_startup", {{"enabled", false}}).ok);
    EXPECT_EQ(call("get_launch_at_startup").value, false);

    const auto missing = call("set_launch_at_startup", json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("missing required key enabled"), std::string::npos);
}

}  // namespace
}  // namespace vorlent::startup::testing
