/*
 * Finds driver updates through a Windows Update agent, merges them into the driver health report
 * and installs them. A search takes a recent saved report or a new inventory as its base, runs the
 * agent, matches the items to devices, then rescores and saves. An install downloads and then
 * installs one update id; the bulk form runs a search and then installs its recommendations one
 * after another. Progress events go out along the way, from a ticker thread while an agent call
 * blocks. Outcomes carry either a result or a failure text.
 */
#include "drivers/windows_update.h"

#include "drivers/driver_inventory.h"
#include "drivers/driver_score.h"
#include "drivers/driver_scripts.h"
#include "drivers/progress_ticker.h"
#include "drivers/text_match.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <functional>

namespace vorlent::drivers {

namespace {

using platform::ascii_lower;
using platform::ascii_upper;
using platform::trim_unicode_space;

// The pointer refers into `item` and is valid only while that object lives unchanged. A value that
// is not an object gives null, like an absent key.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& item, const char* key) {
    if (!item.is_object()) return nullptr;
    auto it = item.find(key);
    return it == item.end() ? nullptr : &*it;
}

// A null or a value of another type counts as absent and gives the fallback; an empty string is
// present and is returned as it is.
std::string text_or(const nlohmann::ordered_json& item, const char* key, std::string fallback = {}) {
    const auto* value = member(item, key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

// The update id travels in the script's environment, so the script text is the same for every
// update.
class ScriptAgent : public WindowsUpdateAgent {
public:
    platform::ScriptOutcome search() override {
        return platform::run_powershell_script(scripts::wu_search_script, {}, wu_search_limit);
    }
    platform::ScriptOutcome download(const std::string& update_id) override {
        return platform::run_powershell_script(scripts::wu_download_script,
                                               {{L"VORLENT_UPDATE_ID", platform::widen(update_id)}}, wu_transfer_limit);
    }
    platform::ScriptOutcome install(const std::string& update_id) override {
        return platform::run_powershell_script(scripts::wu_install_script,
                                               {{L"VORLENT_UPDATE_ID", platform::widen(update_id)}}, wu_transfer_limit);
    }
};

}  // namespace

std::shared_ptr<WindowsUpdateAgent> script_windows_update_agent() { return std::make_shared<ScriptAgent>(); }

bool is_update_id(std::string_view text) { return platform::is_guid_text(text); }

// Returns the first whitespace-separated word that starts with "wu_" once leading quotes are
// passed over. The text is widened first so that each Unicode space can be tested as one
// character.
std::optional<std::string> first_wu_token(std::string_view text) {
    const std::wstring wide = platform::widen(text);
    std::size_t i = 0;
    const auto space = [](wchar_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    };
    while (i < wide.size()) {
        while (i < wide.size() && space(wide[i])) ++i;
        const std::size_t start = i;
        while (i < wide.size() && !space(wide[i])) ++i;
        // Quotes around a thrown key ('wu_not_found',) do not hide it.
        std::size_t word = start;
        while (word < i && (wide[word] == L'\'' || wide[word] == L'"')) ++word;
        // The first test rules out a word made only of quotes. The word is returned with its
        // quotes and punctuation, so "'wu_not_found'," comes back whole and map_wu_error strips
        // it.
        if (i > word && wide.compare(word, 3, L"wu_") == 0) return platform::narrow(wide.substr(start, i - start));
    }
    return std::nullopt;
}

// Reduces a script's error text to one key. The order matters: the specific causes come before the
// general "wu_" and "download" tests, so a failed download that mentions 0x80240022 is reported as
// a busy service.
std::string map_wu_error(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (contains(lower, "wu_need_admin") || contains(lower, "access is denied") || contains(text, "\u62d2\u7edd\u8bbf\u95ee"))
        return "wu_need_admin";
    if (contains(lower, "wu_service_busy") || contains(lower, "0x80240022")) return "wu_service_busy";
    if (contains(lower, "wu_eula")) return "wu_eula_failed";
    // Other keys pass through without their quotes and commas. If "wu_" occurs only inside a word,
    // as in "x:wu_y", no token is found and the download key is used.
    if (contains(text, "wu_")) {
        std::string key = first_wu_token(text).value_or("wu_download_failed");
        const auto strip = [](char c) { return c == '"' || c == '\'' || c == ','; };
        while (!key.empty() && strip(key.front())) key.erase(key.begin());
        while (!key.empty() && strip(key.back())) key.pop_back();
        return key;
    }
    if (contains(lower, "download")) return "wu_download_failed";
    return "wu_install_failed";
}

std::vector<DriverRecommendation> recommendations_from_items(const std::vector<nlohmann::ordered_json>& items,
                                                             const std::vector<DriverDevice>& devices) {
    std::vector<DriverRecommendation> out;
    for (const auto& item : items) {
        DriverRecommendation r;
        r.updateId = text_or(item, "updateId");
        // Without an id the update could not be installed later, so the item is dropped.
        if (r.updateId.empty()) continue;
        r.title = text_or(item, "title", "Driver update");
        r.deviceName = text_or(item, "deviceName");
        // Broader than is_optional_xtu_component: "xtu" alone is enough to drop the item. The
        // space keeps the end of the title and the start of the device name from forming the word
        // together.
        if (contains(ascii_lower(r.title + " " + r.deviceName), "xtu")) continue;
        r.description = text_or(item, "description");
        // A negative, fractional or non-numeric size leaves 0. The unsigned test comes first so
        // that a value too large for a signed integer is not converted to one.
        if (const auto* size = member(item, "sizeBytes"); size && size->is_number_integer() &&
                                                         (size->is_number_unsigned() || size->get<std::int64_t>() >= 0))
            r.sizeBytes = size->get<std::uint64_t>();
        r.manufacturer = text_or(item, "manufacturer");
        r.driverClass = text_or(item, "driverClass");
        r.availableVersion = text_or(item, "availableVersion");
        r.hardwareId = text_or(item, "hardwareId");

        // Finds the installed device, for its current version only. Hardware ids are tried across
        // all devices before names, and the first hit in list order wins.
        const DriverDevice* match = nullptr;
        const std::string h = ascii_upper(trim_unicode_space(r.hardwareId));
        if (!h.empty()) {
            for (const auto& device : devices) {
                const std::string d = ascii_upper(device.hardwareId);
                if (contains(d, without_leading_backslashes(h)) || contains(h, d)) {
                    match = &device;
                    break;
                }
            }
        }
        if (!match) {
            const std::string n = ascii_lower(trim_unicode_space(r.deviceName));
            if (!n.empty()) {
                for (const auto& device : devices) {
                    const std::string m = ascii_lower(device.name);
                    if (contains(m, n) || contains(n, m)) {
                        match = &device;
                        break;
                    }
                }
            }
        }
        // Without a match the recommendation is still kept, with an empty currentVersion.
        if (match) r.currentVersion = match->driverVersion;
        out.push_back(std::move(r));
    }
    return out;
}

void mark_outdated_devices(std::vector<DriverDevice>& devices, const std::vector<DriverRecommendation>& recommendations) {
    for (auto& device : devices) {
        // Only "ok" devices can become outdated, so a failed or disabled one keeps the status that
        // says more and costs its own penalty.
        if (device.status != "ok" || is_optional_xtu_component(device.name, device.className)) continue;
        const std::string d = ascii_upper(device.hardwareId);
        const std::string m = ascii_lower(device.name);
        for (const auto& rec : recommendations) {
            const std::string h = ascii_upper(trim_unicode_space(rec.hardwareId));
            const std::string n = ascii_lower(trim_unicode_space(rec.deviceName));
            const std::string t = ascii_lower(rec.title);
            const bool by_id = !h.empty() && (contains(d, without_leading_backslashes(h)) || contains(h, d));
            // Here the title also counts when it contains the device name, but only if the
            // recommendation names a device. Id and name matches rank equally, and one
            // recommendation can mark several devices.
            const bool by_name = !n.empty() && (contains(m, n) || contains(n, m) || contains(t, m));
            if (by_id || by_name) {
                device.status = "outdated";
                break;
            }
        }
    }
}

SearchOutcome check_windows_update_drivers(app::AppHandle& app, WindowsUpdateAgent& agent, std::chrono::milliseconds tick) {
    std::optional<DriverHealthReport> base;
    // A report written within the last three minutes spares a new inventory. If the file cannot be
    // read after all, `base` stays empty and the inventory is built.
    if (is_last_driver_health_fresh(180)) base = read_last_driver_health();
    if (base) {
        // Undoes the marks of an earlier search. mark_outdated_devices only raises devices, so
        // without this an update no longer offered would leave its device outdated.
        for (auto& device : base->devices)
            if (device.status == "outdated") device.status = "ok";
        base->recommendations.clear();
        emit_driver_progress(app, "wu_connect", 12, "Checking Windows Update recommendations\u2026", true);
    } else {
        auto inventory = build_driver_health_report(&app);
        if (!inventory.report) return {std::nullopt, inventory.failure};
        base = std::move(inventory.report);
    }
    emit_driver_progress(app, "wu_connect", 15, "Checking Windows Update recommendations\u2026", true);

    // Declared outside the block so that the result outlives the ticker. Leaving the block joins
    // the ticker's thread, and no search tick can follow the closing event.
    platform::ScriptOutcome run;
    {
        static constexpr std::array<std::string_view, 3> texts = {
            "Searching Microsoft driver catalog\u2026", "Still searching (often 1\u20133 minutes)\u2026",
            "Matching hardware IDs\u2026"};
        std::uint32_t percent = 20;
        ProgressTicker ticker(tick, [&app, &percent](unsigned n) {
            // Rises 25, 30 and so on to 85, then stays at 88, which leaves 100 to the closing
            // event. Once the ticker runs, only its thread touches `percent`.
            percent = std::min<std::uint32_t>(percent, 83) + 5;
            emit_driver_progress(app, "wu_search", percent, texts[n % 3], true);
        });
        run = agent.search();
    }
    if (!run.ok()) {
        emit_driver_progress(app, "error", 100, run.failure, false);
        return {std::nullopt, run.failure};
    }
    const auto items = platform::parse_json_list(*run.output);
    if (!items.items) {
        // The page would otherwise keep showing a running search.
        emit_driver_progress(app, "error", 100, items.failure, false);
        return {std::nullopt, items.failure};
    }

    // The steps below depend on each other: recommendations need the devices' versions, the
    // outdated marks need the recommendations, and both scores need the final statuses. Saving
    // comes after all of them.
    DriverHealthReport report = std::move(*base);
    report.recommendations = recommendations_from_items(*items.items, report.devices);
    mark_outdated_devices(report.devices, report.recommendations);
    apply_score(report, score_driver_health(report.devices));
    annotate_driver_stability(report.devices, report.recommendations);
    report.wuChecked = true;
    report.scannedAt = local_time_text();
    save_driver_health(report);
    remember_inventory(report.devices);
    const std::string summary = report.recommendations.empty()
                                    ? std::string("No Windows Update driver recommendations.")
                                    : std::to_string(report.recommendations.size()) + " recommendation(s) from Windows Update.";
    emit_driver_progress(app, "done", 100, summary, false);
    return {std::move(report), {}};
}

// A failure key means that no usable answer came back from the install. A script that answered
// without success still gives a result, with success false, so callers must check both.
InstallOutcome install_windows_update_driver(app::AppHandle& app, WindowsUpdateAgent& agent, const std::string& update_id,
                                             std::chrono::milliseconds tick) {
    // Sends the closing error event together with the outcome, so each early exit also ends the
    // running display.
    const auto fail = [&app](const std::string& key) {
        emit_driver_progress(app, "error", 100, key, false);
        return InstallOutcome{std::nullopt, key};
    };
    // Only a real update id reaches the scripts; anything else matches no update anyway.
    if (!is_update_id(update_id)) return fail("wu_not_found");

    // Each phase is silent while its script runs: a ticker moves the percent from `base`
    // by 4 every tick, to `cap` + 4 at the most.
    const auto phase = [&app, tick](const char* stage, const char* message, std::uint32_t base, std::uint32_t cap,
                               const std::function<platform::ScriptOutcome()>& run) {
        // Download ticks run from 19 to 55, below the 60 that opens the install; install ticks run
        // from 69 to 89 and then stay at 92. `percent` is declared before the ticker, so it
        // outlives the thread that uses it.
        std::uint32_t percent = base;
        ProgressTicker ticker(tick, [&](unsigned) {
            percent = std::min(percent, cap) + 4;
            emit_driver_progress(app, stage, percent, message, true);
        });
        return run();
    };
    emit_driver_progress(app, "download", 12, "wu_downloading", true);
    const auto downloaded = phase("download", "wu_downloading", 15, 51, [&] { return agent.download(update_id); });
    if (!downloaded.ok()) return fail(map_wu_error(downloaded.failure));
    // A script that ran without failure is not proof enough; its output must also contain the
    // success marker.
    if (!contains(*downloaded.output, "wu_download_ok")) return fail("wu_download_failed");

    emit_driver_progress(app, "install", 60, "wu_installing", true);
    const auto installed = phase("install", "wu_installing", 65, 88, [&] { return agent.install(update_id); });
    if (!installed.ok()) return fail(map_wu_error(installed.failure));
    nlohmann::ordered_json value;
    try {
        value = nlohmann::ordered_json::parse(trim_unicode_space(*installed.output));
    } catch (const nlohmann::ordered_json::exception&) {
        return fail("wu_install_failed");
    }
    DriverActionResult result;
    result.message = text_or(value, "message", "wu_install_ok");
    const auto* success = member(value, "success");
    // Only a JSON true counts. A missing field, the number 1 or the text "true" gives false, and
    // the reboot flag follows the same rule.
    result.success = success && success->is_boolean() && success->get<bool>();
    const auto* reboot = member(value, "rebootRequired");
    result.rebootRequired = reboot && reboot->is_boolean() && reboot->get<bool>();
    emit_driver_progress(app, result.success ? "done" : "error", 100, result.message, false);
    return {result, {}};
}

InstallAllOutcome install_all_driver_updates(app::AppHandle& app, WindowsUpdateAgent& agent,
                                             std::chrono::milliseconds search_tick, std::chrono::milliseconds install_tick) {
    auto search = check_windows_update_drivers(app, agent, search_tick);
    if (!search.report) return {std::nullopt, search.failure};
    if (search.report->recommendations.empty()) return {DriverActionResult{true, "No recommendations to apply.", false}, {}};
    std::uint64_t applied = 0;
    std::uint64_t failed = 0;
    std::vector<std::string> errors;
    bool reboot = false;
    // One at a time, and a failure does not stop the rest. Only successful installs can set the
    // reboot flag.
    for (const auto& rec : search.report->recommendations) {
        auto one = install_windows_update_driver(app, agent, rec.updateId, install_tick);
        if (one.result && one.result->success) {
            ++applied;
            reboot = reboot || one.result->rebootRequired;
        } else {
            ++failed;
            // The message comes from the script's answer if there was one, otherwise it is the
            // failure key.
            errors.push_back(one.result ? one.result->message : one.failure);
        }
    }
    if (failed == 0)
        return {DriverActionResult{true, "Applied " + std::to_string(applied) + " recommended update(s).", reboot}, {}};
    // One failure makes the whole result unsuccessful, though updates already applied stay counted
    // and a needed reboot is still reported. Three successes and two failures read "Applied 3,
    // failed 2. a | b".
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) joined += (i ? " | " : "") + errors[i];
    return {DriverActionResult{false,
                               "Applied " + std::to_string(applied) + ", failed " + std::to_string(failed) + ". " + joined,
                               reboot},
            {}};
}

}  // namespace vorlent::drivers
