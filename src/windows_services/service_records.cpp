#include "windows_services/service_records.h"

#include "platform/report_text.h"

#include <algorithm>

namespace vorlent::windows_services {

nlohmann::ordered_json to_json(const ServiceInfo& service) {
    return nlohmann::ordered_json{{"name", service.name},
                          {"displayName", service.displayName},
                          {"description", service.description},
                          {"status", service.status},
                          {"startType", service.startType}};
}

std::string status_text(std::uint32_t current_state) {
    constexpr std::uint32_t running = 4;  // SERVICE_RUNNING
    return current_state == running ? "running" : "stopped";
}

std::string start_type_text(std::optional<std::uint32_t> start_type) {
    if (!start_type) return {};
    switch (*start_type) {
    case 0: return "boot";
    case 1: return "system";
    case 2: return "automatic";
    case 3: return "manual";
    case 4: return "disabled";
    default: return "unknown";
    }
}

void sort_by_display_name(std::vector<ServiceInfo>& services) {
    std::vector<std::pair<std::string, ServiceInfo>> keyed;
    keyed.reserve(services.size());
    for (auto& service : services) keyed.emplace_back(platform::unicode_lower(service.displayName), std::move(service));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    services.clear();
    for (auto& entry : keyed) services.push_back(std::move(entry.second));
}

}  // namespace vorlent::windows_services
