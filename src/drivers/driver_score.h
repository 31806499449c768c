#pragma once
// The driver health score, the per-device stability score, the recommended version and the
// rule for optional XTU (Intel Extreme Tuning Utility) software components. Pure functions
// over the records; the service builds the same XTU rule into its removal check.

#include "drivers/driver_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vorlent::drivers {

struct DriverScore {
    std::int32_t score = 100;
    std::vector<DriverDeduction> deductions;  // at most 12, largest first
    std::uint64_t okCount = 0;
    std::uint64_t attentionCount = 0;
    std::uint64_t errorCount = 0;
    std::uint64_t disabledCount = 0;
};

// Deductions merged by (reason, normalised name lower-cased), in key order.
using DeductionTable = std::map<std::pair<std::string, std::string>, DriverDeduction>;

DriverScore score_driver_health(const std::vector<DriverDevice>& devices);
void add_driver_deduction(DeductionTable& table, const std::string& reason, std::int32_t points,
                          std::string_view device_name);
// "Foo #2" and "Foo (3)" count as "Foo".
std::string normalise_deduction_name(std::string_view name);

// Sets every device's stabilityScore and, where a recommendation matches, its
// recommendedVersion. `current_year` none: the local year.
void annotate_driver_stability(std::vector<DriverDevice>& devices, const std::vector<DriverRecommendation>& recommendations,
                               std::optional<int> current_year = std::nullopt);
std::uint8_t stability_score(const DriverDevice& device, int current_year);

bool is_optional_xtu_component(std::string_view name, std::string_view class_name);
std::string apply_optional_status(std::string_view status, std::string_view name, std::string_view class_name);
void mark_optional_components(std::vector<DriverDevice>& devices);
bool is_soft_device(const DriverDevice& device);
bool is_critical_device(const DriverDevice& device);

// Copies the score's six values into the report.
void apply_score(DriverHealthReport& report, const DriverScore& score);

// The saved report, brought up to date (statuses, score, counts, stability); none when no
// report is saved. Reads only; the diagnosis calls it too.
std::optional<DriverHealthReport> load_last_driver_health();

}  // namespace vorlent::drivers
