/*
 * Turns a device on again, or removes an optional component left behind, by running pnputil and
 * PowerShell scripts and reducing what they print to short message keys. Both page-facing calls
 * look the id up in the inventory, emit progress, pass the step that needs administrator rights
 * through the ipc layer, and translate its failure text into a key. Those privileged steps signal
 * success with an empty optional, so a value in one means failure. What a tool prints is matched
 * against English and Chinese wordings, and a script run afterwards can settle whether the change
 * took hold.
 */
#include "drivers/device_actions.h"

#include "drivers/driver_inventory.h"
#include "drivers/driver_score.h"
#include "drivers/driver_scripts.h"
#include "drivers/text_match.h"
#include "ipc/privileged.h"
#include "ipc/validation.h"
#include "platform/console_text.h"
#include "platform/error_text.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <chrono>
#include <thread>

namespace vorlent::drivers {

namespace {

using platform::ascii_lower;
using platform::trim_unicode_space;

// Chinese wordings of pnputil: denied, access denied, cannot enable, enabled, not found,
// deleted, removed.
constexpr std::string_view zh_denied = "\u62d2\u7edd";
constexpr std::string_view zh_cannot_enable = "\u65e0\u6cd5\u542f\u7528";
constexpr std::string_view zh_not_found = "\u627e\u4e0d\u5230";
constexpr std::string_view zh_deleted = "\u5df2\u5220\u9664";
constexpr std::string_view zh_removed = "\u5df2\u79fb\u9664";

// When `start_failure` is set nothing ran, yet `exit_code` is still 0, so callers test
// `start_failure` before they read the code as success.
struct PnputilRun {
    std::optional<std::string> start_failure;
    std::uint32_t exit_code = 0;
    std::string text;  // standard output followed by standard error, decoded
};

PnputilRun run_pnputil(const std::wstring& verb, const std::string& instance_id) {
    platform::RunOptions options;
    options.timeout = device_script_limit;
    options.kill_on_close_job = true;
    PnputilRun run;
    try {
        // The id is handed over as an argument of its own, not joined into a command line here.
        const auto result = platform::run_process(platform::system_tool(L"pnputil.exe"), {verb, platform::widen(instance_id)}, options);
        if (result.timed_out) {
            // A timeout gets exit code 1 so that neither the enable nor the removal path can take
            // the unfinished run for a success.
            run.exit_code = 1;
            run.text = platform::timed_out_text("pnputil", device_script_limit);
            return run;
        }
        run.exit_code = result.exit_code;
        run.text = platform::decode_console_output(result.stdout_bytes) + platform::decode_console_output(result.stderr_bytes);
    } catch (const platform::OsError& failure) {
        std::string cause = failure.what();
        // Drops the leading part of the message up to its first ": ", so "start: no such file"
        // leaves "no such file" for the sentence built below.
        if (const auto colon = cause.find(": "); colon != std::string::npos) cause.erase(0, colon + 2);
        run.start_failure = format_pnputil_start_error(cause);
    }
    return run;
}

// The id travels as a named value beside the script and is never spliced into its text, so the
// script stays the same whatever characters an id holds.
platform::ScriptOutcome run_device_script(std::string_view script, const std::string& instance_id) {
    return platform::run_powershell_script(script, {{L"VORLENT_DEVICE_ID", platform::widen(instance_id)}}, device_script_limit);
}

// The whole trimmed answer must equal the word: "OK" with a line break passes for "ok", while "not
// ok" does not. A failed run counts as no, and its output is not read.
bool script_says(const platform::ScriptOutcome& run, std::string_view word) {
    return run.ok() && platform::iequals_ascii(trim_unicode_space(*run.output), word);
}

}  // namespace

bool DeviceState::active() const {
    // Any one of three signs marks the device as disabled; 22 is the Windows problem code for
    // that. Other problem codes still count as active, so a device with problem 10 can reach the
    // restart in `repair_device`.
    return found && !disabled && !platform::iequals_ascii(status, "disabled") && problem != 22;
}

DeviceState device_state_from_output(std::string_view output) {
    DeviceState state;
    const auto open = output.find('{');
    const auto close = output.rfind('}');
    // For a text such as "} {" the last brace comes before the first, and the length computed
    // below would wrap round.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return state;
    nlohmann::ordered_json value;
    try {
        value = nlohmann::ordered_json::parse(output.substr(open, close - open + 1));
    } catch (const nlohmann::ordered_json::exception&) {
        return state;
    }
    if (!value.is_object()) return state;
    // A key that is missing or of another type reads as false, so the string "true" does not count
    // as found.
    const auto flag = [&](const char* key) {
        auto it = value.find(key);
        return it != value.end() && it->is_boolean() && it->get<bool>();
    };
    const auto text = [&](const char* key) {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    state.found = flag("found");
    // A negative or fractional problem leaves the default 0; without the sign test, -1 would turn
    // into a huge code.
    if (auto it = value.find("problem");
        it != value.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
        state.problem = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    state.className = text("className");
    state.friendly = text("friendly");
    state.status = text("status");
    state.soft = flag("soft");
    state.disabled = flag("disabled");
    return state;
}

bool is_software_component_class(std::string_view class_name) {
    return platform::iequals_ascii(class_name, "SoftwareComponent");
}

std::string format_pnputil_start_error(std::string_view cause) { return "Failed to start pnputil: " + std::string(cause); }

std::optional<std::string> enable_outcome(std::uint32_t exit_code, std::string_view text) {
    // The exit code decides first: pnputil says "could not be enabled" on failure too.
    if (exit_code == 0 || exit_code == 3010) return std::nullopt;
    // Only ASCII letters are folded, so the Chinese wordings are searched in the untouched text.
    const std::string lower = ascii_lower(text);
    // Refusals are tested before "not found": exit code 5 gives the admin key whatever the text
    // says, and so does exit code 1 with "Access is denied."
    if (exit_code == 5 || contains(lower, "access is denied") || contains(text, zh_denied) || contains(text, zh_cannot_enable))
        return "repair_need_admin";
    if (contains(lower, "not found") || contains(text, zh_not_found)) return "repair_not_found";
    return "repair_failed";
}

std::optional<std::string> pnputil_enable_device(const std::string& raw_id) {
    const std::string id = trim_unicode_space(raw_id);
    // Checked here again because the service calls this function directly, without the inventory
    // lookup that `repair_device` makes first.
    if (id.empty() || !ipc::is_device_instance_id(id)) return "repair_not_found";
    const auto run = run_pnputil(L"/enable-device", id);
    if (run.start_failure) return run.start_failure;
    return enable_outcome(run.exit_code, run.text);
}

std::string repair_failure_key(std::string_view t, bool active) {
    const std::string l = ascii_lower(t);
    // The input may be one of our own keys or free text from a tool or the ipc layer, so both are
    // searched. "SERVICE" is matched in capitals on the raw text; an ordinary "service" in a
    // sentence does not count.
    if (contains(t, "repair_need_admin") || contains(t, zh_denied) || contains(t, zh_cannot_enable) || contains(t, "SERVICE") ||
        contains(l, "denied") || contains(l, "not available") || contains(l, "not running"))
        return "repair_need_admin";
    // The key is tested separately because its underscores keep it from matching "not found". For
    // a device that was not active, the same answer is reported as missing rights.
    if (contains(l, "not found") || contains(t, zh_not_found) || contains(t, "repair_not_found"))
        return active ? "repair_not_found" : "repair_need_admin";
    return "repair_failed";
}

RepairOutcome repair_device(app::AppHandle& app, const std::string& raw_id) {
    const std::string id = trim_unicode_space(raw_id);
    // Only a device this program listed, named exactly: nothing runs for any other id.
    if (id.empty() || !ipc::is_device_instance_id(id) || !find_inventoried_device(id)) return {std::nullopt, "repair_not_found"};

    const auto finish = [&app](bool success, const char* stage, const std::string& key) {
        emit_driver_progress(app, stage, 100, key, false);
        return RepairOutcome{DriverActionResult{success, key, false}, {}};
    };
    emit_driver_progress(app, "repair", 20, "repair_working", true);
    const auto query = run_device_script(scripts::device_status_script, id);
    // A failed query becomes an empty text and so a state with nothing found. The repair still
    // goes on to the enable step, then takes the longer pause without a restart.
    const DeviceState state = device_state_from_output(query.ok() ? *query.output : std::string());
    const bool active = state.active();

    // Problem 28 means that no driver is installed, which enabling the device cannot cure.
    if (state.found && state.problem == 28) return finish(false, "error", "repair_needs_driver");
    // Software that is already active has nothing to repair: the run ends as "done", but with
    // success false since nothing was changed.
    if (state.found && state.soft && active)
        return finish(false, "done",
                      is_optional_xtu_component(state.friendly, state.className) ? "repair_optional_xtu" : "repair_optional_software");

    emit_driver_progress(app, "repair", 55, "repair_working", true);
    const auto enabled = ipc::privileged_enable_pnp_device(id, [&id] { return pnputil_enable_device(id); });
    if (enabled) return finish(false, "error", repair_failure_key(*enabled, active));

    const bool net = platform::iequals_ascii(state.className, "net");
    // `active` is the state from before the enable step, so a device that was just switched on is
    // not restarted as well. Network adapters and software are left out too.
    if (active && !state.soft && !net && !is_software_component_class(state.className)) {
        // Best effort: a device that keeps failing while enabled gets a restart.
        (void)run_pnputil(L"/restart-device", id);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    // The second script runs only when the first did not answer "ok"; being enabled is enough for
    // success.
    const bool worked = script_says(run_device_script(scripts::device_recheck_ok_script, id), "ok") ||
                        script_says(run_device_script(scripts::device_recheck_enabled_script, id), "enabled");
    if (worked) return finish(true, "done", "repair_ok");
    // For software and network devices an unconfirmed enable is reported as pending, not as an
    // error.
    if (state.soft || net) return finish(false, "done", "repair_enable_pending");
    return finish(false, "error", "repair_failed");
}

std::optional<std::string> remove_leftover_device(const std::string& raw_id) {
    const std::string id = trim_unicode_space(raw_id);
    if (id.empty() || !ipc::is_device_instance_id(id)) return "leftover_not_found";

    // Only an answer that says found:false means the device is gone; anything unreadable is
    // a failure, never a removal reported as done.
    const auto query = run_device_script(scripts::leftover_query_script, id);
    if (!query.ok()) return "leftover_failed";
    nlohmann::ordered_json facts;
    try {
        facts = nlohmann::ordered_json::parse(trim_unicode_space(*query.output));
    } catch (const nlohmann::ordered_json::exception&) {
        return "leftover_failed";
    }
    const auto found = facts.is_object() ? facts.find("found") : facts.end();
    // The object test must come first, since `found` is only a usable entry when the answer is an
    // object.
    if (!facts.is_object() || found == facts.end() || !found->is_boolean()) return "leftover_failed";
    if (!found->get<bool>()) return std::nullopt;
    const auto text = [&](const char* key) {
        auto it = facts.find(key);
        return it != facts.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Judged by the name and class just read from the machine, not by anything the caller sent, so
    // a request reaching the service cannot remove other devices.
    if (!is_optional_xtu_component(text("friendly"), text("className"))) return "leftover_not_allowed";

    const auto removal = run_device_script(scripts::leftover_remove_script, id);
    if (!removal.ok()) {
        // Only a refusal ends the attempt here; any other script failure, or an answer not
        // recognised below, falls through to pnputil.
        if (contains(ascii_lower(removal.failure), "denied") || contains(removal.failure, zh_denied)) return "leftover_need_admin";
    } else {
        const std::string said = ascii_lower(trim_unicode_space(*removal.output));
        if (contains(said, "removed") || contains(said, "gone")) return std::nullopt;
        if (contains(said, "denied") || contains(*removal.output, zh_denied)) return "leftover_need_admin";
    }

    const auto pnputil = run_pnputil(L"/remove-device", id);
    if (pnputil.start_failure) return pnputil.start_failure;
    const std::string& t = pnputil.text;
    const std::string l = ascii_lower(t);
    if (contains(l, "access is denied") || contains(t, zh_denied)) return "leftover_need_admin";
    // The device's absence outweighs pnputil's wording and exit code, so it is asked for first.
    if (script_says(run_device_script(scripts::device_presence_script, id), "gone")) return std::nullopt;
    if (contains(l, "removed") || contains(t, zh_deleted) || contains(t, zh_removed) || pnputil.exit_code == 0) {
        // pnputil's claim of a removal is overruled when the device still answers "present".
        if (script_says(run_device_script(scripts::device_presence_script, id), "present")) return "leftover_failed";
        return std::nullopt;
    }
    if (contains(l, "not found") || contains(t, zh_not_found)) return std::nullopt;
    return "leftover_failed";
}

std::string leftover_failure_key(std::string_view t) {
    const std::string l = ascii_lower(t);
    // Missing rights are looked for first, so a text that mentions both a denial and "not found"
    // yields the admin key.
    if (contains(t, "leftover_need_admin") || contains(t, "repair_need_admin") || contains(t, zh_denied) || contains(t, "SERVICE") ||
        contains(l, "denied") || contains(l, "not available") || contains(l, "not running"))
        return "leftover_need_admin";
    if (contains(t, "leftover_not_allowed")) return "leftover_not_allowed";
    if (contains(t, "leftover_not_found") || contains(t, zh_not_found) || contains(l, "not found")) return "leftover_not_found";
    // A failed exchange over the protocol, such as an operation the other side does not know, is
    // also reported as missing rights.
    if (contains(l, "protocol") || contains(l, "unknown variant") || contains(l, "unknown op") || contains(l, "deserialize"))
        return "leftover_need_admin";
    return "leftover_failed";
}

DriverActionResult remove_leftover(app::AppHandle& app, const std::string& raw_id) {
    const std::string id = trim_unicode_space(raw_id);
    if (id.empty()) return {false, "leftover_not_found", false};
    // Every outcome from here on ends with its one final event, refusals included.
    const auto finish = [&app](bool success, const std::string& key) {
        emit_driver_progress(app, success ? "done" : "error", 100, key, false);
        return DriverActionResult{success, key, false};
    };
    // Only a device of this program's last inventory that it marked optional.
    const auto listed = ipc::is_device_instance_id(id) ? find_inventoried_device(id) : std::nullopt;
    if (!listed) return finish(false, "leftover_not_found");
    // Either the inventory's mark or the name and class lets the request pass. A device admitted
    // by its mark alone can still be refused by `remove_leftover_device`, whose
    // "leftover_not_allowed" comes back through `leftover_failure_key`.
    if (listed->status != "optional" && !is_optional_xtu_component(listed->name, listed->className))
        return finish(false, "leftover_not_allowed");

    emit_driver_progress(app, "repair", 30, "leftover_working", true);
    const auto removed = ipc::privileged_remove_pnp_device(id, [&id] { return remove_leftover_device(id); });
    if (!removed) return finish(true, "leftover_removed");
    return finish(false, leftover_failure_key(*removed));
}

// Requests arriving this way skip the inventory lookup, so the checks inside the two functions are
// the ones that hold for them.
void register_driver_service_operations(ipc::ServiceOperations& operations) {
    operations.enable_pnp_device = [](const std::string& id) { return pnputil_enable_device(id); };
    operations.remove_pnp_device = [](const std::string& id) { return remove_leftover_device(id); };
}

}  // namespace vorlent::drivers
