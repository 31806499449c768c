#pragma once
// Process environment variables as UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::platform {

// nullopt when the variable is unset.
std::optional<std::string> get_env(std::string_view name);
// An empty value is kept as an empty string; nullopt removes the variable.
void set_env(std::string_view name, const std::optional<std::string>& value);

// True in a process that Wine runs (its ntdll exports wine_get_version): a few failures there
// have causes of Wine's own, which the texts that report them name.
bool running_under_wine();

}  // namespace vorlent::platform
