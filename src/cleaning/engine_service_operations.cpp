/*
 * Fills the service's operation table with the handlers that run the cleaning engine for a pipe
 * client. Both run handlers take the same path: a slot is opened under the client's pid and user,
 * the user folders are derived from the client's token, the engine runs, and folders that were
 * refused are added to the result. A guard gives the slot back on each way out. Cancel requests
 * reach running engines through the same table of runs, so a run has to be entered there before
 * its engine starts.
 */
#include "cleaning/engine_service_operations.h"

#include "app/logging.h"
#include "cleaning/service_engine_args.h"
#include "cleaning/service_engine_runs.h"
#include "engine/paused_services.h"

namespace vorlent::cleaning {

namespace {

constexpr std::string_view log_target = "vorlent_lib::ipc::server";

struct ClientEngineEnv {
    EnvironmentPairs env;
    std::vector<std::string> refusals;  // the user's folders the run skips, and why
};

// The engine's user folders for this client, from its token and confined to its profile;
// throws EngineRunError when the client is not known, so that a run never falls back to
// folders the client named itself.
ClientEngineEnv engine_env_of(const ipc::ClientContext& client, const std::map<std::string, std::string>& sent) {
    // Checked before anything is derived: without a token there is no account to take folders
    // from, and the variables in `sent` alone are not enough to start a run.
    if (!client.token)
        throw EngineRunError("Cannot run the cleaning engine for this user: the caller's identity is unknown (" +
                             client.failure + ")");
    ConfinedUserEnv confined = token_user_env(client.token.get());
    for (const auto& refusal : confined.refusals) log::warn(log_target, "Engine run: user folder refused: " + refusal);
    std::vector<std::string> ignored;
    // This call also fills `ignored`, so the test below has to come after it. Only the refusals
    // are moved out of `confined`; its folders are read in place.
    ClientEngineEnv out{engine_env_for_client(sent, confined.env, ignored), std::move(confined.refusals)};
    if (!ignored.empty()) {
        std::string names;
        for (const auto& name : ignored) names += (names.empty() ? "" : ", ") + name;
        log::warn(log_target, "Engine run: user folders sent by the client differ from its account's and are ignored: " + names);
    }
    return out;
}

// A run's slot is given back however the run ends.
struct EndRun {
    // A reference, so the slot must be declared before the guard. Locals are destroyed in reverse
    // order, and end() then still sees a live slot.
    const std::shared_ptr<SidecarState>& slot;
    ~EndRun() { service_engine_runs().end(slot); }
};

}  // namespace

// The handlers capture nothing, so the table can be used long after this call has returned.
void register_engine_service_operations(ipc::ServiceOperations& operations) {
    operations.refuse_engine_args = &refuse_service_engine_args;
    operations.run_engine = [](const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                               const ipc::ClientContext& client) {
        const std::map<std::string, std::string> sent(env.begin(), env.end());
        // Counted among the user's runs; its child is not kept for a cancel.
        const std::shared_ptr<SidecarState> slot = service_engine_runs().begin(client.pid, client.user);
        // No slot means the limit of runs is reached. The return stands before the guard, so end()
        // is not called for a run that never began.
        if (!slot) return ipc::OperationOutcome<std::string>{std::nullopt, engine_runs_limit_text()};
        const EndRun end_run{slot};
        try {
            const ClientEngineEnv engine_env = engine_env_of(client, sent);
            std::string result = run_engine_to_completion(args, engine_env.env);
            if (!engine_env.refusals.empty()) {
                // Parsing without exceptions gives a discarded value for text that is not JSON.
                // That is no object, so the engine's text is then returned as it came and the
                // refusals appear only in the log.
                nlohmann::ordered_json data = nlohmann::ordered_json::parse(result, nullptr, false);
                if (data.is_object()) {
                    report_refusals(data, engine_env.refusals);
                    result = data.dump();
                }
            }
            return ipc::OperationOutcome<std::string>{std::move(result), {}};
        } catch (const EngineRunError& failure) {
            return ipc::OperationOutcome<std::string>{std::nullopt, failure.what()};
        }
    };
    operations.run_engine_stream = [](const ipc::ops::RunEngineStream& request, const ipc::EventSink& send_event,
                                      const ipc::ClientContext& client) -> ipc::IpcResponse {
        const std::shared_ptr<SidecarState> slot = service_engine_runs().begin(client.pid, client.user);
        if (!slot) return ipc::error_reply("ENGINE", engine_runs_limit_text());
        const EndRun end_run{slot};
        // Declared outside the try block because the run and the report of refusals below both
        // need it.
        ClientEngineEnv engine_env;
        try {
            engine_env = engine_env_of(client, request.env);
        } catch (const EngineRunError& failure) {
            return ipc::error_reply("ENGINE", failure.what());
        }
        ServiceEngineReply reply = serve_engine_stream(
            request.args, engine_env.env,
            [&send_event](const std::string& event, const nlohmann::ordered_json& data) {
                return send_event(ipc::reply::Event{event, data});
            },
            *slot);
        if (reply.ok_data) {
            report_refusals(*reply.ok_data, engine_env.refusals);
            return ipc::reply::Ok{*reply.ok_data};
        }
        return ipc::error_reply(reply.error_code, reply.error_message);
    };
    // Limited to runs begun under the caller's own pid, the same value that begin() was given
    // above.
    operations.cancel_engine_child = [](const ipc::ClientContext& caller) { return service_engine_runs().cancel(caller.pid); };
    operations.cancel_all_engine_children = [] { service_engine_runs().cancel_all(); };
    operations.recover_at_start = &engine::restore_services_left_paused;
}

}  // namespace vorlent::cleaning
