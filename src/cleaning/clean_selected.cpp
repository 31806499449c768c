/*
 * Cleans the options the user picked and reports the bytes freed and the errors met.
 * clean_selected checks the request, makes the optional restore point, splits the ids into system
 * and user ones and hands them to run_selected_clean, then records the result in the history. The
 * system ids go through the service for an administrator and through a local run limited to the
 * user's folders for anyone else; the user ids go to one local run. The parts exchange JSON texts,
 * which are read into CleanResponse records wherever they have to be merged or judged.
 */
#include "cleaning/clean_selected.h"

#include "app/logging.h"
#include "cleaning/clean_history.h"
#include "cleaning/cleaning_commands.h"
#include "cleaning/system_ids.h"
#include "engine/junk.h"
#include "platform/known_folders.h"

#include <limits>

namespace vorlent::cleaning {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view log_target = "vorlent_lib::commands";
constexpr const char* progress_event = "scan-progress";

// Tests against max - b, which cannot wrap, before adding: 3 and 5 give 8, while max - 1 and 5
// stay at max instead of wrapping round to 3.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// clean_system_items decides the batches and calls the lambda with the engine arguments of one;
// the lambda returns that batch's text or throws EngineRunError.
std::string clean_system_part(const std::vector<std::string>& system_ids, app::AppHandle& app, const EngineRoutes& routes) {
    return clean_system_items(system_ids, [&](const std::vector<std::string>& args) {
        std::string text;
        try {
            // Progress goes to the page under the same event name as in a local run.
            text = routes.service.stream(args, app, progress_event);
        } catch (const EngineRunError&) {
            throw;
        } catch (const std::exception& failure) {
            // Other exceptions are turned into EngineRunError, keeping their text, so that a batch
            // reports failure by one type only.
            throw EngineRunError(failure.what());  // a batch's failure never stops the next
        }
        // A batch that failed without saying why must still leave a text among the errors,
        // or a clean in which every batch failed would read as a success.
        const auto value = nlohmann::ordered_json::parse(text, nullptr, false);
        // Throws for {"ok":false,"error":"","errors":[]}, which carries no text at all.
        // {"ok":false,"error":"disk full"} is returned unchanged because it explains itself, and
        // so is a text that is not a JSON object, which is left to the reader of the merged
        // result.
        if (value.is_object()) {
            const auto ok = value.find("ok");
            const auto error = value.find("error");
            const bool succeeded = ok != value.end() && ok->is_boolean() && ok->get<bool>();
            const auto errors = value.find("errors");
            const bool no_texts = errors == value.end() || !errors->is_array() || errors->empty();
            if (!succeeded && no_texts && error != value.end() && error->is_string() && error->get<std::string>().empty())
                throw EngineRunError("System clean batch failed");
        }
        return text;
    });
}

// A standard user's clean of system options: the service cleans nothing for them, so their
// own folders of those options are cleaned here, as the user, and what lies in machine-wide
// folders is named as left for an administrator.
std::string clean_users_share(const std::vector<std::string>& system_ids, app::AppHandle& app, SidecarState& state,
                              const EngineRoutes& routes) {
    // The flag stands between the command and the ids and limits the run to the user's folders.
    std::vector<std::string> args{"clean", std::string(engine::user_folders_only_flag)};
    args.insert(args.end(), system_ids.begin(), system_ids.end());
    const std::string text = routes.local_stream(args, app, progress_event, state);
    CleanResponse record;
    try {
        record = read_clean_response(text);
    } catch (const RecordError&) {
        return text;  // read, and reported, as the system part
    }
    // The lambda gives a path for the four machine-wide bases and nullopt for any other, which is
    // how left_for_administrator learns which folders count as machine-wide.
    const auto left = left_for_administrator(system_ids, [](engine::Base base) -> std::optional<std::filesystem::path> {
        switch (base) {
        case engine::Base::Windows: return platform::known_folder(platform::KnownFolder::Windows);
        case engine::Base::ProgramData: return platform::known_folder(platform::KnownFolder::ProgramData);
        case engine::Base::ProgramFiles: return platform::known_folder(platform::KnownFolder::ProgramFiles);
        case engine::Base::ProgramFilesX86: return platform::known_folder(platform::KnownFolder::ProgramFilesX86);
        default: return std::nullopt;
        }
    });
    // What was left goes in as error texts; the record's ok flag and byte count stay as the engine
    // gave them.
    record.errors.insert(record.errors.end(), left.begin(), left.end());
    return write_clean_response(record);
}

nlohmann::ordered_json plain(const ordered_json& value) { return nlohmann::ordered_json::parse(value.dump()); }

}  // namespace

// Does not throw for an unreadable record: the reason becomes an error text and the bytes count as
// 0, so a mixed clean can go on with its local part.
std::uint64_t gather_system_part(const std::string& system_text, std::vector<std::string>& errors) {
    CleanResponse system;
    try {
        system = read_clean_response(system_text);
    } catch (const RecordError& failure) {
        log::error(log_target, std::string("Failed to parse system clean result: ") + failure.what() + "; raw=" + system_text);
        errors.push_back(std::string("Failed to parse system clean result: ") + failure.what());
        return 0;
    }
    errors.insert(errors.end(), system.errors.begin(), system.errors.end());
    // The single error text follows the list, and the bytes count even when ok is false. A record
    // with ok false, error "stopped", errors ["a"] and 40 bytes adds "a" and "stopped" and returns
    // 40.
    if (!system.ok && !system.error.empty()) errors.push_back(system.error);
    return system.bytes_cleaned;
}

SelectedCleanOutcome run_selected_clean(const std::vector<std::string>& system_ids, const std::vector<std::string>& user_ids,
                                        app::AppHandle& app, SidecarState& state, const EngineRoutes& routes) {
    // The two lambdas only describe the work; nothing is cleaned until one is called, and each
    // path below calls each at most once.
    const auto local = [&] { return routes.local_stream(engine_args("clean", user_ids), app, progress_event, state); };
    const bool administrator = user_may_administer(routes.service);
    const auto system_part = [&] {
        return administrator ? clean_system_part(system_ids, app, routes) : clean_users_share(system_ids, app, state, routes);
    };
    // With one kind of id there is nothing to merge, so the engine's text is returned unread and
    // clean_selected parses it. A failure here ends the command, since no other part has cleaned
    // anything worth reporting.
    if (system_ids.empty()) {
        try {
            return SelectedCleanOutcome{local(), std::nullopt, {}};
        } catch (const EngineRunError& failure) {
            throw app::CommandFailure(failure.what());
        }
    }
    if (user_ids.empty()) {
        try {
            return SelectedCleanOutcome{system_part(), std::nullopt, {}};
        } catch (const EngineRunError& failure) {
            throw app::CommandFailure(failure.what());
        } catch (const std::exception& failure) {
            throw app::CommandFailure(std::string("Failed to merge clean results: ") + failure.what());
        }
    }

    log::info(log_target, "Mixed clean: " + std::to_string(system_ids.size()) + " system via service (batched), " +
                              std::to_string(user_ids.size()) + " user locally");
    std::vector<std::string> errors;
    std::uint64_t system_bytes = 0;
    // Any failure of the system part becomes an error text with 0 bytes, and the local part still
    // runs.
    try {
        system_bytes = gather_system_part(system_part(), errors);
    } catch (const std::exception& failure) {
        log::error(log_target, std::string("System clean via service failed: ") + failure.what());
        errors.push_back(failure.what());
    }
    // The system part is done; a failing local part must not hide what it cleaned.
    const auto local_failed = [&](std::string text) {
        // Carries the system bytes and errors gathered so far. It must be used before the local
        // record's errors are added below, or they would be reported as the system's.
        CleanResponse system_part{true, {}, system_bytes, errors};
        return SelectedCleanOutcome{{}, std::move(text), std::move(system_part)};
    };
    std::string local_text;
    try {
        local_text = local();
    } catch (const EngineRunError& failure) {
        return local_failed(failure.what());
    }
    CleanResponse user;
    try {
        user = read_clean_response(local_text);
    } catch (const RecordError& failure) {
        return local_failed(std::string("Failed to parse user clean result: ") + failure.what());
    }
    if (!user.ok) return local_failed(failure_text_of(user.error));
    errors.insert(errors.end(), user.errors.begin(), user.errors.end());
    // System errors come before local ones, and the bytes are summed: 300 from the system part and
    // 200 from the local one give 500. `errors` is moved from here and must not be used
    // afterwards.
    CleanResponse merged{true, {}, saturating_add(system_bytes, user.bytes_cleaned), std::move(errors)};
    try {
        return SelectedCleanOutcome{write_clean_response(merged), std::nullopt, {}};
    } catch (const std::exception& failure) {
        throw app::CommandFailure(std::string("Failed to merge clean results: ") + failure.what());
    }
}

ordered_json clean_selected(const std::vector<std::string>& cleaner_ids, const std::optional<std::string>& kind_arg,
                            app::PreferencesState& prefs, app::AppHandle& app, SidecarState& state, const EngineRoutes& routes) {
    if (cleaner_ids.empty()) throw app::CommandFailure("No items selected to clean");
    // Taken before anything is changed and held in a local until the function returns, so it
    // covers the restore point, the clean and the history entry.
    const auto claim = claim_change_or_fail(state);
    const std::string kind = kind_arg.value_or("health");
    bool restore_point = false;
    {
        // The lock covers only the copy of the flag; it is released before the restore point is
        // made, so other users of the preferences do not wait for the service.
        std::lock_guard lock(prefs.mutex);
        restore_point = prefs.prefs.create_restore_point;
    }
    // A restore point that cannot be made does not hold the clean back.
    if (restore_point) (void)routes.service.create_restore_point("Vorlent before clean");

    const IdSplit split = split_system_cleaner_ids(cleaner_ids);
    const bool service_ready = routes.service.service_ready();
    // A standard user's system options are cleaned here, in the user's own folders only.
    if (!split.system.empty() && !service_ready && user_may_administer(routes.service))
        throw app::CommandFailure(std::string(service_not_running_text));

    const SelectedCleanOutcome outcome = run_selected_clean(split.system, split.user, app, state, routes);
    CleanResponse record;
    // A local failure after a system part is answered as a normal reply, not an exception, so the
    // bytes already freed reach both the page and the history.
    if (outcome.local_failure) {
        // Answered in the usual shape, with the local failure last among the errors.
        record = outcome.system_part;
        record.errors.push_back(*outcome.local_failure);
    } else {
        try {
            record = read_clean_response(outcome.result_text);
        } catch (const RecordError& failure) {
            throw app::CommandFailure(std::string("Failed to parse clean result: ") + failure.what());
        }
        // Thrown before the history is touched, so a clean that failed outright leaves no entry.
        if (!record.ok) throw app::CommandFailure(failure_text_of(record.error));
    }
    (void)append_clean_history(kind, record.bytes_cleaned, cleaner_ids.size(), record.errors);
    return ordered_json{{"bytesCleaned", record.bytes_cleaned}, {"errors", record.errors}};
}

void register_clean_selected_commands(app::CommandTable& table) {
    table.add({"clean_selected", app::CommandMode::Async,
               {app::param::texts("cleanerIds"), app::param::optional_text("kind"),
                app::param::state<SidecarState>("sidecar"), app::param::state<app::PreferencesState>("prefsState")},
               [](const app::CommandArgs& args, app::CommandContext& ctx) {
                   const auto ids = args.texts("cleanerIds");
                   const auto kind = args.optional_text("kind");
                   auto& state = ctx.state<SidecarState>("sidecar");
                   auto& prefs = ctx.state<app::PreferencesState>("prefsState");
                   // The command always uses the product's routes; clean_selected takes them as a
                   // parameter, so other routes can be passed in.
                   return plain(clean_selected(ids, kind, prefs, ctx.app(), state, product_engine_routes()));
               }});
}

}  // namespace vorlent::cleaning
