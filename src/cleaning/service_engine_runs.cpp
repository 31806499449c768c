#include "cleaning/service_engine_runs.h"

#include "app/logging.h"

namespace vorlent::cleaning {

namespace {

SidecarState& service_engine_slot() {
    static SidecarState slot;
    return slot;
}

}  // namespace

EnvironmentPairs filter_engine_env(const std::map<std::string, std::string>& env) {
    static const char* const allowed[] = {"VORLENT_USER_TEMP", "VORLENT_USER_TMP", "VORLENT_USER_LOCALAPPDATA",
                                          "VORLENT_USER_PROFILE", "VORLENT_USER_APPDATA"};
    EnvironmentPairs out;
    for (const auto& [name, value] : env)
        for (const char* a : allowed)
            if (name == a) out.emplace_back(name, value);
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
                                 const EngineEventSink& send_event) {
    StreamHandlers handlers;
    handlers.progress = [&](const EngineProgress& p) { return send_event("progress", progress_payload(p)); };
    handlers.item = [&](const ScanItemPayload& item) { return send_event("item", item_payload(item)); };
    handlers.final_line = [&] { send_event("progress", progress_payload(EngineProgress{100, "Done"})); };
    const StreamOutcome outcome = stream_engine(args, env, service_engine_slot(), handlers);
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

ServiceEngineReply serve_engine_stream(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                                       const EngineEventSink& send_event) {
    const bool is_clean = !args.empty() && args.front() == "clean";
    try {
        return ServiceEngineReply{result_reply_data(run_engine_streaming(args, filter_engine_env(env), send_event)), {}, {}};
    } catch (const EngineRunError& failure) {
        const std::string text = failure.what();
        if (text.find("cancelled") != std::string::npos || text.find("Cancelled") != std::string::npos)
            return ServiceEngineReply{std::nullopt, "CANCELLED", text};
        if (is_clean) return ServiceEngineReply{failed_clean_result(text), {}, {}};
        return ServiceEngineReply{std::nullopt, "ENGINE", text};
    }
}

bool cancel_service_engine_child() {
    return service_engine_slot().kill();
}

}  // namespace vorlent::cleaning
