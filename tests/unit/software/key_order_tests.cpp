// The uninstaller's and the software health records with their keys in the order the page
// reads them.

#include "key_order.h"
#include "software/installed_programs.h"
#include "software/leftovers.h"
#include "software/registry_issues.h"
#include "software/software_health.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

using json = nlohmann::ordered_json;

// The ordered JSON type keeps keys as they were inserted, so moving a field inside a to_json
// function changes the output and has to be matched here.
TEST(SoftwareKeyOrder, RecordsKeepTheirOrder) {
    InstalledProgram program;
    program.name = "7-Zip";
    // Filled in so that its absence from the expected keys cannot be put down to an empty field.
    program.installLocation = "C:\\Program Files\\7-Zip";  // never sent
    SoftwareHealthReport health;
    // One item is needed because the item record below is read out of the report's own JSON, which
    // checks items in the form the report writes them.
    health.items.emplace_back();
    health.items[0].daysSinceUsed = 200;
    const json health_json = to_json(health);
    testing::expect_key_orders({
        {"InstalledProgram", to_json(program),
         {"name", "version", "publisher", "installDate", "estimatedSize", "uninstallString", "icon", "registryKey", "registrySubkey"}},
        {"LeftoverItem", to_json(LeftoverItem{"C:\\x", "folder", 1}), {"path", "kind", "sizeBytes"}},
        {"RegistryIssue", to_json(RegistryIssue{"HKCU", "Software\\x", "X", "missing_icon", "Icon not found: "}),
         {"hive", "subkey", "name", "issueType", "detail"}},
        {"SoftwareHealthReport", health_json, {"items", "unusedCount", "staleCount"}},
        {"SoftwareHealthItem", health_json["items"][0],
         {"name", "publisher", "version", "installDate", "daysSinceUsed", "daysSinceInstall", "health", "suggestionKey",
          "registryKey", "registrySubkey"}},
    });
}

}  // namespace
}  // namespace vorlent::software
