/*
 * Runs one engine command per call and answers in JSON, each object handed to ctx.emit as a single
 * line. run_engine_cli picks the command from the first argument; commands that take ids resolve
 * them through known_options, then measure, clean or check the options in order. scan and clean
 * send progress lines before their closing object, the one that carries "ok". Folders, file
 * lister, output sink and optional log all come from the one EngineContext, so ctx.folders must be
 * settled before a command starts.
 */
#include "engine/engine_cli.h"

#include "engine/catalog.h"
#include "engine/migrate.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace vorlent::engine {

using nlohmann::ordered_json;

namespace {

// Caps the error texts in clean's result; the overflow becomes one summary entry, so the array
// holds at most 201.
constexpr std::size_t max_reported_errors = 200;

// At most about ten progress lines a second; the first and forced ones always go out.
class ProgressLines {
public:
    // Only a reference is kept, so the sink must outlive this object; scan and clean pass
    // ctx.emit, which does.
    explicit ProgressLines(const LineSink& emit) : emit_(emit) {}
    void report(unsigned percent, const std::string& status, bool force = false) {
        const auto now = std::chrono::steady_clock::now();
        // A line that comes too soon is dropped, not queued, and leaves last_ alone: of reports at
        // 0, 60 and 120 ms, the first and third go out.
        if (!force && sent_any_ && now - last_ < std::chrono::milliseconds(100)) return;
        sent_any_ = true;
        last_ = now;
        ordered_json line{{"event", "progress"}, {"percent", std::min(percent, 100u)}, {"status", status}};
        emit_(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }

private:
    const LineSink& emit_;
    std::chrono::steady_clock::time_point last_{};
    bool sent_any_ = false;
};

// The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw and lose the
// whole line over one odd byte.
std::string dump(const ordered_json& value) { return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }

// Rounds down: three options start at 0, 33 and 66, and the forced closing report supplies the
// 100. An empty list gives 100 instead of dividing by zero.
unsigned percent_of(std::size_t done, std::size_t total) {
    return total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
}

// Keeps the order of the ids and any repeats. Ids that find_option can't resolve are appended to
// `unknown`, and each caller decides how to report them.
std::vector<OptionRef> known_options(const std::vector<std::string>& ids, ordered_json& unknown) {
    std::vector<OptionRef> out;
    for (const auto& id : ids) {
        const OptionRef ref = find_option(id);
        if (ref.option)
            out.push_back(ref);
        else
            unknown.push_back(id);
    }
    return out;
}

int scan(const std::vector<OptionRef>& options, ordered_json unknown, EngineContext& ctx) {
    ProgressLines progress(ctx.emit);
    ordered_json items = ordered_json::array();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto& ref = options[i];
        const unsigned percent = percent_of(i, options.size());
        progress.report(percent, "Scanning " + ref.cleaner->name + " - " + ref.option->name, i == 0);
        // The callback reports running counts while the option is measured. The percentage stays
        // fixed until the next option; only the file count moves.
        const OptionSize size = measure_option(*ref.option, ctx.folders, *ctx.lister, [&](const OptionSize& s) {
            progress.report(percent, "Scanning " + ref.cleaner->name + " - " + ref.option->name + " (" +
                                         std::to_string(s.files) + " files)");
        });
        // Options with no finds get no item, but one holding only empty files still does, because
        // its file count isn't zero.
        if (size.files == 0 && size.bytes == 0) continue;
        total += size.bytes;
        // The size is clamped before the cast, so a huge unsigned count can't turn into a negative
        // number.
        ordered_json item{{"id", ref.key()},
                          {"cleaner", ref.cleaner->id},
                          {"cleaner_name", ref.cleaner->name},
                          {"option", ref.option->id},
                          {"option_name", ref.option->name},
                          {"size_bytes", static_cast<std::int64_t>(std::min<std::uint64_t>(size.bytes, INT64_MAX))},
                          {"description", ref.option->description}};
        // Sent at once, so a reader sees finds before the scan ends. This must precede the
        // push_back, which moves the item's contents away.
        ctx.emit(dump(ordered_json{{"event", "item"}, {"item", item}}));
        items.push_back(std::move(item));
    }
    progress.report(100, "Scan complete", true);
    ordered_json result{{"ok", true}, {"error", ""}, {"total_bytes", total}, {"items", std::move(items)}};
    if (!unknown.empty()) result["unknown"] = std::move(unknown);
    ctx.emit(dump(result));
    return 0;
}

// Unknown ids go into "errors" here, not into a separate "unknown" field as in scan. "ok" stays
// true even when errors are listed, so callers have to read both.
int clean(const std::vector<std::string>& ids, EngineContext& ctx) {
    ordered_json unknown = ordered_json::array();
    const auto options = known_options(ids, unknown);
    ProgressLines progress(ctx.emit);
    std::vector<std::string> errors;
    for (const auto& id : unknown) errors.push_back(id.get<std::string>() + ": unknown option");
    std::uint64_t freed = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto& ref = options[i];
        const unsigned percent = percent_of(i, options.size());
        const std::string status = "Cleaning " + ref.cleaner->name + " - " + ref.option->name;
        progress.report(percent, status, i == 0);
        const CleanOutcome outcome = clean_option(*ref.option, ctx.folders, *ctx.lister, [&](const CleanOutcome& o) {
            progress.report(percent, status + " (" + std::to_string(o.files_deleted) + " files)");
        });
        freed += outcome.bytes_freed;
        if (ctx.log)
            ctx.log("clean " + ref.key() + ": " + std::to_string(outcome.files_deleted) + " files, " +
                    std::to_string(outcome.bytes_freed) + " bytes, " + std::to_string(outcome.errors.size()) + " errors");
        // The log receives each of these errors in full; the cap applies only to the JSON result.
        for (const auto& e : outcome.errors) {
            if (ctx.log) ctx.log("  " + e);
            errors.push_back(e);
        }
    }
    progress.report(100, "Clean complete", true);
    ordered_json listed = ordered_json::array();
    for (std::size_t i = 0; i < errors.size() && i < max_reported_errors; ++i) listed.push_back(errors[i]);
    // With 250 errors, 200 are listed and the last entry speaks of 50 more. Unknown ids were added
    // first, so they are the last to be cut.
    if (errors.size() > max_reported_errors)
        listed.push_back("… and " + std::to_string(errors.size() - max_reported_errors) + " more files could not be removed");
    ctx.emit(dump(ordered_json{{"ok", true}, {"error", ""}, {"bytes_cleaned", freed}, {"errors", std::move(listed)}}));
    return 0;
}

int list_cleaners(EngineContext& ctx) {
    ordered_json cleaners = ordered_json::array();
    for (const auto& c : catalog()) {
        ordered_json options = ordered_json::array();
        for (const auto& o : c.options) options.push_back(ordered_json{{"id", o.id}, {"name", o.name}});
        cleaners.push_back(ordered_json{{"id", c.id}, {"name", c.name}, {"description", c.description}, {"options", options}});
    }
    ctx.emit(dump(ordered_json{{"ok", true}, {"error", ""}, {"cleaners", std::move(cleaners)}}));
    return 0;
}

// Unlike scan, this sends no progress and keeps options of size zero, so each known id gets an
// entry.
int scan_sizes(const std::vector<std::string>& ids, EngineContext& ctx) {
    ordered_json unknown = ordered_json::array();
    ordered_json sizes = ordered_json::array();
    for (const auto& ref : known_options(ids, unknown)) {
        const OptionSize size = measure_option(*ref.option, ctx.folders, *ctx.lister);
        sizes.push_back(ordered_json{{"id", ref.key()},
                                     {"size_bytes", static_cast<std::int64_t>(std::min<std::uint64_t>(size.bytes, INT64_MAX))}});
    }
    ordered_json result{{"ok", true}, {"error", ""}, {"sizes", std::move(sizes)}};
    if (!unknown.empty()) result["unknown"] = std::move(unknown);
    ctx.emit(dump(result));
    return 0;
}

int check_running(const std::vector<std::string>& ids, EngineContext& ctx) {
    ordered_json unknown = ordered_json::array();
    ordered_json running = ordered_json::array();
    for (const auto& [key, program] : running_programs(known_options(ids, unknown), running_process_names()))
        running.push_back(ordered_json{{"id", key}, {"name", program}});
    ordered_json result{{"ok", true}, {"error", ""}, {"running", std::move(running)}};
    if (!unknown.empty()) result["unknown"] = std::move(unknown);
    ctx.emit(dump(result));
    return 0;
}

}  // namespace

// Gives one entry per program name, keyed by the first matching option: two options of one running
// program yield only the first one's key. Names are compared exactly, so `running` must be in
// lower case like the catalog's. An option without processes never matches.
std::vector<std::pair<std::string, std::string>> running_programs(const std::vector<OptionRef>& options,
                                                                  const std::vector<std::wstring>& running) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& ref : options) {
        const auto& procs = ref.option->processes;
        const bool runs = std::any_of(procs.begin(), procs.end(), [&](const std::wstring& p) {
            return std::find(running.begin(), running.end(), p) != running.end();
        });
        const bool listed = std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.second == ref.option->program; });
        if (runs && !listed) out.emplace_back(ref.key(), ref.option->program);
    }
    return out;
}

// Recognises the flag only as the second-to-last argument and cuts both it and its path from
// `args`. Call it before run_engine_cli, or clean would take the two as option ids.
std::string take_debug_log(std::vector<std::string>& args) {
    if (args.size() >= 2 && args[args.size() - 2] == "--debug-log") {
        std::string path = args.back();
        args.resize(args.size() - 2);
        return path;
    }
    return {};
}

int run_engine_cli(std::vector<std::string> args, EngineContext& ctx) {
    if (args.empty()) {
        ctx.emit(dump(ordered_json{{"ok", false}, {"error", "No engine command given"}}));
        return 2;
    }
    const std::string command = args.front();
    std::vector<std::string> operands(args.begin() + 1, args.end());
    // The flag counts only directly after "clean". It is erased so that it isn't looked up as an
    // option id, and the folders are narrowed before clean reads them; that change stays in ctx
    // after the call.
    if (command == "clean" && !operands.empty() && operands.front() == user_folders_only_flag) {
        operands.erase(operands.begin());
        keep_to_user_folders(ctx.folders);
    }
    if (ctx.log) ctx.log("command " + command + " with " + std::to_string(operands.size()) + " operands");
    // A std::exception from a command still ends in a JSON object, with exit code 1, though
    // progress or item lines may already have gone out.
    try {
        if (command == "scan_health") return scan(health_scan_options(), ordered_json::array(), ctx);
        if (command == "scan_custom") {
            ordered_json unknown = ordered_json::array();
            const auto options = known_options(operands, unknown);
            return scan(options, std::move(unknown), ctx);
        }
        if (command == "clean") return clean(operands, ctx);
        if (command == "list_cleaners") return list_cleaners(ctx);
        if (command == "scan_sizes") return scan_sizes(operands, ctx);
        if (command == "check_running") return check_running(operands, ctx);
        // Tested after the named commands, so those win over a path. Migration gets the full
        // `args`, because the first argument is itself the path.
        if (looks_like_path(command)) return run_migration(args, ctx);
        ctx.emit(dump(ordered_json{{"ok", false}, {"error", "Unknown engine command: " + command}}));
        return 2;
    } catch (const std::exception& failure) {
        if (ctx.log) ctx.log(std::string("failed: ") + failure.what());
        ctx.emit(dump(ordered_json{{"ok", false}, {"error", std::string("Engine failure: ") + failure.what()}}));
        return 1;
    }
}

}  // namespace vorlent::engine
