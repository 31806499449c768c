// Every command of the desktop program's table declares the parameters the page's contract
// gives it, in the contract's order, and the dispatcher reads them in that order: a call with
// several bad arguments is rejected naming the first, before any work.

#include "app/dispatcher.h"
#include "app/preferences.h"
#include "cleaning/engine_runner.h"
#include "desktop/wiring.h"
#include "disk/disk_optimize.h"
#include "fake_app.h"
#include "performance/game_boost.h"
#include "performance/system_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vorlent::app {
namespace {

using json = nlohmann::ordered_json;
using testing::Answer;
using testing::Answers;
using testing::FakeApp;

// Each command's parameters in the order they are read, as "key: type" (a shared state as
// "name: state"; the application handle never fails and is not listed).
const std::map<std::string, std::vector<std::string>>& contract() {
    // Built once, on the first call, and then shared by reference. The map keeps its keys sorted,
    // which the comparison of command names relies on. A command added to the desktop table needs
    // an entry here too, and so does a changed parameter or a new order. If a name is entered
    // twice, the map silently keeps the first entry.
    static const std::map<std::string, std::vector<std::string>> table = {
        // application shell
        {"clear_clipboard", {}},
        {"describe_drop_paths", {"paths: texts"}},
        {"export_settings", {"state: state"}},
        {"get_all_preferences", {"state: state"}},
        {"get_close_to_tray", {"state: state"}},
        {"get_platform", {}},
        {"get_ui_language", {"state: state"}},
        {"get_version", {}},
        {"import_settings", {"json: text", "state: state"}},
        {"is_disk_admin", {}},
        {"is_system_admin", {}},
        {"reveal_file_in_explorer", {"path: text"}},
        {"set_close_to_tray", {"enabled: boolean", "state: state"}},
        {"set_preference", {"key: text", "value: any", "state: state"}},
        {"set_ui_language", {"lang: text", "state: state"}},
        {"write_file", {"path: text", "content: text"}},
        {"shell_open", {"path: text"}},
        {"dialog_open",
         {"title: optional text", "defaultPath: optional text", "filters: optional array", "multiple: optional boolean",
          "directory: optional boolean"}},
        {"dialog_save",
         {"title: optional text", "defaultPath: optional text", "filters: optional array", "multiple: optional boolean",
          "directory: optional boolean"}},
        {"dialog_message", {"message: text", "title: optional text", "kind: optional text"}},
        {"read_chosen_file", {"path: text"}},
        // service client
        {"get_vorlent_service_status", {}},
        {"ensure_vorlent_service", {}},
        {"ping_vorlent_service", {}},
        {"run_engine_via_service", {"args: texts"}},
        // cleaning engine and junk cleaning
        {"scan_system", {"sidecar: state"}},
        {"scan_custom", {"opKeys: texts", "sidecar: state"}},
        {"clean_selected", {"cleanerIds: texts", "kind: optional text", "sidecar: state", "prefsState: state"}},
        {"scan_sizes", {"opKeys: texts"}},
        {"check_running_apps", {"opKeys: texts"}},
        {"get_cleaners", {}},
        {"prewarm_scan_engine", {}},
        {"migrate_folders", {"targetRoot: text", "folders: texts", "sidecar: state"}},
        {"run_scheduled_clean_now", {}},
        {"cancel_scan", {"sidecar: state"}},
        {"check_scan_engine_ready", {}},
        {"get_schedule_info", {"state: state"}},
        {"get_clean_history", {}},
        {"clear_clean_history", {}},
        // disk and file tools
        {"list_disk_volumes", {}},
        {"analyze_disk_volume", {"letter: text", "detailed: optional boolean"}},
        {"start_disk_optimize", {"state: state", "letter: text", "mode: text"}},
        {"cancel_disk_optimize", {"state: state"}},
        {"get_disk_optimize_status", {"state: state"}},
        {"analyze_directory_tree", {"root: text"}},
        {"cancel_disk_map_scan", {}},
        {"scan_large_files", {"minSizeMb: u64", "paths: optional texts"}},
        {"cancel_large_file_scan", {}},
        {"delete_large_files", {"paths: texts"}},
        {"get_large_file_default_roots", {}},
        {"get_duplicate_default_roots", {}},
        {"scan_duplicate_files", {"folders: texts"}},
        {"cancel_duplicate_scan", {}},
        {"delete_duplicate_files", {"paths: texts"}},
        {"shred_files", {"paths: texts", "passes: u32"}},
        // drivers
        {"scan_driver_health", {}},
        {"check_driver_recommendations", {}},
        {"scan_driver_updates", {}},
        {"install_driver_update", {"updateId: text"}},
        {"install_all_driver_updates", {}},
        {"repair_driver_device", {"instanceId: text"}},
        {"remove_driver_leftover", {"instanceId: text"}},
        {"backup_drivers", {}},
        {"list_driver_backups", {}},
        {"list_installed_drivers", {}},
        {"get_last_driver_health", {}},
        // software
        {"list_software_upgrades", {}},
        {"refresh_software_catalog", {}},
        {"upgrade_software_package", {"id: text"}},
        {"upgrade_all_software", {}},
        {"rollback_software_upgrade", {"id: text", "at: text"}},
        {"get_software_upgrade_history", {}},
        {"get_software_updater_prefs", {}},
        {"set_software_update_skipped", {"id: text", "skipped: boolean"}},
        {"get_software_updater_status", {}},
        {"get_winget_status", {}},
        {"check_app_update_cmd", {}},
        {"install_app_update", {"downloadUrl: text"}},
        {"list_installed_programs", {}},
        // The page names the program by its uninstall entry, never by a command line.
        {"uninstall_program", {"name: text", "registryKey: text", "registrySubkey: text"}},
        {"scan_uninstall_leftovers", {"name: text", "registryKey: text", "registrySubkey: text"}},
        {"delete_leftover_paths", {"paths: texts"}},
        {"scan_registry_issues", {}},
        {"remove_registry_key", {"hive: text", "subkey: text"}},
        {"remove_registry_keys", {"keys: array"}},
        {"get_software_health_report", {}},
        // startup and shell integration
        {"list_startup_items", {}},
        {"set_startup_item_enabled", {"id: text", "enabled: boolean"}},
        {"add_startup_item", {"name: text", "exePath: text"}},
        {"optimize_startup_items", {}},
        {"get_launch_at_startup", {}},
        {"set_launch_at_startup", {"enabled: boolean"}},
        {"list_services", {}},
        {"start_service", {"name: text"}},
        {"stop_service", {"name: text"}},
        {"list_context_menus", {}},
        {"set_context_menu_enabled", {"id: text", "enabled: boolean"}},
        // performance and diagnosis
        {"run_system_task", {"state: state", "taskId: text"}},
        {"cancel_system_task", {"state: state"}},
        {"get_system_task_progress", {"state: state"}},
        {"get_system_tasks", {}},
        {"optimize_memory", {}},
        {"get_memory_stats", {}},
        {"set_power_plan", {"modeId: text"}},
        {"get_power_plan_status", {}},
        {"enable_game_boost", {"state: state"}},
        {"disable_game_boost", {"state: state"}},
        {"get_game_boost_status", {"state: state"}},
        {"set_game_boost_auto_detect", {"state: state", "enabled: boolean"}},
        {"list_game_catalog", {"state: state"}},
        {"add_custom_game", {"state: state", "name: text", "exePath: text"}},
        {"remove_custom_game", {"state: state", "process: text"}},
        {"scan_store_games", {"state: state"}},
        {"run_diagnosis", {"cleanableBytes: optional u64", "force: optional boolean"}},
        {"apply_diagnosis_suggestion", {"actionType: text", "actionPayload: text"}},
        {"get_hardware_snapshot", {}},
        {"list_processes", {}},
        {"list_processes_snapshot", {}},
        {"get_cpu_stats", {}},
        // The start time the page saw makes sure the process ended is the one it showed.
        {"kill_process", {"pid: u32", "startedAtMs: optional i64"}},
    };
    return table;
}

// Renders a row in the contract's own notation, so that a mismatch prints as readable text. A
// parameter "letter" of type Text becomes "letter: text". Declaration order is kept, because the
// order is part of what is compared.
std::vector<std::string> declared(const CommandRow& row) {
    std::vector<std::string> out;
    for (const CommandParam& param : row.params) out.push_back(param.name + ": " + std::string(param_type_name(param.type)));
    return out;
}

// Tells the tests how to make an argument bad: a required one is simply left out, an optional one
// has to be given with the wrong type. A new optional type must be added here. Otherwise it falls
// to the default, the tests leave it out, and the rejection they expect does not come.
bool is_optional(ParamType type) {
    switch (type) {
    case ParamType::OptionalText:
    case ParamType::OptionalBoolean:
    case ParamType::OptionalU64:
    case ParamType::OptionalI64:
    case ParamType::OptionalTexts:
    case ParamType::OptionalArray: return true;
    default: return false;
    }
}

// A value every reader of its type takes.
json valid_value(ParamType type) {
    // Callers ask only for required arguments and skip states, so the default case serves the
    // "any" type, for which a present null is enough. The number 1 fits both integer widths, and
    // an empty array satisfies a list of texts because there is no element to check.
    switch (type) {
    case ParamType::Text: return "x";
    case ParamType::Boolean: return true;
    case ParamType::U32:
    case ParamType::U64: return 1;
    case ParamType::Texts:
    case ParamType::Array: return json::array();
    default: return nullptr;  // any value; the optional forms are left out instead
    }
}

// Runs the real desktop command table against a fake application. The framework builds a new
// fixture for each test, so states registered by one test are not there in the next. Two tests
// depend on that: one needs them missing, the other needs them present.
class EveryCommand : public ::testing::Test {
protected:
    // The rejection of one call, answered at once or from its task.
    Answer call(const std::string& command, json payload) {
        Answers answers;
        // These are EXPECT checks because a fatal ASSERT cannot be used in a function that returns
        // a value. The function therefore carries on after a failure.
        EXPECT_TRUE(dispatcher.invoke_handler({command, std::move(payload), answers.responder(0)})) << command;
        // A command may answer from a task on the runtime, after the handler has returned, so the
        // answer has to be waited for before it is read.
        EXPECT_TRUE(answers.wait_for(1)) << command;
        auto got = answers.of(0);
        // If no answer came, the failure is already recorded, and a default answer is returned
        // because taking the front of an empty vector is undefined.
        return got.empty() ? Answer{} : got.front();
    }
    // Registers one object for each kind of state the commands read, so that a state standing
    // before a bad argument no longer causes the rejection. If a command starts to use a new kind
    // of state, it has to be registered here as well, or the ordered argument test sees the
    // missing state named instead of the argument.
    void manage_every_state() {
        app.states().manage(std::make_shared<PreferencesState>());
        app.states().manage(std::make_shared<cleaning::SidecarState>());
        app.states().manage(disk::new_disk_optimize_state());
        app.states().manage(performance::new_system_task_state());
        // Empty actions, files and catalogue are enough, because the calls made with this state
        // are expected to be rejected before a command body could use it.
        app.states().manage(std::make_shared<performance::GameBoostState>(performance::GameBoostActions{},
                                                                          performance::GameBoostFiles{},
                                                                          std::vector<performance::GameCatalogEntry>{}));
    }

    CommandTable table = desktop::desktop_command_table();
    FakeApp app;
    TaskRuntime runtime{2, 4};
    // Built from the three members above it. Members are initialised in the order they are
    // declared, so it has to stay last, and it is then also destroyed first.
    Dispatcher dispatcher{table, app, runtime};
};

TEST_F(EveryCommand, DeclaresItsParametersInTheContractsOrder) {
    // The names are sorted because the contract map yields its keys in sorted order. Comparing the
    // full lists catches a missing command as well as an extra one.
    std::vector<std::string> names = table.names();
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& [name, params] : contract()) expected.push_back(name);
    EXPECT_EQ(names, expected);
    for (const std::string& name : names) {
        auto it = contract().find(name);
        // The comparison above does not stop the test, so a command absent from the contract can
        // get this far. It is skipped because the end iterator must not be dereferenced.
        if (it == contract().end()) continue;
        EXPECT_EQ(declared(*table.find(name)), it->second) << name;
    }
}

// With no state registered, a call whose arguments are all bad names the first parameter,
// and one whose arguments are all good names its first state: the states are read in their
// place among the arguments.
TEST_F(EveryCommand, RejectsTheFirstBadParameterBeforeAnyWork) {
    for (const std::string& name : table.names()) {
        const std::vector<CommandParam>& params = table.find(name)->params;
        // A command without parameters has nothing to reject, so calling it would run its body.
        if (params.empty()) continue;
        SCOPED_TRACE(name);
        json all_bad = json::object();
        json all_good = json::object();
        for (const CommandParam& param : params) {
            if (param.type == ParamType::State) continue;
            // An empty object is the wrong type for each optional form. Required arguments are
            // left out of the bad payload, since their absence is already an error, and optional
            // ones are left out of the good payload, since their absence is allowed.
            if (is_optional(param.type)) all_bad[param.name] = json::object();
            if (!is_optional(param.type)) all_good[param.name] = valid_value(param.type);
        }
        const std::string first = params.front().name;
        Answer answer = call(name, all_bad);
        EXPECT_FALSE(answer.ok);
        // A position of 0 means the message starts with this text; the detail after the colon is
        // left open. For "start_disk_optimize" the first parameter is a state, so the message has
        // to name "state" and not the missing "letter". For "scan_custom" it names "opKeys".
        EXPECT_EQ(answer.value.get<std::string>().find(params.front().type == ParamType::State
                                                           ? "state not managed for field `" + first + "` on command `" + name + "`"
                                                           : "invalid args `" + first + "` for command `" + name + "`: "),
                  0u)
            << answer.value;

        auto state = std::find_if(params.begin(), params.end(), [](const CommandParam& p) { return p.type == ParamType::State; });
        // Stops here for commands without a state: with good arguments nothing would be left to
        // reject the call, and the real work would start.
        if (state == params.end()) continue;
        answer = call(name, all_good);
        EXPECT_FALSE(answer.ok);
        // The first state in declaration order is the one reported. "clean_selected" is called
        // with an empty "cleanerIds" and without "kind", and must name "sidecar", not
        // "prefsState". The whole message is compared this time, as it has no variable ending.
        EXPECT_EQ(answer.value, "state not managed for field `" + state->name + "` on command `" + name +
                                    "`. You must call `.manage()` before using this command");
    }
}

// With every state registered: each argument in turn is bad, those before it good and those
// after it left out; the call is rejected naming that argument.
TEST_F(EveryCommand, ReadsTheArgumentsInTheirOrder) {
    manage_every_state();
    for (const std::string& name : table.names()) {
        const std::vector<CommandParam>& params = table.find(name)->params;
        // Collects good values for the arguments already tested. For "kill_process" the first call
        // is empty and must name "pid"; the second has pid 1 and an object for "startedAtMs", and
        // must name the latter. Each call holds one bad argument, so a body is not expected to
        // run, even for commands that change the machine.
        json payload = json::object();
        for (const CommandParam& param : params) {
            if (param.type == ParamType::State) continue;
            SCOPED_TRACE(name + " " + param.name);
            // The bad value goes into a copy, so it cannot stay behind and cause the rejection of
            // a later round.
            json with_bad = payload;
            if (is_optional(param.type)) with_bad[param.name] = json::object();  // left out it would pass
            Answer answer = call(name, with_bad);
            EXPECT_FALSE(answer.ok);
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(answer.value.get<std::string>().rfind("invalid args `" + param.name + "` for command `" + name + "`: ", 0), 0u)
                << answer.value;
            // An optional argument stays out of the payload after its turn, because leaving it out
            // is already a valid form.
            if (!is_optional(param.type)) payload[param.name] = valid_value(param.type);
        }
    }
}

// A body reads only what its row declares: reading anything else is a fault of the program,
// not of the page, and never gets past the dispatcher as an argument error.
TEST(CommandRows, ABodyReadsOnlyWhatItsRowDeclares) {
    CommandTable table;
    // The body reads a second key that its row leaves out. The payload below does supply "other",
    // so the failure comes from the declaration and not from a missing argument.
    table.add({"declares_one_key", CommandMode::Sync, {param::text("name")},
               [](const CommandArgs& args, CommandContext&) { return json(args.text("name") + args.text("other")); }});
    // Here the key is declared, but as optional text, while the body reads it as required text. A
    // matching name is not enough; the type has to agree too, even when the value sent would suit
    // both.
    table.add({"declares_as_other", CommandMode::Sync, {param::optional_text("name")},
               [](const CommandArgs& args, CommandContext&) { return json(args.text("name")); }});
    FakeApp app;
    TaskRuntime runtime{1, 1};
    Dispatcher dispatcher{table, app, runtime};
    for (const char* command : {"declares_one_key", "declares_as_other"}) {
        Answers answers;
        ASSERT_TRUE(dispatcher.invoke_handler({command, {{"name", "a"}, {"other", "b"}}, answers.responder(0)}));
        // Read without waiting: both rows are synchronous, so the answer is expected to be there
        // once the handler returns.
        auto got = answers.of(0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got.front().ok);
        // Looks for the phrase anywhere in the message, so the wording around it may change
        // without breaking the test.
        EXPECT_NE(got.front().value.get<std::string>().find("does not declare"), std::string::npos) << got.front().value;
    }
}

}  // namespace
}  // namespace vorlent::app
