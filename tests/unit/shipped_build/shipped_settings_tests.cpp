// The shipped program ignores the development settings: no variable in a user's environment
// names the browser it starts or the host its updates come from.

#include "../app/app_test_support.h"
#include "app/host/browser_window.h"
#include "app/host/channel_security.h"
#include "platform/development_settings.h"
#include "platform/test_settings.h"
#include "software/update_host.h"

#include <gtest/gtest.h>

namespace vorlent {
namespace {

using testing::EnvOverride;

TEST(ShippedBuild, IgnoresTheDevelopmentSettings) {
    EXPECT_FALSE(platform::development_settings_enabled());
    EnvOverride browser(L"VORLENT_BROWSER", L"Z:\\usr\\bin\\chromium");
    EnvOverride update_base(L"VORLENT_UPDATE_BASE_URL", L"https://localhost:8443");
    EXPECT_EQ(platform::development_setting("VORLENT_BROWSER"), std::nullopt);
    EXPECT_EQ(app::host::browser_settings_from_system(1100, 720).configured_browser, std::nullopt);
    EXPECT_EQ(software::update_base_url(), VORLENT_UPDATE_HOST_FOR_TESTS);
}

// Nor does it read the test settings, as no build but the tests' does (scripts/run's neither):
// a page code stays good for its minute.
TEST(ShippedBuild, IgnoresTheTestSettings) {
    using namespace std::chrono_literals;
    EXPECT_FALSE(platform::test_settings_enabled());
    EnvOverride lifetime(L"VORLENT_TEST_PAGE_CODE_SECONDS", L"2");
    EXPECT_EQ(platform::test_setting("VORLENT_TEST_PAGE_CODE_SECONDS"), std::nullopt);
    app::host::PageCodes codes;
    const app::host::PageCodes::Clock::time_point t0{1h};
    const std::string code = codes.issue(t0);
    EXPECT_TRUE(codes.redeem(code, t0 + 59s));
}

}  // namespace
}  // namespace vorlent
