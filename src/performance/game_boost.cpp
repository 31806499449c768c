/*
 * Speeds up the PC for a game by switching the power scheme, stopping listed services, raising a
 * process's priority and trimming memory, and later undoes the first three. Each of those is
 * written to a restore file before it is made, so the next start can undo what a crashed run left
 * behind. A boost starts on request or from a watcher thread that looks for known games. One mutex
 * serialises whole operations, a second guards the current record; whoever needs both takes the
 * operation mutex first. Long steps mostly work on a local record, so the status can be read
 * meanwhile.
 */
#include "performance/game_boost.h"

#include "app/data_dirs.h"
#include "performance/power_plan.h"
#include "platform/elevation.h"
#include "platform/stored_file.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vorlent::performance {

// The list of services that a boost may touch. The parser uses it too, so a name in the restore
// file that is not listed here is never started.
bool is_game_boost_service(std::string_view name) {
    return std::any_of(game_boost_services.begin(), game_boost_services.end(),
                       [&](std::string_view service) { return platform::iequals_ascii(service, name); });
}

// ---- the restore file -------------------------------------------------------------------------

bool GameBoostRestore::operator==(const GameBoostRestore& other) const {
    // The sizes are compared first, because the loop below uses one index for both lists. Order
    // counts: the same entries in another order are not equal.
    if (previous_scheme != other.previous_scheme || stopped_services != other.stopped_services ||
        raised_priorities.size() != other.raised_priorities.size())
        return false;
    for (std::size_t i = 0; i < raised_priorities.size(); ++i) {
        const auto& a = raised_priorities[i];
        const auto& b = other.raised_priorities[i];
        // An entry's last member, which the parser leaves empty, is not compared, so a live entry
        // equals the one read back from the file.
        if (a.pid != b.pid || a.previous_class != b.previous_class || a.creation_time != b.creation_time) return false;
    }
    return true;
}

// Writes just what an undo needs. Whether the boost is active, the detected game and the freed
// memory stay out of the file. The key names have to match those in parse_game_boost_restore.
std::string game_boost_restore_text(const GameBoostRecord& record) {
    nlohmann::ordered_json raised = nlohmann::ordered_json::array();
    for (const auto& priority : record.raised_priorities)
        raised.push_back({{"pid", priority.pid},
                          {"creationTime", priority.creation_time},
                          {"previousClass", priority.previous_class}});
    return nlohmann::ordered_json{{"previousScheme", record.previous_scheme ? nlohmann::ordered_json(*record.previous_scheme) : nlohmann::ordered_json(nullptr)},
                          {"stoppedServices", record.stopped_services},
                          {"raisedPriorities", raised}}
        .dump();
}

namespace {

// Takes the number at its full 64 bits, so that a large value is refused and not cut down to a
// valid class by the later cast.
bool is_restorable_class(std::uint64_t value) {
    // Never real-time: a file the user can write must not lift a process above the system.
    return value == IDLE_PRIORITY_CLASS || value == BELOW_NORMAL_PRIORITY_CLASS || value == NORMAL_PRIORITY_CLASS ||
           value == ABOVE_NORMAL_PRIORITY_CLASS || value == HIGH_PRIORITY_CLASS;
}

}  // namespace

// Decides whether a priority from the file may be set. Without elevation, any restorable class
// will do. With it, the process must belong to the user and the class be normal or lower, since
// the file could otherwise have an elevated program raise a process: a filed "high" passes
// unelevated and is refused elevated.
bool may_restore_filed_priority(const FiledPriority& facts) {
    if (!is_restorable_class(facts.priority_class)) return false;
    if (!facts.elevated) return true;
    const bool at_or_below_normal = facts.priority_class == IDLE_PRIORITY_CLASS ||
                                    facts.priority_class == BELOW_NORMAL_PRIORITY_CLASS ||
                                    facts.priority_class == NORMAL_PRIORITY_CLASS;
    return at_or_below_normal && facts.of_own_user;
}

std::optional<GameBoostRestore> parse_game_boost_restore(std::string_view text) {
    // The last argument turns exceptions off, so broken text comes back as a discarded value. Text
    // that is not an object gives nothing at all; inside an object, a bad entry is dropped and the
    // others are kept.
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    GameBoostRestore restore;
    if (const auto scheme = value.find("previousScheme"); scheme != value.end() && scheme->is_string() &&
                                                           is_scheme_guid(scheme->get<std::string>()))
        restore.previous_scheme = normal_guid(scheme->get<std::string>());
    if (const auto services = value.find("stoppedServices"); services != value.end() && services->is_array()) {
        for (const auto& name : *services) {
            if (!name.is_string() || !is_game_boost_service(name.get<std::string>())) continue;
            // The fixed spelling, whatever the file says.
            for (std::string_view service : game_boost_services)
                if (platform::iequals_ascii(service, name.get<std::string>())) restore.stopped_services.emplace_back(service);
        }
    }
    if (const auto raised = value.find("raisedPriorities"); raised != value.end() && raised->is_array()) {
        for (const auto& item : *raised) {
            if (!item.is_object()) continue;
            const auto pid = item.find("pid");
            const auto created = item.find("creationTime");
            const auto previous = item.find("previousClass");
            // The range is checked before the cast to 32 bits below, which would otherwise turn
            // 4294967297 into process 1.
            if (pid == item.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0xffffffffu || pid->get<std::uint64_t>() == 0)
                continue;
            // Windows hands process ids out again, so a pid without a creation time does not say
            // which process was meant, and the entry is dropped.
            if (created == item.end() || !created->is_number_unsigned() || created->get<std::uint64_t>() == 0) continue;
            if (previous == item.end() || !previous->is_number_unsigned() || !is_restorable_class(previous->get<std::uint64_t>()))
                continue;
            // The last member stays empty: these entries come from text, not from open_process.
            restore.raised_priorities.push_back({static_cast<std::uint32_t>(pid->get<std::uint64_t>()),
                                                 static_cast<std::uint32_t>(previous->get<std::uint64_t>()),
                                                 created->get<std::uint64_t>(),
                                                 {}});
        }
    }
    return restore;
}

// ---- the watcher's decision -------------------------------------------------------------------

WatcherStep decide_watcher_step(bool auto_enabled, const std::optional<std::string>& remembered,
                                const std::optional<RunningProcess>& found) {
    // Works on its arguments alone: what the last round remembered and what this one found. With
    // "a.exe" remembered, finding "b.exe" is Retarget, "A.EXE" is None and nothing is GameExited.
    // While detection is off, every round answers AutoOff, so its handling has to cope with there
    // being no boost to end.
    if (!auto_enabled) return {WatcherAction::AutoOff, std::nullopt};
    if (found) {
        if (!remembered) return {WatcherAction::Activate, found->name};
        if (!platform::iequals_ascii(*remembered, found->name)) return {WatcherAction::Retarget, found->name};
        return {WatcherAction::None, found->name};
    }
    if (remembered) return {WatcherAction::GameExited, std::nullopt};
    return {WatcherAction::None, std::nullopt};
}

// ---- files ------------------------------------------------------------------------------------

GameBoostFiles game_boost_files() {
    const std::filesystem::path folder = app::local_app_data_dir();
    return {folder / L"game_boost_auto.json", folder / L"game_boost_restore.json", folder / L"custom_games.json"};
}

namespace {

// Nothing when the file cannot be opened; an empty file gives empty text, which the JSON parsers
// here then refuse. Binary mode keeps the bytes as they are.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Off unless the file holds an object whose "enabled" is the boolean true: a missing file, broken
// text or the string "true" all read as off.
bool load_game_boost_auto(const std::filesystem::path& file) {
    const auto text = read_file(file);
    if (!text) return false;
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return false;
    const auto enabled = value.find("enabled");
    return enabled != value.end() && enabled->is_boolean() && enabled->get<bool>();
}

void save_game_boost_auto(const std::filesystem::path& file, bool enabled) {
    platform::replace_file_contents(file, nlohmann::ordered_json{{"enabled", enabled}}.dump());
}

// ---- the state --------------------------------------------------------------------------------

GameBoostState::GameBoostState(GameBoostActions actions, GameBoostFiles files, std::vector<GameCatalogEntry> catalog,
                               std::chrono::milliseconds watch_period)
    : actions_(std::move(actions)),
      files_(std::move(files)),
      games_(std::move(catalog), files_.custom_games.empty() ? std::vector<GameCatalogEntry>{} : load_custom_games(files_.custom_games),
             files_.custom_games),
      watch_period_(watch_period) {
    // An empty path stands for a file that is not kept, so nothing is read from it or written to
    // it. The initialisers above read files_ to set up games_, and members are initialised in the
    // order of their declaration, so files_ has to stay declared before games_.
    auto_enabled_ = !files_.auto_detect.empty() && load_game_boost_auto(files_.auto_detect);
}

// Stops the thread as well: destroying a std::thread that is still joinable ends the program.
GameBoostState::~GameBoostState() { shutdown(); }

void GameBoostState::write_log(log::Level level, std::string_view target, const std::string& message) const {
    if (actions_.log) actions_.log(level, target, message);
}

// Replaces the whole file with the record's present state, so it is called after each change to
// the lists and not once at the end.
void GameBoostState::write_restore_file(const GameBoostRecord& record) {
    if (!files_.restore.empty()) platform::replace_file_contents(files_.restore, game_boost_restore_text(record));
}

// Does nothing when the process cannot be opened. When the priority cannot be set, the entry is
// taken out of both record and file again, so that an undo does not touch a process that was left
// unchanged.
void GameBoostState::raise(GameBoostRecord& record, std::uint32_t pid) {
    std::optional<RaisedPriority> raised = actions_.open_process(pid);
    if (!raised) return;
    // The way back is in the file before the change.
    record.raised_priorities.push_back(*raised);
    write_restore_file(record);
    if (!actions_.set_priority(*raised, HIGH_PRIORITY_CLASS)) {
        record.raised_priorities.pop_back();
        write_restore_file(record);
    }
}

// The caller holds operation_mutex_ and passes a record that is not yet active. The record grows
// step by step, and a step that fails is left out while the rest go on.
void GameBoostState::activate(GameBoostRecord& record, std::optional<std::uint32_t> pid) {
    const auto warn = [this](const std::string& message) { write_log(log::Level::Warn, game_boost_steps_log_target, message); };
    // If the present scheme cannot be read there would be no way back, so the power plan is then
    // left alone.
    if (const auto previous = actions_.active_scheme()) {
        record.previous_scheme = previous;
        // Written before the switch: a crash in between leaves a file that names the scheme still
        // in force, and restoring that changes nothing.
        write_restore_file(record);
        if (const auto performance = actions_.performance_scheme()) actions_.set_scheme(*performance);
    }

    const auto states = actions_.service_states();
    for (std::string_view name : game_boost_services) {
        if (!states) break;
        const auto listed = std::find_if(states->begin(), states->end(),
                                         [&](const auto& state) { return platform::iequals_ascii(state.first, name); });
        // Services that are not running are passed over and not recorded, so the undo does not
        // start one that was already stopped before the boost.
        if (listed == states->end() || listed->second != "running") continue;
        // Entered before the stop and taken out again if the stop fails. The other way round, a
        // crash right after the stop would leave a stopped service that no file mentions.
        record.stopped_services.emplace_back(name);
        write_restore_file(record);
        if (const auto failure = actions_.stop_service(std::string(name))) {
            record.stopped_services.pop_back();
            write_restore_file(record);
            warn("Game Boost: could not stop " + std::string(name) + ": " + *failure);
        }
    }

    // The watcher passes the game's process id. A boost asked for by command has none and takes
    // the process of the foreground window.
    if (pid) {
        raise(record, *pid);
    } else if (const auto foreground = actions_.foreground_process()) {
        // Not this program's own window: a boost from the page must not raise the page.
        if (*foreground != 0 && !actions_.is_own_window_process(*foreground)) raise(record, *foreground);
    }

    // Trimming has nothing to undo, so the freed amount goes into the record for the status and
    // not into the file.
    const TrimOutcome trim = actions_.trim_memory();
    if (trim.failure) warn("Game Boost memory trim: " + *trim.failure);
    else record.memory_freed_bytes = trim.freed_bytes;
    // Set last, since deactivate skips a record without it.
    record.active = true;
}

// Undoes a record and empties it. An inactive one is left alone, its file included, so callers can
// pass whatever they swapped out without testing it. The caller holds operation_mutex_.
void GameBoostState::deactivate(GameBoostRecord& record) {
    if (!record.active) return;
    for (const auto& raised : record.raised_priorities) actions_.set_priority(raised, raised.previous_class);
    for (const auto& name : record.stopped_services)
        if (const auto failure = actions_.start_service(name))
            write_log(log::Level::Warn, game_boost_steps_log_target, "Game Boost: could not restart " + name + ": " + *failure);
    if (record.previous_scheme) actions_.set_scheme(*record.previous_scheme);
    record = GameBoostRecord{};
    // The file goes last: if the program ends during the steps above, the next start still finds
    // it. The error code keeps a failed removal from throwing.
    std::error_code ignored;
    if (!files_.restore.empty()) std::filesystem::remove(files_.restore, ignored);
}

// Takes a finished record and holds the lock just for the move, which is how activate can run for
// seconds without blocking status().
void GameBoostState::install(GameBoostRecord record) {
    std::lock_guard lock(record_mutex_);
    record_ = std::move(record);
}

// The caller holds record_mutex_. The detection switch is atomic and needs no lock.
nlohmann::ordered_json GameBoostState::status_locked() const {
    std::vector<std::uint32_t> pids;
    for (const auto& raised : record_.raised_priorities) pids.push_back(raised.pid);
    return {{"active", record_.active},
            {"stoppedServices", record_.stopped_services},
            {"priorityRaisedPids", pids},
            {"memoryFreedBytes", record_.memory_freed_bytes},
            {"message", record_.active ? "boosted" : "idle"},
            {"autoDetectAvailable", true},
            {"autoDetectEnabled", auto_enabled_.load()},
            {"detectedGame", record_.detected_game ? nlohmann::ordered_json(*record_.detected_game) : nlohmann::ordered_json(nullptr)},
            {"catalogCount", games_.catalog_count()},
            {"customCount", games_.custom_count()}};
}

nlohmann::ordered_json GameBoostState::status() const {
    std::lock_guard lock(record_mutex_);
    return status_locked();
}

// Builds the boost in a local record and installs it when done, so a status asked for meanwhile
// still says "idle". auto_started is not set here, which is why the end of a game does not end
// this boost.
nlohmann::ordered_json GameBoostState::enable() {
    std::lock_guard operation(operation_mutex_);
    {
        std::lock_guard lock(record_mutex_);
        // A second activate would note the boosted settings as the ones to return to. status()
        // cannot be used here, because it would lock record_mutex_ a second time.
        if (record_.active) return status_locked();
    }
    GameBoostRecord fresh;
    activate(fresh, std::nullopt);
    install(std::move(fresh));
    return status();
}

// Ends the boost whoever started it. remembered_ is left as it is: while the same game keeps
// running, the watcher decides None and does not boost again until the game has gone and come
// back.
nlohmann::ordered_json GameBoostState::disable() {
    std::lock_guard operation(operation_mutex_);
    GameBoostRecord ending;
    {
        std::lock_guard lock(record_mutex_);
        // Swapped out under the short lock and undone outside it, so the status already says
        // "idle" while services are still being started.
        std::swap(ending, record_);
    }
    deactivate(ending);
    return status();
}

nlohmann::ordered_json GameBoostState::set_auto_detect(bool enabled) {
    // Set before waiting for operation_mutex_, so a watcher round that begins meanwhile already
    // sees the new value.
    auto_enabled_ = enabled;
    if (!files_.auto_detect.empty()) save_game_boost_auto(files_.auto_detect, enabled);
    if (!enabled) {
        std::lock_guard operation(operation_mutex_);
        GameBoostRecord ending;
        {
            std::lock_guard lock(record_mutex_);
            // Ends just a boost that the watcher began; one that the user asked for outlasts
            // switching detection off.
            if (record_.active && record_.auto_started) std::swap(ending, record_);
        }
        deactivate(ending);
        // Forgetting the game makes a later switch-on treat it as new: if it is still running, the
        // next round activates a boost.
        remembered_.reset();
    }
    return status();
}

// Turns what an earlier run left in the file into a record and sends it through deactivate, so
// both kinds of undo share one path. The current record is not touched.
void GameBoostState::restore_from_file() {
    if (files_.restore.empty()) return;
    std::lock_guard operation(operation_mutex_);
    const auto text = read_file(files_.restore);
    if (!text) return;
    GameBoostRecord left;
    if (const auto restore = parse_game_boost_restore(*text)) {
        left.previous_scheme = restore->previous_scheme;
        left.stopped_services = restore->stopped_services;
        const bool elevated = platform::is_elevated();
        for (const RaisedPriority& raised : restore->raised_priorities) {
            // Judged afresh for each process, because the file may come from a run with other
            // rights than this one. Refused entries are dropped; the scheme and services are
            // restored all the same.
            const FiledPriority facts{elevated, raised.previous_class, actions_.of_own_user(raised.pid)};
            if (may_restore_filed_priority(facts)) left.raised_priorities.push_back(raised);
        }
    }
    // Also removes the file when nothing in it could be trusted.
    left.active = true;
    deactivate(left);
}

void GameBoostState::watch_once() {
    std::lock_guard operation(operation_mutex_);
    // Tested under the lock: after the exit's restore no boost may start.
    if (stopping_) return;
    // Read once, so that the listing and the decision agree even if the switch is turned during
    // the round.
    const bool enabled = auto_enabled_;
    std::optional<RunningProcess> found;
    if (enabled) {
        const auto processes = actions_.running_processes();
        if (!processes) return;  // a failed listing is no sign that the game ended
        found = find_running_game_process(*processes, games_.process_names());
    }
    const WatcherStep step = decide_watcher_step(enabled, remembered_, found);
    // Uses `found` without a test, so it may be called only for Activate and Retarget, which
    // decide_watcher_step returns only with a process found. Falls back to the process name when
    // the catalog has no title for it.
    const auto game_name = [&] { return games_.game_for_process(found->name).value_or(found->name); };
    switch (step.action) {
    case WatcherAction::Activate: {
        bool active = false;
        {
            std::lock_guard lock(record_mutex_);
            active = record_.active;
        }
        // With a boost from the page already active, the game is just remembered. That boost stays
        // the user's, and the later GameExited does not end it.
        if (!active) {
            GameBoostRecord fresh;
            activate(fresh, found->pid);
            fresh.detected_game = game_name();
            fresh.auto_started = true;
            // Copied out because `fresh` is moved away before the log line is written.
            const std::string detected = *fresh.detected_game;
            install(std::move(fresh));
            write_log(log::Level::Info, game_boost_log_target, "Game Boost auto: detected " + detected);
        }
        break;
    }
    case WatcherAction::Retarget: {
        // record_ is changed in place here, so its lock is held throughout. Scheme and services
        // stay as the boost set them; just the new game's process is raised, and not even that
        // when no boost is active.
        std::lock_guard lock(record_mutex_);
        record_.detected_game = game_name();
        if (record_.active) raise(record_, found->pid);
        break;
    }
    case WatcherAction::GameExited:
    case WatcherAction::AutoOff: {
        GameBoostRecord ending;
        {
            std::lock_guard lock(record_mutex_);
            if (record_.active && record_.auto_started) std::swap(ending, record_);
        }
        // Read before deactivate, which empties the record; afterwards it would be false in every
        // case.
        const bool restored = ending.active;
        deactivate(ending);
        if (restored && step.action == WatcherAction::GameExited)
            write_log(log::Level::Info, game_boost_log_target, "Game Boost auto: game exited, restored");
        break;
    }
    case WatcherAction::None:
        break;
    }
    // Carries this round's result to the next: a game found gives Activate, then None while it
    // runs, then GameExited once it is missing. The early returns above skip this line, so a
    // failed listing does not lose the game. Guarded by operation_mutex_.
    remembered_ = step.remembered;
}

// To be called once: assigning to a std::thread that is still joinable ends the program.
void GameBoostState::start_watcher() {
    watcher_ = std::thread([this] {
        // Comes before the first round, so a boost by the watcher cannot overwrite the file before
        // what an earlier run left in it has been undone.
        restore_from_file();
        for (;;) {
            watch_once();
            std::unique_lock lock(wake_mutex_);
            // Sleeps for one period or until shutdown wakes it. The condition is tested before
            // waiting too, so a stop set during watch_once ends the loop without another period.
            if (wake_.wait_for(lock, watch_period_, [this] { return stopping_.load(); })) return;
        }
    });
}

void GameBoostState::shutdown() {
    {
        // The flag is set under the mutex that the watcher waits with. Otherwise it could change
        // between the watcher's test and its sleep, and the wake-up would be missed.
        std::lock_guard lock(wake_mutex_);
        if (stopping_.exchange(true) && !watcher_.joinable()) {
            // Already shut down once; the boost was undone then.
        }
    }
    wake_.notify_all();
    // Joined before operation_mutex_ is taken: a round in progress needs that mutex to finish, so
    // holding it here would block both threads for good. The id test keeps the watcher from
    // joining itself.
    if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
    std::lock_guard operation(operation_mutex_);
    GameBoostRecord ending;
    {
        std::lock_guard lock(record_mutex_);
        std::swap(ending, record_);
    }
    // Undoes a boost of either kind. On a second call, such as the destructor's after the exit
    // hook, the record is empty and nothing happens.
    deactivate(ending);
}

// ---- set-up, exit and commands ------------------------------------------------------------------

void manage_game_boost_state(app::AppHandle& app) {
    auto state = std::make_shared<GameBoostState>(system_game_boost_actions(), game_boost_files(), builtin_game_catalog());
    state->start_watcher();
    app.states().manage<GameBoostState>(state);
}

void restore_game_boost_on_exit(app::AppHandle& app) {
    // Nothing to undo when the set-up never registered a state.
    if (GameBoostState* state = app.states().find<GameBoostState>()) state->shutdown();
}

void register_game_boost_commands(app::CommandTable& table) {
    // Has no captures and is copied into each handler, because the handlers outlive this
    // function's local variables.
    const auto state_of = [](app::CommandContext& ctx) -> GameBoostState& { return ctx.state<GameBoostState>("state"); };
    const app::CommandParam state_param = app::param::state<GameBoostState>("state");
    // The boost's steps take seconds (service stops, powercfg): off the event-loop thread.
    table.add({"enable_game_boost", app::CommandMode::Async, {state_param},
               [state_of](const app::CommandArgs&, app::CommandContext& ctx) { return state_of(ctx).enable(); }, ""});
    table.add({"disable_game_boost", app::CommandMode::Async, {state_param},
               [state_of](const app::CommandArgs&, app::CommandContext& ctx) { return state_of(ctx).disable(); }, ""});
    table.add({"set_game_boost_auto_detect", app::CommandMode::Async, {state_param, app::param::boolean("enabled")},
               [state_of](const app::CommandArgs& args, app::CommandContext& ctx) {
                   return state_of(ctx).set_auto_detect(args.boolean("enabled"));
               },
               ""});
    // Can be synchronous because status() does not take operation_mutex_, so it need not wait for
    // an enable or disable that is under way.
    table.add({"get_game_boost_status", app::CommandMode::Sync, {state_param},
               [state_of](const app::CommandArgs&, app::CommandContext& ctx) { return state_of(ctx).status(); }});
    table.add({"list_game_catalog", app::CommandMode::Sync, {state_param},
               [state_of](const app::CommandArgs&, app::CommandContext& ctx) {
                   nlohmann::ordered_json list = nlohmann::ordered_json::array();
                   for (const auto& game : state_of(ctx).games().all()) list.push_back(to_json(game));
                   return list;
               }});
    // Adding and removing both answer with the list that results, so the page needs no second
    // request.
    const auto custom_reply = [](const std::vector<GameCatalogEntry>& games) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& game : games) list.push_back(to_json(game));
        return list;
    };
    table.add({"add_custom_game", app::CommandMode::Sync,
               {state_param, app::param::text("name"), app::param::text("exePath")},
               [state_of, custom_reply](const app::CommandArgs& args, app::CommandContext& ctx) {
                   return custom_reply(state_of(ctx).games().add_custom(args.text("name"), args.text("exePath")));
               }});
    table.add({"remove_custom_game", app::CommandMode::Sync, {state_param, app::param::text("process")},
               [state_of, custom_reply](const app::CommandArgs& args, app::CommandContext& ctx) {
                   return custom_reply(state_of(ctx).games().remove_custom(args.text("process")));
               }});
    table.add({"scan_store_games", app::CommandMode::Async, {state_param},
               [state_of](const app::CommandArgs&, app::CommandContext& ctx) {
                   // The folders are searched first and the result merged in one call, so the game
                   // list is not involved while the disk is being read.
                   const auto found = scan_store_game_folders(store_library_folders());
                   return nlohmann::ordered_json(state_of(ctx).games().merge_scanned(found));
               },
               "scan failed: "});
}

}  // namespace vorlent::performance
