/*
 * Turns the output of one PowerShell inventory script into a scored driver health report. The
 * items are parsed from JSON, made into devices by fixed text rules, sorted, thinned of
 * neighbouring duplicates, scored and then saved to disk and kept in memory. That memory copy,
 * guarded by a mutex, is what later lookups by instance id use first; the saved report serves only
 * when nothing has been remembered. Progress events go out along the way when an app handle is
 * given, and a script or parse failure ends the run with an "error" event.
 */
#include "drivers/driver_inventory.h"

#include "drivers/driver_score.h"
#include "drivers/driver_scripts.h"
#include "drivers/text_match.h"
#include "platform/powershell.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <algorithm>
#include <mutex>

namespace vorlent::drivers {

namespace {

using platform::ascii_lower;
using platform::ascii_upper;
using platform::trim_unicode_space;

// A missing key, a value that is not a string and an item that is not an object all give an empty
// text, so callers test only for emptiness.
std::string text_field(const nlohmann::ordered_json& item, const char* key) {
    if (!item.is_object()) return {};
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first `count` Unicode scalar values of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        // Steps over a lead byte and then its continuation bytes (10xxxxxx), so a cut never splits
        // a character: a two-byte letter counts as one towards the limit.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

}  // namespace

// The first matching rule wins, so the order of the tests is part of the result. A device of class
// NET with "Bluetooth" in its name becomes "bluetooth", because that test stands before the
// network one. Moving a line can change the category of existing devices.
std::string classify_driver_category(std::string_view class_name, std::string_view name, std::string_view provider) {
    const std::string c = ascii_upper(trim_unicode_space(class_name));
    // Name and provider in lower case, then the class in upper case, joined by spaces. The name is
    // thus followed by a space even at its end, which lets the "mei " test below match a name that
    // ends in "MEI".
    const std::string t = ascii_lower(name) + " " + ascii_lower(provider) + " " + c;
    const auto is = [&](std::initializer_list<std::string_view> names) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return c == n; });
    };
    if (contains(t, "bluetooth") || contains(c, "BLUETOOTH")) return "bluetooth";
    if (contains(c, "DISPLAY") || is({"MONITOR"}) || contains(t, "graphics") || contains(t, "nvidia") || contains(t, "radeon")) return "gpu";
    if (contains(c, "NET") || contains(t, "ethernet") || contains(t, "wifi") || contains(t, "wi-fi") || contains(t, "wireless")) return "network";
    if (contains(c, "MEDIA") || contains(c, "AUDIO") || contains(t, "realtek high definition")) return "audio";
    if (is({"PROCESSOR"}) || contains(c, "COMPUTE")) return "cpu";
    if (contains(c, "SCSI") || is({"DISKDRIVE", "CDROM", "HDC"}) || contains(t, "nvme") || contains(t, "storage")) return "storage";
    if (contains(c, "USB")) return "usb";
    if (is({"IMAGE", "CAMERA"}) || contains(t, "camera") || contains(t, "webcam")) return "camera";
    if (is({"PRINTQUEUE"}) || contains(t, "print")) return "printer";
    if (is({"MOUSE", "HIDCLASS", "KEYBOARD"}) || contains(t, "touchpad")) return "input";
    if (contains(t, "tpm") || contains(t, "fingerprint") || contains(t, "security") || contains(c, "SECURITY")) return "security";
    if (is({"BATTERY"}) || contains(t, "battery")) return "power";
    if (contains(t, "xtu") || contains(t, "chipset") || contains(t, "management engine") || contains(t, "mei ") || contains(t, "intel rst") ||
        is({"SOFTWARECOMPONENT"}))
        return "chipset";
    // Reached only by system devices that no earlier keyword claimed: one named "... chipset ..."
    // has already left as "chipset".
    if (is({"SYSTEM", "FIRMWARE"}))
        return contains(t, "virtual") || contains(t, "hyper-v") || contains(t, "vmware") ? "virtual" : "system";
    if (contains(t, "virtual")) return "virtual";
    return "other";
}

std::string vendor_source(std::string_view provider) {
    const std::string p = trim_unicode_space(provider);
    const std::string lower = ascii_lower(p);
    if (p.empty()) return "Unknown";
    if (contains(lower, "microsoft")) return "Microsoft";
    if (contains(lower, "intel")) return "Intel";
    if (contains(lower, "nvidia")) return "NVIDIA";
    // "amd" counts only at the start of the provider, since those three letters can occur inside
    // unrelated words.
    if (contains(lower, "advanced micro") || lower.rfind("amd", 0) == 0) return "AMD";
    if (contains(lower, "realtek")) return "Realtek";
    if (contains(lower, "broadcom")) return "Broadcom";
    if (contains(lower, "qualcomm")) return "Qualcomm";
    if (contains(lower, "logitech")) return "Logitech";
    // An unlisted provider is shown under its own trimmed name, cut to 28 characters.
    return first_characters(p, 28);
}

// The problem code outranks the status text, except that "disabled" in the text wins over any
// code. Code 28 with "OK" gives "missing", 28 with "Disabled" gives "disabled", and 10 with "OK"
// gives "failed". The text decides alone only when the code is 0, and an unrecognised text then
// counts as "ok".
std::string device_status_of(std::uint32_t problem, std::string_view pnp_status) {
    if (problem == 22 || platform::iequals_ascii(pnp_status, "disabled")) return "disabled";
    if (problem == 28) return "missing";
    if (problem != 0) return "failed";
    if (platform::iequals_ascii(pnp_status, "error") || platform::iequals_ascii(pnp_status, "degraded")) return "failed";
    if (platform::iequals_ascii(pnp_status, "unknown")) return "unknown";
    return "ok";
}

std::optional<DriverDevice> device_from_item(const nlohmann::ordered_json& item) {
    DriverDevice d;
    d.name = text_field(item, "name");
    // Also drops items that are not objects, as text_field gives an empty name for them.
    if (d.name.empty()) return std::nullopt;
    d.className = text_field(item, "className");
    d.provider = text_field(item, "provider");
    d.hardwareId = text_field(item, "hardwareId");
    d.driverVersion = text_field(item, "driverVersion");
    d.driverDate = text_field(item, "driverDate");
    d.category = classify_driver_category(d.className, d.name, d.provider);
    if (d.category == "other") {
        const std::string c = ascii_upper(trim_unicode_space(d.className));
        // Unclassified devices are left out of the report, apart from these two classes, which
        // stay under "other".
        if (c != "PORTS" && c != "BIOMETRIC") return std::nullopt;
    }
    // Assumed when the item has no status text, so that the problem code alone decides.
    std::string pnp_status = "OK";
    if (item.is_object()) {
        // A negative, fractional or non-numeric code is passed over and the field keeps its
        // default.
        if (auto it = item.find("problemCode"); it != item.end() && it->is_number_integer() &&
                                                 (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
            d.problemCode = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        if (auto it = item.find("pnpStatus"); it != item.end() && it->is_string()) pnp_status = it->get<std::string>();
        if (auto it = item.find("signed"); it != item.end() && it->is_boolean()) d.isSigned = it->get<bool>();
    }
    d.status = apply_optional_status(device_status_of(d.problemCode, pnp_status), d.name, d.className);
    d.source = vendor_source(d.provider);
    return d;
}

std::vector<DriverDevice> devices_from_items(const std::vector<nlohmann::ordered_json>& items, std::set<std::string>* categories) {
    std::vector<DriverDevice> devices;
    for (const auto& item : items) {
        if (auto device = device_from_item(item)) {
            if (categories) categories->insert(device->category);
            devices.push_back(std::move(*device));
        }
    }
    std::vector<std::pair<std::string, DriverDevice>> keyed;
    keyed.reserve(devices.size());
    // The lower-case name is computed once per device, not at each comparison. std::move is only a
    // cast here, so the name is read before the pair takes the device over.
    for (auto& device : devices) keyed.emplace_back(platform::unicode_lower(device.name), std::move(device));
    // Stable, so devices with equal category and name stay in script order and the first of two
    // duplicates is the one kept.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.category != b.second.category) return a.second.category < b.second.category;
        return a.first < b.first;
    });
    std::vector<DriverDevice> kept;
    for (auto& [key, device] : keyed) {
        // Compares only with the last device kept: ids 1, 1, 2 become 1, 2, while 1, 2, 1 stays as
        // it is. Devices without an id are never treated as duplicates.
        if (!kept.empty() && !device.hardwareId.empty() && device.hardwareId == kept.back().hardwareId) continue;
        kept.push_back(std::move(device));
    }
    return kept;
}

InventoryOutcome build_driver_health_report(app::AppHandle* app) {
    const auto started = std::chrono::steady_clock::now();
    // Sends the closing event and builds the failed outcome together, so the page and the caller
    // get the same text.
    const auto fail = [app](const std::string& text) {
        if (app) emit_driver_progress(*app, "error", 100, text, false);
        return InventoryOutcome{std::nullopt, text};
    };
    if (app) {
        emit_driver_progress(*app, "scan", 8, "Checking hardware status\u2026", true);
        emit_driver_progress(*app, "inventory", 40, "Building driver inventory\u2026", true);
    }
    // No progress is sent while the script runs, so the page stays at 40 until it ends or reaches
    // device_script_limit.
    const auto run = platform::run_powershell_script(scripts::inventory_script, {}, device_script_limit);
    if (!run.ok()) return fail(run.failure);
    const auto items = platform::parse_json_list(*run.output);
    if (!items.items) return fail(items.failure);
    if (app) emit_driver_progress(*app, "inventory", 70, "Scoring driver health\u2026", true);

    std::set<std::string> categories;
    DriverHealthReport report;
    report.devices = devices_from_items(*items.items, &categories);
    if (app) {
        std::uint32_t percent = 75;
        for (const auto& category : categories) {
            // Capped before the step is added: the categories show 78, 81, 84, 87, 90 and then 92
            // for each further one, never reaching the 100 of the final event.
            percent = std::min<std::uint32_t>(percent, 89) + 3;
            emit_driver_progress(*app, "scan", percent, "Checking hardware status\u2026", true, category);
        }
    }
    apply_score(report, score_driver_health(report.devices));
    annotate_driver_stability(report.devices, {});
    report.deviceCount = report.devices.size();
    report.scannedAt = local_time_text();
    report.wuChecked = false;
    report.elapsedMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // The report must be complete by here, because the file and the memory copy are both taken
    // before it is moved out below. A failed save is not reported back, so the scan still
    // succeeds.
    save_driver_health(report);
    remember_inventory(report.devices);
    if (app)
        emit_driver_progress(*app, "done", 100, "Checked " + std::to_string(report.deviceCount) + " devices", false);
    return {std::move(report), {}};
}

// ---- The last inventory ------------------------------------------------------------------

namespace {

struct RememberedInventory {
    std::mutex mutex;
    // None means nothing was remembered yet; an empty list is a remembered inventory without
    // devices.
    std::optional<std::vector<DriverDevice>> devices;
};

// A function-local static is created on first use, and C++ makes that creation thread-safe.
RememberedInventory& remembered() {
    static RememberedInventory inventory;
    return inventory;
}

}  // namespace

void remember_inventory(const std::vector<DriverDevice>& devices) {
    std::lock_guard lock(remembered().mutex);
    remembered().devices = devices;
}

void forget_inventory() {
    std::lock_guard lock(remembered().mutex);
    remembered().devices.reset();
}

std::optional<DriverDevice> find_inventoried_device(std::string_view instance_id) {
    std::optional<std::vector<DriverDevice>> devices;
    {
        std::lock_guard lock(remembered().mutex);
        // Copied under the lock, so the disk read and the search below do not hold up a scan that
        // wants to store its result.
        devices = remembered().devices;
    }
    // A remembered empty list does not fall back to the saved report.
    if (!devices) {
        if (auto saved = load_last_driver_health()) devices = std::move(saved->devices);
    }
    if (!devices) return std::nullopt;
    for (const auto& device : *devices)
        if (!device.hardwareId.empty() && platform::iequals_ascii(device.hardwareId, instance_id)) return device;
    return std::nullopt;
}

}  // namespace vorlent::drivers
