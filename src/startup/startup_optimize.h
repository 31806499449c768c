#pragma once
// One-step optimisation: every enabled startup entry of medium or high impact is turned off,
// except Windows security, Microsoft and the program itself.

#include "startup/startup_items.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlent::startup {

struct StartupOptimizeResult {
    std::uint32_t disabled_count = 0;
    std::uint32_t skipped_count = 0;
    std::vector<std::string> ids;

    bool operator==(const StartupOptimizeResult&) const = default;
};
nlohmann::ordered_json to_json(const StartupOptimizeResult& result);

// Whether the optimiser turns this entry off (before trying).
bool should_turn_off(const StartupItem& item);

StartupOptimizeResult disable_heavy_startup_items();

}  // namespace vorlent::startup
