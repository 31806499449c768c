/*
 * Runs the page's junk scans and turns the engine's final text into the reply. Each command first
 * passes its refusal checks, then a blocking run streams progress under one event name and returns
 * the final text, which scan_summary parses into totals and entries. A custom scan splits its ids
 * between the privileged service and the local engine, and when both are needed it merges the two
 * records back into one text, so the summary step is the same for every route. Failures of a run
 * or a parse leave as CommandFailure.
 */
#include "cleaning/junk_scan.h"

#include "cleaning/cleaning_commands.h"
#include "cleaning/system_ids.h"

#include <limits>

namespace vorlent::cleaning {

using nlohmann::ordered_json;

namespace {

constexpr const char* progress_event = "scan-progress";

// The prefix tells the user which scan's text could not be read, since the reader's own message
// does not know where the text came from.
ScanResponse read_scan_or_fail(const std::string& text, const std::string& prefix) {
    try {
        return read_scan_response(text);
    } catch (const RecordError& failure) {
        throw app::CommandFailure(prefix + failure.what());
    }
}

// Turns an engine failure into the command's own failure type with the text unchanged; other
// exceptions pass through as they are.
std::string run_or_fail(const std::function<std::string()>& run) {
    try {
        return run();
    } catch (const EngineRunError& failure) {
        throw app::CommandFailure(failure.what());
    }
}

nlohmann::ordered_json plain(const ordered_json& value) { return nlohmann::ordered_json::parse(value.dump()); }

}  // namespace

std::int64_t positive_size_total(const std::vector<SidecarItem>& items) {
    std::int64_t total = 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The room left is compared before adding, because signed overflow is undefined: with total at
    // max - 5 and an item of 10, 10 > 5 gives max. Items of zero or negative size add nothing.
    for (const auto& item : items)
        if (item.size_bytes > 0) total = item.size_bytes > max - total ? max : total + item.size_bytes;
    return total;
}

ordered_json scan_summary(const std::string& result_text, const std::string& parse_prefix) {
    const ScanResponse record = read_scan_or_fail(result_text, parse_prefix);
    // A record can parse well and still report failure, so ok is checked before the items are
    // used.
    if (!record.ok) throw app::CommandFailure(failure_text_of(record.error));
    ordered_json cleaners = ordered_json::array();
    // Every item gets an entry, including those whose size does not count towards the total.
    for (const auto& item : record.items) cleaners.push_back(scan_cleaner_entry(item));
    const std::int64_t total = positive_size_total(record.items);
    return ordered_json{{"totalBytes", total}, {"cleanableBytes", total}, {"freeBytes", 0}, {"cleaners", cleaners}};
}

std::string run_full_scan(app::AppHandle& app, SidecarState& state, const EngineRoutes& routes) {
    return run_or_fail([&] { return routes.local_stream({"scan_health"}, app, progress_event, state); });
}

// With one kind of id the engine's text is returned unread, and scan_summary finds any parse
// failure. With both kinds each text is read here, because merging needs records. For ids {A} for
// the service and {B} for the user, A is scanned first, then B, and the merged record is written
// out as text again.
std::string run_custom_scan(const std::vector<std::string>& system_ids, const std::vector<std::string>& user_ids,
                            app::AppHandle& app, SidecarState& state, const EngineRoutes& routes) {
    const auto local = [&] {
        return run_or_fail([&] { return routes.local_stream(engine_args("scan_custom", user_ids), app, progress_event, state); });
    };
    const auto service = [&] {
        return run_or_fail([&] { return routes.service.stream(engine_args("scan_custom", system_ids), app, progress_event); });
    };
    if (system_ids.empty()) return local();
    if (user_ids.empty()) return service();

    // Both kinds: the service first, the local run only after it succeeded.
    const ScanResponse system = read_scan_or_fail(service(), "Failed to parse system scan result: ");
    // Throwing here keeps the local scan from starting, so a half result is never shown as a whole
    // one.
    if (!system.ok) throw app::CommandFailure(failure_text_of(system.error));
    const ScanResponse user = read_scan_or_fail(local(), "Failed to parse user scan result: ");
    if (!user.ok) throw app::CommandFailure(failure_text_of(user.error));
    try {
        return write_scan_response(merge_scan_responses(system, user));
    } catch (const std::exception& failure) {
        throw app::CommandFailure(std::string("Failed to merge scan results: ") + failure.what());
    }
}

ordered_json scan_system(app::AppHandle& app, SidecarState& state, const EngineRoutes& routes) {
    if (auto low = routes.space_check()) throw app::CommandFailure(*low);
    refuse_scan_during_change(state);
    return scan_summary(run_full_scan(app, state, routes), "Failed to parse scan result: ");
}

// The checks run before any engine starts. A selection with even one system id is refused as a
// whole when the service is not ready, rather than scanned in part; a selection of user ids alone
// goes on without the service.
ordered_json scan_custom(const std::vector<std::string>& op_keys, app::AppHandle& app, SidecarState& state,
                         const EngineRoutes& routes) {
    if (op_keys.empty()) throw app::CommandFailure("No options selected to scan");
    if (auto low = routes.space_check()) throw app::CommandFailure(*low);
    const IdSplit split = split_system_cleaner_ids(op_keys);
    const bool service_ready = routes.service.service_ready();
    if (!split.system.empty() && !service_ready) throw app::CommandFailure(std::string(service_not_running_text));
    refuse_scan_during_change(state);
    return scan_summary(run_custom_scan(split.system, split.user, app, state, routes), "Failed to parse custom scan result: ");
}

void register_junk_scan_commands(app::CommandTable& table) {
    using app::CommandMode;
    table.add({"scan_system", CommandMode::Async, {app::param::state<SidecarState>("sidecar")},
               [](const app::CommandArgs&, app::CommandContext& ctx) {
                   auto& state = ctx.state<SidecarState>("sidecar");
                   return plain(scan_system(ctx.app(), state, product_engine_routes()));
               }});
    table.add({"scan_custom", CommandMode::Async, {app::param::texts("opKeys"), app::param::state<SidecarState>("sidecar")},
               [](const app::CommandArgs& args, app::CommandContext& ctx) {
                   const auto keys = args.texts("opKeys");
                   auto& state = ctx.state<SidecarState>("sidecar");
                   return plain(scan_custom(keys, ctx.app(), state, product_engine_routes()));
               }});
}

}  // namespace vorlent::cleaning
