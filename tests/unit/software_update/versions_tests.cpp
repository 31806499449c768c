// Version texts: normalising, splitting into numbers and the newer-than rule.

#include "software/software_versions.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

// The cases fit a single pass in a fixed order: "<", ">", "=", then "v", then "V". So "<>="
// vanishes completely, while "=>2.1" keeps its ">" and "Vv3" keeps its "v".
TEST(VersionTexts, NormalisingDropsComparisonSignsAndAVPrefix) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {">= 2.1", "2.1"}, {"=>2.1", ">2.1"}, {"  < 6.0.5 ", "6.0.5"}, {"v1.2", "1.2"},
        {"vV3", "3"},      {"Vv3", "v3"},     {"", ""},                {"<>=", ""},
    };
    for (const auto& [text, normal] : cases) EXPECT_EQ(normalize_version(text), normal) << text;
}

// Reading stops at the first letter, so the 3 in "1.2b3" is not a part. A number too large for 64
// bits is left out and its neighbours stay; if no part remains, the result is a single 0.
TEST(VersionTexts, PartsAreDigitRunsJoinedBySeparators) {
    using Parts = std::vector<std::uint64_t>;
    const std::vector<std::pair<std::string, Parts>> cases{
        {"1.2.3", {1, 2, 3}},     {"2024-01-05", {2024, 1, 5}}, {"1.2 beta", {1, 2}},
        {"1.2b3", {1, 2}},        {"abc", {0}},                 {"", {0}},
        {"1..2", {1, 2}},         {"1_5", {1, 5}},              {"1234567890123456789012345", {0}},
        {"7.1234567890123456789012345.2", {7, 2}},              {"< 6.0.5", {6, 0, 5}},
    };
    for (const auto& [text, parts] : cases) EXPECT_EQ(version_parts(text), parts) << text;
}

// Parts are compared as numbers, with missing ones as 0: 10 is above 9, and "1.0" equals "1".
// Against an unknown current version any candidate here is newer, except an empty one or a plain
// "0".
TEST(VersionTexts, NewerThan) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"", "1", false},        {"0", "", false},       {"  v0 ", "", false},  {"1", "", true},
        {"1", "-", true},        {"0.0", "", true},      {"1.0", "1", false},   {"1.0.1", "1", true},
        {"10", "9", true},       {"9", "10", false},     {"2.0 beta", "2.0", false},
        {"25.00", "24.09", true}, {"4.0.5530", "4.0.5455", true}, {"6.0.36", "< 6.0.5", true},
        {"1.2", "Unknown", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_version_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

}  // namespace
}  // namespace vorlent::software
