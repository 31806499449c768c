#include "cleaning/engine_service_operations.h"

#include "cleaning/service_engine_runs.h"

namespace vorlent::cleaning {

void register_engine_service_operations(ipc::ServiceOperations& operations) {
    operations.run_engine = [](const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
        const std::map<std::string, std::string> pairs(env.begin(), env.end());
        try {
            return ipc::OperationOutcome<std::string>{run_engine_to_completion(args, filter_engine_env(pairs)), {}};
        } catch (const EngineRunError& failure) {
            return ipc::OperationOutcome<std::string>{std::nullopt, failure.what()};
        }
    };
    operations.run_engine_stream = [](const ipc::ops::RunEngineStream& request, const ipc::EventSink& send_event) -> ipc::IpcResponse {
        const ServiceEngineReply reply =
            serve_engine_stream(request.args, request.env, [&send_event](const std::string& event, const nlohmann::json& data) {
                return send_event(ipc::reply::Event{event, data});
            });
        if (reply.ok_data) return ipc::reply::Ok{*reply.ok_data};
        return ipc::error_reply(reply.error_code, reply.error_message);
    };
    operations.cancel_engine_child = [] { return cancel_service_engine_child(); };
}

}  // namespace vorlent::cleaning
