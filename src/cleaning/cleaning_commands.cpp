/*
 * Answers the page's questions to the cleaning engine: which cleaners there are, how much they
 * would free and which programs are running. Each of these queries builds an argument list, runs
 * the engine, reads its line of JSON into a typed record and turns the record's entries into the
 * reply. The engine run is passed in as a function, and the registered commands supply the local
 * one. A run that fails, a line that cannot be read and a record whose ok is false all end as
 * CommandFailure. The registration also ties in warm-up, the readiness check, runs through the
 * service and cancelling.
 */
#include "cleaning/cleaning_commands.h"

#include "cleaning/engine_runner.h"
#include "cleaning/engine_via_service.h"

namespace vorlent::cleaning {

using nlohmann::ordered_json;

namespace {

// Translates the engine's exception into the one the commands throw, keeping its text.
std::string run_or_fail(const EngineRun& run, const std::vector<std::string>& args) {
    try {
        return run(args);
    } catch (const EngineRunError& failure) {
        throw app::CommandFailure(failure.what());
    }
}

// Record is named by the caller because it cannot be deduced. The run is evaluated as an argument,
// before the try is entered, so a failed run keeps its own text and only a reading error gets the
// prefix.
template <typename Record, typename Read>
Record read_or_fail(Read read, const std::string& line, const char* prefix) {
    try {
        return read(line);
    } catch (const RecordError& failure) {
        throw app::CommandFailure(prefix + std::string(failure.what()));
    }
}

// The command comes first, then the ids in their given order: "scan_sizes" with a and b gives
// scan_sizes, a, b. No ids gives the command alone.
std::vector<std::string> with_command(const char* command, const std::vector<std::string>& ids) {
    std::vector<std::string> args{command};
    args.insert(args.end(), ids.begin(), ids.end());
    return args;
}

EngineRun local_run() {
    return [](const std::vector<std::string>& args) { return run_engine_to_completion(args, {}); };
}

nlohmann::ordered_json plain(const ordered_json& value) { return nlohmann::ordered_json::parse(value.dump()); }

}  // namespace

// Keeps a failure from reaching the page as an empty message; clean_selected.cpp uses it for the
// same reason.
std::string failure_text_of(const std::string& error) {
    return error.empty() ? "The cleaning engine reported a failure without details" : error;
}

ordered_json get_cleaners(const EngineRun& run) {
    const auto record = read_or_fail<CleanersListResponse>(read_cleaners_list_response, run_or_fail(run, {"list_cleaners"}),
                                                           "Failed to parse cleaners list: ");
    // A line can be well formed and still report failure, so ok is tested before the entries are
    // used. The two queries below follow the same steps.
    if (!record.ok) throw app::CommandFailure(failure_text_of(record.error));
    return cleaner_entries(record.cleaners);
}

ordered_json scan_sizes(const EngineRun& run, const std::vector<std::string>& op_keys) {
    const auto record = read_or_fail<ScanSizeResponse>(read_scan_size_response, run_or_fail(run, with_command("scan_sizes", op_keys)),
                                                       "Failed to parse scan_sizes result: ");
    if (!record.ok) throw app::CommandFailure(failure_text_of(record.error));
    return size_entries(record.sizes);
}

ordered_json check_running_apps(const EngineRun& run, const std::vector<std::string>& op_keys) {
    const auto record = read_or_fail<RunningCheckResponse>(
        read_running_check_response, run_or_fail(run, with_command("check_running", op_keys)), "Failed to parse running check: ");
    if (!record.ok) throw app::CommandFailure(failure_text_of(record.error));
    return running_entries(record.running);
}

// The arguments go to the service as the page gave them, and its JSON reply is returned without
// being read into a record here.
nlohmann::ordered_json run_engine_via_service(const std::vector<std::string>& args) {
    try {
        return privileged_run_engine(args);
    } catch (const EngineRunError& failure) {
        throw app::CommandFailure(failure.what());
    }
}

void register_cleaning_commands(app::CommandTable& table) {
    using app::CommandMode;
    // cancel_scan and the exit clean-up also stop the engine the service runs for us.
    set_service_engine_canceller([] { privileged_cancel_engine(); });
    table.add({"get_cleaners", CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) { return plain(get_cleaners(local_run())); }, ""});
    table.add({"prewarm_scan_engine", CommandMode::Async,
               [](const app::CommandArgs&, app::CommandContext&) -> nlohmann::ordered_json {
                   // The listing is thrown away and a failure is swallowed, so the page gets null
                   // either way; a real failure shows up when get_cleaners runs.
                   try {
                       run_engine_to_completion({"list_cleaners"}, {});
                   } catch (const std::exception&) {
                       // Only the warm-up matters, not its outcome.
                   }
                   return nullptr;
               },
               ""});
    table.add({"scan_sizes", CommandMode::Async, {app::param::texts("opKeys")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   const auto keys = args.texts("opKeys");
                   return plain(scan_sizes(local_run(), keys));
               },
               ""});
    table.add({"check_running_apps", CommandMode::Async, {app::param::texts("opKeys")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   const auto keys = args.texts("opKeys");
                   return plain(check_running_apps(local_run(), keys));
               },
               ""});
    table.add({"check_scan_engine_ready", CommandMode::Sync,
               [](const app::CommandArgs&, app::CommandContext&) -> nlohmann::ordered_json {
                   // The returned text is the reason for failure; no text means ready, which the
                   // page sees as null.
                   if (auto failure = check_engine_space()) throw app::CommandFailure(*failure);
                   return nullptr;
               },
               ""});
    // A whole engine run through the service: it waits for the engine, so it runs as a task,
    // never on the thread of the window and the tray.
    table.add({"run_engine_via_service", CommandMode::Async, {app::param::texts("args")},
               [](const app::CommandArgs& args, app::CommandContext&) { return run_engine_via_service(args.texts("args")); },
               ""});
    // A round trip to the service and the end of a child: a task, off the window's thread.
    table.add({"cancel_scan", CommandMode::Async, {app::param::state<SidecarState>("sidecar")},
               [](const app::CommandArgs&, app::CommandContext& ctx) -> nlohmann::ordered_json {
                   auto& state = ctx.state<SidecarState>("sidecar");
                   // Works on the sidecar state that clean_selected is also given, so it can reach
                   // an engine started there.
                   cancel_scan_engines(state);
                   return nullptr;
               },
               ""});
}

}  // namespace vorlent::cleaning
