#include "cleaning/service_engine_runs.h"

#include "app/logging.h"
#include "platform/error_text.h"
#include "platform/text.h"
#include "platform/token_folders.h"

namespace vorlent::cleaning {

std::shared_ptr<SidecarState> ServiceEngineRuns::begin(std::uint32_t owner_pid) {
    auto slot = std::make_shared<SidecarState>();
    std::lock_guard hold(lock_);
    runs_.push_back(Run{owner_pid, slot});
    return slot;
}

void ServiceEngineRuns::end(const std::shared_ptr<SidecarState>& slot) {
    std::lock_guard hold(lock_);
    std::erase_if(runs_, [&](const Run& run) { return run.slot == slot; });
}

bool ServiceEngineRuns::cancel(std::uint32_t owner_pid) {
    std::vector<std::shared_ptr<SidecarState>> theirs;
    {
        std::lock_guard hold(lock_);
        for (const auto& run : runs_)
            if (run.owner_pid == owner_pid) theirs.push_back(run.slot);
    }
    bool any = false;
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
    static ServiceEngineRuns runs;
    return runs;
}

std::map<std::string, std::string> token_user_env(HANDLE token) {
    platform::TokenUserFolders folders;
    try {
        folders = platform::token_user_folders(token);
    } catch (const platform::OsError& failure) {
        throw EngineRunError(std::string("Cannot run the cleaning engine for this user: ") + failure.what());
    }
    std::map<std::string, std::string> env{{"VORLENT_USER_APPDATA", platform::path_to_utf8(folders.roaming_app_data)},
                                           {"VORLENT_USER_LOCALAPPDATA", platform::path_to_utf8(folders.local_app_data)},
                                           {"VORLENT_USER_PROFILE", platform::path_to_utf8(folders.profile)}};
    if (folders.temp) env["VORLENT_USER_TEMP"] = platform::path_to_utf8(*folders.temp);
    if (folders.tmp) env["VORLENT_USER_TMP"] = platform::path_to_utf8(*folders.tmp);
    return env;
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
        if (claimed != sent.end() && (own == from_token.end() || claimed->second != own->second)) ignored.emplace_back(name);
    }
    return out;
}

nlohmann::json failed_clean_result(const std::string& message) {
    return nlohmann::json{{"bytes_cleaned", 0}, {"error", message}, {"errors", nlohmann::json::array({message})}, {"ok", false}};
}

nlohmann::json result_reply_data(const std::string& text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return nlohmann::json{{"raw", text}};
    return parsed;
}

std::string run_engine_streaming(const std::vector<std::string>& args, const EnvironmentPairs& env,
                                 const EngineEventSink& send_event, SidecarState& slot) {
    StreamHandlers handlers;
    handlers.progress = [&](const EngineProgress& p) { return send_event("progress", progress_payload(p)); };
    handlers.item = [&](const ScanItemPayload& item) { return send_event("item", item_payload(item)); };
    handlers.final_line = [&] { send_event("progress", progress_payload(EngineProgress{100, "Done"})); };
    const StreamOutcome outcome = stream_engine(args, env, slot, handlers);
    log::info("vorlent_lib::sidecar_runner", "Engine finished: exit_code=" + std::to_string(outcome.exit_code) +
                                                 " success=" + (outcome.exit_code == 0 ? "true" : "false") +
                                                 " had_json=" + (outcome.final_line ? "true" : "false"));
    // A run whose result line was read finished its work, whoever emptied the slot since.
    if (outcome.final_line) return *outcome.final_line;
    if (outcome.aborted || !outcome.still_ours) throw EngineRunError("Scan was cancelled");
    if (outcome.exit_code != 0) {
        const std::string message = "Cleaning engine exited with code " + std::to_string(static_cast<std::int32_t>(outcome.exit_code)) +
                                    " (no JSON result)";
        if (!args.empty() && args.front() == "clean") return failed_clean_result(message).dump();
        throw EngineRunError(message);
    }
    return extract_engine_result(outcome.output_text);
}

ServiceEngineReply serve_engine_stream(const std::vector<std::string>& args, const EnvironmentPairs& engine_env,
                                       const EngineEventSink& send_event, SidecarState& slot) {
    const bool is_clean = !args.empty() && args.front() == "clean";
    try {
        return ServiceEngineReply{result_reply_data(run_engine_streaming(args, engine_env, send_event, slot)), {}, {}};
    } catch (const EngineRunError& failure) {
        const std::string text = failure.what();
        if (text.find("cancelled") != std::string::npos || text.find("Cancelled") != std::string::npos)
            return ServiceEngineReply{std::nullopt, "CANCELLED", text};
        if (is_clean) return ServiceEngineReply{failed_clean_result(text), {}, {}};
        return ServiceEngineReply{std::nullopt, "ENGINE", text};
    }
}

}  // namespace vorlent::cleaning
