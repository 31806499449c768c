// The shipped program ignores the development settings: no variable in a user's environment
// names the browser it starts or the host its updates come from.

#include "../app/app_test_support.h"
#include "app/host/browser_window.h"
#include "platform/development_settings.h"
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

}  // namespace
}  // namespace vorlent
