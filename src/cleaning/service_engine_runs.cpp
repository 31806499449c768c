/*
 * Runs the cleaning engine for client processes and settles which user folders it is told about. A
 * run takes a slot from the per-user list, its folders come from the client's token and are
 * resolved and checked against the profile rules, and the engine's output then goes out as events
 * and ends as one reply. The list of runs is shared between threads under one lock, and engines
 * are killed outside that lock. Every slot handed out has to be given back with end(), or the
 * user's limit stays used up.
 */
#include "cleaning/service_engine_runs.h"

#include "app/logging.h"
#include "engine/file_walk.h"
#include "platform/error_text.h"
#include "platform/handle_delete.h"
#include "platform/text.h"
#include "platform/handles.h"
#include "platform/compiler_warnings.h"
#include "platform/known_folders.h"
#include "platform/token_folders.h"

#include <algorithm>
#include <variant>

namespace vorlent::cleaning {

std::string engine_runs_limit_text() {
    // The number's text is put in front of: GCC 12 takes the move into the first string's
    // inline buffer for one past it.
    VORLENT_GCC_FALSE_BOUNDS_BEGIN
    return "Vorlent Service already runs " + std::to_string(engine_runs_per_user) +
           " cleaning engine runs for this user; try again when one has ended";
    VORLENT_GCC_FALSE_BOUNDS_END
}

std::shared_ptr<SidecarState> ServiceEngineRuns::begin(std::uint32_t owner_pid, const std::wstring& user) {
    std::lock_guard hold(lock_);
    // Counting and adding happen under the same hold of the lock, so two requests at once cannot
    // both take the last place. With a limit of 2 and one run listed, the first caller is added
    // and the second then counts 2 and gets null.
    if (std::count_if(runs_.begin(), runs_.end(), [&](const Run& run) { return run.user == user; }) >= per_user_)
        return nullptr;
    auto slot = std::make_shared<SidecarState>();
    runs_.push_back(Run{owner_pid, user, slot});
    return slot;
}

void ServiceEngineRuns::end(const std::shared_ptr<SidecarState>& slot) {
    std::lock_guard hold(lock_);
    // Matches the slot itself and not the pid, because one process may own several runs. A slot
    // that is no longer listed removes nothing.
    std::erase_if(runs_, [&](const Run& run) { return run.slot == slot; });
}

bool ServiceEngineRuns::cancel(std::uint32_t owner_pid) {
    // The slots are copied under the lock and killed after it is released, so begin() and end() on
    // other threads do not wait for a kill. The shared pointers keep each slot alive even if end()
    // drops it in between.
    std::vector<std::shared_ptr<SidecarState>> theirs;
    {
        std::lock_guard hold(lock_);
        for (const auto& run : runs_)
            if (run.owner_pid == owner_pid) theirs.push_back(run.slot);
    }
    bool any = false;
    // kill() stands on the left of || so that it runs for every slot; the other way round, the
    // loop would stop killing after the first success.
    for (const auto& slot : theirs) any = slot->kill() || any;
    return any;
}

void ServiceEngineRuns::cancel_all() {
    std::vector<std::shared_ptr<SidecarState>> all;
    {
        std::lock_guard hold(lock_);
        for (const auto& run : runs_) all.push_back(run.slot);
    }
    for (const auto& slot : all) slot->kill();
}

ServiceEngineRuns& service_engine_runs() {
    // Built on the first call, which the language makes safe against several threads arriving at
    // once.
    static ServiceEngineRuns runs;
    return runs;
}

namespace {

bool is_network_or_device_path(const std::wstring& path) {
    if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/')) {
        // \\?\C:\… is a local path written long; \\?\UNC\…, \\server\…, \\.\… are not.
        return !(path.size() >= 6 && path[2] == L'?' && path[3] == L'\\' && path[5] == L':');
    }
    return false;
}

// The folder's final path with links followed, or why there is none.
std::variant<std::wstring, std::string> resolve_folder(const std::wstring& path) {
    if (is_network_or_device_path(path)) return std::string("a network or device path is never opened by the service");
    const std::wstring normal = engine::normalize_absolute(path);
    if (normal.empty()) return std::string("not a plain absolute path");
    // Asks only for attributes and shares everything, so programs using the folder are not
    // disturbed. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, and without
    // a reparse-point flag the open follows links to their target.
    platform::UniqueHandle handle(CreateFileW(engine::long_path(normal).c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return "cannot be opened: " + platform::last_io_error_text();
    const auto final_path = platform::final_path_of_handle(handle.get());
    if (!final_path) {
        // The error code is read before any other call can overwrite it.
        if (GetLastError() == ERROR_MORE_DATA) return std::string("cannot be resolved: path too long");
        return "cannot be resolved: " + platform::last_io_error_text();
    }
    // A path that looks local can still lead to a share through a link, which the check of the
    // text above cannot see; the final path shows it.
    if (final_path->starts_with(L"\\\\?\\UNC\\")) return std::string("resolves to a network path");
    const std::wstring resolved = engine::normalize_absolute(*final_path);
    if (resolved.empty()) return std::string("cannot be resolved to a plain path");
    return resolved;
}

// Keeps a rule folder in force when it cannot be opened, by falling back to its normalized text.
// The result may be empty: user_root_refusal then refuses everything for an empty profile, but
// passes over an empty protected folder or other profile.
std::wstring resolved_or_plain(const std::filesystem::path& path) {
    auto resolved = resolve_folder(path.native());
    if (auto* text = std::get_if<std::wstring>(&resolved)) return *text;
    return engine::normalize_absolute(path.native());
}

}  // namespace

std::optional<std::string> user_root_refusal(const std::wstring& resolved, const UserRootRules& rules) {
    if (rules.profile.empty() || !engine::path_within(resolved, rules.profile))
        return "lies outside the user's profile (" + platform::narrow(rules.profile) + ")";
    for (const auto& folder : rules.protected_folders)
        if (!folder.empty() && engine::path_within(resolved, folder))
            return "lies inside a Windows, program or shared data folder (" + platform::narrow(folder) + ")";
    for (const auto& other : rules.other_profiles)
        if (!other.empty() && !engine::path_within(rules.profile, other) && engine::path_within(resolved, other))
            return "lies inside another user's profile (" + platform::narrow(other) + ")";
    return std::nullopt;
}

// The rule folders go through the same resolution as the folders judged by them, so that both
// sides of each comparison have their links followed.
UserRootRules user_root_rules(const std::wstring& user_sid, const std::filesystem::path& profile) {
    UserRootRules rules;
    rules.profile = resolved_or_plain(profile);
    for (auto folder : {platform::KnownFolder::Windows, platform::KnownFolder::ProgramFiles,
                        platform::KnownFolder::ProgramFilesX86, platform::KnownFolder::ProgramData})
        if (auto path = platform::known_folder(folder)) rules.protected_folders.push_back(resolved_or_plain(*path));
    for (const auto& [sid, path] : platform::recorded_profiles())
        if (sid != user_sid) rules.other_profiles.push_back(resolved_or_plain(path));
    return rules;
}

ConfinedUserEnv confine_user_folders(const std::map<std::string, std::string>& folders, const UserRootRules& rules) {
    ConfinedUserEnv out;
    // Each folder is judged alone, so a refused one does not hold back the others. A TEMP of
    // \\host\t gives the line "VORLENT_USER_TEMP: \\host\t: a network or device path is never
    // opened by the service; skipped".
    for (const auto& [name, path] : folders) {
        auto resolved = resolve_folder(platform::widen(path));
        std::optional<std::string> refusal;
        if (auto* why = std::get_if<std::string>(&resolved)) refusal = *why;
        else refusal = user_root_refusal(std::get<std::wstring>(resolved), rules);
        if (refusal) out.refusals.push_back(name + ": " + path + ": " + *refusal + "; skipped");
        else out.env[name] = platform::narrow(std::get<std::wstring>(resolved));
    }
    return out;
}

ConfinedUserEnv token_user_env(HANDLE token) {
    platform::TokenUserFolders folders;
    std::wstring sid;
    try {
        folders = platform::token_user_folders(token);
        sid = platform::token_user_sid(token);
    } catch (const platform::OsError& failure) {
        // Turned into the error type that callers of an engine run handle, with the system's
        // reason kept in the text.
        throw EngineRunError(std::string("Cannot run the cleaning engine for this user: ") + failure.what());
    }
    const auto profiles = platform::recorded_profiles();
    const auto recorded = profiles.find(sid);
    // Without a recorded profile there is nothing to confine the folders to, so the run is given
    // up here.
    if (recorded == profiles.end())
        throw EngineRunError("Cannot run the cleaning engine for this user: the system records no profile for " +
                             platform::narrow(sid));
    const UserRootRules rules = user_root_rules(sid, recorded->second);
    std::map<std::string, std::string> claimed{{"VORLENT_USER_APPDATA", platform::path_to_utf8(folders.roaming_app_data)},
                                               {"VORLENT_USER_LOCALAPPDATA", platform::path_to_utf8(folders.local_app_data)}};
    // TEMP and TMP may be missing from the token's folders; they are then left out and cause no
    // refusal line.
    if (folders.temp) claimed["VORLENT_USER_TEMP"] = platform::path_to_utf8(*folders.temp);
    if (folders.tmp) claimed["VORLENT_USER_TMP"] = platform::path_to_utf8(*folders.tmp);
    ConfinedUserEnv out = confine_user_folders(claimed, rules);
    // The profile itself is the system's record, never the user's claim.
    out.env["VORLENT_USER_PROFILE"] = platform::narrow(rules.profile);
    return out;
}

void report_refusals(nlohmann::ordered_json& result, const std::vector<std::string>& refusals) {
    // A result that is an array or a number has no place for a named member, and indexing it by
    // name would throw. Unparsed text arrives here as a {"raw": …} object and does take the lines.
    if (refusals.empty() || !result.is_object()) return;
    // Indexing creates a null member when there is none; the next line turns that, or any other
    // non-array value, into an empty array.
    auto& errors = result["errors"];
    if (!errors.is_array()) errors = nlohmann::ordered_json::array();
    for (const auto& line : refusals) errors.push_back("Skipped a folder of yours: " + line);
}

EnvironmentPairs engine_env_for_client(const std::map<std::string, std::string>& sent,
                                       const std::map<std::string, std::string>& from_token,
                                       std::vector<std::string>& ignored) {
    static const char* const user_folder_names[] = {"VORLENT_USER_TEMP", "VORLENT_USER_TMP", "VORLENT_USER_LOCALAPPDATA",
                                                    "VORLENT_USER_PROFILE", "VORLENT_USER_APPDATA"};
    EnvironmentPairs out;
    for (const char* name : user_folder_names) {
        const auto own = from_token.find(name);
        if (own != from_token.end()) out.emplace_back(name, own->second);
        const auto claimed = sent.find(name);
        // If the token gives A and the client sent B, the engine gets A and the name is noted; if
        // the client also sent A, nothing is noted. A name the token has no value for is noted and
        // stays unset.
        if (claimed != sent.end() && (own == from_token.end() || claimed->second != own->second)) ignored.emplace_back(name);
    }
    return out;
}

nlohmann::ordered_json failed_clean_result(const std::string& message) {
    return nlohmann::ordered_json{{"bytes_cleaned", 0}, {"error", message}, {"errors", nlohmann::ordered_json::array({message})}, {"ok", false}};
}

nlohmann::ordered_json result_reply_data(const std::string& text) {
    // The false switches parse exceptions off, so bad text comes back as a discarded value.
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return nlohmann::ordered_json{{"raw", text}};
    return parsed;
}

std::string run_engine_streaming(const std::vector<std::string>& args, const EnvironmentPairs& env,
                                 const EngineEventSink& send_event, SidecarState& slot) {
    StreamHandlers handlers;
    // The sink's false goes back to stream_engine through this return value, which is how the run
    // learns that the receiver is gone. The handlers hold references to this call's arguments and
    // must not outlive it.
    handlers.progress = [&](const EngineProgress& p) { return send_event("progress", progress_payload(p)); };
    handlers.item = [&](const ScanItemPayload& item) { return send_event("item", item_payload(item)); };
    handlers.final_line = [&] { send_event("progress", progress_payload(EngineProgress{100, "Done"})); };
    const StreamOutcome outcome = stream_engine(args, env, slot, handlers);
    log::info("vorlent_lib::sidecar_runner", "Engine finished: exit_code=" + std::to_string(outcome.exit_code) +
                                                 " success=" + (outcome.exit_code == 0 ? "true" : "false") +
                                                 " had_json=" + (outcome.final_line ? "true" : "false"));
    // A run whose result line was read finished its work, whoever emptied the slot since.
    if (outcome.final_line) return *outcome.final_line;
    // Checked before the exit code, since a killed engine can also end with a nonzero code.
    // serve_engine_stream recognises a cancel by the word "cancelled" in this text, so a change of
    // wording would change the reply kind.
    if (outcome.aborted || !outcome.still_ours) throw EngineRunError("Scan was cancelled");
    if (outcome.exit_code != 0) {
        // Shown as a signed number: 0xC0000005 reads -1073741819.
        const std::string message = "Cleaning engine exited with code " + std::to_string(static_cast<std::int32_t>(outcome.exit_code)) +
                                    " (no JSON result)";
        // A clean reports its failure as an ordinary result with ok false, while a scan throws.
        if (!args.empty() && args.front() == "clean") return failed_clean_result(message).dump();
        throw EngineRunError(message);
    }
    // The engine ended with code 0 but no result line was picked up on the way, so the result is
    // looked for in the collected output.
    return extract_engine_result(outcome.output_text);
}

ServiceEngineReply serve_engine_stream(const std::vector<std::string>& args, const EnvironmentPairs& engine_env,
                                       const EngineEventSink& send_event, SidecarState& slot) {
    const bool is_clean = !args.empty() && args.front() == "clean";
    try {
        return ServiceEngineReply{result_reply_data(run_engine_streaming(args, engine_env, send_event, slot)), {}, {}};
    } catch (const EngineRunError& failure) {
        const std::string text = failure.what();
        // Looked at before is_clean, so a cancelled clean is answered with the CANCELLED error and
        // not with a failed clean result.
        if (text.find("cancelled") != std::string::npos || text.find("Cancelled") != std::string::npos)
            return ServiceEngineReply{std::nullopt, "CANCELLED", text};
        if (is_clean) return ServiceEngineReply{failed_clean_result(text), {}, {}};
        return ServiceEngineReply{std::nullopt, "ENGINE", text};
    }
}

}  // namespace vorlent::cleaning
