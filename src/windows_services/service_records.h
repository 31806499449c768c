#pragma once
// One Windows service as the page lists it, and the rules that turn what the Service Control
// Manager reports into that record. Plain functions over plain data.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::windows_services {

struct ServiceInfo {
    std::string name;         // the key name, as the Service Control Manager spells it
    std::string displayName;  // empty when the service has none
    std::string description;  // always empty: the list never fills it
    std::string status;       // "running" or "stopped"
    std::string startType;    // "automatic", "manual", "disabled", "boot", "system", "unknown"; "" unread

    bool operator==(const ServiceInfo&) const = default;
};

nlohmann::ordered_json to_json(const ServiceInfo& service);

// SERVICE_RUNNING (4) is "running"; every other state, pending ones included, "stopped".
std::string status_text(std::uint32_t current_state);

// The configured start type (delayed automatic starts are automatic); none when the
// configuration could not be read gives the empty text.
std::string start_type_text(std::optional<std::uint32_t> start_type);

// Stable sort by display name, lower-cased (full Unicode) and compared as UTF-8 bytes, so
// services without a display name come first and equal names keep the listing's order.
void sort_by_display_name(std::vector<ServiceInfo>& services);

}  // namespace vorlent::windows_services
