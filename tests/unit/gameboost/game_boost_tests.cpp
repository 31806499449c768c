// Game Boost with fake steps: what a boost changes and gives back, steps that fail, the
// restore file that undoes a boost cut short, the watcher's decisions and log lines, and the
// one-change-at-a-time rule.

#include "ipc/validation.h"
#include "performance/game_boost.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace vorlent::performance {
namespace {

using vorlent::testing::TempDir;

// A machine whose state the fake steps change and the tests read.
struct FakeMachine {
    // Held by the fake steps that change or copy the shared maps and lists, since one test runs
    // enable and watch_once on two threads. The tests read the fields without it, so they must do
    // so after such threads have ended.
    std::mutex mutex;
    // An empty value plays a scheme that cannot be read.
    std::optional<std::string> active_scheme = "381b4222-f694-41f0-9685-ff5bb260df2e";
    std::string performance = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
    std::map<std::string, std::string> services{{"SysMain", "running"}, {"WSearch", "stopped"}, {"DiagTrack", "running"},
                                                {"MapsBroker", "running"}, {"Spooler", "running"}};
    // Process id to priority class. An id that is absent here cannot be opened, and setting its
    // priority fails.
    std::map<std::uint32_t, std::uint32_t> priorities{{100, NORMAL_PRIORITY_CLASS}, {200, NORMAL_PRIORITY_CLASS}};
    // Process id to creation time, which tells a process from a later one that was given the same
    // id.
    std::map<std::uint32_t, std::uint64_t> created{{100, 1111}, {200, 2222}};
    std::optional<std::uint32_t> foreground = 100;
    std::set<std::uint32_t> own{7};
    // An empty optional is a listing that failed; an empty vector is a listing that worked and
    // found nothing. The watcher must treat the two differently.
    std::optional<std::vector<RunningProcess>> running = std::vector<RunningProcess>{};
    std::set<std::uint32_t> other_users;  // processes of another user (dwm.exe, winlogon.exe)
    // Steps that fail, with the text they fail with.
    std::map<std::string, std::string> stop_fails;
    std::map<std::string, std::string> start_fails;
    std::optional<std::string> trim_fails;
    // Records changes that succeeded, in order. Failed steps, reads and the memory trim leave no
    // entry, so an empty list means that no scheme, service or priority was touched.
    std::vector<std::string> calls;
    std::vector<std::string> logs;  // "<level> <target>: <message>"
    // Hooks to pause inside a step.
    std::function<void()> during_stop;

    // The steps capture this machine by pointer, so it must stay in place and outlive the state
    // that uses them. In return, a test can change a field after the state was built and the next
    // step sees it.
    GameBoostActions actions() {
        GameBoostActions a;
        a.active_scheme = [this] {
            std::lock_guard lock(mutex);
            return active_scheme;
        };
        a.performance_scheme = [this] { return std::optional<std::string>(performance); };
        a.set_scheme = [this](const std::string& guid) {
            std::lock_guard lock(mutex);
            calls.push_back("scheme " + guid);
            active_scheme = guid;
            return true;
        };
        a.service_states = [this] {
            std::lock_guard lock(mutex);
            return std::optional<std::vector<std::pair<std::string, std::string>>>(
                std::vector<std::pair<std::string, std::string>>(services.begin(), services.end()));
        };
        a.stop_service = [this](const std::string& name) -> std::optional<std::string> {
            // The hook runs before the lock is taken and before the stop takes effect. A hook that
            // waits would otherwise hold the mutex and block the steps of the other thread.
            if (during_stop) during_stop();
            std::lock_guard lock(mutex);
            // A failing stop returns its text and leaves the service running and the call list
            // unchanged.
            if (stop_fails.count(name)) return stop_fails[name];
            calls.push_back("stop " + name);
            services[name] = "stopped";
            return std::nullopt;
        };
        a.start_service = [this](const std::string& name) -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            if (start_fails.count(name)) return start_fails[name];
            calls.push_back("start " + name);
            services[name] = "running";
            return std::nullopt;
        };
        a.trim_memory = [this] { return trim_fails ? TrimOutcome{0, trim_fails} : TrimOutcome{4096, std::nullopt}; };
        a.foreground_process = [this] { return foreground; };
        a.is_own_window_process = [this](std::uint32_t pid) { return own.count(pid) > 0; };
        a.open_process = [this](std::uint32_t pid) -> std::optional<RaisedPriority> {
            std::lock_guard lock(mutex);
            if (!priorities.count(pid)) return std::nullopt;
            // The non-null handle marks a process that was opened live. Priorities read back from
            // the restore file have no handle, and set_priority tells them apart by that.
            return RaisedPriority{pid, priorities[pid], created[pid], std::make_shared<int>(0)};
        };
        a.set_priority = [this](const RaisedPriority& process, std::uint32_t priority_class) {
            std::lock_guard lock(mutex);
            if (!priorities.count(process.pid)) return false;
            // Without a handle the id alone proves nothing, so the creation time must match too. A
            // record of process 200 with time 9999 is refused because the machine has 2222.
            if (!process.handle && created[process.pid] != process.creation_time) return false;
            calls.push_back("priority " + std::to_string(process.pid) + " " + std::to_string(priority_class));
            priorities[process.pid] = priority_class;
            return true;
        };
        a.of_own_user = [this](std::uint32_t pid) { return other_users.count(pid) == 0; };
        a.running_processes = [this] {
            std::lock_guard lock(mutex);
            return running;
        };
        a.log = [this](log::Level level, std::string_view target, const std::string& message) {
            const char* name = level == log::Level::Info ? "INFO" : level == log::Level::Warn ? "WARN" : "OTHER";
            std::lock_guard lock(mutex);
            logs.push_back(std::string(name) + " " + std::string(target) + ": " + message);
        };
        return a;
    }
};

// Ties a fake machine, its files and one state together. The member order matters: files is built
// from folder, and state is destroyed first, while the machine its steps point to and the folder
// still exist.
struct Boost {
    TempDir folder;
    FakeMachine machine;
    GameBoostFiles files{folder.path() / "game_boost_auto.json", folder.path() / "game_boost_restore.json",
                         folder.path() / "custom_games.json"};
    std::unique_ptr<GameBoostState> state;
    Boost() { make(); }
    void make() { state = std::make_unique<GameBoostState>(machine.actions(), files, builtin_game_catalog()); }
    // Returns the raw text of the restore file, or an empty string when there is none.
    std::string restore_file() const {
        std::ifstream in(files.restore, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST(GameBoostServices, OnlySixFixedServicesNoneProtected) {
    for (std::string_view name : game_boost_services) {
        EXPECT_FALSE(ipc::is_protected_service(name)) << name;
        EXPECT_TRUE(is_game_boost_service(name)) << name;
    }
    // The lookup ignores case, while a service outside the fixed list is turned down even though
    // the fake machine has it.
    EXPECT_TRUE(is_game_boost_service("sysmain"));
    EXPECT_FALSE(is_game_boost_service("Spooler"));
}

TEST(GameBoost, EnableStopsRunningServicesAndDisableGivesAllBack) {
    Boost boost;
    const auto on = boost.state->enable();
    EXPECT_EQ(on["active"], true);
    EXPECT_EQ(on["message"], "boosted");
    // WSearch is missing because it was stopped already. The order is not that of the fake's
    // service map, which would put DiagTrack first.
    EXPECT_EQ(on["stoppedServices"], nlohmann::ordered_json({"SysMain", "DiagTrack", "MapsBroker"}));
    // Process 100 is the foreground process of the fake machine.
    EXPECT_EQ(on["priorityRaisedPids"], nlohmann::ordered_json({100}));
    EXPECT_EQ(on["memoryFreedBytes"], 4096);
    EXPECT_EQ(on["catalogCount"], 70);
    EXPECT_EQ(boost.machine.active_scheme, boost.machine.performance);
    EXPECT_EQ(boost.machine.priorities[100], static_cast<std::uint32_t>(HIGH_PRIORITY_CLASS));
    EXPECT_EQ(boost.machine.services["Spooler"], "running");
    EXPECT_TRUE(std::filesystem::exists(boost.files.restore));

    // A second enable changes nothing and answers the same.
    const auto calls_before = boost.machine.calls.size();
    EXPECT_EQ(boost.state->enable(), on);
    EXPECT_EQ(boost.machine.calls.size(), calls_before);

    // Cleared so that the comparison below sees the steps of disable alone.
    boost.machine.calls.clear();
    const auto off = boost.state->disable();
    EXPECT_EQ(off["active"], false);
    EXPECT_EQ(off["message"], "idle");
    EXPECT_EQ(off["memoryFreedBytes"], 0);
    EXPECT_TRUE(off["detectedGame"].is_null());
    // The exact order of the way back: priorities first, then the services in the order they were
    // stopped, and the power scheme last.
    EXPECT_EQ(boost.machine.calls,
              (std::vector<std::string>{"priority 100 " + std::to_string(NORMAL_PRIORITY_CLASS), "start SysMain",
                                        "start DiagTrack", "start MapsBroker",
                                        "scheme 381b4222-f694-41f0-9685-ff5bb260df2e"}));
    EXPECT_EQ(boost.machine.services["WSearch"], "stopped");  // it was not running before
    EXPECT_FALSE(std::filesystem::exists(boost.files.restore));

    // With nothing left to give back, a further disable must answer idle without touching the
    // machine.
    boost.machine.calls.clear();
    EXPECT_EQ(boost.state->disable()["active"], false);
    EXPECT_TRUE(boost.machine.calls.empty());
}

TEST(GameBoost, OwnWindowAndAnUnreadableSchemeAreLeftAlone) {
    Boost boost;
    // Process 7 is in the fake's own set, so the foreground window counts as the program's own and
    // gets no raised priority.
    boost.machine.foreground = 7;
    // With no scheme to return to, enable must not switch to the performance scheme, since disable
    // could not undo it.
    boost.machine.active_scheme = std::nullopt;
    const auto on = boost.state->enable();
    EXPECT_TRUE(on["priorityRaisedPids"].empty());
    boost.state->disable();
    // rfind with position 0 matches only at the start of the text, so npos means the call is not a
    // scheme change. The list covers both enable and disable.
    for (const auto& call : boost.machine.calls) EXPECT_EQ(call.rfind("scheme", 0), std::string::npos) << call;
}

TEST(GameBoost, StepsThatFailAreLoggedAndTheRestGoesOn) {
    Boost boost;
    // One failure for each kind of step: a stop during enable, the memory trim during enable, and
    // a start during disable.
    boost.machine.stop_fails["DiagTrack"] = "Access is denied. (os error 5)";
    boost.machine.start_fails["MapsBroker"] = "The service did not respond to the start or control request in a timely fashion. (os error 1053)";
    boost.machine.trim_fails = "GlobalMemoryStatusEx failed: The parameter is incorrect. (os error 87)";
    const std::string warn = "WARN vorlent_lib::game_boost::imp: ";

    const auto on = boost.state->enable();
    EXPECT_EQ(on["active"], true);
    // DiagTrack could not be stopped, so it must not be reported as stopped; MapsBroker, which
    // comes after it, still is.
    EXPECT_EQ(on["stoppedServices"], nlohmann::ordered_json({"SysMain", "MapsBroker"}));
    EXPECT_EQ(on["memoryFreedBytes"], 0);
    EXPECT_EQ(on["priorityRaisedPids"], nlohmann::ordered_json({100}));
    EXPECT_EQ(boost.machine.active_scheme, boost.machine.performance);
    EXPECT_EQ(boost.machine.services["DiagTrack"], "running");
    // Each failed step gives one warning in the order the steps ran, with the system's own text at
    // the end. The comparison is exact, so an additional line fails the test too.
    EXPECT_EQ(boost.machine.logs,
              (std::vector<std::string>{warn + "Game Boost: could not stop DiagTrack: Access is denied. (os error 5)",
                                        warn + "Game Boost memory trim: GlobalMemoryStatusEx failed: The parameter is "
                                               "incorrect. (os error 87)"}));
    // The file must drop DiagTrack again after its failed stop, or a later restore would try to
    // start a service that this boost never stopped.
    EXPECT_EQ(parse_game_boost_restore(boost.restore_file())->stopped_services,
              (std::vector<std::string>{"SysMain", "MapsBroker"}));

    // A service that will not start again is named once and forgotten; the rest comes back.
    boost.machine.logs.clear();
    const auto off = boost.state->disable();
    EXPECT_EQ(off["active"], false);
    EXPECT_TRUE(off["stoppedServices"].empty());
    EXPECT_EQ(boost.machine.logs,
              (std::vector<std::string>{warn + "Game Boost: could not restart MapsBroker: The service did not respond to "
                                               "the start or control request in a timely fashion. (os error 1053)"}));
    EXPECT_EQ(boost.machine.services["SysMain"], "running");
    EXPECT_EQ(boost.machine.services["MapsBroker"], "stopped");
    EXPECT_EQ(boost.machine.active_scheme, "381b4222-f694-41f0-9685-ff5bb260df2e");
    // The file goes even though MapsBroker did not start, so the next program start does not try
    // it again.
    EXPECT_FALSE(std::filesystem::exists(boost.files.restore));
    // The start would succeed from here on, so a second disable that still remembered MapsBroker
    // would show it as running.
    boost.machine.start_fails.clear();
    boost.machine.logs.clear();
    boost.state->disable();
    EXPECT_TRUE(boost.machine.logs.empty());
    EXPECT_EQ(boost.machine.services["MapsBroker"], "stopped");
}

TEST(GameBoost, ABoostCutShortIsUndoneAtTheNextStart) {
    Boost boost;
    // The program dies after two services were stopped: the third stop never returns.
    int stops = 0;
    std::string file_during_third_stop;
    boost.machine.during_stop = [&] {
        // Reads the file from inside the third stop, before that stop takes effect. WSearch is not
        // running and causes no stop, so the third one is MapsBroker.
        if (++stops == 3) file_during_third_stop = boost.restore_file();
    };
    // This boost runs to its end; the hook has merely kept a copy of what the file held halfway
    // through.
    boost.state->enable();
    const auto written = parse_game_boost_restore(file_during_third_stop);
    ASSERT_TRUE(written);
    // The third service is in the file before its stop.
    EXPECT_EQ(written->stopped_services, (std::vector<std::string>{"SysMain", "DiagTrack", "MapsBroker"}));
    EXPECT_EQ(written->previous_scheme, "381b4222-f694-41f0-9685-ff5bb260df2e");

    // Simulate the crash: the file stays, the state is gone without its exit.
    std::ofstream(boost.files.restore, std::ios::trunc) << game_boost_restore_text([&] {
        // The record left behind names two services, so MapsBroker, which the first state did
        // stop, must not be started by the restore.
        GameBoostRecord left;
        left.previous_scheme = "381b4222-f694-41f0-9685-ff5bb260df2e";
        left.stopped_services = {"SysMain", "DiagTrack"};
        // The last member is the empty handle, which makes the creation time decide. Process 100
        // matches with 1111; process 200 was filed with 9999 but now has 2222, so it stands for a
        // reused id and must stay untouched.
        left.raised_priorities = {{100, NORMAL_PRIORITY_CLASS, 1111, {}}, {200, NORMAL_PRIORITY_CLASS, 9999, {}}};
        return left;
    }());
    boost.machine.calls.clear();
    // A second state over the same machine and files plays the next program start: it knows
    // nothing of the boost except what the file says.
    GameBoostState next(boost.machine.actions(), boost.files, builtin_game_catalog());
    next.restore_from_file();
    // There is no "priority 200" entry, and the remaining steps run in the same order as in a
    // normal disable.
    EXPECT_EQ(boost.machine.calls,
              (std::vector<std::string>{"priority 100 " + std::to_string(NORMAL_PRIORITY_CLASS), "start SysMain",
                                        "start DiagTrack", "scheme 381b4222-f694-41f0-9685-ff5bb260df2e"}));
    EXPECT_FALSE(std::filesystem::exists(boost.files.restore));
    boost.state.reset();
}

TEST(GameBoost, ATamperedRestoreFileIsRefusedWhereItLies) {
    // Bad values are dropped one by one. The scheme is no GUID, RpcSs and WinDefend are not boost
    // services, and 7 is no text. Among the priorities, one has the realtime class 256, one has
    // process id 0, one has creation time 0 and one is a string. What remains is process 12 with
    // creation time 77.
    const auto restore = parse_game_boost_restore(
        R"({"previousScheme":"scheme /delete all","stoppedServices":["SysMain","RpcSs","WinDefend","wsearch",7],)"
        R"("raisedPriorities":[{"pid":4,"creationTime":5,"previousClass":256},{"pid":0,"creationTime":5,"previousClass":32},)"
        R"({"pid":12,"creationTime":0,"previousClass":32},{"pid":12,"creationTime":77,"previousClass":16384},"x"]})");
    ASSERT_TRUE(restore);
    EXPECT_FALSE(restore->previous_scheme);
    // "wsearch" comes back as "WSearch": names are matched without regard to case and returned in
    // the spelling of the fixed list.
    EXPECT_EQ(restore->stopped_services, (std::vector<std::string>{"SysMain", "WSearch"}));
    ASSERT_EQ(restore->raised_priorities.size(), 1u);
    EXPECT_EQ(restore->raised_priorities[0].pid, 12u);
    EXPECT_EQ(restore->raised_priorities[0].previous_class, static_cast<std::uint32_t>(BELOW_NORMAL_PRIORITY_CLASS));
    // Text that is not a JSON object gives no record at all, unlike an object with bad values,
    // which gives a reduced one.
    EXPECT_FALSE(parse_game_boost_restore("[1,2]"));
    EXPECT_FALSE(parse_game_boost_restore("not json"));

    Boost boost;
    // An unreadable file changes nothing on the machine and is deleted, so it is not met again at
    // the next start.
    std::ofstream(boost.files.restore) << "not json";
    boost.state->restore_from_file();
    EXPECT_TRUE(boost.machine.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(boost.files.restore));
}

TEST(GameBoost, AnElevatedRestoreSetsOnlyClassesUpToNormalOfTheUsersOwnProcesses) {
    // Without elevation the owner of the process does not matter, but the realtime class and
    // values that are no priority class are refused. With elevation the class may be normal at
    // most and the process must belong to the user: normal for the user's own process passes,
    // normal for another user's does not.
    const struct {
        bool elevated;
        DWORD priority_class;
        bool own_user;
        bool may;
    } facts[] = {
        {false, HIGH_PRIORITY_CLASS, false, true},  {false, IDLE_PRIORITY_CLASS, true, true},
        {false, REALTIME_PRIORITY_CLASS, true, false}, {false, 0x12345, true, false},
        {true, NORMAL_PRIORITY_CLASS, true, true},  {true, BELOW_NORMAL_PRIORITY_CLASS, true, true},
        {true, IDLE_PRIORITY_CLASS, true, true},    {true, ABOVE_NORMAL_PRIORITY_CLASS, true, false},
        {true, HIGH_PRIORITY_CLASS, true, false},   {true, REALTIME_PRIORITY_CLASS, true, false},
        {true, NORMAL_PRIORITY_CLASS, false, false},
    };
    for (const auto& f : facts)
        EXPECT_EQ(may_restore_filed_priority({f.elevated, f.priority_class, f.own_user}), f.may)
            << f.elevated << " " << f.priority_class << " " << f.own_user;

    // The same rule through the restore file, with the elevation the seam presents.
    for (const bool elevated : {true, false}) {
        // Each round needs a fresh fixture, because a restore deletes the file and adds to the
        // call list.
        Boost boost;
        // All three begin at idle, so each filed class would be a real change.
        boost.machine.priorities = {{100, IDLE_PRIORITY_CLASS}, {200, IDLE_PRIORITY_CLASS}, {300, IDLE_PRIORITY_CLASS}};
        boost.machine.created = {{100, 1111}, {200, 2222}, {300, 3333}};
        boost.machine.other_users = {300};
        GameBoostRecord left;
        // The creation times match the machine's, so a refusal below comes from the elevation rule
        // and not from the check for reused ids. Process 200 asks for a class above normal, and
        // process 300 belongs to another user.
        left.raised_priorities = {{100, NORMAL_PRIORITY_CLASS, 1111, {}},
                                  {200, HIGH_PRIORITY_CLASS, 2222, {}},
                                  {300, BELOW_NORMAL_PRIORITY_CLASS, 3333, {}}};
        std::ofstream(boost.files.restore, std::ios::trunc) << game_boost_restore_text(left);
        // The override lasts as long as this object, so it needs a name and must still be in scope
        // when the restore runs.
        const vorlent::testing::ElevationOverride seam(elevated);
        boost.state->restore_from_file();
        std::vector<std::string> expected{"priority 100 " + std::to_string(NORMAL_PRIORITY_CLASS)};
        if (!elevated) {
            expected.push_back("priority 200 " + std::to_string(HIGH_PRIORITY_CLASS));
            expected.push_back("priority 300 " + std::to_string(BELOW_NORMAL_PRIORITY_CLASS));
        }
        EXPECT_EQ(boost.machine.calls, expected) << (elevated ? "elevated" : "not elevated");
        // The file is removed even when entries were refused, so they are not tried again later.
        EXPECT_FALSE(std::filesystem::exists(boost.files.restore));
    }
}

// The machine's check reads each process token's user: this process runs as the user; one
// whose token cannot be read (the idle process) does not count as the user's.
TEST(GameBoost, TheMachinesCheckComparesTheProcessTokensUser) {
    // These are the real steps, not the fake ones, so the answers come from the running system.
    const GameBoostActions actions = system_game_boost_actions();
    EXPECT_TRUE(actions.of_own_user(GetCurrentProcessId()));
    EXPECT_FALSE(actions.of_own_user(0));
}

TEST(GameBoostWatcher, DecisionTable) {
    const RunningProcess cs2{"cs2.exe", 20};
    const RunningProcess dota{"dota2.exe", 30};
    // Each row gives the detection switch, the remembered game and the game found now, then the
    // expected action and what to remember next. "same" shows that case is ignored: CS2.EXE
    // against cs2.exe is no change, yet the spelling just listed is taken over. The "auto off"
    // rows show that the switch is decided first, even while a game is running.
    const struct {
        const char* name;
        bool enabled;
        std::optional<std::string> remembered;
        std::optional<RunningProcess> found;
        WatcherAction action;
        std::optional<std::string> next;
    } cases[] = {
        {"first", true, std::nullopt, cs2, WatcherAction::Activate, "cs2.exe"},
        {"other", true, "cs2.exe", dota, WatcherAction::Retarget, "dota2.exe"},
        {"same", true, "CS2.EXE", cs2, WatcherAction::None, "cs2.exe"},
        {"gone", true, "cs2.exe", std::nullopt, WatcherAction::GameExited, std::nullopt},
        {"nothing", true, std::nullopt, std::nullopt, WatcherAction::None, std::nullopt},
        {"auto off", false, "cs2.exe", cs2, WatcherAction::AutoOff, std::nullopt},
        {"auto off, nothing seen", false, std::nullopt, std::nullopt, WatcherAction::AutoOff, std::nullopt},
    };
    for (const auto& c : cases) {
        const WatcherStep step = decide_watcher_step(c.enabled, c.remembered, c.found);
        EXPECT_EQ(step.action, c.action) << c.name;
        EXPECT_EQ(step.remembered, c.next) << c.name;
    }
}

TEST(GameBoostWatcher, ADetectedGameBoostsAndItsEndRestores) {
    Boost boost;
    // The watcher starts boosts only while detection is on, so this comes before the first
    // watch_once.
    boost.state->set_auto_detect(true);
    // The game is process 200 while the foreground process is still 100, so the raised process
    // below shows which of the two the watcher picked.
    boost.machine.running = std::vector<RunningProcess>{{"explorer.exe", 1}, {"cs2.exe", 200}};
    boost.state->watch_once();
    auto status = boost.state->status();
    EXPECT_EQ(status["active"], true);
    // The status gives the catalog's name for the game, looked up from the process name cs2.exe.
    EXPECT_EQ(status["detectedGame"], "Counter-Strike 2");
    EXPECT_EQ(status["priorityRaisedPids"], nlohmann::ordered_json({200}));
    const std::string detected = "INFO vorlent_lib::game_boost: Game Boost auto: detected Counter-Strike 2";
    EXPECT_EQ(boost.machine.logs, std::vector<std::string>{detected});

    // A listing that fails says nothing about the game.
    boost.machine.running = std::nullopt;
    // Treating the failed listing as an empty one would end the boost in the middle of a game.
    boost.state->watch_once();
    EXPECT_EQ(boost.state->status()["active"], true);

    // This listing works and has no game in it, which is what ends the boost.
    boost.machine.running = std::vector<RunningProcess>{{"explorer.exe", 1}};
    boost.state->watch_once();
    EXPECT_EQ(boost.state->status()["active"], false);
    EXPECT_EQ(boost.machine.services["SysMain"], "running");
    EXPECT_EQ(boost.machine.logs,
              (std::vector<std::string>{detected, "INFO vorlent_lib::game_boost: Game Boost auto: game exited, restored"}));
}

TEST(GameBoostWatcher, AutoOffKeepsAManualBoostAndEndsItsOwn) {
    Boost boost;
    boost.state->set_auto_detect(true);
    // Started by hand before any game is seen, so this boost does not belong to the watcher.
    boost.state->enable();
    // A game that comes and goes under a boost started by hand leaves it, and the log, alone.
    boost.machine.running = std::vector<RunningProcess>{{"cs2.exe", 200}};
    boost.state->watch_once();
    boost.machine.running = std::vector<RunningProcess>{};
    boost.state->watch_once();
    EXPECT_EQ(boost.state->status()["active"], true);
    EXPECT_TRUE(boost.machine.logs.empty());
    // Turning detection off ends a boost that the watcher started, and this one was not.
    boost.state->set_auto_detect(false);
    EXPECT_EQ(boost.state->status()["active"], true);
    // Ends the manual boost so that the next one can be the watcher's own.
    boost.state->disable();

    boost.state->set_auto_detect(true);
    boost.machine.running = std::vector<RunningProcess>{{"cs2.exe", 200}};
    boost.state->watch_once();
    EXPECT_EQ(boost.state->status()["active"], true);
    // The same call as before now ends the boost, because the watcher started it. The returned
    // status already shows the result.
    const auto off = boost.state->set_auto_detect(false);
    EXPECT_EQ(off["active"], false);
    EXPECT_EQ(off["autoDetectEnabled"], false);
    // Read back from the file, so the switch was saved and not just changed in memory. Comparing
    // with false also accepts the plain bool that the loader returns.
    EXPECT_TRUE(load_game_boost_auto(boost.files.auto_detect) == false);
    // Turning detection off restores quietly: only the detection was logged.
    EXPECT_EQ(boost.machine.logs,
              std::vector<std::string>{"INFO vorlent_lib::game_boost: Game Boost auto: detected Counter-Strike 2"});
}

TEST(GameBoostWatcher, AManualEnableRacingTheWatcherLeavesOneBoost) {
    Boost boost;
    boost.state->set_auto_detect(true);
    boost.machine.running = std::vector<RunningProcess>{{"cs2.exe", 200}};
    // One promise reports that the manual enable is inside its first stop; the other lets it go
    // on.
    std::promise<void> stopping;
    std::shared_future<void> entered = stopping.get_future().share();
    std::atomic<bool> first{true};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost.machine.during_stop = [&] {
        // exchange lets just the first stop pause. Later stops must pass through, because setting
        // the same promise twice throws.
        if (first.exchange(false)) {
            stopping.set_value();
            released.wait();
        }
    };
    // The async policy is needed: a deferred call would not run before get, and the wait below
    // would never end.
    auto manual = std::async(std::launch::async, [&] { return boost.state->enable(); });
    entered.wait();
    // The watcher is started while the manual boost is half done. Whether it reaches the state
    // before or after the release is left open, and the result must be the same either way.
    auto watcher = std::async(std::launch::async, [&] { boost.state->watch_once(); });
    release.set_value();
    // Both threads must have finished before the machine is read without its mutex. get also
    // passes on an exception thrown inside them.
    manual.get();
    watcher.get();
    // One boost, started by hand; the scheme to return to is the one before it, not "performance".
    boost.state->disable();
    // A second boost begun on top of the first would have saved the performance scheme as the
    // previous one, and this disable would return to that.
    EXPECT_EQ(boost.machine.active_scheme, "381b4222-f694-41f0-9685-ff5bb260df2e");
    int sysmain_stops = 0;
    // The comparison adds 1 or 0, so the sum counts the stops of SysMain; two would mean two
    // boosts.
    for (const auto& call : boost.machine.calls) sysmain_stops += call == "stop SysMain";
    EXPECT_EQ(sysmain_stops, 1);
}

TEST(GameBoostWatcher, NoBoostAfterTheExitRestore) {
    Boost boost;
    boost.state->set_auto_detect(true);
    boost.machine.running = std::vector<RunningProcess>{{"cs2.exe", 200}};
    boost.state->enable();
    // Gives everything back like disable, but also bars later boosts.
    boost.state->shutdown();
    EXPECT_EQ(boost.machine.services["SysMain"], "running");
    boost.machine.calls.clear();
    // Detection is on and a game is running, which would normally start a boost; after shutdown it
    // must do nothing, or services would be left stopped when the program ends.
    boost.state->watch_once();
    EXPECT_EQ(boost.state->status()["active"], false);
    EXPECT_TRUE(boost.machine.calls.empty());
}

TEST(GameBoostAuto, OnlyATrueFlagTurnsItOn) {
    TempDir folder;
    const auto file = folder.path() / "game_boost_auto.json";
    // A missing file counts as off.
    EXPECT_FALSE(load_game_boost_auto(file));
    // A number, a string, a list, broken JSON and a missing key: none of them is the boolean true
    // under "enabled", so none may turn detection on.
    for (const char* text : {R"({"enabled":1})", R"({"enabled":"true"})", "[true]", "{", R"({"other":true})"}) {
        // The temporary stream closes at the end of the statement, so the whole text is on disk
        // before it is loaded.
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_FALSE(load_game_boost_auto(file)) << text;
    }
    save_game_boost_auto(file, true);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Pins the exact text, without spaces or a final line break.
    EXPECT_EQ(text, R"({"enabled":true})");
    EXPECT_TRUE(load_game_boost_auto(file));
}

}  // namespace
}  // namespace vorlent::performance
