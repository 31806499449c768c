#pragma once
// Repairing a device (enable, restart, re-check) and removing an optional XTU component
// leftover. Both act only on a device of this program's last inventory; the steps that
// need administrator rights (`pnputil_enable_device`, `remove_leftover_device`) run here when
// elevated, else in the service, which runs the very same functions for its pipe requests.

#include "app/app_handle.h"
#include "drivers/driver_records.h"
#include "ipc/service_operations.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::drivers {

// State read by the repair's status query.
struct DeviceState {
    bool found = false;
    std::uint32_t problem = 0;
    std::string className;
    std::string friendly;
    std::string status;
    bool soft = false;
    bool disabled = false;

    bool active() const;
};
// The status query's output: the text from its first "{" to its last "}", else not found.
DeviceState device_state_from_output(std::string_view output);

bool is_software_component_class(std::string_view class_name);

// The key a failed enable step becomes; `active` as the status query found the device.
std::string repair_failure_key(std::string_view failure, bool active);
// The key a failed removal becomes.
std::string leftover_failure_key(std::string_view failure);
// pnputil's answer to /enable-device: none when enabled, else the failure text.
std::optional<std::string> enable_outcome(std::uint32_t exit_code, std::string_view text);

// The enable step: pnputil /enable-device <id>; none on success, else the failure text.
std::optional<std::string> pnputil_enable_device(const std::string& instance_id);
// Removes the device when it is an optional XTU component; none when gone (or never there).
std::optional<std::string> remove_leftover_device(const std::string& instance_id);
std::string format_pnputil_start_error(std::string_view cause);

struct RepairOutcome {
    std::optional<DriverActionResult> result;
    std::string failure;  // "repair_not_found"
};
// `settle` is the pause before the re-check (400 ms after a restart, else 800 ms).
RepairOutcome repair_device(app::AppHandle& app, const std::string& instance_id);
DriverActionResult remove_leftover(app::AppHandle& app, const std::string& instance_id);

void register_driver_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::drivers
