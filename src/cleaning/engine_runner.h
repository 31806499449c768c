#pragma once
// Finding, starting and reading the cleaning engine: the command line and environment of
// every engine run, runs to completion and streamed runs with their events, the one slot
// of the streamed engine child, and the engine's temporary folders.

#include "app/app_handle.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorlent::cleaning {

// The failure text of an engine run, passed on unchanged by the commands.
class EngineRunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a streamed engine run does: a scan only reads; a clean or a folder move changes the
// user's files and must never be cut short by another request.
enum class EngineRunKind { Scan, Change };
// "scan_health" and "scan_custom" are scans; every other streamed run changes files.
EngineRunKind engine_run_kind(const std::vector<std::string>& engine_args);

// The text of a request refused because a clean or a move holds the engine.
inline constexpr std::string_view change_running_text =
    "A clean or a folder move is running. Wait until it has finished, then try again.";

// The process's streamed engine child, and which kind of run holds the engine. Shared: the
// state registry and every running command hold the same slot. A scan gives way to a newer
// scan and to a clean or move; a clean or a move runs alone from the first step of its
// command to its end, and nothing ends it but the program's exit.
class SidecarState {
public:
    SidecarState();

    // Held by a command for its whole run (its service part and its local part).
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
        Claim& operator=(Claim&&) = delete;
        ~Claim() {
            if (release_) release_();
        }

    private:
        friend class SidecarState;
        explicit Claim(std::function<void()> release) : release_(std::move(release)) {}
        std::function<void()> release_;
    };
    // Ends a scan's engine; throws EngineRunError with change_running_text when another
    // clean or move holds the engine.
    Claim claim_change();
    // Whether a clean or a move holds the engine: a scan is then refused.
    bool change_running() const;

    // Stores a duplicate of the child's process handle; returns the run's ticket. A scan's
    // child still in the slot is killed and reaped first (its own run then ends cancelled).
    // A child that may not run now (a scan during a clean or move, a second clean or move)
    // is ended instead and 0 is returned.
    std::uint64_t store(HANDLE process, EngineRunKind kind = EngineRunKind::Scan);
    // Takes the child out when it is still the one of `ticket`; false when another caller
    // (cancel, exit, a later run) took it away.
    bool take_back(std::uint64_t ticket);
    // Terminates the child in the slot (exit code 1) and waits until it has ended; true when
    // there was one.
    bool kill();
    // The same, only when the child is a scan's: a cancelled scan never ends a clean or move.
    bool kill_scan();

private:
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

struct EngineCommand {
    std::filesystem::path program;
    std::vector<std::wstring> arguments;
    std::filesystem::path working_dir;
    std::map<std::wstring, std::optional<std::wstring>> environment;  // set in this order of names
    DWORD creation_flags = CREATE_NO_WINDOW;
};

std::filesystem::path engine_base_dir();
std::optional<std::filesystem::path> frozen_engine_path();
EngineCommand build_engine_command(const std::vector<std::string>& engine_args);
// The command for the engine folder `base` (build_engine_command takes engine_base_dir()). An
// elevated process names only vorlent-engine.exe there, also when it is missing, never the
// development layout's interpreter.
EngineCommand build_engine_command_at(const std::filesystem::path& base, const std::vector<std::string>& engine_args);
// The engine's temporary folder, made when missing: the user's own, or for an elevated
// process the machine-wide one in ProgramData, made with its own access list and refused
// (EngineRunError) when it, or ours above it, is a link or was made by another user.
std::filesystem::path engine_temp_dir();
bool is_engine_temp_path(std::string_view value);
// Empty on success; "DISK_SPACE_LOW", or why the temporary folder cannot be used, otherwise.
// The space decision is separate for tests.
std::optional<std::string> check_engine_space();
std::optional<std::string> space_verdict(std::optional<std::uint64_t> free_bytes);
void kill_engine_child(SidecarState& state);
// cancel_scan: ends a scan's engine, here and in the service, but never a clean or a move.
void cancel_scan_engines(SidecarState& state);
void cleanup_engine_temp(SidecarState* state);
// Set-up step: registers the empty engine child slot (SidecarState) with the application.
void manage_sidecar_state(app::AppHandle& app);
// Set-up step: starts again, on a thread of its own, any service that an engine stopped and
// could not start itself before a kill or a crash ended it (or this program).
void restore_paused_services_at_setup(app::AppHandle& app);
// Exit step: ends a running engine and removes the engine's temporary folders, through
// handles and never following a link (a machine-wide one that is refused is left alone).
void clean_engine_temp_on_exit(app::AppHandle& app);

// Where the service client hooks in its "cancel the service's engine" request; the exit
// clean-up and cancel_scan call it when set.
void set_service_engine_canceller(std::function<void()> canceller);
void cancel_service_engine();

// ---- Output lines ----------------------------------------------------------------------

struct EngineProgress {
    std::uint32_t percent = 0;
    std::string status;
};

struct ScanItemPayload {
    std::string id;
    std::string name;
    std::int64_t size_bytes = 0;
    std::string description;
};

struct FinalLine {
    std::string text;  // trimmed
};

using EngineLine = std::variant<std::monostate, EngineProgress, ScanItemPayload, FinalLine>;

EngineLine classify_engine_line(std::string_view line);
nlohmann::ordered_json progress_payload(const EngineProgress& progress);
nlohmann::ordered_json item_payload(const ScanItemPayload& item);

// The last 200 characters of an output text.
std::string output_tail(std::string_view output);
// The final line of a whole output; throws EngineRunError "Sidecar did not return JSON. …".
std::string extract_engine_result(std::string_view output);
// Lossy UTF-8: invalid sequences become U+FFFD instead of failing the run.
std::string decode_lossy(std::string_view bytes);

// Items wait and go out together: at 16, or when one arrives 150 ms after the last batch.
class ItemBatcher {
public:
    using Clock = std::chrono::steady_clock;
    explicit ItemBatcher(std::function<void(std::vector<ScanItemPayload>)> send, Clock::time_point start = Clock::now())
        : send_(std::move(send)), last_batch_(start) {}
    void add(ScanItemPayload item, Clock::time_point now = Clock::now());
    // Sends waiting items once 150 ms have passed since the last batch, also when no new item
    // comes: any later line of the engine (a progress line) lets them out, so an item found
    // early in a long scan is shown while the scan goes on.
    void tick(Clock::time_point now = Clock::now());
    void flush(Clock::time_point now = Clock::now());

private:
    std::function<void(std::vector<ScanItemPayload>)> send_;
    std::vector<ScanItemPayload> pending_;
    Clock::time_point last_batch_;
};

// ---- Runs ------------------------------------------------------------------------------

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// Waits for the engine and returns its final line; throws EngineRunError.
std::string run_engine_to_completion(const std::vector<std::string>& engine_args, const EnvironmentPairs& extra_env);

// A streamed run with its child in `state`, handing each progress and item line to the
// handlers as it arrives; a handler answering false ends the engine (its receiver is gone).
struct StreamHandlers {
    std::function<bool(const EngineProgress&)> progress;
    std::function<bool(const ScanItemPayload&)> item;
    std::function<void()> final_line;
};
struct StreamOutcome {
    std::optional<std::string> final_line;
    std::string output_text;
    std::uint32_t exit_code = 0;
    bool still_ours = false;  // false: cancel, exit or a newer run took the child away
    bool aborted = false;     // a handler answered false
};
StreamOutcome stream_engine(const std::vector<std::string>& engine_args, const EnvironmentPairs& extra_env,
                            SidecarState& state, const StreamHandlers& handlers);

// Streamed run: progress under `progress_event`, items as "scan-items-batch"; the child is
// held in `state` so that cancel_scan can end it. Throws EngineRunError.
std::string run_engine_with_events(const std::vector<std::string>& engine_args, app::AppHandle& app,
                                   std::string_view progress_event, SidecarState& state,
                                   const EnvironmentPairs& extra_env = {});

}  // namespace vorlent::cleaning
