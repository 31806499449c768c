#pragma once
// Keeping the service running while a desktop program is open: make sure it answers (start
// it through the Service Control Manager when it does not), enter this process in the
// shared list of UI clients, and at exit stop the service when no live client is left.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::ipc {

inline constexpr std::string_view service_not_running_restart_sentence =
    "Vorlent Service is not running. Reinstall the app, or start it from Windows Services.";

struct ServiceEnsureResult {
    bool available = false;
    bool elevated = false;
    bool started = false;
    std::string message;
};
nlohmann::ordered_json to_json(const ServiceEnsureResult& result);

// `service_ui_clients.txt`: process ids, one per line. Unreadable lines are skipped.
std::vector<std::uint32_t> parse_ui_client_pids(std::string_view text);
std::string format_ui_client_pids(const std::vector<std::uint32_t>& pids);

bool process_is_alive(std::uint32_t pid);

// The list of desktop programs that reached the service, and whether this process is in it.
class UiClientRegistry {
public:
    explicit UiClientRegistry(std::filesystem::path file) : file_(std::move(file)) {}

    std::vector<std::uint32_t> read() const;
    // Writes the ids whole; an empty list deletes the file. Failures are ignored.
    void write(const std::vector<std::uint32_t>& pids) const;

    // Enters `pid` once per registry (the first call only); drops dead ids.
    void register_client(std::uint32_t pid);
    // Takes `pid` out and drops dead ids. True when the service should be stopped: this
    // process had registered and no live client is left.
    bool unregister_at_exit(std::uint32_t pid);

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::atomic<bool> registered_{false};
};

// The registry of this process, over the file in app_data_dir.
UiClientRegistry& process_ui_clients();

ServiceEnsureResult ensure_service_running();
ServiceEnsureResult wait_for_service_ready(bool started);
void stop_service_on_ui_exit();
void stop_service_on_ui_exit(UiClientRegistry& registry);
// The body of the desktop program's start-up thread.
void ensure_service_at_startup();

enum class StopOutcome { Stopped, Failed };
// Stops the current endpoint's service through the Service Control Manager.
StopOutcome stop_service_via_scm();

// The front end's view of the service (`get_vorlent_service_status`).
nlohmann::ordered_json service_status_view();

}  // namespace vorlent::ipc
