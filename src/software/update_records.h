#pragma once
// The records that the software update commands answer with.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorlent::software {

// The outcome of one upgrade, install or rollback.
struct UpgradeResult {
    bool success = false;
    std::string message;
    std::optional<std::int32_t> exit_code;
};

// One available update of an installed program.
struct UpdatablePackage {
    std::string id;
    std::string name;
    std::string version;  // installed
    std::string available_version;
    std::string source;
    std::string channel;  // "catalog" or "winget"
    std::string publisher;
    bool skipped = false;
    bool can_direct_install = false;
};

inline UpgradeResult upgrade_failure(std::string message) { return UpgradeResult{false, std::move(message), std::nullopt}; }

nlohmann::ordered_json to_json(const UpgradeResult& result);
nlohmann::ordered_json to_json(const UpdatablePackage& package);

}  // namespace vorlent::software
