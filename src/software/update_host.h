#pragma once
// The maker's web host, which serves the software catalog and the program's own updates.
// Its address is compiled in; a development setting, VORLENT_UPDATE_BASE_URL, may point the
// program at a local test server, and is accepted only as https://localhost:<port>.

#include <string>
#include <string_view>

namespace vorlent::software {

// "https://updates.example" without a trailing slash.
std::string update_base_url();
// Whether a development address is acceptable (https://localhost:<port>, nothing more).
bool is_local_test_base_url(std::string_view url);
// The publisher that must have signed an installer of this program.
std::string update_publisher();

}  // namespace vorlent::software
