/*
 * Has the service run the engine for the desktop program, and turns its replies into window
 * events, a result or an error text. A streamed run sends one request and then reads frames from
 * the same pipe until a final reply or a failure ends it. On the way, items are gathered into
 * batches while progress goes straight to the window. The plain run and the cancel are single
 * requests with one reply. Failed runs surface as EngineRunError, whereas a failed cancel is
 * returned as text.
 */
#include "cleaning/engine_via_service.h"

#include "platform/token_folders.h"

#include "app/logging.h"
#include "cleaning/engine_runner.h"
#include "cleaning/system_ids.h"
#include "ipc/client.h"
#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/text.h"

namespace vorlent::cleaning {

namespace {

constexpr std::string_view log_target = "vorlent_lib::ipc::privileged";
constexpr const char* service_not_running =
    "Vorlent Service is not running. Start it from Windows Services (Vorlent Service), or reinstall Vorlent.";

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

// What this program's own runs use: TEMP and TMP as the system keeps them for this user (the
// service derives the same and keeps to its own derivation), the rest from this process.
std::map<std::string, std::string> user_env() {
    // Stays empty when the lookup below fails. TEMP and TMP are then left out of the request
    // instead of being filled from this process's environment, which may hold other values.
    platform::UserTempFolders temp;
    try {
        temp = platform::own_user_temp_folders();
    } catch (const platform::OsError&) {
    }
    return forward_user_env([&temp](const char* name) -> std::optional<std::string> {
        const std::string_view variable = name;
        if (variable == "TEMP" || variable == "TMP") {
            const auto& path = variable == "TEMP" ? temp.temp : temp.tmp;
            if (!path) return std::nullopt;
            return platform::path_to_utf8(*path);
        }
        return platform::get_env(name);
    });
}

// Returns the final JSON text. Pipe, protocol and service failures come back as an IpcError, so
// the caller can flush the batcher before it throws.
ipc::IpcResult<std::string> read_engine_stream(const std::vector<std::string>& args, app::AppHandle& app,
                                               const std::string& progress_event, ItemBatcher& batcher) {
    auto pipe = ipc::connect_service_pipe(ipc::connect_timeout::engine_stream);
    if (!pipe.ok()) return pipe.error();
    std::string body;
    try {
        // nlohmann throws when it has to write a string that is not valid UTF-8, which an argument
        // or a folder path could contain.
        body = ipc::serialize_ipc_request(ipc::IpcRequest{ipc::ops::RunEngineStream{args, user_env()}});
    } catch (const nlohmann::ordered_json::exception& e) {
        return ipc::IpcError::protocol(e.what());
    }
    if (auto failure = ipc::write_pipe_frame(pipe.value().get(), body)) return *failure;
    // Left only by a return: a failed read, a reply that cannot be decoded, Ok or Err. Events keep
    // the loop going.
    for (;;) {
        auto frame = ipc::read_pipe_frame(pipe.value().get());
        if (!frame.ok()) return frame.error();
        auto read = ipc::deserialize_ipc_response(frame.value());
        if (!read.response) return ipc::IpcError::protocol(read.fault);
        if (auto* ok = std::get_if<ipc::reply::Ok>(&*read.response)) {
            try {
                return ok->data.dump();
            } catch (const nlohmann::ordered_json::exception& e) {
                return ipc::IpcError::protocol(e.what());
            }
        }
        if (auto* err = std::get_if<ipc::reply::Err>(&*read.response)) {
            // Kept apart from other remote errors so that the caller can report a cancelled scan
            // in its own words. Any other code is joined to its message, as in "ENGINE: text".
            if (err->code == "CANCELLED") return ipc::IpcError::cancelled();
            return ipc::IpcError::remote(err->code + ": " + err->message);
        }
        // Ok and Err have returned above, so an event is what remains. A new kind of reply would
        // need its own branch before this line, as std::get throws on a mismatch and this call is
        // outside the try block.
        const auto& event = std::get<ipc::reply::Event>(*read.response);
        try {
            if (event.event == "item")
                batcher.add(item_from_event_data(event.data));
            else if (event.event == "progress") {
                // Lets waiting items out before the progress is shown. With three items waiting
                // and the last batch 200 ms ago, they are sent here although no fourth item has
                // come.
                batcher.tick();
                app.emit(progress_event, progress_payload(progress_from_event_data(event.data)));
            }
        } catch (const std::exception&) {
            // An event the window cannot take does not end the run.
        }
    }
}

}  // namespace

std::string stream_engine_via_service(const std::vector<std::string>& args, app::AppHandle& app, std::string_view progress_event) {
    const std::string event_name(progress_event);
    log::info(log_target, "Routing engine via Vorlent Service: " + quoted_list(args) + " (progress_event=" + event_name + ")");
    // A batch the window refuses is dropped and the run goes on; the final result does not depend
    // on these events.
    ItemBatcher batcher([&app](std::vector<ScanItemPayload> items) {
        nlohmann::ordered_json batch = nlohmann::ordered_json::array();
        for (const auto& item : items) batch.push_back(item_payload(item));
        try {
            app.emit("scan-items-batch", batch);
        } catch (const std::exception&) {
        }
    });
    auto outcome = read_engine_stream(args, app, event_name, batcher);
    // Done before the outcome is looked at, so items found before a failure or a cancel are still
    // shown. Of 20 items arriving in quick succession, 16 go out at once and the last 4 wait for
    // this call.
    batcher.flush();
    if (outcome.ok()) {
        log::info(log_target, "Service engine stream finished OK (" + std::to_string(outcome.value().size()) + " bytes JSON)");
        return outcome.value();
    }
    const ipc::IpcError& error = outcome.error();
    // Every branch throws, so no path reaches the end of the function without a value.
    switch (error.kind()) {
        case ipc::IpcError::Kind::NotAvailable:
            log::error(log_target, "Service engine stream failed: service not available");
            throw EngineRunError(service_not_running);
        case ipc::IpcError::Kind::Cancelled:
            log::warn(log_target, "Service engine stream cancelled");
            throw EngineRunError("Scan was cancelled");
        default:
            log::error(log_target, "Service engine stream failed: " + error.text());
            throw EngineRunError(error.text());
    }
}

std::string clean_system_items_via_service(const std::vector<std::string>& system_ids, app::AppHandle& app,
                                           std::string_view progress_event) {
    // Each call of this lambda is a complete streamed run with its own pipe connection and its own
    // item batcher.
    return clean_system_items(system_ids, [&](const std::vector<std::string>& args) {
        return stream_engine_via_service(args, app, progress_event);
    });
}

nlohmann::ordered_json privileged_run_engine(const std::vector<std::string>& args) {
    auto reply = ipc::send_service_request(ipc::IpcRequest{ipc::ops::RunEngine{args, user_env()}}, ipc::connect_timeout::request);
    if (!reply.ok()) throw EngineRunError(reply.error().text());
    return reply.value();
}

std::optional<std::string> privileged_cancel_engine() {
    auto reply = ipc::send_service_request(ipc::IpcRequest{ipc::ops::CancelEngine{}}, ipc::connect_timeout::request,
                                           ipc::reply_deadline::quick);
    // Without a running service there is no engine of its to cancel, so that case counts as
    // success.
    if (reply.ok() || reply.error().kind() == ipc::IpcError::Kind::NotAvailable) return std::nullopt;
    return reply.error().text();
}

}  // namespace vorlent::cleaning
