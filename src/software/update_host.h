#pragma once
// The maker's web host, which serves the software catalog and the program's own updates.
// Its address is compiled in. A development build (see platform/development_settings.h) never
// contacts it: there the development setting VORLENT_UPDATE_BASE_URL may name a local test
// server (accepted only as https://localhost:<port>), and without one there is no update host,
// so a development run sends nothing off the machine. The shipped build ignores the setting.

#include <string>
#include <string_view>

namespace vorlent::software {

// What a development build answers for a fetch from the update host when it was given no
// local test server.
inline constexpr std::string_view no_update_host_text =
    "this development build has no update host (VORLENT_UPDATE_BASE_URL names none on this machine)";

// "https://updates.example" without a trailing slash; empty in a development build without a
// local test server (every address built on it is then refused before any connection).
std::string update_base_url();
// Whether a development address is acceptable (https://localhost:<port>, nothing more).
bool is_local_test_base_url(std::string_view url);
// The publisher that must have signed an installer of this program.
std::string update_publisher();

}  // namespace vorlent::software
