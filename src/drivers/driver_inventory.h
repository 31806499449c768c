#pragma once
// The driver inventory: one PowerShell run lists the present devices with their signed-driver
// data; the rules below turn each item into a DriverDevice (status, category, vendor), sort
// and de-duplicate the list, score it and save it as the last report.

#include "app/app_handle.h"
#include "app/command_table.h"
#include "drivers/driver_records.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::drivers {

inline constexpr std::chrono::minutes device_script_limit{2};

std::string classify_driver_category(std::string_view class_name, std::string_view name, std::string_view provider);
// The vendor display name of a driver provider.
std::string vendor_source(std::string_view provider);
// Status from the problem code and the PnP status text (before the optional-component rule).
std::string device_status_of(std::uint32_t problem_code, std::string_view pnp_status);
// One inventory item as a device; none when it is dropped (no name, or an unkept "other").
std::optional<DriverDevice> device_from_item(const nlohmann::ordered_json& item);
// All items as devices, sorted by category then name, neighbours with the same instance id
// dropped. `categories` receives the categories of the kept devices.
std::vector<DriverDevice> devices_from_items(const std::vector<nlohmann::ordered_json>& items, std::set<std::string>* categories);

// Runs the inventory; emits progress through `app` when given; saves and remembers the
// report. Fails (a final "error" event, then the text) when the script or its output fails.
struct InventoryOutcome {
    std::optional<DriverHealthReport> report;
    std::string failure;
};
InventoryOutcome build_driver_health_report(app::AppHandle* app);

// The devices of this program's last inventory or search (in memory), else of the saved
// report. Repair and removal act only on these.
void remember_inventory(const std::vector<DriverDevice>& devices);
std::optional<DriverDevice> find_inventoried_device(std::string_view instance_id);
// Forgets the in-memory inventory (tests).
void forget_inventory();

}  // namespace vorlent::drivers
