#include "cleaning/engine_service_operations.h"

#include "app/logging.h"
#include "cleaning/service_engine_args.h"
#include "cleaning/service_engine_runs.h"

namespace vorlent::cleaning {

namespace {

constexpr std::string_view log_target = "vorlent_lib::ipc::server";

// The engine's user folders for this client, from its token; throws EngineRunError when the
// client is not known, so that a run never falls back to folders the client named itself.
EnvironmentPairs engine_env_of(const ipc::ClientContext& client, const std::map<std::string, std::string>& sent) {
    if (!client.token)
        throw EngineRunError("Cannot run the cleaning engine for this user: the caller's identity is unknown (" +
                             client.failure + ")");
    std::vector<std::string> ignored;
    EnvironmentPairs env = engine_env_for_client(sent, token_user_env(client.token.get()), ignored);
    if (!ignored.empty()) {
        std::string names;
        for (const auto& name : ignored) names += (names.empty() ? "" : ", ") + name;
        log::warn(log_target, "Engine run: user folders sent by the client differ from its account's and are ignored: " + names);
    }
    return env;
}

}  // namespace

void register_engine_service_operations(ipc::ServiceOperations& operations) {
    operations.refuse_engine_args = &refuse_service_engine_args;
    operations.run_engine = [](const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                               const ipc::ClientContext& client) {
        const std::map<std::string, std::string> sent(env.begin(), env.end());
        try {
            return ipc::OperationOutcome<std::string>{run_engine_to_completion(args, engine_env_of(client, sent)), {}};
        } catch (const EngineRunError& failure) {
            return ipc::OperationOutcome<std::string>{std::nullopt, failure.what()};
        }
    };
    operations.run_engine_stream = [](const ipc::ops::RunEngineStream& request, const ipc::EventSink& send_event,
                                      const ipc::ClientContext& client) -> ipc::IpcResponse {
        EnvironmentPairs engine_env;
        try {
            engine_env = engine_env_of(client, request.env);
        } catch (const EngineRunError& failure) {
            return ipc::error_reply("ENGINE", failure.what());
        }
        const ServiceEngineReply reply =
            serve_engine_stream(request.args, engine_env, [&send_event](const std::string& event, const nlohmann::json& data) {
                return send_event(ipc::reply::Event{event, data});
            });
        if (reply.ok_data) return ipc::reply::Ok{*reply.ok_data};
        return ipc::error_reply(reply.error_code, reply.error_message);
    };
    operations.cancel_engine_child = [] { return cancel_service_engine_child(); };
}

}  // namespace vorlent::cleaning
