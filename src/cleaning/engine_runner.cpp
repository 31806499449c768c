/*
 * Starts the cleaning engine as a child process, turns its output lines into progress, items and a
 * result text, and keeps at most one streamed child in a shared slot so that scans and changes do
 * not collide. A streamed run builds its command, starts the process, stores it in the slot for a
 * ticket, reads lines until the final one, then takes the child back with that ticket. A ticket
 * that no longer fits tells the run that it was cancelled or replaced. Runs to completion share
 * the command and process steps but bypass the slot.
 */
#include "cleaning/engine_runner.h"

#include "platform/token_folders.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "engine/paused_services.h"
#include "platform/background_thread.h"
#include "platform/development_settings.h"
#include "platform/elevation.h"
#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/handle_delete.h"
#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/machine_folder.h"
#include "platform/process.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <set>

namespace vorlent::cleaning {

namespace fs = std::filesystem;
using platform::narrow;
using platform::widen;

namespace {

constexpr std::string_view log_target = "vorlent_lib::sidecar_runner";
constexpr const wchar_t* engine_exe_name = L"vorlent-engine.exe";

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::optional<fs::path> current_exe() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // GetModuleFileNameW cuts a path that does not fit and returns the full buffer size, so a
        // length equal to the size means another try with twice the room: 260, 520, 1040 and so
        // on. Zero means failure.
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return fs::path(buffer.substr(0, length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string quoted_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : args[i]) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

std::optional<fs::path> search_path(const wchar_t* name) {
    wchar_t found[MAX_PATH];
    // SearchPathW returns the length it needs when the buffer is too small, so a result of
    // MAX_PATH or more means that found holds no usable path.
    const DWORD length = SearchPathW(nullptr, name, L".exe", MAX_PATH, found, nullptr);
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    return fs::path(found);
}

// Tries the fixed places first and the search path last, preferring pythonw.exe, which opens no
// console window. A name from the search path must answer --version with exit code 0; if none
// does, the bare name is returned and a failed start is left for the run to report.
std::wstring python_interpreter(const fs::path& base) {
    for (const fs::path& candidate :
         {base / "python/pythonw.exe", base / "python/python.exe",
          base / "windows/vcpkg_installed/x86-windows/tools/python3/python.exe", fs::path(L"C:\\Python312\\python.exe"),
          fs::path(L"C:\\Python311\\python.exe"), fs::path(L"C:\\Python310\\python.exe")}) {
        if (!path_exists(candidate)) continue;
        std::wstring text = widen(platform::path_to_utf8(candidate));
        if (text.ends_with(L"python.exe")) {
            std::wstring windowless = text;
            for (auto at = windowless.find(L"python.exe"); at != std::wstring::npos;
                 at = windowless.find(L"python.exe", at + 11))
                windowless.replace(at, 10, L"pythonw.exe");
            if (path_exists(windowless)) return windowless;
        }
        return text;
    }
    for (const wchar_t* name : {L"pythonw", L"python3w", L"python"}) {
        const auto path = search_path(name);
        if (!path) continue;
        try {
            const auto result = platform::run_process(*path, {L"--version"});
            if (result.exit_code == 0) return path->native();
        } catch (const std::exception&) {
        }
    }
    return L"pythonw";
}

std::function<void()>& service_canceller() {
    static std::function<void()> canceller;
    return canceller;
}
std::mutex& service_canceller_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// ---- SidecarState ------------------------------------------------------------------------

struct SidecarState::Slot {
    std::mutex mutex;
    // Empty when no child is held; kind and ticket mean something only while it is set.
    platform::UniqueHandle process;
    EngineRunKind kind = EngineRunKind::Scan;
    std::uint64_t ticket = 0;
    // Counts up from 1 and is not reused: 0 stands for no ticket, and an old run must not be able
    // to claim a newer child.
    std::uint64_t next_ticket = 1;
    // Set for the whole of a claimed command, also while no child of it is in the slot, such as
    // before its first engine run.
    bool change_running = false;

    // A child that does not end within this time after being told to is let go: nobody
    // waits for it under the slot lock for ever.
    static constexpr DWORD end_wait_ms = 10000;

    // The caller holds the mutex and has checked that process is set. Clearing the ticket is what
    // tells the run that owned the child: its take_back then fails and it reports a cancelled
    // scan.
    void end_child() {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), end_wait_ms);
        process.reset();
        ticket = 0;
    }
};

// Only the two scan commands count as scans. Every other command, and an empty list, is taken for
// a change, so an unknown command gets the stricter treatment: it is not ended to make room for a
// newer run, and scans are refused meanwhile.
EngineRunKind engine_run_kind(const std::vector<std::string>& engine_args) {
    if (!engine_args.empty() && (engine_args[0] == "scan_health" || engine_args[0] == "scan_custom")) return EngineRunKind::Scan;
    return EngineRunKind::Change;
}

SidecarState::SidecarState() : slot_(std::make_shared<Slot>()) {}

SidecarState::Claim SidecarState::claim_change() {
    std::lock_guard lock(slot_->mutex);
    if (slot_->change_running || (slot_->process && slot_->kind == EngineRunKind::Change))
        throw EngineRunError(std::string(change_running_text));
    // A scan only reads: it gives way, as it would to a newer scan.
    if (slot_->process) slot_->end_child();
    slot_->change_running = true;
    // The Claim gets its own share of the slot, so clearing the flag still works if the
    // SidecarState is gone by then.
    return Claim([slot = slot_] {
        std::lock_guard lock(slot->mutex);
        slot->change_running = false;
    });
}


// Takes the slot lock itself. std::mutex is not recursive, so code that already holds the lock
// must test the fields directly, as claim_change and store do.
bool SidecarState::change_running() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->change_running || (slot_->process && slot_->kind == EngineRunKind::Change);
}

// Puts a started child in the slot and returns its ticket, or ends it and returns 0 when a change
// has the engine. The slot keeps its own duplicate of the handle, so the caller's can be closed
// independently of it.
std::uint64_t SidecarState::store(HANDLE process, EngineRunKind kind) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    platform::UniqueHandle child(copy);
    std::lock_guard lock(slot_->mutex);
    const bool change_holds_engine = slot_->process && slot_->kind == EngineRunKind::Change;
    // A claim refuses only scans here, since a change that arrives under it is the claimed
    // command's own child and must get in. With change_running set and an empty slot, a Change is
    // stored and a Scan is ended. Test and store share one lock, so no claim can slip in between.
    if (change_holds_engine || (kind == EngineRunKind::Scan && slot_->change_running)) {
        // The running clean or move goes on; the newcomer ends before it touches anything.
        TerminateProcess(child.get(), 1);
        WaitForSingleObject(child.get(), Slot::end_wait_ms);
        return 0;
    }
    // A scan's child still here belongs to a run that lost the race: it is ended, not left running.
    if (slot_->process) slot_->end_child();
    slot_->process = std::move(child);
    slot_->kind = kind;
    slot_->ticket = slot_->next_ticket++;
    return slot_->ticket;
}

// True only for the run whose child is still in the slot. If the child was ended or replaced, the
// ticket differs: a run holding 3 gets false once ticket 4 is stored, and the newer child stays
// where it is.
bool SidecarState::take_back(std::uint64_t ticket) {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->process || ticket == 0 || slot_->ticket != ticket) return false;
    slot_->process.reset();
    slot_->ticket = 0;
    return true;
}

// Ends a child of either kind, so a running clean is cut off too; kill_scan is the one for
// cancelling a scan alone.
bool SidecarState::kill() {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->process) return false;
    slot_->end_child();
    return true;
}

bool SidecarState::kill_scan() {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->process || slot_->kind != EngineRunKind::Scan) return false;
    slot_->end_child();
    return true;
}

void kill_engine_child(SidecarState& state) { state.kill(); }

// Ends scans in both places, the service first and then the local slot. kill_scan needs no test
// here because it looks at the kind under the slot lock.
void cancel_scan_engines(SidecarState& state) {
    // While a clean or a move runs no scan can: the service's engine is then the clean's.
    if (!state.change_running()) cancel_service_engine();
    state.kill_scan();
}

// ---- Location and command ----------------------------------------------------------------

fs::path engine_base_dir() {
    const auto exe = current_exe();
    if (!exe || !exe->has_parent_path()) return fs::path(".");
    const fs::path exe_dir = exe->parent_path();
    // An elevated process runs only the engine installed beside it: a search through other
    // folders would let whoever can write there plant the program it starts.
    if (platform::is_elevated()) return exe_dir;

    // The setting names a folder one level below the engine's sources, so its parent is used, and
    // only if it really holds them; otherwise the search goes on as if it were unset.
    if (auto source = platform::development_setting("VORLENT_DEV_SOURCE_DIR"); source && platform::is_valid_utf8(*source)) {
        const fs::path parent = platform::path_from_utf8(*source) / "..";
        if (path_exists(parent / "sidecar.py") || path_exists(parent / "vorlent_engine" / "__init__.py")) return parent;
    }
    if (path_exists(exe_dir / engine_exe_name)) return exe_dir;
    for (fs::path dir = exe_dir;; dir = dir.parent_path()) {
        if (path_exists(dir / "sidecar.py") || path_exists(dir / engine_exe_name)) return dir;
        // The build tree keeps the engine in its own folder beside the programs' folders.
        if (path_exists(dir / "engine" / engine_exe_name)) return dir / "engine";
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    }
    return exe_dir;
}

std::optional<fs::path> frozen_engine_path() {
    const fs::path path = engine_base_dir() / engine_exe_name;
    if (path_exists(path)) return path;
    return std::nullopt;
}

namespace {

// The engine's temporary folder of a process that is not elevated: the user's own.
fs::path user_engine_temp() {
    if (auto appdata = platform::known_folder(platform::KnownFolder::RoamingAppData)) return *appdata / "vorlent" / "engine-temp";
    std::error_code ec;
    return fs::temp_directory_path(ec) / "vorlent-engine-temp";
}

// The machine-wide engine temporary folder of an elevated process, in ours in ProgramData.
fs::path machine_engine_temp() { return app::program_data_dir() / L"engine-temp"; }

// Why the machine-wide temporary folder (or ours in ProgramData, which holds it) must not be
// used, "<folder> <reason>"; nullopt when it may. `make` creates what is missing first.
std::optional<std::string> machine_engine_temp_refusal(bool make) {
    // The outer folder comes first: a check of the inner one means little while the folder that
    // holds it is refused, and with make set the outer one must exist before the inner one is
    // created.
    for (const fs::path& folder : {app::program_data_dir(), machine_engine_temp()}) {
        auto refused = make ? platform::prepare_machine_folder(folder) : platform::machine_folder_refusal(folder);
        if (refused) return platform::path_to_utf8(folder) + " " + *refused;
    }
    return std::nullopt;
}

}  // namespace

fs::path engine_temp_dir() {
    if (platform::is_elevated()) {
        // An elevated engine writes here: never in a folder a user made or linked first.
        if (auto refused = machine_engine_temp_refusal(true)) {
            log::warn(log_target, "Not using the engine's temporary folder: " + *refused);
            throw EngineRunError("The engine's temporary folder cannot be used: " + *refused + ".");
        }
        return machine_engine_temp();
    }
    const fs::path dir = user_engine_temp();
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

bool is_engine_temp_path(std::string_view value) {
    return platform::ascii_lower(value).find("engine-temp") != std::string::npos;
}

EngineCommand build_engine_command(const std::vector<std::string>& engine_args) {
    return build_engine_command_at(engine_base_dir(), engine_args);
}

EngineCommand build_engine_command_at(const fs::path& base, const std::vector<std::string>& engine_args) {
    // The order of the arguments matters: for the development layout -u and the script, then the
    // engine's own arguments, and last the log option. A clean of the id a ends in clean, a,
    // --debug-log and the log path.
    EngineCommand command;
    std::optional<fs::path> frozen = base / engine_exe_name;
    // The development layout's interpreter comes from folders that users can write and from the
    // search path: an elevated process names only the engine installed beside it, and starting
    // that fails when it is missing.
    if (!path_exists(*frozen) && !platform::is_elevated()) frozen.reset();
    if (frozen) {
        command.program = *frozen;
        log::info(log_target, "Running frozen engine: " + platform::path_to_utf8(*frozen) + " " + quoted_list(engine_args) +
                                  " (cwd=" + platform::path_to_utf8(base) + ")");
    } else {
        const std::wstring interpreter = python_interpreter(base);
        const fs::path script = path_exists(base / "sidecar.py") ? base / "sidecar.py" : fs::path("sidecar.py");
        log::info(log_target, "Running dev sidecar: " + narrow(interpreter) + " " + platform::path_to_utf8(script) + " " +
                                  quoted_list(engine_args) + " (cwd=" + platform::path_to_utf8(base) + ")");
        command.program = interpreter;
        // -u and PYTHONUNBUFFERED stop Python from holding output back in a pipe; without them
        // progress would arrive in blocks instead of line by line.
        command.arguments = {L"-u", script.native()};
    }
    for (const auto& arg : engine_args) command.arguments.push_back(widen(arg));
    command.working_dir = base;

    const fs::path log_path = log::engine_log_path();
    std::error_code ec;
    fs::create_directories(log_path.parent_path(), ec);
    command.arguments.push_back(L"--debug-log");
    command.arguments.push_back(log_path.native());

    // The output is a pipe, where Python on Windows may otherwise use the system's code page, and
    // the line reader expects UTF-8.
    command.environment[L"PYTHONIOENCODING"] = L"utf-8";
    command.environment[L"PYTHONUNBUFFERED"] = L"1";
    fs::path options_dir;
    if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData)) {
        options_dir = *local / "Vorlent" / "options";
    } else {
        options_dir = fs::temp_directory_path(ec) / "Vorlent" / "options";
    }
    fs::create_directories(options_dir, ec);
    command.environment[L"VORLENT_ENGINE_OPTIONS_DIR"] = options_dir.native();
    if (frozen) {
        // The user's TEMP and TMP as the system keeps them, as the service derives them for
        // its runs: a scan here finds what a clean there cleans.
        platform::UserTempFolders user_temp;
        try {
            user_temp = platform::own_user_temp_folders();
        } catch (const platform::OsError& failure) {
            log::warn(log_target, std::string("The user's temporary folders cannot be read: ") + failure.what());
        }
        // Unset and empty values are left out, and so is an engine temporary folder, which would
        // name the engine's own working files as the user's.
        for (const auto& [value, forwarded] : {std::pair{user_temp.temp, L"VORLENT_USER_TEMP"}, std::pair{user_temp.tmp, L"VORLENT_USER_TMP"}}) {
            if (value && !value->empty() && !is_engine_temp_path(platform::path_to_utf8(*value)))
                command.environment[forwarded] = value->native();
        }
        // Only TEMP and TMP are replaced for the engine, so only they are passed on under
        // their own names. The user's other folders reach it as this program's own
        // variables: a named profile would mark the run as one the service makes for a
        // user, whose folders must all be passed.
        const std::wstring temp = engine_temp_dir().native();
        command.environment[L"TEMP"] = temp;
        command.environment[L"TMP"] = temp;
    }
    return command;
}

std::optional<std::string> space_verdict(std::optional<std::uint64_t> free_bytes) {
    // 209'715'200 bytes is 200 MiB (200 x 1024 x 1024). Exactly that much passes, one byte less is
    // low, and so is an unknown amount.
    if (!free_bytes || *free_bytes < 209'715'200ull) return std::string("DISK_SPACE_LOW");
    return std::nullopt;
}

std::optional<std::string> check_engine_space() {
    fs::path dir;
    try {
        dir = engine_temp_dir();
    } catch (const EngineRunError& refused) {
        // A refused folder comes back as its own sentence, not as DISK_SPACE_LOW, so callers must
        // be ready for both texts.
        return std::string(refused.what());
    }
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) return space_verdict(std::nullopt);
    return space_verdict(available.QuadPart);
}

void set_service_engine_canceller(std::function<void()> canceller) {
    std::lock_guard lock(service_canceller_mutex());
    service_canceller() = std::move(canceller);
}

void cancel_service_engine() {
    std::function<void()> canceller;
    {
        std::lock_guard lock(service_canceller_mutex());
        // The copy lets the canceller run without the lock, so it may take its time or install
        // another canceller without a deadlock.
        canceller = service_canceller();
    }
    if (!canceller) return;
    // Cancelling is an attempt: a failure is dropped so that the caller's next steps, such as
    // ending the local child, still happen.
    try {
        canceller();
    } catch (const std::exception&) {
    }
}

void manage_sidecar_state(app::AppHandle& app) { app.states().manage<SidecarState>(std::make_shared<SidecarState>()); }

// Reports to nothing: the process's end is its only bound.
void restore_paused_services_at_setup(app::AppHandle&) {
    platform::start_background_thread(&engine::restore_services_left_paused);
}

void clean_engine_temp_on_exit(app::AppHandle& app) { cleanup_engine_temp(app.states().find<SidecarState>()); }

void cleanup_engine_temp(SidecarState* state) {
    // Both engines are told to stop before anything is removed, since files that a running engine
    // holds open may resist deletion.
    if (state) kill_engine_child(*state);
    cancel_service_engine();
    // The user's folders as the system names them: an elevated program removes nothing where
    // the user's environment points.
    std::vector<fs::path> candidates;
    if (auto appdata = platform::known_folder(platform::KnownFolder::RoamingAppData))
        candidates.push_back(*appdata / "vorlent" / "engine-temp");
    if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData)) {
        candidates.push_back(*local / "Vorlent" / "engine-temp");
        candidates.push_back(*local / "Temp" / "vorlent-engine-temp");
    }
    std::error_code ec;
    candidates.push_back(fs::temp_directory_path(ec) / "vorlent-engine-temp");
    // Passing false only checks, so this does not create a folder it would remove at once. A
    // refused folder is left alone, and the warning is written only when something exists under
    // that name.
    if (platform::is_elevated()) {
        if (auto refused = machine_engine_temp_refusal(false); !refused)
            candidates.push_back(machine_engine_temp());
        else if (GetFileAttributesW(machine_engine_temp().c_str()) != INVALID_FILE_ATTRIBUTES)
            log::warn(log_target, "Not cleaning the engine's temporary folder: " + *refused);
    }
    // Two entries can be the same folder, as the temporary folder is usually Temp in LocalAppData.
    // unique drops only equal neighbours, so the sort must come first.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const auto& candidate : candidates) {
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) continue;  // missing (a link shows too)
        log::info(log_target, "Cleaning engine temp: " + platform::path_to_utf8(candidate));
        for (const auto& left : platform::remove_tree_through_handles(candidate)) log::warn(log_target, "Engine temp left: " + left);
    }
}

// ---- Output lines --------------------------------------------------------------------------

namespace {

std::string_view trim(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// All five fields must be there with the right type, or the whole item is dropped; no default is
// filled in.
std::optional<ScanItemPayload> read_item_body(const nlohmann::ordered_json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = item.find(key);
        if (it == item.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto id = text("id"), cleaner = text("cleaner_name"), option = text("option_name"), description = text("description");
    auto size = item.find("size_bytes");
    if (!id || !cleaner || !option || !description || size == item.end()) return std::nullopt;
    std::int64_t bytes = 0;
    // nlohmann::json counts unsigned numbers as integers too, so this branch must exclude them;
    // from the parser it gets the negative ones. An unsigned value above INT64_MAX, such as
    // 9223372036854775808, does not fit and drops the item, as does a fraction.
    if (size->is_number_integer() && !size->is_number_unsigned()) {
        bytes = size->get<std::int64_t>();
    } else if (size->is_number_unsigned() && size->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        bytes = static_cast<std::int64_t>(size->get<std::uint64_t>());
    } else {
        return std::nullopt;
    }
    return ScanItemPayload{*id, *cleaner + " - " + *option, bytes, *description};
}

}  // namespace

// Anything that is not a JSON object counts as nothing, so stray text printed by the engine is
// passed over. The event is looked at first: an item with a bad body is nothing even if it also
// has ok, while an object with another event, or none, is final as soon as it has ok.
EngineLine classify_engine_line(std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.empty()) return std::monostate{};
    const auto value = nlohmann::ordered_json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::monostate{};
    const auto event = value.find("event");
    if (event != value.end() && event->is_string()) {
        if (*event == "progress") {
            EngineProgress progress;
            const auto percent = value.find("percent");
            // A missing or unusable percent or status leaves the default of EngineProgress, and
            // the line still counts as progress.
            if (percent != value.end() && percent->is_number_unsigned())
                progress.percent = static_cast<std::uint32_t>(percent->get<std::uint64_t>());
            else if (percent != value.end() && percent->is_number_integer() && percent->get<std::int64_t>() >= 0)
                progress.percent = static_cast<std::uint32_t>(percent->get<std::int64_t>());
            const auto status = value.find("status");
            if (status != value.end() && status->is_string()) progress.status = status->get<std::string>();
            return progress;
        }
        if (*event == "item") {
            const auto item = value.find("item");
            if (item == value.end()) return std::monostate{};
            if (auto payload = read_item_body(*item)) return *payload;
            return std::monostate{};
        }
    }
    // Only the presence of the key matters: {"ok":false} is also a final line, and its failure is
    // for the reader of the text to find.
    if (value.contains("ok")) return FinalLine{std::string(line)};
    return std::monostate{};
}

nlohmann::ordered_json progress_payload(const EngineProgress& progress) {
    return nlohmann::ordered_json{{"percent", progress.percent}, {"status", progress.status}};
}

nlohmann::ordered_json item_payload(const ScanItemPayload& item) {
    return nlohmann::ordered_json{{"id", item.id}, {"name", item.name}, {"sizeBytes", item.size_bytes}, {"description", item.description}};
}

std::string decode_lossy(std::string_view bytes) {
    if (platform::is_valid_utf8(bytes)) return std::string(bytes);
    return narrow(widen(bytes));
}

std::string output_tail(std::string_view output) {
    // Count back 200 code points (UTF-8 lead bytes).
    std::size_t count = 0;
    std::size_t pos = output.size();
    while (pos > 0 && count < 200) {
        --pos;
        // Bytes of the form 10xxxxxx continue a character. For é, stored as C3 A9, the step over
        // A9 counts nothing and C3 counts one, so in valid UTF-8 the cut falls before a whole
        // character.
        if ((static_cast<unsigned char>(output[pos]) & 0xC0) != 0x80) ++count;
    }
    return std::string(output.substr(pos));
}

// Searches from the last line back, so the newest result wins and log text after it does no harm.
// The test is by text, not by parsing: braces at both ends and "ok" between them. For A, newline,
// B, newline it looks at the empty end, then B, then A.
std::string extract_engine_result(std::string_view output) {
    std::size_t end = output.size();
    while (true) {
        // With end at 0, end - 1 would wrap to the largest size and rfind would search the whole
        // output again. This happens when the output begins with a newline, and without the test
        // the loop would not end.
        const std::size_t start = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = output.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (!line.empty() && line.front() == '{' && line.back() == '}' && line.find("\"ok\"") != std::string_view::npos)
            return std::string(line);
        if (start == std::string_view::npos) break;
        end = start;
    }
    throw EngineRunError("Sidecar did not return JSON. Output tail: " + output_tail(output));
}

// A batch goes out at 16 items or once 150 ms have passed since the last one. With items 40 ms
// apart after a batch, the fourth, at 160 ms, sends all four.
void ItemBatcher::add(ScanItemPayload item, Clock::time_point now) {
    pending_.push_back(std::move(item));
    if (pending_.size() >= 16 || now - last_batch_ >= std::chrono::milliseconds(150)) flush(now);
}

// There is no timer behind this: a waiting item goes out only with a later add, tick or flush.
void ItemBatcher::tick(Clock::time_point now) {
    if (!pending_.empty() && now - last_batch_ >= std::chrono::milliseconds(150)) flush(now);
}

void ItemBatcher::flush(Clock::time_point now) {
    if (pending_.empty()) return;
    // exchange empties pending_ before send_ is called, so a send that throws does not leave the
    // same items to go out twice.
    send_(std::exchange(pending_, {}));
    last_batch_ = now;
}

// ---- Runs ----------------------------------------------------------------------------------

namespace {

platform::RunOptions run_options(const EngineCommand& command, const EnvironmentPairs& extra_env) {
    platform::RunOptions options;
    options.working_dir = command.working_dir;
    options.environment = command.environment;
    // The extra pairs come last and replace a value that the command set under the same name.
    for (const auto& [name, value] : extra_env)
        if (!name.empty()) options.environment[widen(name)] = widen(value);
    options.kill_on_close_job = true;
    return options;
}

// Runs the engine to its end, however it ends (its own end, a cancel, a kill), and then
// starts again any service it stopped and could not start itself.
platform::RunResult run_engine_process(const EngineCommand& command, platform::RunOptions options) {
    // A destructor does the restoring because run_process can also leave by an exception. The pid
    // stays 0 when no engine started, and then there is nothing to restore.
    struct RestoreAfterEnd {
        std::uint32_t engine_pid = 0;
        ~RestoreAfterEnd() {
            if (engine_pid != 0) engine::restore_services_paused_by(engine_pid);
        }
    } restore;
    // Wraps the caller's on_started instead of replacing it. The pid is noted first, so the
    // restoring also happens if the caller's function throws.
    options.on_started = [&restore, started = std::move(options.on_started)](std::uint32_t pid, HANDLE process) {
        restore.engine_pid = pid;
        if (started) started(pid, process);
    };
    return platform::run_process(command.program, command.arguments, options);
}

}  // namespace

std::string run_engine_to_completion(const std::vector<std::string>& engine_args, const EnvironmentPairs& extra_env) {
    const EngineCommand command = build_engine_command(engine_args);
    platform::RunResult result;
    try {
        result = run_engine_process(command, run_options(command, extra_env));
    } catch (const platform::OsError& failure) {
        throw EngineRunError("Failed to run cleaning engine: " + platform::io_error_text(failure.code()));
    }
    const std::string output = decode_lossy(result.stdout_bytes);
    // A result in the output wins over a non-zero exit code; the code only chooses the error text
    // when no result is found.
    try {
        return extract_engine_result(output);
    } catch (const EngineRunError&) {
        if (result.exit_code != 0) throw EngineRunError("Engine exited with error: " + output_tail(output));
        throw;
    }
}

StreamOutcome stream_engine(const std::vector<std::string>& engine_args, const EnvironmentPairs& extra_env,
                            SidecarState& state, const StreamHandlers& handlers) {
    const EngineRunKind kind = engine_run_kind(engine_args);
    // Saves a start that would be refused. A clean can still begin between this test and the
    // start, so store tests again under the slot lock.
    if (kind == EngineRunKind::Scan && state.change_running()) throw EngineRunError(std::string(change_running_text));
    const EngineCommand command = build_engine_command(engine_args);
    platform::RunOptions options = run_options(command, extra_env);

    std::mutex reading;  // output chunks arrive on a reader thread
    StreamOutcome outcome;
    std::string partial;
    bool stop_reading = false;
    std::atomic<std::uint64_t> ticket{0};
    const auto handle_line = [&](std::string_view raw) {
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string text = decode_lossy(line);
        outcome.output_text += text;
        outcome.output_text += '\n';
        const EngineLine kind = classify_engine_line(text);
        try {
            if (auto* progress = std::get_if<EngineProgress>(&kind)) {
                if (handlers.progress && !handlers.progress(*progress)) outcome.aborted = true;
            } else if (auto* item = std::get_if<ScanItemPayload>(&kind)) {
                if (handlers.item && !handlers.item(*item)) outcome.aborted = true;
            } else if (auto* final = std::get_if<FinalLine>(&kind)) {
                // Stored before the handler is called, so that a handler that throws cannot lose
                // the result.
                outcome.final_line = final->text;
                if (handlers.final_line) handlers.final_line();
            }
        } catch (const std::exception&) {
            // An event that cannot be sent does not stop the run.
        }
        // Set for the final line as well: what the engine prints after it is neither classified
        // nor added to output_text.
        if (outcome.final_line || outcome.aborted) stop_reading = true;
        // A receiver that is gone ends the engine too.
    };
    options.on_stdout = [&](std::string_view chunk) {
        std::lock_guard lock(reading);
        if (stop_reading) return;  // later output is not read
        partial.append(chunk);
        std::size_t start = 0;
        // A chunk can end in the middle of a line; the rest waits in partial for the next chunk.
        // The chunk {"ok": followed by true} and a newline is handled once, as {"ok":true}.
        for (std::size_t nl; !stop_reading && (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
            handle_line(std::string_view(partial).substr(start, nl - start));
        partial.erase(0, start);
        if (stop_reading) partial.clear();
    };
    // Only a handler that returns false asks for a cancel here; a cancel from outside ends the
    // child through the slot instead.
    options.should_cancel = [&] {
        std::lock_guard lock(reading);
        return outcome.aborted;
    };
    // From here on others can end the child through the slot. A refused child has already been
    // told to end by store and leaves ticket at 0.
    options.on_started = [&](std::uint32_t, HANDLE process) { ticket = state.store(process, kind); };

    platform::RunResult result;
    try {
        result = run_engine_process(command, options);
    } catch (const platform::OsError& failure) {
        throw EngineRunError("Failed to start cleaning engine: " + platform::io_error_text(failure.code()));
    }
    {
        std::lock_guard lock(reading);
        // The last line may lack its newline, and it can be the result.
        if (!stop_reading && !partial.empty()) handle_line(partial);
    }
    if (ticket == 0) throw EngineRunError(std::string(change_running_text));
    outcome.still_ours = state.take_back(ticket);
    outcome.exit_code = result.exit_code;
    return outcome;
}

std::string run_engine_with_events(const std::vector<std::string>& engine_args, app::AppHandle& app,
                                   std::string_view progress_event, SidecarState& state, const EnvironmentPairs& extra_env) {
    const std::string event_name(progress_event);
    // The send swallows its own failure, so a lost batch does not keep the progress event after it
    // from being sent.
    ItemBatcher batcher([&app](std::vector<ScanItemPayload> items) {
        nlohmann::ordered_json batch = nlohmann::ordered_json::array();
        for (const auto& item : items) batch.push_back(item_payload(item));
        try {
            app.emit("scan-items-batch", batch);
        } catch (const std::exception&) {
        }
    });
    StreamHandlers handlers;
    handlers.progress = [&](const EngineProgress& progress) {
        batcher.tick();
        app.emit(event_name, progress_payload(progress));
        return true;
    };
    handlers.item = [&](const ScanItemPayload& item) {
        batcher.add(item);
        return true;
    };
    handlers.final_line = [&] {
        // Everything still waiting goes out first, so the items are sent before the event that
        // says Done.
        batcher.flush();
        app.emit(event_name, progress_payload(EngineProgress{100, "Done"}));
    };
    const StreamOutcome outcome = stream_engine(engine_args, extra_env, state, handlers);
    // Matters for runs that end without a final line: the items found so far are still sent.
    batcher.flush();
    // A run that already has its final line counts as finished even when someone emptied the
    // slot in the meantime: the work it reports was done.
    if (outcome.final_line) return *outcome.final_line;
    // Checked before the exit code, because a child ended through the slot has exit code 1 and
    // would be reported as an engine error.
    if (!outcome.still_ours) throw EngineRunError("Scan was cancelled");
    if (outcome.exit_code != 0) throw EngineRunError("Cleaning engine exited with an error");
    // Exit code 0 without a final line: the text search either finds a result that the line reader
    // passed over or throws with the output's tail.
    return extract_engine_result(outcome.output_text);
}

}  // namespace vorlent::cleaning
