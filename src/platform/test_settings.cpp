#include "platform/test_settings.h"

#include "platform/environment.h"

// Set for this file alone by the build, so that turning the option on or off rebuilds this one
// object. The file holds nothing else.
#ifndef VORLENT_TEST_SETTINGS
#define VORLENT_TEST_SETTINGS 0
#endif

namespace vorlent::platform {

bool test_settings_enabled() { return VORLENT_TEST_SETTINGS != 0; }

std::optional<std::string> test_setting(std::string_view name) {
    if (!test_settings_enabled()) return std::nullopt;
    return get_env(name);
}

}  // namespace vorlent::platform
