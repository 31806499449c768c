#pragma once
// Development settings: environment variables that point a development run at things of the
// developer's machine (the browser program of the window, a local update server, the file where
// a second start tells its script what came of it). Only a build
// made with the CMake option VORLENT_DEVELOPMENT_SETTINGS reads them (the preset `default`,
// which scripts/test and scripts/run use); the shipped build never does, so no variable in a
// user's environment can redirect the program.

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::platform {

// Whether this build honours development settings.
bool development_settings_enabled();

// The variable's value in a development build; nothing in the shipped build.
std::optional<std::string> development_setting(std::string_view name);

}  // namespace vorlent::platform
