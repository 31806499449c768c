// The updater's replies and files with their keys in the order of each record.

#include "key_order.h"
#include "platform/known_folders.h"
#include "software/app_update.h"
#include "software/software_catalog.h"
#include "software/software_update_commands.h"
#include "software/update_discovery.h"
#include "software/update_records.h"
#include "software/updater_files.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

using json = nlohmann::ordered_json;

// Both tests use these lists, so a record must have the same key order in a command's reply and
// when it is turned into JSON directly. The order is only visible because ordered_json keeps keys
// as inserted, where the library's default type sorts them.
const std::vector<std::string> upgrade_result_keys{"success", "message", "exitCode"};
const std::vector<std::string> history_entry_keys{"id",      "name", "fromVersion", "toVersion",  "channel",   "success",
                                                  "message", "at",   "wingetId",    "canRollback", "rolledBack"};

TEST(UpdaterKeyOrder, RepliesOfTheCommandsKeepTheirRecordsInOrder) {
    // The history file goes under the local application data folder, which is redirected here so
    // that the test leaves the user's own history alone. The folder is declared before the
    // redirection and so is destroyed after it.
    testing::TempDir dir;
    testing::KnownFolderOverride local{platform::KnownFolder::LocalAppData, dir.path()};
    // The entry must be written before the history command runs, since its reply is where the
    // record to check comes from.
    append_upgrade_history(UpgradeHistoryEntry{"catalog:7zip", "7-Zip", "23.01", "24.08", "catalog", true, "ok",
                                               "2026-01-01 10:00:00", "7zip.7zip", true, false});
    testing::EventRecorder app;
    app::CommandTable table;
    register_software_update_commands(table);
    const json history = testing::row_answer(table, app, "get_software_upgrade_history");
    // Indexing a constant empty array is undefined, so the test has to stop here if the entry did
    // not come back.
    ASSERT_EQ(history.size(), 1u);
    // The rollback names an entry that does not exist, so nothing is rolled back, and the answer
    // still has to be a complete result record.
    testing::expect_key_orders({
        {"UpgradeHistoryEntry", history[0], history_entry_keys},
        {"UpgradeResult", testing::row_answer(table, app, "rollback_software_upgrade", {{"id", "none"}, {"at", "never"}}),
         upgrade_result_keys},
    });
}

TEST(UpdaterKeyOrder, RecordsKeepTheirOrder) {
    SoftwareCatalog catalog;
    catalog.version = 3;
    catalog.updated = "2026-07-20";
    // Only the id and the name are set below, yet all twelve keys are expected, so empty fields
    // have to be written and not left out.
    catalog.packages.emplace_back();
    catalog.packages[0].id = "7zip";
    catalog.packages[0].name = "7-Zip";
    // The catalog goes through its file text and is parsed again, so the order checked is the one
    // that stands in the file.
    const json catalog_file = json::parse(software_catalog_text(catalog));
    // Only the keys matter here, so default-made records are enough for several rows. The result
    // without an exit code must still contain the exitCode key.
    testing::expect_key_orders({
        {"UpgradeResult without exit code", to_json(UpgradeResult{false, "Package id is required.", std::nullopt}), upgrade_result_keys},
        {"UpgradeResult with exit code", to_json(UpgradeResult{true, "done", 0}), upgrade_result_keys},
        {"UpdatablePackage", to_json(UpdatablePackage{"catalog:7zip", "7-Zip", "23.01", "24.08", "Catalog", "catalog", "Igor", false, true}),
         {"id", "name", "version", "availableVersion", "source", "channel", "publisher", "skipped", "canDirectInstall"}},
        {"WingetStatus", to_json(WingetStatus{}), {"available", "version", "path"}},
        {"SoftwareUpdaterStatus", to_json(SoftwareUpdaterStatus{}),
         {"winget", "catalogVersion", "catalogUpdated", "catalogPackages", "engine"}},
        {"AppUpdateInfo", to_json(AppUpdateInfo{"1.2.0", "1.3.0", true, "https://x/Vorlent_Setup_1.3.0.exe", "Vorlent_Setup_1.3.0.exe"}),
         {"currentVersion", "latestVersion", "updateAvailable", "downloadUrl", "installerName"}},
        {"UpgradeHistoryEntry in its file", to_json(UpgradeHistoryEntry{}), history_entry_keys},
        {"software_catalog.json", catalog_file, {"version", "updated", "packages"}},
        {"CatalogPackage in its file", catalog_file["packages"][0],
         {"id", "name", "publisherContains", "nameContains", "nameEquals", "latestVersion", "downloadUrl", "silentArgs",
          "installType", "sha256", "wingetId", "verifyPublisherContains"}},
    });
}

}  // namespace
}  // namespace vorlent::software
