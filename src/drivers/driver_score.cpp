/*
 * Rates the devices of a driver inventory: one health score for the machine, with its deductions
 * and counters, and one stability score per device. A device's status picks a row of penalties and
 * its softness or criticality picks the column; the penalties are merged in a table before they
 * are subtracted, so equally named devices cost once. Statuses must be final before scoring,
 * because both scores read them. The scoring functions keep no state between calls; reading the
 * saved report and the local year are the only outside inputs.
 */
#include "drivers/driver_score.h"

#include "drivers/driver_files.h"
#include "drivers/text_match.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>

namespace vorlent::drivers {

namespace {

using platform::ascii_lower;
using platform::ascii_upper;
using platform::trim_unicode_space;

bool all_ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One status's penalties and wording. The member pointer names the DriverScore counter to raise,
// so the scorer needs no second choice by status.
struct StatusRow {
    const char* reason;
    const char* soft_reason;
    std::int32_t soft, critical, other;
    std::uint64_t DriverScore::*counter;
};

// Returns null for a status without a penalty, which covers "ok", "optional" and any unrecognised
// text; the scorer counts those as ok. The rows are static, so the returned pointer stays valid.
const StatusRow* status_row(std::string_view status) {
    static const StatusRow failed{"driver_failed", "driver_failed_soft", 8, 30, 20, &DriverScore::errorCount};
    static const StatusRow missing{"driver_missing", "driver_missing", 10, 30, 22, &DriverScore::errorCount};
    static const StatusRow attention{"driver_attention", "driver_attention", 2, 5, 5, &DriverScore::attentionCount};
    static const StatusRow outdated{"wu_recommendation", "wu_recommendation", 2, 5, 5, &DriverScore::attentionCount};
    static const StatusRow disabled{"driver_disabled", "driver_disabled_soft", 3, 8, 8, &DriverScore::disabledCount};
    if (status == "failed" || status == "error") return &failed;
    if (status == "missing") return &missing;
    if (status == "unknown" || status == "attention") return &attention;
    if (status == "outdated") return &outdated;
    if (status == "disabled") return &disabled;
    return nullptr;
}

int local_year() {
    const std::string year = format_local_time(std::time(nullptr), "%Y");
    int value = 0;
    auto [end, error] = std::from_chars(year.data(), year.data() + year.size(), value);
    // The whole text must parse as a number; otherwise a fixed year stands in.
    if (error != std::errc() || end != year.data() + year.size()) return 2026;
    return value;
}

// Reads the first four characters, so "2021-03-04" gives 2021. A leading plus is removed by hand
// because from_chars does not accept one. A short or non-numeric date gives none, and the caller
// then applies no age penalty.
std::optional<int> driver_year(std::string_view date) {
    if (date.size() < 4) return std::nullopt;
    std::string_view head = date.substr(0, 4);
    if (!head.empty() && head.front() == '+') head.remove_prefix(1);
    int value = 0;
    auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), value);
    if (error != std::errc() || end != head.data() + head.size() || head.empty()) return std::nullopt;
    return value;
}

// Tries ids first, then names, and accepts containment in either direction because either text may
// be the longer one. An empty field of the recommendation is skipped, since an empty part is found
// in every text.
bool recommendation_matches(const DriverDevice& device, const DriverRecommendation& rec) {
    if (!rec.hardwareId.empty()) {
        const std::string device_id = ascii_lower(device.hardwareId);
        const std::string rec_id = ascii_lower(rec.hardwareId);
        if (contains(device_id, without_leading_backslashes(rec_id)) || contains(rec_id, device_id)) return true;
    }
    if (!rec.deviceName.empty()) {
        const std::string name = ascii_lower(device.name);
        const std::string rec_name = ascii_lower(rec.deviceName);
        if (contains(name, rec_name) || contains(rec_name, name)) return true;
    }
    return false;
}

}  // namespace

bool is_optional_xtu_component(std::string_view name, std::string_view class_name) {
    const std::string lower = ascii_lower(name);
    // "xtu" in the name is required but not enough: a second word in the name or the software
    // component class must confirm it.
    if (!contains(lower, "xtu")) return false;
    if (contains(lower, "component") || contains(lower, "extension") || contains(lower, "iocbios") ||
        contains(lower, "extreme tuning"))
        return true;
    return contains(ascii_upper(trim_unicode_space(class_name)), "SOFTWARECOMPONENT");
}

std::string apply_optional_status(std::string_view status, std::string_view name, std::string_view class_name) {
    return is_optional_xtu_component(name, class_name) ? std::string("optional") : std::string(status);
}

void mark_optional_components(std::vector<DriverDevice>& devices) {
    // Replaces whatever status the device had, even "failed", and so takes it out of the status
    // penalties.
    for (auto& device : devices)
        if (is_optional_xtu_component(device.name, device.className)) device.status = "optional";
}

// Softness outranks criticality in the scorer: a failed network adapter with "vmware" in its name
// costs 8 points, not 30.
bool is_soft_device(const DriverDevice& d) {
    if (d.status == "optional" || is_optional_xtu_component(d.name, d.className)) return true;
    if (ascii_upper(trim_unicode_space(d.className)) == "SOFTWARECOMPONENT" || d.category == "virtual") return true;
    const std::string name = ascii_lower(d.name);
    for (const char* word : {"vnic", "sangfor", "vpn", "virtual adapter", "tap-windows", "wintun", "wireguard",
                             "virtualbox", "vmware"})
        if (contains(name, word)) return true;
    return false;
}

bool is_critical_device(const DriverDevice& d) {
    return d.category == "network" || d.category == "storage" || d.category == "audio" || d.category == "gpu";
}

// Removes at most one "#n" and then one "(n)", in that order: "Foo (3) #2" becomes "Foo", but "Foo
// #2 (3)" becomes "Foo #2".
std::string normalise_deduction_name(std::string_view raw) {
    std::string name = trim_unicode_space(raw);
    if (const auto hash = name.rfind('#'); hash != std::string::npos) {
        const std::string after = trim_unicode_space(std::string_view(name).substr(hash + 1));
        if (all_ascii_digits(after)) name = trim_unicode_space(std::string_view(name).substr(0, hash));
    }
    if (!name.empty() && name.back() == ')') {
        const auto open = name.rfind('(');
        if (open != std::string::npos) {
            // For "Foo (3)" the bracket is at 4 and the size is 7, so one character is taken from
            // position 5. Text such as "(USB)" is not all digits and stays.
            const std::string inside =
                trim_unicode_space(std::string_view(name).substr(open + 1, name.size() - 1 - (open + 1)));
            if (all_ascii_digits(inside)) name = trim_unicode_space(std::string_view(name).substr(0, open));
        }
    }
    return name;
}

void add_driver_deduction(DeductionTable& table, const std::string& reason, std::int32_t points,
                          std::string_view device_name) {
    const std::string name = normalise_deduction_name(device_name);
    // An existing entry is left as it is, so the first device's spelling is shown. New entries
    // start at count 0 because the next step counts every call. Failed "Foo" and "Foo #2" at 20
    // points each give one entry with count 2 and 20 points; a costlier repeat raises the points
    // to its own value.
    auto [entry, inserted] = table.try_emplace({reason, ascii_lower(name)}, DriverDeduction{reason, points, name, 0});
    DriverDeduction& d = entry->second;
    if (d.count < std::numeric_limits<std::uint32_t>::max()) ++d.count;
    if (!inserted && points > d.points) d.points = points;
}

DriverScore score_driver_health(const std::vector<DriverDevice>& devices) {
    DriverScore result;
    DeductionTable table;
    for (const auto& device : devices) {
        const bool soft = is_soft_device(device);
        const bool critical = is_critical_device(device);
        const StatusRow* row = status_row(device.status);
        bool counted_ok = row == nullptr;
        if (row) {
            const std::int32_t points = soft ? row->soft : critical ? row->critical : row->other;
            add_driver_deduction(table, soft ? row->soft_reason : row->reason, points, device.name);
            ++(result.*(row->counter));
        }
        // This comes on top of the status penalty: a failed, unsigned device that is neither soft
        // nor critical yields 20 and 15 points. Only an "ok" device moves to the attention counter
        // here, so one with a penalised status is not counted twice.
        if (!device.isSigned && device.status != "optional") {
            add_driver_deduction(table, "unsigned_driver", soft ? 5 : 15, device.name);
            if (device.status == "ok") {
                counted_ok = false;
                ++result.attentionCount;
            }
        }
        if (counted_ok) ++result.okCount;
    }
    // Every table entry is subtracted, including those later cut from the list, so the listed
    // points may add up to more or less than the visible loss. The wide type holds the sum until
    // it is clamped.
    std::int64_t score = 100;
    for (const auto& [key, deduction] : table) {
        result.deductions.push_back(deduction);
        score -= deduction.points;
    }
    std::stable_sort(result.deductions.begin(), result.deductions.end(), [](const DriverDeduction& a, const DriverDeduction& b) {
        if (a.points != b.points) return a.points > b.points;
        if (a.count != b.count) return a.count > b.count;
        return platform::unicode_lower(a.deviceName) < platform::unicode_lower(b.deviceName);
    });
    // Cut only after sorting, so the costliest deductions remain.
    if (result.deductions.size() > 12) result.deductions.resize(12);
    result.score = static_cast<std::int32_t>(std::clamp<std::int64_t>(score, 0, 100));
    return result;
}

// Starts from a base set by status and subtracts independent penalties. A failed, unsigned network
// device with a problem code and a six-year-old driver gets 60 - 15 - 20 - 8 - 12 = 5.
std::uint8_t stability_score(const DriverDevice& d, int current_year) {
    int score = 92;
    if (d.status == "ok") score = 100;
    else if (d.status == "failed" || d.status == "missing") score = 60;
    else if (d.status == "unknown") score = 90;
    else if (d.status == "outdated") score = 82;
    else if (d.status == "disabled") score = 88;
    else if (d.status == "optional") score = 95;
    if (!d.isSigned) score -= 15;
    if (d.problemCode != 0) score -= 20;
    if (is_critical_device(d) && d.status != "ok") score -= 8;
    if (const auto year = driver_year(d.driverDate)) {
        const long long age = static_cast<long long>(current_year) - *year;
        if (age >= 5) score -= 12;
        else if (age >= 3) score -= 6;
    }
    return static_cast<std::uint8_t>(std::clamp(score, 0, 100));
}

void annotate_driver_stability(std::vector<DriverDevice>& devices, const std::vector<DriverRecommendation>& recommendations,
                               std::optional<int> current_year) {
    const int year = current_year ? *current_year : local_year();
    for (auto& device : devices) {
        device.stabilityScore = stability_score(device, year);
        for (const auto& rec : recommendations) {
            // The first match in list order decides. The search ends there even if that entry has
            // no version, and the device then keeps the recommendedVersion it had.
            if (!recommendation_matches(device, rec)) continue;
            if (!rec.availableVersion.empty()) device.recommendedVersion = rec.availableVersion;
            break;
        }
    }
}

void apply_score(DriverHealthReport& report, const DriverScore& score) {
    report.score = score.score;
    report.deductions = score.deductions;
    report.okCount = score.okCount;
    report.attentionCount = score.attentionCount;
    report.errorCount = score.errorCount;
    report.disabledCount = score.disabledCount;
}

std::optional<DriverHealthReport> load_last_driver_health() {
    auto report = read_last_driver_health();
    if (!report) return std::nullopt;
    // Must precede scoring, or a saved "failed" on an optional component would still cost points.
    // The refreshed values stay in memory; nothing is written back.
    mark_optional_components(report->devices);
    apply_score(*report, score_driver_health(report->devices));
    report->deviceCount = report->devices.size();
    annotate_driver_stability(report->devices, report->recommendations);
    return report;
}

}  // namespace vorlent::drivers
