#pragma once
// Windows Update for drivers: the search for offered driver updates and the download and
// install of one of them. The product drives the Windows Update Agent through the fixed
// scripts (the update id only in the child's environment); tests present offers, failures
// and slow answers through a fake of their own.

#include "app/app_handle.h"
#include "drivers/driver_records.h"
#include "platform/powershell.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::drivers {

inline constexpr std::chrono::minutes wu_search_limit{10};
inline constexpr std::chrono::minutes wu_transfer_limit{30};  // download, install

class WindowsUpdateAgent {
public:
    virtual ~WindowsUpdateAgent() = default;
    // The search script's outcome: JSON items on success.
    virtual platform::ScriptOutcome search() = 0;
    // "wu_download_ok" in the output once the update is in the download cache.
    virtual platform::ScriptOutcome download(const std::string& update_id) = 0;
    // The install result as one JSON object.
    virtual platform::ScriptOutcome install(const std::string& update_id) = 0;
};

// The agent behind the embedded scripts.
std::shared_ptr<WindowsUpdateAgent> script_windows_update_agent();

// The message key of a failure text.
std::string map_wu_error(std::string_view text);
std::optional<std::string> first_wu_token(std::string_view text);
// An update id as Windows Update writes it: a GUID (8-4-4-4-12 hexadecimal digits).
bool is_update_id(std::string_view text);

// Recommendations from the search items, matched to the base report's devices.
std::vector<DriverRecommendation> recommendations_from_items(const std::vector<nlohmann::ordered_json>& items,
                                                             const std::vector<DriverDevice>& devices);
// Marks the "ok" devices that a recommendation names as "outdated".
void mark_outdated_devices(std::vector<DriverDevice>& devices, const std::vector<DriverRecommendation>& recommendations);

struct SearchOutcome {
    std::optional<DriverHealthReport> report;
    std::string failure;
};
// The search from a fresh saved report (at most 180 s old) or a new inventory; saves the
// report. `tick` is the ticker's interval (3 s in the product).
SearchOutcome check_windows_update_drivers(app::AppHandle& app, WindowsUpdateAgent& agent,
                                           std::chrono::milliseconds tick = std::chrono::seconds(3));

struct InstallOutcome {
    std::optional<DriverActionResult> result;
    std::string failure;  // a message key
};
InstallOutcome install_windows_update_driver(app::AppHandle& app, WindowsUpdateAgent& agent, const std::string& update_id,
                                             std::chrono::milliseconds tick = std::chrono::seconds(2));

// Searches, then installs every recommendation in turn and sums up. Fails only with the
// search's failure text.
struct InstallAllOutcome {
    std::optional<DriverActionResult> result;
    std::string failure;
};
InstallAllOutcome install_all_driver_updates(app::AppHandle& app, WindowsUpdateAgent& agent,
                                             std::chrono::milliseconds search_tick = std::chrono::seconds(3),
                                             std::chrono::milliseconds install_tick = std::chrono::seconds(2));

}  // namespace vorlent::drivers
