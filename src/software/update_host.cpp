/*
 * Supplies the update base address and publisher name, both fixed at build time, and lets
 * development settings replace the address with one on localhost.
 */
#include "software/update_host.h"

#include "platform/development_settings.h"

#ifndef VORLENT_UPDATE_HOST
#define VORLENT_UPDATE_HOST "https://updates.vorlent.app"
#endif
#ifndef VORLENT_UPDATE_PUBLISHER
#define VORLENT_UPDATE_PUBLISHER "Mabrix"
#endif

namespace vorlent::software {

bool is_local_test_base_url(std::string_view url) {
    constexpr std::string_view prefix = "https://localhost:";
    if (url.substr(0, prefix.size()) != prefix) return false;
    const std::string_view port = url.substr(prefix.size());
    if (port.empty() || port.size() > 5) return false;
    // Five digits at most keep the value at 99999 or below, so it cannot overflow before the range
    // check.
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value > 0 && value <= 65535;
}

std::string update_base_url() {
    if (!platform::development_settings_enabled()) return VORLENT_UPDATE_HOST;
    const auto local = platform::development_setting("VORLENT_UPDATE_BASE_URL");
    // With development settings on, a missing or non-local address gives an empty string, not the
    // built-in host.
    return local && is_local_test_base_url(*local) ? *local : std::string();
}

std::string update_publisher() { return VORLENT_UPDATE_PUBLISHER; }

}  // namespace vorlent::software
