#include "ipc/server.h"

#include "app/logging.h"
#include "ipc/client.h"
#include "ipc/client_token.h"
#include "ipc/dispatcher.h"
#include "ipc/endpoint.h"
#include "ipc/frame.h"
#include "ipc/peer.h"
#include "ipc/pipe_stream.h"
#include "ipc/request.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <sddl.h>

#include <algorithm>
#include <thread>

namespace vorlent::ipc {

using platform::UniqueHandle;
using platform::UniqueLocalMemory;

namespace {

constexpr std::string_view log_target = "vorlent_lib::ipc::server::win";

// Full control for LocalSystem and Administrators; read and write (no new instances, no
// access-list changes) for signed-in users; medium integrity, no write-up.
constexpr wchar_t pipe_sddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;AU)S:(ML;;NW;;;ME)";
constexpr DWORD pipe_buffer_size = 65536;

// Instances of this server that are still open (listening or serving). While none is, the
// next instance is created as the pipe's first one, so a pipe that another process
// created under our name is never joined.
std::atomic<int> open_instances{0};

HANDLE create_instance(const std::wstring& name, SECURITY_ATTRIBUTES& security) {
    DWORD open_mode = PIPE_ACCESS_DUPLEX;
    if (open_instances.load() == 0) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(name.c_str(), open_mode,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, pipe_buffer_size, pipe_buffer_size, 0, &security);
    if (pipe != INVALID_HANDLE_VALUE) open_instances.fetch_add(1);
    return pipe;
}

void close_instance(HANDLE pipe) {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    open_instances.fetch_sub(1);
}

// Reads the one request; the failure text when the connection must close without a reply.
std::variant<IpcRequest, std::string> read_request(HANDLE pipe) {
    PipeStream stream(pipe, PipeStream::BrokenPipe::IsError);
    FrameRead frame;
    try {
        frame = read_frame(stream);
    } catch (const StreamError& e) {
        return platform::windows_error_text_from_win32(e.code());
    }
    if (frame.status == FrameStatus::TooLarge) return std::string("payload too large");
    if (frame.status != FrameStatus::Ok) return std::string("unexpected EOF");
    RequestRead read = deserialize_ipc_request(frame.body);
    if (!read.request) return "bad request: " + read.reason;
    return std::move(*read.request);
}

IpcResponse serve_engine_stream(HANDLE pipe, ops::RunEngineStream& request, const ServiceOperations& operations,
                                const ClientContext& client) {
    if (auto refused = check_engine_args(request.args, operations)) return *refused;
    if (!operations.run_engine_stream)
        return error_reply("ENGINE", std::string(request.name) + " is not available in this build of Vorlent Service");
    EventSink send_event = [pipe](const reply::Event& event) { return !write_frame(pipe, event).has_value(); };
    try {
        return operations.run_engine_stream(request, send_event, client);
    } catch (...) {
        log::error(log_target, "Engine stream handler panicked");
        if (operations.cancel_engine_child) operations.cancel_engine_child();
        return error_reply("ENGINE", "Engine stream handler panicked");
    }
}

}  // namespace

std::optional<std::string> write_frame(HANDLE pipe, const IpcResponse& response) {
    std::string body;
    try {
        body = serialize_ipc_response(response);
    } catch (const nlohmann::json::exception& e) {
        return std::string("serialize: ") + e.what();
    }
    PipeStream stream(pipe, PipeStream::BrokenPipe::IsError);
    try {
        switch (write_frame_bytes(stream, body)) {
        case FrameStatus::Ok: break;
        case FrameStatus::TooLarge: return std::string("payload too large");
        default: return std::string("write returned 0");
        }
    } catch (const StreamError& e) {
        return platform::windows_error_text_from_win32(e.code());
    }
    if (!FlushFileBuffers(pipe)) return platform::windows_error_text_from_win32(GetLastError());
    return std::nullopt;
}

void handle_connection(HANDLE pipe, const ServiceOperations& operations) {
    std::optional<std::string> failure;
    ClientPeer client = describe_client(pipe);
    if (!client_is_allowed(client)) {
        log::warn(log_target, "IPC connection refused: process " + std::to_string(client.pid) +
                                  " is neither the installed Vorlent nor elevated");
        // The request is taken off the pipe (unread) first: a client still writing a large
        // frame would otherwise never get to read the refusal.
        (void)read_request(pipe);
        failure = write_frame(pipe, error_reply("DENIED", "caller is not Vorlent or an elevated process"));
    } else {
        auto request = read_request(pipe);
        if (auto* text = std::get_if<std::string>(&request)) {
            failure = *text;
        } else {
            IpcRequest& req = std::get<IpcRequest>(request);
            // Engine runs act in the client's user folders, which come from its token, and
            // machine-wide changes are made only for an administrator's token. Taken only for
            // those: the other operations need no identity beyond the peer check.
            ClientContext caller;
            if (std::holds_alternative<ops::RunEngine>(req) || std::holds_alternative<ops::RunEngineStream>(req) ||
                std::holds_alternative<ops::StartWinService>(req) || std::holds_alternative<ops::StopWinService>(req) ||
                std::holds_alternative<ops::SetContextMenuVerb>(req) || std::holds_alternative<ops::SetShellExtBlocked>(req))
                caller = identify_pipe_client(pipe);
            else
                caller.failure = "not needed for this request";
            IpcResponse response = [&]() -> IpcResponse {
                if (auto* stream = std::get_if<ops::RunEngineStream>(&req))
                    return serve_engine_stream(pipe, *stream, operations, caller);
                if (std::holds_alternative<ops::CancelEngine>(req)) {
                    bool cancelled = operations.cancel_engine_child ? operations.cancel_engine_child() : false;
                    return reply::Ok{nlohmann::json{{"cancelled", cancelled}}};
                }
                return dispatch_request(std::move(req), operations, caller);
            }();
            failure = write_frame(pipe, response);
        }
    }
    if (failure) log::warn(log_target, "IPC connection error: " + *failure);
    close_instance(pipe);
}

std::optional<std::string> run_pipe_server(const RunningFlag& running, const ServiceOperations& operations) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(pipe_sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return "pipe SDDL: " + platform::windows_error_text_from_win32(GetLastError());
    UniqueLocalMemory descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};

    const std::wstring pipe_name = current_endpoint().pipe_name();
    log::info(log_target, "Vorlent Service listening on " + platform::narrow(pipe_name));

    HANDLE listening = INVALID_HANDLE_VALUE;
    bool creation_failing = false;
    while (running->load()) {
        if (listening == INVALID_HANDLE_VALUE) {
            listening = create_instance(pipe_name, security);
            if (listening == INVALID_HANDLE_VALUE) {
                // Said once per streak: another process holding the name shows up here.
                if (!creation_failing)
                    log::warn(log_target, "cannot create pipe instance: " +
                                              platform::windows_error_text_from_win32(GetLastError()));
                creation_failing = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            creation_failing = false;
        }
        if (!ConnectNamedPipe(listening, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            close_instance(listening);
            listening = INVALID_HANDLE_VALUE;
            continue;
        }
        HANDLE connected = listening;
        listening = INVALID_HANDLE_VALUE;
        // The next instance is made while this one is still open, so the pipe never
        // disappears between connections (and cannot be taken over in that moment).
        if (running->load()) listening = create_instance(pipe_name, security);
        try {
            std::thread([connected, &operations] { handle_connection(connected, operations); }).detach();
        } catch (const std::system_error&) {
            close_instance(connected);
        }
    }
    if (listening != INVALID_HANDLE_VALUE) close_instance(listening);
    return std::nullopt;
}

void wake_pipe_server() { (void)send_service_request(ops::Ping{}, connect_timeout::wake); }

}  // namespace vorlent::ipc
