#pragma once
// The drive optimisation job: one Windows drive optimiser (defrag.exe) run at a time,
// followed line by line and pushed to the page as `disk-optimize-progress`.
//
// An elevated program runs the optimiser itself (and can stop it); otherwise the job goes
// to the privileged service, which runs the same command line to its end and cannot be
// stopped, so a stop request on that route changes nothing.

#include "app/app_handle.h"
#include "app/command_table.h"
#include "platform/handles.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::disk {

inline constexpr std::string_view disk_optimize_event = "disk-optimize-progress";
inline constexpr std::string_view optimize_needs_service_text =
    "Disk optimization requires Vorlent Service. Start the service or reinstall Vorlent.";
inline constexpr std::string_view optimize_already_running_text = "A disk optimization task is already running";

struct DiskOptimizeStatus {
    std::string letter;  // normalised, such as "C:"
    std::string mode;    // "auto", "freespace", "retrim" or "defrag"
    bool running = false;
    std::uint32_t percent = 0;
    std::string stage;  // "", starting, service, running, cancelling, complete, cancelled, failed
    std::string log_line;
    std::optional<std::string> error;
    bool finished = false;
    bool cancel_requested = false;  // not sent to the page

    bool operator==(const DiskOptimizeStatus&) const = default;
};

nlohmann::ordered_json to_json(const DiskOptimizeStatus& status);

// Turns a console tool's output bytes into text (decode_console_output in the product).
using ConsoleDecoder = std::function<std::string(std::string_view bytes)>;

// How a job reaches the privileged service when this program is not elevated.
struct DiskOptimizeServiceRoute {
    // The service answers and reports that it runs elevated.
    std::function<bool()> service_elevated;
    // Runs the optimisation in the service; none on success, else the failure text.
    std::function<std::optional<std::string>(const std::string& letter, const std::string& mode)> optimize;
};

// The route through this program's service client (disk_service.cpp).
DiskOptimizeServiceRoute pipe_service_route();

// The one optimisation job of the process. Both parts are shared with the job's worker
// thread; the status lock is always taken before the child lock, never the other way.
struct DiskOptimizeState {
    struct JobStatus {
        std::mutex mutex;
        DiskOptimizeStatus status;
        bool via_service = false;
    };
    struct ChildSlot {
        std::mutex mutex;
        platform::UniqueHandle process;  // the running optimiser of the local route
    };

    std::shared_ptr<JobStatus> job = std::make_shared<JobStatus>();
    std::shared_ptr<ChildSlot> child = std::make_shared<ChildSlot>();

    DiskOptimizeServiceRoute service_route = pipe_service_route();
    ConsoleDecoder decode;                    // empty: decode_console_output
    std::filesystem::path optimizer_program;  // empty: defrag_exe_path()
    // Starts the job's worker, which nobody waits for; throws when it cannot.
    std::function<void(std::function<void()>)> start_thread;  // empty: start_background_thread
};

// The value the desktop program registers as shared state at set-up.
std::shared_ptr<DiskOptimizeState> new_disk_optimize_state();
// Set-up step: registers the process's one DiskOptimizeState with the application.
void manage_disk_optimize_state(app::AppHandle& app);

// "auto", "freespace", "retrim" and "defrag" stay (exact case); anything else is "auto".
std::string normalize_optimize_mode(std::string_view mode);
// The optimiser's arguments: drive ("C:"), the mode's switch, /U, /V, /H.
std::vector<std::string> build_defrag_args(std::string_view mode, std::string_view drive);
std::filesystem::path defrag_exe_path();

// "exit code: 5", or with the top bit set "exit code: 0xc0000005".
std::string exit_status_text(std::uint32_t exit_code);

// The number that ends at the first percent sign (see the .cpp for the exact walk).
std::optional<double> parse_percent_before_sign(std::string_view text);

// Applies one output line of the optimiser to the status (percent, stage, log line).
void apply_defrag_progress_line(DiskOptimizeStatus& status, std::string_view line);

// Cuts the optimiser's output into lines at line feeds (a carriage return before one
// dropped); progress rewritten in place with a lone carriage return stays in one line.
class DefragLineSplitter {
public:
    // Hands every complete line to `on_line` until it answers false; false then.
    bool feed(std::string_view bytes, const std::function<bool(std::string_view line)>& on_line);
    // The rest without a line feed, as a last line.
    bool finish(const std::function<bool(std::string_view line)>& on_line);

private:
    std::string pending_;
};

// The job's error when its worker thread cannot be started (the cause as the start gave it).
std::string optimize_not_started_text(std::string_view cause);

// The three commands' bodies. start throws CommandFailure with the refusal texts; a job whose
// worker cannot be started ends at once, failed, with optimize_not_started_text.
void start_disk_optimize(app::AppHandle& app, DiskOptimizeState& state, std::string_view letter,
                         std::string_view mode);
void cancel_disk_optimize(DiskOptimizeState& state);
DiskOptimizeStatus get_disk_optimize_status(DiskOptimizeState& state);

// The service's variant: runs the optimiser to its end; none on success, else the failure
// text (its error output, else its output, else the exit status).
std::optional<std::string> disk_optimize_service(const std::string& letter, const std::string& mode,
                                                 const std::filesystem::path& program = {},
                                                 const ConsoleDecoder& decode = {});

void register_disk_optimize_commands(app::CommandTable& table);

}  // namespace vorlent::disk
