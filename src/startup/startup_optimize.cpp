/*
 * Turns off the listed entries whose impact is medium or high, one after another, and reports the
 * outcome as counts and ids. The inventory supplies the scored items, should_turn_off filters them
 * and apply_startup_item_enabled makes the change.
 */
#include "startup/startup_optimize.h"

#include "app/logging.h"
#include "platform/text.h"
#include "startup/startup_changes.h"

namespace vorlent::startup {

namespace {
constexpr std::string_view kLogTarget = "vorlent_lib::startup";
}

nlohmann::ordered_json to_json(const StartupOptimizeResult& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["disabledCount"] = result.disabled_count;
    out["skippedCount"] = result.skipped_count;
    out["ids"] = result.ids;
    return out;
}

bool should_turn_off(const StartupItem& item) {
    if (!item.enabled) return false;
    if (item.impact_level != "high" && item.impact_level != "medium") return false;
    const std::string haystack = item_haystack(item);
    // Narrower than the scoring list: "windows" or "explorer" alone lowers the score but does not
    // keep an entry on.
    for (std::string_view word : {"microsoft", "windows defender", "securityhealth"})
        if (haystack.find(word) != std::string::npos) return false;
    if (platform::iequals_ascii(item.name, "vorlent")) return false;
    return !item.id.starts_with("task:");
}

StartupOptimizeResult disable_heavy_startup_items() {
    StartupOptimizeResult result;
    // Works on a list taken once, so moved entries are not met again. Each item lands in exactly
    // one of the two counts, and a failed change does not stop the rest.
    for (const StartupItem& item : list_startup_items()) {
        if (!should_turn_off(item)) {
            ++result.skipped_count;
            continue;
        }
        if (auto failure = apply_startup_item_enabled(item.id, false)) {
            log::warn(kLogTarget, "startup optimize skip " + item.id + ": " + *failure);
            ++result.skipped_count;
            continue;
        }
        // This is the id from before the change; the entry is listed under a new one from now on.
        result.ids.push_back(item.id);
        ++result.disabled_count;
    }
    return result;
}

}  // namespace vorlent::startup
