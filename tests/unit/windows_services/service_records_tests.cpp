#include "windows_services/service_records.h"

#include <gtest/gtest.h>

namespace vorlent::windows_services {
namespace {

TEST(ServiceRecords, OnlyTheRunningStateCountsAsRunning) {
    // 1 stopped, 2 start pending, 3 stop pending, 4 running, 5 continue pending, 6 pause pending, 7 paused.
    const std::pair<std::uint32_t, const char*> cases[] = {{1, "stopped"}, {2, "stopped"}, {3, "stopped"}, {4, "running"},
                                                           {5, "stopped"}, {6, "stopped"}, {7, "stopped"}};
    for (const auto& [state, text] : cases) EXPECT_EQ(status_text(state), text) << state;
}

TEST(ServiceRecords, StartTypesByTheirCodes) {
    // Delayed automatic starts report code 2 too; a configuration that could not be read is none.
    const std::pair<std::optional<std::uint32_t>, const char*> cases[] = {
        {0, "boot"}, {1, "system"}, {2, "automatic"}, {3, "manual"}, {4, "disabled"}, {9, "unknown"}, {std::nullopt, ""}};
    for (const auto& [code, text] : cases) EXPECT_EQ(start_type_text(code), text);
}

TEST(ServiceRecords, SortIsStableByLowerCasedDisplayName) {
    std::vector<ServiceInfo> services = {
        {"b", "beta", "", "stopped", "manual"},  {"A1", "Alpha", "", "running", "automatic"},
        {"a2", "alpha", "", "stopped", "manual"}, {"x", "", "", "stopped", ""},
        {"e", "Émile", "", "stopped", "manual"},  {"y", "", "", "running", "boot"},
    };
    sort_by_display_name(services);
    std::vector<std::string> order;
    for (const auto& service : services) order.push_back(service.name);
    // Empty names first in listing order; equal lower-cased names keep theirs; "é" sorts as
    // its UTF-8 bytes, after every ASCII letter.
    EXPECT_EQ(order, (std::vector<std::string>{"x", "y", "A1", "a2", "b", "e"}));
}

TEST(ServiceRecords, JsonCarriesEveryField) {
    const ServiceInfo service{"Spooler", "Print Spooler", "", "stopped", "manual"};
    EXPECT_EQ(to_json(service), (nlohmann::ordered_json{{"name", "Spooler"},
                                                {"displayName", "Print Spooler"},
                                                {"description", ""},
                                                {"status", "stopped"},
                                                {"startType", "manual"}}));
}

}  // namespace
}  // namespace vorlent::windows_services
