#include "platform/development_settings.h"

#include "platform/environment.h"

// Set for this file alone by the build. The file holds nothing else: the test of the shipped
// form compiles its own copy without the switch, which then takes the place of this one.
#ifndef VORLENT_DEVELOPMENT_SETTINGS
#define VORLENT_DEVELOPMENT_SETTINGS 0
#endif

namespace vorlent::platform {

bool development_settings_enabled() { return VORLENT_DEVELOPMENT_SETTINGS != 0; }

std::optional<std::string> development_setting(std::string_view name) {
    if (!development_settings_enabled()) return std::nullopt;
    return get_env(name);
}

}  // namespace vorlent::platform
