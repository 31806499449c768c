/*
 * Converts driver records to JSON and back, and keeps the last health report in one file under the
 * local app data folder. Writing goes from the to_json overloads through an indented text to a
 * file replacement under a mutex; reading goes the other way, with each field's type and range
 * checked by FieldReader. One bad field rejects the whole report, so callers get a complete report
 * or none. The age of the report is judged from the file's write time, without reading its
 * content. Progress events for the page are also sent from here.
 */
#include "drivers/driver_records.h"

#include "drivers/driver_files.h"
#include "app/data_dirs.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>

#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace vorlent::drivers {

using nlohmann::ordered_json;

// The key names are a contract with read_device and with reports already on disk. Note that
// isSigned is stored as "signed". A key renamed on one side only makes a saved report unreadable
// or, for the fields read as optional, silently empty.
ordered_json to_json(const DriverDevice& d) {
    return ordered_json{{"name", d.name},
                        {"hardwareId", d.hardwareId},
                        {"driverVersion", d.driverVersion},
                        {"provider", d.provider},
                        {"className", d.className},
                        {"driverDate", d.driverDate},
                        {"status", d.status},
                        {"problemCode", d.problemCode},
                        {"signed", d.isSigned},
                        {"category", d.category},
                        {"source", d.source},
                        {"stabilityScore", d.stabilityScore},
                        {"recommendedVersion", d.recommendedVersion}};
}

// "count" may be absent when read back, and then becomes 0; the other three keys are required.
ordered_json to_json(const DriverDeduction& d) {
    return ordered_json{{"reason", d.reason}, {"points", d.points}, {"deviceName", d.deviceName}, {"count", d.count}};
}

ordered_json to_json(const DriverRecommendation& r) {
    return ordered_json{{"updateId", r.updateId},
                        {"title", r.title},
                        {"description", r.description},
                        {"sizeBytes", r.sizeBytes},
                        {"deviceName", r.deviceName},
                        {"manufacturer", r.manufacturer},
                        {"driverClass", r.driverClass},
                        {"availableVersion", r.availableVersion},
                        {"currentVersion", r.currentVersion},
                        {"hardwareId", r.hardwareId},
                        {"source", r.source}};
}

namespace {

template <typename T>
ordered_json array_of(const std::vector<T>& items) {
    // An explicit array, so that an empty list is written as [] and not null; read_list's caller
    // accepts only arrays.
    ordered_json out = ordered_json::array();
    // Overload resolution picks the to_json for T, so the overload for an element type must be
    // declared before this template is used.
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace

ordered_json to_json(const DriverHealthReport& r) {
    // Each key written here is required by parse_driver_health_report, so a new key there must be
    // added here too, and a report saved earlier will lack it.
    return ordered_json{{"score", r.score},
                        {"deviceCount", r.deviceCount},
                        {"okCount", r.okCount},
                        {"attentionCount", r.attentionCount},
                        {"errorCount", r.errorCount},
                        {"disabledCount", r.disabledCount},
                        {"devices", array_of(r.devices)},
                        {"deductions", array_of(r.deductions)},
                        {"recommendations", array_of(r.recommendations)},
                        {"scannedAt", r.scannedAt},
                        {"wuChecked", r.wuChecked},
                        {"elapsedMs", r.elapsedMs}};
}

ordered_json to_json(const DriverActionResult& r) {
    return ordered_json{{"success", r.success}, {"message", r.message}, {"rebootRequired", r.rebootRequired}};
}

// The compact and the indented form hold the same data, and parse_driver_health_report reads both;
// the file uses the indented one.
std::string serialize_driver_health_report(const DriverHealthReport& report) { return to_json(report).dump(); }

std::string pretty_driver_health_report(const DriverHealthReport& report) { return to_json(report).dump(2); }

// ---- Strict reading ----------------------------------------------------------------------

namespace {

// Thrown on the first field that does not fit and caught in parse_driver_health_report, so the
// readers need no error checks of their own.
struct ReadFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Checked access to the fields of one JSON object. It holds a reference, so the JSON value must
// outlive the reader. Unknown keys are ignored, while a missing required key or a wrong type
// throws ReadFault.
class FieldReader {
public:
    explicit FieldReader(const nlohmann::ordered_json& object) : object_(object) {
        if (!object.is_object()) throw ReadFault("not an object");
    }

    const nlohmann::ordered_json* find(const char* key) const {
        // A key holding null is found, not missing, so text_or_empty and u64_or_zero reject null
        // and fall back only when the key is absent.
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    const nlohmann::ordered_json& required(const char* key) const {
        if (const auto* value = find(key)) return *value;
        throw ReadFault(std::string("missing ") + key);
    }

    std::string text(const char* key) const { return as_text(required(key)); }
    std::string text_or_empty(const char* key) const {
        const auto* value = find(key);
        return value ? as_text(*value) : std::string();
    }
    bool boolean(const char* key) const {
        const auto& value = required(key);
        if (!value.is_boolean()) throw ReadFault(std::string("not a boolean: ") + key);
        return value.get<bool>();
    }
    std::uint64_t unsigned_number(const nlohmann::ordered_json& value, std::uint64_t max) const {
        // nlohmann stores a parsed whole number as unsigned unless it has a minus sign; the second
        // branch serves values held as signed. Fractions such as 5.0 match neither branch and are
        // refused. A value above max is refused, not cut: 300 with a max of 255 throws.
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n <= max) return n;
        } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            const auto n = static_cast<std::uint64_t>(value.get<std::int64_t>());
            if (n <= max) return n;
        }
        throw ReadFault("not an unsigned integer in range");
    }
    std::uint64_t u64(const char* key, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) const {
        return unsigned_number(required(key), max);
    }
    std::uint64_t u64_or_zero(const char* key, std::uint64_t max) const {
        const auto* value = find(key);
        return value ? unsigned_number(*value, max) : 0;
    }
    std::int32_t i32(const char* key) const {
        const auto& value = required(key);
        if (value.is_number_integer()) {
            // The unsigned case is tested apart because reading a huge unsigned value as signed
            // would wrap: 18446744073709551615 would turn into -1 and pass the range check. So
            // 3000000000 is refused here, while -5 takes the signed branch.
            if (value.is_number_unsigned()) {
                const auto n = value.get<std::uint64_t>();
                if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                    return static_cast<std::int32_t>(n);
            } else {
                const auto n = value.get<std::int64_t>();
                if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
                    return static_cast<std::int32_t>(n);
            }
        }
        throw ReadFault(std::string("not a 32-bit integer: ") + key);
    }
    const nlohmann::ordered_json& array(const char* key) const {
        const auto& value = required(key);
        if (!value.is_array()) throw ReadFault(std::string("not an array: ") + key);
        return value;
    }

private:
    static std::string as_text(const nlohmann::ordered_json& value) {
        if (!value.is_string()) throw ReadFault("not a text");
        return value.get<std::string>();
    }
    const nlohmann::ordered_json& object_;
};

// Reads what to_json wrote for a device. Source, stabilityScore and recommendedVersion may be
// absent, so a report without them still loads; the other fields must be there.
DriverDevice read_device(const nlohmann::ordered_json& value) {
    FieldReader f(value);
    DriverDevice d;
    d.name = f.text("name");
    d.hardwareId = f.text("hardwareId");
    d.driverVersion = f.text("driverVersion");
    d.provider = f.text("provider");
    d.className = f.text("className");
    d.driverDate = f.text("driverDate");
    d.status = f.text("status");
    // The narrowing casts here and for stabilityScore lose nothing, because the limit passed along
    // is the target type's largest value.
    d.problemCode = static_cast<std::uint32_t>(f.u64("problemCode", std::numeric_limits<std::uint32_t>::max()));
    d.isSigned = f.boolean("signed");
    d.category = f.text("category");
    d.source = f.text_or_empty("source");
    d.stabilityScore = static_cast<std::uint8_t>(f.u64_or_zero("stabilityScore", 255));
    d.recommendedVersion = f.text_or_empty("recommendedVersion");
    return d;
}

DriverDeduction read_deduction(const nlohmann::ordered_json& value) {
    FieldReader f(value);
    DriverDeduction d;
    d.reason = f.text("reason");
    d.points = f.i32("points");
    d.deviceName = f.text("deviceName");
    d.count = static_cast<std::uint32_t>(f.u64_or_zero("count", std::numeric_limits<std::uint32_t>::max()));
    return d;
}

DriverRecommendation read_recommendation(const nlohmann::ordered_json& value) {
    FieldReader f(value);
    DriverRecommendation r;
    r.updateId = f.text("updateId");
    r.title = f.text("title");
    r.description = f.text("description");
    r.sizeBytes = f.u64("sizeBytes");
    r.deviceName = f.text("deviceName");
    r.manufacturer = f.text("manufacturer");
    r.driverClass = f.text("driverClass");
    r.availableVersion = f.text("availableVersion");
    r.currentVersion = f.text("currentVersion");
    r.hardwareId = f.text("hardwareId");
    r.source = f.text("source");
    return r;
}

// Takes the element reader as a plain function pointer. A fault in one element is not caught here
// and so ends the reading of the whole report.
template <typename T>
std::vector<T> read_list(const nlohmann::ordered_json& array, T (*read)(const nlohmann::ordered_json&)) {
    std::vector<T> out;
    out.reserve(array.size());
    for (const auto& item : array) out.push_back(read(item));
    return out;
}

}  // namespace

// Malformed JSON, a repeated key, a leading byte-order mark and a field that does not fit all give
// none. The counts are taken as stored and not compared with the length of the device list.
std::optional<DriverHealthReport> parse_driver_health_report(std::string_view text) {
    const auto value = parse_json_without_duplicates(text);
    if (!value) return std::nullopt;
    try {
        FieldReader f(*value);
        DriverHealthReport r;
        r.score = f.i32("score");
        r.deviceCount = f.u64("deviceCount");
        r.okCount = f.u64("okCount");
        r.attentionCount = f.u64("attentionCount");
        r.errorCount = f.u64("errorCount");
        r.disabledCount = f.u64("disabledCount");
        r.devices = read_list(f.array("devices"), read_device);
        r.deductions = read_list(f.array("deductions"), read_deduction);
        r.recommendations = read_list(f.array("recommendations"), read_recommendation);
        r.scannedAt = f.text("scannedAt");
        r.wuChecked = f.boolean("wuChecked");
        r.elapsedMs = f.u64("elapsedMs");
        return r;
    } catch (const ReadFault&) {
        return std::nullopt;
    }
}

// ---- The file ----------------------------------------------------------------------------

std::filesystem::path driver_health_file_path() { return app::local_app_data_dir() / L"driver_health_last.json"; }

void save_driver_health(const DriverHealthReport& report) {
    // Saves from a scan and a search may overlap; one at a time keeps the temporary file ours.
    static std::mutex save_mutex;
    std::lock_guard lock(save_mutex);
    const auto path = driver_health_file_path();
    std::error_code ignored;
    // An error here needs no handling of its own: without the folder the write below fails. That
    // result is dropped as well, so a report that cannot be saved does not stop the scan that made
    // it.
    std::filesystem::create_directories(path.parent_path(), ignored);
    replace_file_contents(path, pretty_driver_health_report(report));
}

std::optional<DriverHealthReport> read_last_driver_health() {
    // An absent file and an unreadable one look the same to the caller: no report.
    const auto text = read_whole_file(driver_health_file_path());
    if (!text) return std::nullopt;
    return parse_driver_health_report(*text);
}

bool is_fresh_at(std::uint64_t written, std::uint64_t now, std::uint64_t max_age_seconds) {
    // A write time ahead of the clock counts as not fresh. Without this test the unsigned
    // subtraction would wrap to an enormous age.
    if (written > now) return false;
    // The times count steps of 100 ns, ten million to a second, and the division drops the
    // fraction. With a limit of 60, an age of 60.9 s gives 60 and is still fresh; 61.0 s is not.
    return (now - written) / 10'000'000ULL <= max_age_seconds;
}

bool is_last_driver_health_fresh(std::uint64_t max_age_seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Asks for the attributes by name without opening the file; a missing file is simply not
    // fresh.
    if (!GetFileAttributesExW(driver_health_file_path().c_str(), GetFileExInfoStandard, &data)) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto join = [](const FILETIME& t) {
        // The high half must be widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. Both times are in UTC, so a change of time zone or to summer time does not
        // alter the age.
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return is_fresh_at(join(data.ftLastWriteTime), join(now), max_age_seconds);
}

// Gives 19 characters, well within format_local_time's buffer. The text carries no zone, which is
// one reason why freshness is not taken from it.
std::string local_time_text() { return format_local_time(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

void emit_driver_progress(app::AppHandle& app, std::string_view stage, std::uint32_t percent, std::string_view message,
                          bool running, std::string_view category) {
    // Building the JSON is inside the try as well, so callers can report progress, even from a
    // failure path, without an exception replacing their own result.
    try {
        app.emit(driver_progress_event, nlohmann::ordered_json{{"stage", stage},
                                                       {"percent", percent},
                                                       {"message", message},
                                                       {"running", running},
                                                       {"category", category}});
    } catch (...) {
        // An event that cannot be delivered is dropped; the operation goes on.
    }
}

}  // namespace vorlent::drivers
