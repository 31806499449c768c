/*
 * Checks how launch at login is switched on and off, read back and brought up to date, with and
 * without a service to help. Most steps go through write_launch_at_startup, which changes the Run
 * value and deals with the older scheduled task, and returns nothing on success or an error text.
 * The tests then compare the stored value, the marker file, the log and the order of the schtasks
 * calls. That order matters: it shows whether a removal was tried here, by the service or not at
 * all. Changes to the executable take effect only after install_places.
 */
#include "startup/launch_at_login.h"
#include "startup/startup_commands.h"
#include "startup/startup_items.h"

#include "ipc/endpoint.h"
#include "ipc/keep_running.h"
#include "ipc/privileged.h"
#include "ipc/service_operations.h"

#include "../ipc/in_process_server.h"
#include "platform/error_text.h"
#include "startup_fixture.h"

#include <algorithm>

namespace vorlent::startup::testing {
namespace {

using Verbs = std::vector<std::string>;

// Takes the world as an argument so that it works both on a fixture and on a World built inside a
// test. No value gives nullopt, while a blank one gives its blanks, so the two stay apart.
std::optional<std::string> run_value(World& world) {
    auto value = world.raw("HKCU", kRun, L"Vorlent");
    if (!value) return std::nullopt;
    return decode_registry_string(value->bytes);
}

// Works out the expected value apart from the code under test. The default executable lies in
// "Vorlent App" and so gets quotes; one in a folder without blanks gets them only if the temporary
// path itself has a blank.
std::string tray_command(const std::filesystem::path& exe) {
    const std::string text = platform::path_to_utf8(exe);
    return text.find(' ') != std::string::npos ? "\"" + text + "\" --tray" : text + " --tray";
}

std::string autostart_file(const char* name) {
    return vorlent::testing::read_file(autostart_data_dir() / name);
}

// No service answers: the removal stays in this process.
class LaunchAtLogin : public StartupWorld {
    // The process id in the name keeps it from matching a service that a parallel test run might
    // have started. It is declared before the override because members are built in order and the
    // override is built from it.
    ipc::ServiceEndpoint nowhere_ = [] {
        ipc::ServiceEndpoint endpoint;
        endpoint.service_name = L"VorlentServiceAbsent-" + std::to_wstring(GetCurrentProcessId());
        return endpoint;
    }();
    ipc::EndpointOverride endpoint_{nowhere_};
};

// The tray token counts only as a whole word in lower case, set off by any blanks, line ends
// included: --tray2 and --TRAY do not match. A value of blanks alone is treated like a missing
// one, while any other text counts as set, even if it names another program.
TEST(AutostartCommandLine, QuotesOnlyAPathWithABlank) {
    EXPECT_EQ(autostart_command_line("C:\\Tools\\vorlent.exe"), "C:\\Tools\\vorlent.exe --tray");
    EXPECT_EQ(autostart_command_line("C:\\Program Files\\Vorlent\\vorlent.exe"),
              "\"C:\\Program Files\\Vorlent\\vorlent.exe\" --tray");
    EXPECT_TRUE(is_tray_form("\"C:\\a b\\vorlent.exe\" --tray"));
    EXPECT_TRUE(is_tray_form("x\t--tray\r\n"));
    EXPECT_FALSE(is_tray_form("x --TRAY"));
    EXPECT_FALSE(is_tray_form("x --tray2"));
    EXPECT_FALSE(is_set_run_value(std::string(" \t")));
    EXPECT_FALSE(is_set_run_value(std::nullopt));
    EXPECT_TRUE(is_set_run_value(std::string("C:\\other.exe")));
}

// The last two arguments are code pages, and 936 turns the GBK bytes into the Chinese text with
// the line end trimmed. The queries then change one thing at a time: the same output shows the
// task with exit code 0, but not with exit code 1 nor with the fourth argument true. A bare line
// end with exit code 0 shows none.
TEST(SchtasksOutput, IsDecodedFromTheConsoleCodePageAndTrimmed) {
    // "错误: 拒绝访问。" as a Chinese Windows writes it (GBK).
    const std::string gbk_denied = "\xB4\xED\xCE\xF3: \xBE\xDC\xBE\xF8\xB7\xC3\xCE\xCA\xA1\xA3\r\n";
    const SchtasksResult result = schtasks_result("", gbk_denied, 1, false, 936, 936);
    EXPECT_EQ(result.stderr_text, "\xE9\x94\x99\xE8\xAF\xAF: \xE6\x8B\x92\xE7\xBB\x9D\xE8\xAE\xBF\xE9\x97\xAE\xE3\x80\x82");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(query_shows_legacy_task(schtasks_result("\r\n", "", 0, false, 1252, 437)));
    EXPECT_TRUE(query_shows_legacy_task(schtasks_result(kQueryPresent, "", 0, false, 1252, 437)));
    EXPECT_FALSE(query_shows_legacy_task(schtasks_result(kQueryPresent, "", 0, true, 1252, 437)));
    EXPECT_FALSE(query_shows_legacy_task(schtasks_result(kQueryPresent, "", 1, false, 1252, 437)));
}

TEST_F(LaunchAtLogin, TurningOnWritesTheTrayValueAndTurningOffRemovesIt) {
    // Scripted without arguments, so this answer serves any call; every query finds no task.
    tools.answer("schtasks", {{"stderr", kQueryAbsent}, {"exitCode", 1}});
    ASSERT_EQ(write_launch_at_startup(true), std::nullopt);
    EXPECT_EQ(run_value(*this), tray_command(exe_));
    EXPECT_EQ(autostart_file("autostart_marker.txt"), "OK\nrun key enabled (tray)");
    EXPECT_TRUE(get_launch_at_startup());

    ASSERT_EQ(write_launch_at_startup(false), std::nullopt);
    EXPECT_EQ(run_value(*this), std::nullopt);
    EXPECT_EQ(autostart_file("autostart_marker.txt"), "OK\nrun key disabled");
    EXPECT_FALSE(get_launch_at_startup());
    // The list holds no /Delete: a task that the query does not show is not removed on suspicion.
    EXPECT_EQ(schtasks_verbs(), (Verbs{"/Query", "/Query", "/Query"}));
    const std::string log = autostart_file("autostart.log");
    EXPECT_NE(log.find(" set_launch_at_startup(true) [tray Run key]\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" set_launch_at_startup(false) [tray Run key]\n"), std::string::npos) << log;
}

// With no Run value written, the first true can come only from the task, so reading the setting
// looks at both places. After the removal the last query meets the changed answer and the setting
// reads false.
TEST_F(LaunchAtLogin, TheLegacyTaskIsDeletedWhenItCanBe) {
    task_present_until_deleted();
    EXPECT_TRUE(get_launch_at_startup());
    ASSERT_EQ(write_launch_at_startup(false), std::nullopt);
    EXPECT_FALSE(get_launch_at_startup());
    EXPECT_EQ(schtasks_verbs(), (Verbs{"/Query", "/Query", "/Query", "/Delete", "/Query"}));
    EXPECT_NE(autostart_file("autostart.log").find(" legacy elevated task removed\n"), std::string::npos);
}

// The Run value goes although the task stays, and the caller still gets the error. The setting
// then reads true, because the task would go on starting the program at login.
TEST_F(LaunchAtLogin, ATaskThatSurvivesIsReportedNotHidden) {
    task_present_and_denied();
    set_text("HKCU", kRun, L"Vorlent", tray_command(exe_));
    EXPECT_EQ(write_launch_at_startup(false), "AUTOSTART_TASK_REMOVE_FAILED");
    EXPECT_EQ(run_value(*this), std::nullopt);
    EXPECT_TRUE(get_launch_at_startup());
    const std::string log = autostart_file("autostart.log");
    EXPECT_NE(log.find(" schtasks delete failed (exit 1): ERROR: Access is denied. \n"), std::string::npos) << log;
    // Turning it on is not held up by a task that cannot go.
    EXPECT_EQ(write_launch_at_startup(true), std::nullopt);
}

// Turning on needs a file named vorlent.exe, in any letter case, that exists. A renamed copy is
// refused and no value is written, but it may still turn the setting off, so a user is not stuck
// with it.
TEST_F(LaunchAtLogin, OnlyTheProgramItselfMayBeEnabled) {
    for (const char* name : {"vorlent (2).exe", "vorlent.exe.bak"}) {
        exe_ = dir_.write(std::string("copies\\") + name, "MZ");
        // The places hold their own copy of the path; without this call the program would still
        // seem to run from the previous file.
        install_places();
        EXPECT_EQ(write_launch_at_startup(true), "AUTOSTART_DENIED") << name;
        EXPECT_EQ(autostart_file("autostart_marker.txt"), "ERR\nAUTOSTART_DENIED");
        EXPECT_EQ(run_value(*this), std::nullopt);
        EXPECT_EQ(write_launch_at_startup(false), std::nullopt) << name;
    }
    exe_ = dir_.write("Upper\\VORLENT.EXE", "MZ");
    install_places();
    ASSERT_EQ(write_launch_at_startup(true), std::nullopt);
    EXPECT_EQ(run_value(*this), tray_command(exe_));
    // Nothing is started by the command line of a missing program.
    exe_ = dir_ / "Removed\\vorlent.exe";
    install_places();
    EXPECT_EQ(write_launch_at_startup(true), "Executable not found: " + platform::path_to_utf8(exe_));
}

// Both directions return the system's text for a missing file. Even a failed switch-on must leave
// the key absent.
TEST_F(LaunchAtLogin, AMissingRunKeyIsNotCreated) {
    RegDeleteTreeW(user_hive_.get(), kRun.c_str());
    const std::string missing = platform::io_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(write_launch_at_startup(true), missing);
    EXPECT_EQ(write_launch_at_startup(false), missing);
    EXPECT_FALSE(key_exists("HKCU", kRun));
}

struct UpgradeCase {
    const char* what;
    std::optional<std::string> before;
    bool rewritten;
};

// A value is rewritten when it exists but lacks the exact token. A missing value stays missing,
// since writing one would switch on what the user has off. A value with the token is kept even if
// it points elsewhere, so only the form is upgraded, not the place.
TEST_F(LaunchAtLogin, AnOlderValueIsBroughtUpToTheTrayForm) {
    const UpgradeCase cases[] = {
        {"no value", std::nullopt, false},
        {"the bare quoted path", "\"C:\\Old Place\\vorlent.exe\"", true},
        {"a blank value", "   ", true},
        {"the token in another case", "C:\\Old\\vorlent.exe --TRAY", true},
        {"the token present, another path", "C:\\Elsewhere\\vorlent.exe --tray", false},
    };
    for (const auto& c : cases) {
        // A world for each row, laid over the fixture's own, gives an empty Run key and a fresh
        // data folder. A log line from one row can then not satisfy the check of the next.
        World world;
        if (c.before) world.set_text("HKCU", kRun, L"Vorlent", *c.before);
        upgrade_autostart_to_tray();
        const std::optional<std::string> after = run_value(world);
        EXPECT_EQ(after, c.rewritten ? std::optional(tray_command(world.exe_)) : c.before) << c.what;
        std::string log;
        if (std::filesystem::exists(autostart_data_dir() / "autostart.log")) log = autostart_file("autostart.log");
        EXPECT_EQ(log.find("upgraded Run key to tray-only autostart") != std::string::npos, c.rewritten) << c.what;
        EXPECT_TRUE(world.tools.calls("schtasks").empty()) << c.what;
    }
}

// on tells whether the Run value must be there afterwards; nullopt is for rows that are not
// handled, where value and marker are not looked at.
struct SwitchCase {
    const char* what;
    std::vector<std::string> args;
    bool handled;
    int exit_code;
    std::optional<bool> on;
};

// The rows share one world and build on each other: register writes the value, unregister has a
// value to remove, and the last row has to write it again. The log records both switches as given,
// even where register wins.
TEST_F(LaunchAtLogin, TheCommandLineSwitchesSetTheValueAndEnd) {
    tools.answer("schtasks", {{"stderr", kQueryAbsent}, {"exitCode", 1}});
    const std::string program = platform::path_to_utf8(exe_);
    const SwitchCase cases[] = {
        {"no switch", {program, "--tray"}, false, 0, std::nullopt},
        {"another letter case", {program, "--Vorlent-Autostart-Register"}, false, 0, std::nullopt},
        {"register", {program, "--vorlent-autostart-register"}, true, 0, true},
        {"unregister", {program, "--vorlent-autostart-unregister"}, true, 0, false},
        {"both: register wins", {program, "--vorlent-autostart-unregister", "--vorlent-autostart-register"}, true, 0, true},
    };
    for (const auto& c : cases) {
        const CliOutcome outcome = autostart_cli_helper(c.args);
        EXPECT_EQ(outcome.handled, c.handled) << c.what;
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.what;
        if (c.on) {
            EXPECT_EQ(run_value(*this).has_value(), *c.on) << c.what;
            EXPECT_EQ(autostart_file("autostart_marker.txt"), "OK\ncli helper ok") << c.what;
        }
    }
    const std::string log = autostart_file("autostart.log");
    EXPECT_NE(log.find(" cli_helper register=true unregister=true\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" cli_helper register=false unregister=true\n"), std::string::npos) << log;
}

// A task that cannot be removed turns into exit code 1, and the marker carries the same error text
// that write_launch_at_startup returns.
TEST_F(LaunchAtLogin, AFailedSwitchExitsWithOneAndSaysWhy) {
    task_present_and_denied();
    const CliOutcome outcome = autostart_cli_helper({platform::path_to_utf8(exe_), "--vorlent-autostart-unregister"});
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(autostart_file("autostart_marker.txt"), "ERR\nAUTOSTART_TASK_REMOVE_FAILED");
    EXPECT_NE(autostart_file("autostart.log").find(" cli_helper error: AUTOSTART_TASK_REMOVE_FAILED\n"), std::string::npos);
}

// This process serves the service's pipe with the product's operations.
class LaunchWithService : public ipc::InProcessServer, public World {
protected:
    // The operations are set before the base class starts serving. product is copied out first, so
    // that the counting wrapper calls the real removal and not itself.
    void SetUp() override {
        register_startup_service_operations(operations_);
        auto product = operations_.delete_legacy_autostart_task;
        operations_.delete_legacy_autostart_task = [this, product] {
            ++service_removals;
            return product();
        };
        ipc::InProcessServer::SetUp();
        // A status remembered from an earlier test would hide the server that has just started;
        // TearDown drops it again so that the next test does not believe in one that is gone.
        ipc::invalidate_service_status_cache();
    }
    void TearDown() override {
        ipc::InProcessServer::TearDown();
        ipc::invalidate_service_status_cache();
    }
    // Atomic, because the pipe may be served on another thread than the one that reads the count.
    std::atomic<int> service_removals{0};
};

TEST_F(LaunchWithService, ADeniedRemovalIsAskedOfTheServiceThenReported) {
    task_present_and_denied();
    EXPECT_EQ(write_launch_at_startup(false), "AUTOSTART_TASK_REMOVE_FAILED");
    EXPECT_EQ(service_removals.load(), 1);
    // Here: found, tried and still there; the service: the same; then the last look.
    EXPECT_EQ(schtasks_verbs(), (Verbs{"/Query", "/Query", "/Delete", "/Query", "/Query", "/Delete", "/Query", "/Query"}));
}

TEST_F(LaunchWithService, TheSwitchSignsOffFromTheServiceItStarted) {
    task_present_and_denied();
    ipc::UiClientRegistry& clients = ipc::process_ui_clients();
    // The folder is made and this process is struck off beforehand, so the check at the end is not
    // decided by an entry from an earlier test.
    std::filesystem::create_directories(clients.file().parent_path());
    (void)clients.unregister_at_exit(GetCurrentProcessId());
    const CliOutcome outcome = autostart_cli_helper({platform::path_to_utf8(exe_), "--vorlent-autostart-unregister"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(service_removals.load(), 1);
    // The switch ends its process right after, so its id must not remain among the clients. Here
    // the process lives on with the exiting flag set, and World's destructor clears it.
    const auto pids = clients.read();
    EXPECT_EQ(std::count(pids.begin(), pids.end(), GetCurrentProcessId()), 0);
    EXPECT_TRUE(app::app_exiting.load());
}

// Switching on through the service is refused before schtasks is run at all. Switching off uses
// fixed arguments: the path and account sent along contain text shaped like further options, and
// none of it appears in the two calls.
TEST_F(LaunchWithService, TheServiceOnlyRemovesTheTaskAndIgnoresWhatTheClientSends) {
    EXPECT_EQ(ipc::privileged_set_launch_at_startup(true, "C:\\evil.exe", "Administrator"),
              "AUTOSTART: Elevated Task Scheduler autostart is disabled; use the Settings Run-key path");
    EXPECT_TRUE(tools.calls("schtasks").empty());

    task_present_until_deleted();
    EXPECT_EQ(ipc::privileged_set_launch_at_startup(false, "\" /Create /TN Evil /TR calc.exe & \"", "x\" /RU SYSTEM"),
              std::nullopt);
    const auto calls = tools.calls("schtasks");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["args"], nlohmann::ordered_json({"/Query", "/TN", "Vorlent\\Autostart"}));
    EXPECT_EQ(calls[1]["args"], nlohmann::ordered_json({"/Delete", "/TN", "Vorlent\\Autostart", "/F"}));
}

}  // namespace
}  // namespace vorlent::startup::testing
