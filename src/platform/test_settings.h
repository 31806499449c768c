#pragma once
// Test settings: environment variables that shorten the program's own waits for the end-to-end
// tests (how long a page address's code stays good, say), so that a case waits seconds where a
// user waits a minute. Only a build made with the CMake option VORLENT_TEST_SETTINGS reads them:
// scripts/test turns it on; the shipped build leaves it off, so no variable in a user's
// environment changes how long anything lasts.

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::platform {

// Whether this build honours test settings.
bool test_settings_enabled();

// The variable's value in the tests' build; nothing in any other.
std::optional<std::string> test_setting(std::string_view name);

}  // namespace vorlent::platform
