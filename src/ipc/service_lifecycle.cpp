#include "ipc/service_lifecycle.h"

#include "app/logging.h"
#include "ipc/endpoint.h"
#include "ipc/server.h"
#include "ipc/service_folder.h"
#include "ipc/service_operations.h"
#include "platform/background_thread.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/text.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace vorlent::ipc {

namespace {

constexpr std::string_view log_target = "VorlentService";

struct ServiceContext {
    RunningFlag running;
    SERVICE_STATUS_HANDLE status_handle = nullptr;
};

std::mutex context_lock;
std::optional<ServiceContext> service_context;

// Engine children of the service: filled by the engine feature through its operations.
void cancel_engine_children() {
    const ServiceOperations& operations = service_operations();
    if (operations.cancel_all_engine_children) operations.cancel_all_engine_children();
}

// A system task's tool dies with the service's stop, like the engine child.
void cancel_system_task_child() {
    const ServiceOperations& operations = service_operations();
    if (operations.cancel_system_task) operations.cancel_system_task(0, true);
}

// What an earlier run left half done is put right beside the pipe server, which serves at once.
// Nobody waits for it: putting services back goes through the Service Control Manager and may
// take long, and a run that has reported the service stopped must not wait on that manager.
void start_recovery() {
    const ServiceOperations& operations = service_operations();
    if (operations.recover_at_start) platform::start_background_thread(operations.recover_at_start);
}

void set_service_status(DWORD state, DWORD accepted_controls) {
    std::lock_guard lock(context_lock);
    if (!service_context) return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted_controls;
    status.dwWin32ExitCode = 0;
    status.dwServiceSpecificExitCode = 0;
    status.dwCheckPoint = 0;
    status.dwWaitHint = state == SERVICE_STOPPED ? 0 : 5000;
    SetServiceStatus(service_context->status_handle, &status);
}

DWORD WINAPI service_control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP: {
        {
            std::lock_guard lock(context_lock);
            if (service_context) service_context->running->store(false);
        }
        cancel_engine_children();
        cancel_system_task_child();
        // The wake-up and the stopped report run beside the handler: Wine's Service Control
        // Manager does not take a status report while it still waits for this handler to
        // return. The pipe is closed before the report, so a stopped service takes no client.
        platform::start_background_thread([] {
            wake_pipe_server();
            set_service_status(SERVICE_STOPPED, 0);
        });
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI service_main(DWORD, LPWSTR*) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    const std::wstring name = current_endpoint().service_name;
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name.c_str(), service_control_handler, nullptr);
    if (!handle) {
        log::init_logging();
        log::error(log_target,
                   "RegisterServiceCtrlHandlerExW failed: " + platform::windows_error_text_from_win32(GetLastError()));
        return;
    }
    {
        std::lock_guard lock(context_lock);
        service_context = ServiceContext{running, handle};
    }
    set_service_status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    const platform::ClaimedFolder claimed = claim_service_folder();
    log::init_logging();
    log::info(log_target, "VorlentService SCM worker running");
    report_service_folder(claimed, administrator_notice(false));
    start_recovery();
    if (auto error = run_pipe_server(running)) log::error(log_target, "pipe server exited: " + *error);
    set_service_status(SERVICE_STOPPED, 0);
}

void console_line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void set_console_title() { SetConsoleTitleW(L"Vorlent Service"); }

void open_console() {
    if (AllocConsole()) {
        // A program of the graphical subsystem has no standard output until it has a console.
        FILE* out = nullptr;
        freopen_s(&out, "CONOUT$", "w", stdout);
    }
    set_console_title();
}

std::optional<std::filesystem::path> own_path(std::string& failure) {
    std::vector<wchar_t> buffer(32768);
    DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0 || size >= buffer.size()) {
        failure = platform::last_io_error_text();
        return std::nullopt;
    }
    return std::filesystem::path(std::wstring(buffer.data(), size));
}

void run_console_mode(bool elevated_console, const std::wstring& extra_arguments) {
    bool elevated = platform::is_elevated();
    if (!elevated && elevated_console) console_line("WARNING: still not elevated; privileged registry/disk ops will fail.\n");
    if (!elevated && !elevated_console) {
        console_line("Vorlent Service needs administrator for system tasks.\n");
        console_line("Requesting elevation (UAC)\xE2\x80\xA6\n");
        std::string failure;
        if (auto path = own_path(failure)) {
            std::wstring parameters = L"--console --elevated-console" + extra_arguments;
            SHELLEXECUTEINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = SEE_MASK_NOCLOSEPROCESS;
            info.lpVerb = L"runas";
            info.lpFile = path->c_str();
            info.lpParameters = parameters.c_str();
            info.nShow = SW_SHOWNORMAL;
            if (ShellExecuteExW(&info)) {
                if (info.hProcess) CloseHandle(info.hProcess);
                return;
            }
            failure = "ShellExecuteEx runas failed: " + platform::windows_error_text_from_win32(GetLastError());
        }
        console_line("UAC elevation failed: " + failure + "\n");
        console_line("HKLM / disk / system ops will fail until you Run as administrator.\n");
    }
    const platform::ClaimedFolder claimed = claim_service_folder();
    log::init_logging();
    report_service_folder(claimed, administrator_notice(true));
    elevated = platform::is_elevated();
    const char* flag = elevated ? "true" : "false";
    log::info(log_target, std::string("Vorlent Service IPC server listening (console mode, elevated=") + flag + ")");
    console_line(std::string("Vorlent Service is running (elevated=") + flag + "). Keep this window open while using Vorlent.\n");
    console_line("Pipe: " + platform::narrow(current_endpoint().pipe_name()) + "\n");
    start_recovery();
    auto running = std::make_shared<std::atomic<bool>>(true);
    if (auto error = run_pipe_server(running)) {
        log::error(log_target, "console server exited: " + *error);
        console_line("Vorlent Service stopped: " + *error + "\n");
    }
}

std::vector<std::wstring> command_line_arguments() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    if (!argv) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    return args;
}

bool has_argument(const std::vector<std::wstring>& args, std::wstring_view wanted) {
    for (const auto& arg : args)
        if (arg == wanted) return true;
    return false;
}

}  // namespace

int service_program_entry() {
    const std::vector<std::wstring> args = command_line_arguments();

    // `--service-name NAME`: a copy of the service registered under another name (tests, the
    // benchmark) serves the pipe of that name. The product never passes it.
    // The service's own wake-up ping at stop goes to its own pipe.
    ServiceEndpoint own_endpoint;
    own_endpoint.trusted_server_pid = GetCurrentProcessId();
    std::wstring extra_arguments;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == L"--service-name" && !args[i + 1].empty()) {
            own_endpoint.service_name = args[i + 1];
            extra_arguments = L" --service-name " + args[i + 1];
        }
    }
    set_current_endpoint(own_endpoint);

    const bool elevated_console = has_argument(args, L"--elevated-console");
    if (elevated_console || has_argument(args, L"--console")) {
        open_console();
        run_console_mode(elevated_console, extra_arguments);
        return 0;
    }

    std::wstring name = current_endpoint().service_name;
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return 0;

    std::string error = platform::windows_error_text_from_win32(GetLastError());
    open_console();
    console_line("Not started as Windows Service (" + error + "); running IPC server in console mode.\n");
    run_console_mode(false, extra_arguments);
    return 0;
}

}  // namespace vorlent::ipc
