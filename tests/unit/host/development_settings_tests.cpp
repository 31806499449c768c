// The tests' build is a development build: its development settings point the program at the
// developer's machine, and nothing in it contacts the maker's update host. (The shipped form
// is the suite shipped_build.)

#include "../app/app_test_support.h"
#include "app/host/browser_window.h"
#include "app/host/channel_security.h"
#include "platform/development_settings.h"
#include "platform/test_settings.h"
#include "platform/text.h"
#include "software/app_update.h"
#include "software/update_host.h"

#include <gtest/gtest.h>

namespace vorlent::app::host {
namespace {

using testing::EnvOverride;

TEST(DevelopmentBuild, TheBrowserSettingNamesTheWindowsBrowser) {
    ASSERT_TRUE(platform::development_settings_enabled());
    {
        EnvOverride browser(L"VORLENT_BROWSER", L"Z:\\usr\\bin\\chromium");
        EXPECT_EQ(browser_settings_from_system(1100, 720).configured_browser, std::filesystem::path(L"Z:\\usr\\bin\\chromium"));
    }
    EnvOverride unset(L"VORLENT_BROWSER", std::nullopt);
    EXPECT_EQ(browser_settings_from_system(1100, 720).configured_browser, std::nullopt);
}

TEST(DevelopmentBuild, OnlyALocalTestServerIsAnUpdateHost) {
    const std::pair<std::optional<std::wstring>, std::string> cases[] = {
        {std::nullopt, ""},
        {L"https://localhost:8443", "https://localhost:8443"},
        {L"https://updates.vorlent.app", ""},
        {L"http://localhost:8443", ""},
        {L"https://localhost:8443/elsewhere", ""},
    };
    for (const auto& [setting, base] : cases) {
        EnvOverride variable(L"VORLENT_UPDATE_BASE_URL", setting);
        EXPECT_EQ(software::update_base_url(), base) << (setting ? platform::narrow(*setting) : "(unset)");
    }
    // Without one, the update check fails before any connection.
    EnvOverride unset(L"VORLENT_UPDATE_BASE_URL", std::nullopt);
    const software::AppUpdateCheck check = software::check_for_app_update();
    EXPECT_FALSE(check.info);
    EXPECT_EQ(check.failure, "Failed to fetch version info: " + std::string(software::no_update_host_text));
}

// scripts/test builds with the test settings: its end-to-end cases wait seconds for a page code
// to expire.
TEST(TestsBuild, ThePageCodeLifetimeFollowsTheTestSetting) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(platform::test_settings_enabled());
    EnvOverride lifetime(L"VORLENT_TEST_PAGE_CODE_SECONDS", L"2");
    PageCodes codes;
    const PageCodes::Clock::time_point t0{1h};
    const std::string kept = codes.issue(t0);
    const std::string expired = codes.issue(t0);
    EXPECT_TRUE(codes.redeem(kept, t0 + 2s));
    EXPECT_FALSE(codes.redeem(expired, t0 + 3s));
}

}  // namespace
}  // namespace vorlent::app::host
