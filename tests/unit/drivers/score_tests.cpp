/*
 * Pins down the scoring of driver health by worked cases. A score starts at 100 and loses the
 * points of its deductions, while devices are counted by state separately, so devices that share
 * one deduction still count one by one. Further tests cover the stability figure of a single
 * device, the choice of its recommended version, and the rule that makes an XTU component
 * optional. The device helper builds the inputs in memory, and the year is passed in, so no result
 * depends on the clock.
 */
#include "drivers/driver_score.h"

#include <gtest/gtest.h>

namespace vorlent::drivers {
namespace {

// The defaults describe an ordinary signed system device, so a table row names just what sets it
// apart.
DriverDevice device(std::string name, std::string status, std::string category = "system", bool is_signed = true) {
    DriverDevice d;
    d.name = std::move(name);
    // Reads d.name, because the parameter has already been moved from.
    d.hardwareId = "ROOT\\" + d.name + "\\0";
    d.status = std::move(status);
    d.category = std::move(category);
    d.isSigned = is_signed;
    return d;
}

TEST(DriverScore, DeductionsCountsAndScore) {
    struct Case {
        const char* what;
        std::vector<DriverDevice> devices;
        std::int32_t score;
        // Compared as a whole vector, so the order of the deductions is part of what is expected.
        std::vector<DriverDeduction> deductions;
        // In each row the four counts add up to the number of devices. An unsigned device with
        // status ok counts as attention, whereas an optional or unrecognised status counts as ok
        // even when unsigned.
        std::uint64_t ok, attention, error, disabled;
    };
    // Points add up per device: a failed network device costs 30 and a missing signature 15, so
    // both give 100 - 45 = 55. A number at the end, "#2" or "(4)", and letter case are ignored
    // when names are grouped. A group is charged once, at its highest points: 20, 20 and 30 for
    // the three Foo devices cost 30, not 70. "#2a" and "(x)" are no numbers, so those names stay
    // apart. Four times 30 is 120, and the score stops at 0.
    const std::vector<Case> cases = {
        {"no devices", {}, 100, {}, 0, 0, 0, 0},
        {"failed network", {device("Nic", "failed", "network")}, 70, {{"driver_failed", 30, "Nic", 1}}, 0, 0, 1, 0},
        {"failed unsigned network",
         {device("Nic", "failed", "network", false)},
         55,
         {{"driver_failed", 30, "Nic", 1}, {"unsigned_driver", 15, "Nic", 1}},
         0, 0, 1, 0},
        {"failed vpn adapter is soft", {device("My VPN adapter", "failed", "network")}, 92,
         {{"driver_failed_soft", 8, "My VPN adapter", 1}}, 0, 0, 1, 0},
        {"disabled critical", {device("Gpu", "disabled", "gpu")}, 92, {{"driver_disabled", 8, "Gpu", 1}}, 0, 0, 0, 1},
        {"disabled other", {device("Thing", "disabled")}, 92, {{"driver_disabled", 8, "Thing", 1}}, 0, 0, 0, 1},
        {"disabled soft", {device("Thing", "disabled", "virtual")}, 97, {{"driver_disabled_soft", 3, "Thing", 1}}, 0, 0, 0, 1},
        {"unsigned ok", {device("Pad", "ok", "input", false)}, 85, {{"unsigned_driver", 15, "Pad", 1}}, 0, 1, 0, 0},
        {"unsigned optional", {device("XTU Component", "optional", "chipset", false)}, 100, {}, 1, 0, 0, 0},
        {"unknown status, unsigned", {device("Odd", "pending", "system", false)}, 85, {{"unsigned_driver", 15, "Odd", 1}}, 1, 0, 0, 0},
        {"missing other", {device("Card", "missing")}, 78, {{"driver_missing", 22, "Card", 1}}, 0, 0, 1, 0},
        {"error and attention aliases",
         {device("A", "error"), device("B", "attention"), device("C", "outdated", "audio")},
         70,
         {{"driver_failed", 20, "A", 1}, {"driver_attention", 5, "B", 1}, {"wu_recommendation", 5, "C", 1}},
         0, 2, 1, 0},
        {"numbered names merge", {device("Foo #2", "failed"), device("foo #3", "failed")}, 80, {{"driver_failed", 20, "Foo", 2}}, 0, 0, 2, 0},
        {"three forms merge",
         {device("Foo #2", "failed"), device("Foo #3", "failed"), device("Foo (4)", "failed", "network")},
         70,
         {{"driver_failed", 30, "Foo", 3}},
         0, 0, 3, 0},
        {"names not shortened",
         {device("Foo #2a", "failed"), device("Foo (x)", "failed")},
         60,
         {{"driver_failed", 20, "Foo #2a", 1}, {"driver_failed", 20, "Foo (x)", 1}},
         0, 0, 2, 0},
        {"over 100 points", {device("A", "missing", "gpu"), device("B", "missing", "gpu"), device("C", "missing", "gpu"),
                              device("D", "missing", "gpu")}, 0,
         {{"driver_missing", 30, "A", 1}, {"driver_missing", 30, "B", 1}, {"driver_missing", 30, "C", 1},
          {"driver_missing", 30, "D", 1}},
         0, 0, 4, 0},
    };
    for (const auto& c : cases) {
        const auto s = score_driver_health(c.devices);
        EXPECT_EQ(s.score, c.score) << c.what;
        EXPECT_EQ(s.deductions, c.deductions) << c.what;
        EXPECT_EQ(s.okCount, c.ok) << c.what;
        EXPECT_EQ(s.attentionCount, c.attention) << c.what;
        EXPECT_EQ(s.errorCount, c.error) << c.what;
        EXPECT_EQ(s.disabledCount, c.disabled) << c.what;
    }
}

TEST(DriverScore, TwelveOfThirteenListedButAllCounted) {
    std::vector<DriverDevice> devices;
    // Letters, DevA to DevM, keep the names apart; numbered names could be merged into one
    // deduction.
    for (int i = 0; i < 13; ++i) devices.push_back(device("Dev" + std::string(1, static_cast<char>('A' + i)), "unknown"));
    const auto s = score_driver_health(devices);
    EXPECT_EQ(s.deductions.size(), 12u);
    // 100 - 65 = 35. Taking off just the twelve listed deductions would give 40, so the points
    // must be summed before the list is cut.
    EXPECT_EQ(s.score, 100 - 13 * 5);
    EXPECT_EQ(s.deductions.front().deviceName, "DevA");
}

TEST(DriverScore, StabilityAndRecommendedVersion) {
    const int year = 2026;
    DriverDevice healthy = device("Disk", "ok", "storage");
    healthy.driverDate = "2026-01-02";
    EXPECT_EQ(stability_score(healthy, year), 100);
    DriverDevice worst = device("Nic", "failed", "network", false);
    worst.problemCode = 10;
    worst.driverDate = "2020-05-05";
    EXPECT_EQ(stability_score(worst, year), 5);
    worst.driverDate = "2010-05-05";
    worst.status = "missing";
    // An older date and another status change nothing: the figure stays at 5.
    EXPECT_EQ(stability_score(worst, year), 5);
    DriverDevice floor = worst;
    floor.isSigned = false;
    floor.problemCode = 1;
    // The last 12 in the sum is for age, the same amount that turns 100 into 88 for the 2021 date
    // below.
    floor.status = "weird";  // 92 - 15 - 20 - 8 - 12 = 37
    EXPECT_EQ(stability_score(floor, year), 37);

    struct Age {
        const char* date;
        int expected;
    };
    // Whole years against 2026: 3 and 4 years cost 6 points, 5 years cost 12. A future year costs
    // nothing, nor does a date that is empty, not a number or too short, such as "202".
    for (const auto& a : std::vector<Age>{{"2023-01-01", 94}, {"2022-01-01", 94}, {"2021-01-01", 88}, {"2030-01-01", 100},
                                          {"", 100}, {"abc", 100}, {"+2021", 88}, {"202", 100}})
        EXPECT_EQ(stability_score([&] { auto d = healthy; d.driverDate = a.date; return d; }(), year), a.expected) << a.date;

    std::vector<DriverDevice> devices = {device("Realtek Audio", "ok", "audio"), device("Other", "ok")};
    devices[0].hardwareId = "HDAUDIO\\FUNC_01&VEN_10EC\\4&1";
    DriverRecommendation by_id;
    // Matches the Realtek device despite the leading backslashes, the lower case and the shorter
    // text.
    by_id.hardwareId = "\\\\hdaudio\\func_01";
    by_id.availableVersion = "6.0.9";
    // Has neither id nor name and must match no device. It stands first in the list, so if blank
    // fields matched, its blank version would end the search and the audio device would not get
    // 6.0.9.
    DriverRecommendation empty;
    DriverRecommendation by_name_no_version;
    by_name_no_version.deviceName = "other";
    DriverRecommendation later;
    later.deviceName = "Other";
    later.availableVersion = "2.0";
    // The order of the list decides: for the second device, by_name_no_version comes before later,
    // so version 2.0 is not reached.
    annotate_driver_stability(devices, {empty, by_id, by_name_no_version, later}, year);
    EXPECT_EQ(devices[0].recommendedVersion, "6.0.9");
    EXPECT_EQ(devices[1].recommendedVersion, "") << "the first match has no version and stops the search";
    EXPECT_EQ(devices[0].stabilityScore, 100);
}

TEST(DriverScore, OptionalXtuComponentRule) {
    struct Case {
        const char* name;
        const char* cls;
        bool optional;
    };
    // The name must contain "xtu" in any case, along with a second sign: "component", "extreme
    // tuning" or "iocbios" in the name, or the class SoftwareComponent, compared without outer
    // blanks or case. The last row has two such signs but no "xtu".
    for (const auto& c : std::vector<Case>{{"Intel XTU Component Device", "System", true},
                                           {"XTU extreme TUNING driver", "", true},
                                           {"xtu helper", "SoftwareComponent", true},
                                           {"xtu helper", "  softwarecomponent ", true},
                                           {"xtu helper", "System", false},
                                           {"IOCBIOS for xtu", "", true},
                                           {"Extreme Tuning Component", "SoftwareComponent", false}})
        EXPECT_EQ(is_optional_xtu_component(c.name, c.cls), c.optional) << c.name << " / " << c.cls;
    // The rule overrides even a missing status, so an absent XTU component is not held against the
    // score. Other devices keep the status they came with.
    EXPECT_EQ(apply_optional_status("missing", "XTU Component", ""), "optional");
    EXPECT_EQ(apply_optional_status("missing", "Camera", ""), "missing");
}

}  // namespace
}  // namespace vorlent::drivers
