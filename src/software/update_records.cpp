/*
 * Builds the JSON objects for upgrade results and available updates; ordered_json keeps the
 * insertion order, so the keys come out in the order written here.
 */
#include "software/update_records.h"

namespace vorlent::software {

nlohmann::ordered_json to_json(const UpgradeResult& result) {
    // exitCode starts as null so that the key is present even without an exit code, as in a result
    // from upgrade_failure.
    nlohmann::ordered_json out{{"success", result.success}, {"message", result.message}, {"exitCode", nullptr}};
    if (result.exit_code) out["exitCode"] = *result.exit_code;
    return out;
}

nlohmann::ordered_json to_json(const UpdatablePackage& p) {
    return nlohmann::ordered_json{{"id", p.id},
                                  {"name", p.name},
                                  {"version", p.version},
                                  {"availableVersion", p.available_version},
                                  {"source", p.source},
                                  {"channel", p.channel},
                                  {"publisher", p.publisher},
                                  {"skipped", p.skipped},
                                  {"canDirectInstall", p.can_direct_install}};
}

}  // namespace vorlent::software
