// winget found through where.exe and run with its arguments (stand-ins for both).

#include "software/winget.h"
#include "standin.h"
#include "winget_listings.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

void winget_is_found(testing::StandinScript& tools) {
    tools.answer("where", {{"args", {"winget"}},
                           {"stdout", "C:\\windows\\system32\\winget.exe\r\nC:\\elsewhere\\winget.exe\r\n"}});
}

TEST(WingetRunsThroughStandins, StatusListingAndUpgrade) {
    testing::StandinScript tools;
    winget_is_found(tools);
    tools.answer("winget", {{"args", {"--version"}}, {"stdout", "v1.9.25200\r\n"}});
    tools.answer("winget", {{"args", {"upgrade", "--include-unknown", "--disable-interactivity", "--accept-source-agreements"}},
                            {"stdout", recorded::english_upgrade_table}});
    tools.answer("winget", {{"argsContain", {"upgrade", "Tool With Blank"}}, {"stdout", recorded::no_applicable_upgrade},
                            {"exitCode", recorded::no_applicable_upgrade_code}});

    const auto status = detect_winget();
    EXPECT_EQ(to_json(status).dump(), R"({"available":true,"version":"v1.9.25200","path":"C:\\windows\\system32\\winget.exe"})");
    const auto listing = list_winget_upgrades();
    EXPECT_FALSE(listing.failure);
    EXPECT_EQ(listing.packages.size(), 4u);

    const auto result = winget_upgrade_package(" Tool With Blank ");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.exit_code, recorded::no_applicable_upgrade_code);
    const auto calls = tools.calls("winget");
    EXPECT_EQ(calls.back()["args"][2], "Tool With Blank");
}

TEST(WingetRunsThroughStandins, MissingWingetIsReportedByItsFixedText) {
    testing::StandinScript tools;
    tools.answer("where", {{"args", {"winget"}}, {"stderr", "INFO: Could not find files for the given pattern(s).\r\n"}, {"exitCode", 1}});
    EXPECT_EQ(to_json(detect_winget()).dump(), R"({"available":false,"version":null,"path":null})");
    EXPECT_EQ(list_winget_upgrades().failure, std::string(winget_not_found));
    const auto result = winget_upgrade_package("A.B");
    EXPECT_EQ(result.message, "WINGET_NOT_FOUND");
    EXPECT_FALSE(result.exit_code);
    EXPECT_TRUE(tools.calls("winget").empty());
}

}  // namespace
}  // namespace vorlent::software
