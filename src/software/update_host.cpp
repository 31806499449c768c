#include "software/update_host.h"

#include "platform/environment.h"

#ifndef VORLENT_UPDATE_HOST
#define VORLENT_UPDATE_HOST "https://updates.vorlent.app"
#endif
#ifndef VORLENT_UPDATE_PUBLISHER
#define VORLENT_UPDATE_PUBLISHER "Vorlent Software"
#endif

namespace vorlent::software {

bool is_local_test_base_url(std::string_view url) {
    constexpr std::string_view prefix = "https://localhost:";
    if (url.substr(0, prefix.size()) != prefix) return false;
    const std::string_view port = url.substr(prefix.size());
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value > 0 && value <= 65535;
}

std::string update_base_url() {
    if (const auto dev = platform::get_env("VORLENT_UPDATE_BASE_URL"); dev && is_local_test_base_url(*dev)) return *dev;
    return VORLENT_UPDATE_HOST;
}

std::string update_publisher() { return VORLENT_UPDATE_PUBLISHER; }

}  // namespace vorlent::software
