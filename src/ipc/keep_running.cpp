/*
 * Finds out whether the current endpoint's Windows service answers, starts it if it does not, and
 * stops it again when the last desktop program leaves. ensure_service_running asks the service
 * itself first and turns to the Service Control Manager only when no answer comes;
 * wait_for_service_ready then polls until one does. An answer on either path enters this process
 * in the pid file, and stop_service_on_ui_exit takes it out again before deciding about the stop.
 * The app_exiting flag links both ends: once exit has set it, the start path gives up.
 */
#include "ipc/keep_running.h"

#include "app/app_exiting.h"
#include "app/data_dirs.h"
#include "app/logging.h"
#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorlent::ipc {

using platform::UniqueHandle;
using platform::UniqueServiceHandle;

namespace {

constexpr std::string_view log_target = "vorlent_lib::ipc::ensure";

// '\r' counts as blank, so files with CRLF line ends parse too. The result is a view into the
// caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Keeps the order of the survivors. Both registry updates pass the stored list through here, so
// ids of programs that ended without unregistering drop out at the next write.
std::vector<std::uint32_t> live_only(std::vector<std::uint32_t> pids) {
    pids.erase(std::remove_if(pids.begin(), pids.end(), [](std::uint32_t pid) { return !process_is_alive(pid); }),
               pids.end());
    return pids;
}

// `elevated` is taken from the service's status reply, not from this process's own token.
ServiceEnsureResult answered(const ServiceStatusData& status, bool started, const char* message) {
    return {true, status.elevated, started, message};
}

ServiceEnsureResult not_running(bool started = false) {
    return {false, false, started, std::string(service_not_running_restart_sentence)};
}

}  // namespace

nlohmann::ordered_json to_json(const ServiceEnsureResult& result) {
    return nlohmann::ordered_json{{"available", result.available},
                          {"elevated", result.elevated},
                          {"started", result.started},
                          {"message", result.message}};
}

// A line counts only if it is one whole decimal number: "12\r\n+34\n5x\n" gives 12 and 34. Order
// and duplicates are kept.
std::vector<std::uint32_t> parse_ui_client_pids(std::string_view text) {
    std::vector<std::uint32_t> pids;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        line = trim(line);
        // from_chars takes no plus sign, so one is dropped here; "++5" then fails the digit test
        // below.
        if (!line.empty() && line.front() == '+') line.remove_prefix(1);
        std::uint32_t pid = 0;
        if (!line.empty() && line.front() >= '0' && line.front() <= '9') {
            auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
            // The number must fill the line and fit 32 bits: for "5x" ptr stops at the x, and
            // 4294967296 sets ec to out of range, so both are skipped.
            if (ec == std::errc() && ptr == line.data() + line.size()) pids.push_back(pid);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pids;
}

// The ids 12 and 34 become "12\n34", with no line break at the end.
std::string format_ui_client_pids(const std::vector<std::uint32_t>& pids) {
    std::string out;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (i) out += '\n';
        out += std::to_string(pids[i]);
    }
    return out;
}

// An id that cannot be opened counts as not alive. Once it is open, a failed exit code query
// counts as alive, so doubt at that point keeps the entry.
bool process_is_alive(std::uint32_t pid) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    // An ended process can still be opened while someone holds a handle to it.
    DWORD code = 0;
    return !GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
}

// A file that cannot be opened reads as an empty list, which is also the state write() leaves
// after deleting it.
std::vector<std::uint32_t> UiClientRegistry::read() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_ui_client_pids(text.str());
}

void UiClientRegistry::write(const std::vector<std::uint32_t>& pids) const {
    // The calls that take ec report errors there instead of throwing, so a folder or file that
    // resists does not interrupt start-up or exit.
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (pids.empty()) {
        std::filesystem::remove(file_, ec);
        return;
    }
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << format_ui_client_pids(pids);
}

void UiClientRegistry::register_client(std::uint32_t pid) {
    // Test and set are one atomic step, so of two threads that reach the service together only one
    // updates the file. unregister_at_exit clears the flag, after which a call would enter the pid
    // again.
    if (registered_.exchange(true)) return;
    std::vector<std::uint32_t> pids = live_only(read());
    // The pid may already be listed, left by an earlier process that had the same id.
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    write(pids);
}

// With 20 and 30 in the file and 30 leaving, the result is false while 20 is alive; if 20 is dead,
// the file is deleted and the result is true. A process that never registered still tidies the
// list but gets false.
bool UiClientRegistry::unregister_at_exit(std::uint32_t pid) {
    const bool was_registered = registered_.exchange(false);
    std::vector<std::uint32_t> pids = live_only(read());
    // live_only keeps this process's own id, since it is still running, so it has to be removed by
    // name.
    pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
    write(pids);
    return was_registered && pids.empty();
}

UiClientRegistry& process_ui_clients() {
    // Created on first use and shared by all callers, because the registered flag lives in the
    // object and not in the file.
    static UiClientRegistry registry(app::app_data_dir() / "service_ui_clients.txt");
    return registry;
}

ServiceEnsureResult ensure_service_running() {
    if (app::app_exiting.load()) return {false, false, false, "Application is exiting"};
    // Drops any cached status, so that an answer remembered from before this point does not
    // outlive it.
    invalidate_service_status_cache();
    auto status = request_service_status(connect_timeout::startup_probe);
    if (status.ok()) {
        process_ui_clients().register_client(GetCurrentProcessId());
        return answered(status.value(), false, "Vorlent Service is running");
    }
    const std::wstring name = current_endpoint().service_name;
    bool start_accepted = false;
    {
        UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager) return not_running();
        UniqueServiceHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
        if (!service) return not_running();
        SERVICE_STATUS state{};
        // The service is already running or starting but did not answer the probe, so it is only
        // waited for. The false passed on records that this call did not start it.
        if (QueryServiceStatus(service.get(), &state) &&
            (state.dwCurrentState == SERVICE_RUNNING || state.dwCurrentState == SERVICE_START_PENDING)) {
            // Both handles are closed before the wait, which can last several seconds.
            service.reset();
            manager.reset();
            return wait_for_service_ready(false);
        }
        start_accepted = platform::start_service_with_retries(service.get(), platform::narrow(name));
    }
    if (!start_accepted) return not_running();
    return wait_for_service_ready(true);
}

// Sleeps before each probe, since the caller has just had one fail or has only now started the
// service. The sleeps add up to 15 × 200 ms = 3 s, and the probes come on top. `started` only
// selects the message and the flag in the result.
ServiceEnsureResult wait_for_service_ready(bool started) {
    for (int attempt = 0; attempt < 15; ++attempt) {
        // Leaving early for exit gives the same result as running out of attempts.
        if (app::app_exiting.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        invalidate_service_status_cache();
        auto status = request_service_status(connect_timeout::startup_probe);
        if (status.ok()) {
            process_ui_clients().register_client(GetCurrentProcessId());
            return answered(status.value(), started, started ? "Vorlent Service was started" : "Vorlent Service is running");
        }
    }
    if (started) return {false, false, true, "Service start was requested but is not ready yet"};
    return not_running();
}

StopOutcome stop_service_via_scm() {
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return StopOutcome::Failed;
    const std::wstring name = current_endpoint().service_name;
    UniqueServiceHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return StopOutcome::Stopped;
    SERVICE_STATUS state{};
    if (QueryServiceStatus(service.get(), &state) && state.dwCurrentState == SERVICE_STOPPED) return StopOutcome::Stopped;
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &state)) {
        DWORD last = state.dwCurrentState;
        // Polls for at most 10 × 150 ms = 1.5 s. The stop was accepted, so the outcome is Stopped
        // even if the polls run out first.
        for (int poll = 0; poll < 10; ++poll) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // A failed query keeps the last known state, and polling goes on.
            if (QueryServiceStatus(service.get(), &state)) last = state.dwCurrentState;
            if (last == SERVICE_STOPPED ||
                (last != SERVICE_START_PENDING && last != SERVICE_STOP_PENDING && last != SERVICE_RUNNING))
                break;
        }
        return StopOutcome::Stopped;
    }
    // The control may have been refused because the service had stopped, or was already stopping,
    // by the time it was sent; both count as success.
    if (QueryServiceStatus(service.get(), &state) &&
        (state.dwCurrentState == SERVICE_STOPPED || state.dwCurrentState == SERVICE_STOP_PENDING))
        return StopOutcome::Stopped;
    return StopOutcome::Failed;
}

void stop_service_on_ui_exit(UiClientRegistry& registry) {
    // Set first, so that a start-up thread still inside wait_for_service_ready leaves its loop at
    // the next turn instead of waiting on for a service about to be stopped.
    app::app_exiting.store(true);
    invalidate_service_status_cache();
    const std::string name = [] {
        std::wstring wide = current_endpoint().service_name;
        return std::string(wide.begin(), wide.end());
    }();
    if (!registry.unregister_at_exit(GetCurrentProcessId())) {
        log::info(log_target, name + ": other UI clients still registered; leaving service running");
        return;
    }
    if (stop_service_via_scm() == StopOutcome::Stopped)
        log::info(log_target, name + ": stopped with UI exit");
    else
        log::warn(log_target, "Could not stop " + name + " on exit (access denied or busy)");
    // Forgets anything cached while the stop was under way.
    invalidate_service_status_cache();
}

void stop_service_on_ui_exit() { stop_service_on_ui_exit(process_ui_clients()); }

// The result is dropped; what remains of the call is the service it may have started and the entry
// in the client list.
void ensure_service_at_startup() { (void)ensure_service_running(); }

// Only looks: it neither starts the service nor registers this process. Both branches fill the
// same six keys, so the reader need not test for their presence.
nlohmann::ordered_json service_status_view() {
    auto status = query_service_status();
    nlohmann::ordered_json out;
    if (status.ok()) {
        const ServiceStatusData& s = status.value();
        out = {{"available", true},      {"protocolVersion", s.protocol_version}, {"serviceVersion", s.service_version},
               {"enginePresent", s.engine_present}, {"elevated", s.elevated}, {"message", "Vorlent Service is running"}};
    } else {
        // Without an answer, protocolVersion is this program's own constant, not one reported by
        // the service.
        out = {{"available", false},      {"protocolVersion", protocol_version}, {"serviceVersion", ""},
               {"enginePresent", false}, {"elevated", false},                  {"message", status.error().text()}};
    }
    return out;
}

}  // namespace vorlent::ipc
