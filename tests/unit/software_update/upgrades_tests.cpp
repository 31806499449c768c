// Upgrading one or all programs, the history entries they record, and rolling back.

#include "software/software_upgrades.h"

#include "platform/stored_file.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

// The channel follows from the id: rfind with position 0 matches only at the very start, so
// "catalog:7zip" gives "catalog" and "7zip.7zip" gives "winget".
UpdatablePackage update(std::string id, std::string name, std::string version, std::string available, bool skipped = false) {
    UpdatablePackage u;
    u.id = std::move(id);
    u.name = std::move(name);
    u.version = std::move(version);
    u.available_version = std::move(available);
    u.channel = u.id.rfind("catalog:", 0) == 0 ? "catalog" : "winget";
    u.skipped = skipped;
    return u;
}

// Three packages for three situations: 7zip has a download address and a winget id, vlc has a
// winget id but only a blank in place of the address, and nowinget has neither.
SoftwareCatalog small_catalog() {
    SoftwareCatalog c;
    c.packages.push_back({"7zip", "7-Zip", {"igor"}, {"7-zip"}, {}, "25.00", "https://x/7z.exe", "/S", "", "", "7zip.7zip", {"Igor"}});
    c.packages.push_back({"vlc", "VLC media player", {"videolan"}, {"vlc"}, {}, "0", " ", "", "", "", "VideoLAN.VLC", {}});
    c.packages.push_back({"nowinget", "No Winget", {"x"}, {"nowinget"}, {}, "2", "", "", "", "", "", {}});
    return c;
}

// Stands in for everything an upgrade does outside the history file. Installs and restore points
// go into one shared list, so a test can check the order between them and not just that they
// happened.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<UpdatablePackage> updates;
    std::function<UpgradeResult(const std::string&)> answer = [](const std::string&) {
        return UpgradeResult{true, "Successfully installed", 0};
    };

    // The functions capture this recorder by its address, so it must outlive the environment. They
    // read updates and answer at the time of the call, so a test can change either one after it
    // has made the environment.
    UpgradeEnvironment environment() {
        UpgradeEnvironment env;
        env.current_updates = [this] { return updates; };
        env.catalog = [] { return small_catalog(); };
        env.install_catalog = [this](const std::string& id) {
            calls.push_back("catalog " + id);
            return answer(id);
        };
        env.winget_upgrade = [this](const std::string& id) {
            calls.push_back("winget " + id);
            return answer(id);
        };
        env.winget_install_version = [this](const std::string& id, const std::string& version) {
            calls.push_back("install " + id + " " + version);
            return answer(id);
        };
        env.create_restore_point = [this](const std::string& description) { calls.push_back("restore " + description); };
        // A fixed time makes the `at` of new entries predictable, and rollbacks find their entry
        // by it.
        env.now = [] { return std::string("2026-07-20 14:03:09"); };
        return env;
    }
};

// The history is written below LocalAppData, which is redirected to a temporary folder here. The
// folder is declared before the override that uses its path.
class Upgrades : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::KnownFolderOverride local{platform::KnownFolder::LocalAppData, dir.path()};
    Recorder recorder;
};

TEST(UpgradeDecisions, InstallerChoice) {
    const auto catalog = small_catalog();
    struct Case {
        const char* id;
        bool look_up;
        InstallRoute route;
        const char* target;
    };
    // A "catalog:" prefix decides the route by itself and is cut off, even for an id the catalog
    // does not hold. Without the prefix, "7zip.7zip" goes to the catalog's installer only when
    // look_up is true. The VLC entry has no usable address, so it stays with winget. The prefix is
    // matched with its case, so "Catalog:7zip" passes to winget unchanged.
    const Case cases[] = {
        {"catalog:7zip", true, InstallRoute::CatalogInstaller, "7zip"},
        {"catalog:unknown", false, InstallRoute::CatalogInstaller, "unknown"},
        {"7zip.7zip", true, InstallRoute::CatalogInstaller, "7zip"},
        {"7zip.7zip", false, InstallRoute::Winget, "7zip.7zip"},
        {"VideoLAN.VLC", true, InstallRoute::Winget, "VideoLAN.VLC"},
        {"Catalog:7zip", true, InstallRoute::Winget, "Catalog:7zip"},
        {"", true, InstallRoute::Winget, ""},
    };
    for (const auto& c : cases) {
        const auto choice = choose_installer(c.id, catalog, c.look_up);
        EXPECT_EQ(choice.route, c.route) << c.id;
        EXPECT_EQ(choice.id, c.target) << c.id;
    }
}

TEST(UpgradeDecisions, HistoryEntries) {
    const auto catalog = small_catalog();
    const UpgradeResult ok{true, "Successfully installed", 0};
    struct Case {
        UpdatablePackage update;
        UpgradeResult result;
        std::string winget_id;
        bool can_rollback;
        std::string message;
    };
    // A rollback is offered only after a success that changed something: the old version must be
    // known (neither empty nor "-"), it must differ from the new one, and a winget id must be
    // found. The "No applicable upgrade found." answer counts as success but changed nothing, so
    // it gets none. A successful message gains "(silent)" unless it already contains that word in
    // some case, as "Ran SILENTLY" does; "boom" is a failure and stays as it is.
    const std::vector<Case> cases{
        {update("catalog:7zip", "7-Zip", "24.09", "25.00"), ok, "7zip.7zip", true, "Successfully installed (silent)"},
        {update("catalog:nowinget", "No Winget", "1", "2"), ok, "", false, "Successfully installed (silent)"},
        {update("Git.Git", "Git", "2.0", "2.1"), UpgradeResult{true, "", 0}, "Git.Git", true, "(silent)"},
        {update("Git.Git", "Git", "2.0", "2.1"), UpgradeResult{true, "Ran SILENTLY", 0}, "Git.Git", true, "Ran SILENTLY"},
        {update("Git.Git", "Git", "", "2.1"), ok, "Git.Git", false, "Successfully installed (silent)"},
        {update("Git.Git", "Git", "-", "2.1"), ok, "Git.Git", false, "Successfully installed (silent)"},
        {update("Git.Git", "Git", "2.1", "2.1"), ok, "Git.Git", false, "Successfully installed (silent)"},
        {update("Git.Git", "Git", "2.0", "2.1"), UpgradeResult{false, "boom", 1}, "Git.Git", false, "boom"},
        {update("Git.Git", "Git", "2.0", "2.1"), UpgradeResult{true, "No applicable upgrade found.", -1978335189}, "Git.Git",
         false, "No applicable upgrade found. (silent)"},
        {update("noDot", "vlc media PLAYER", "1", "2"), ok, "VideoLAN.VLC", true, "Successfully installed (silent)"},
        {update("", "Nothing", "1", "2"), ok, "", false, "Successfully installed (silent)"},
    };
    for (const auto& c : cases) {
        const auto e = history_entry_for(c.update, c.result, catalog, "2026-01-01 00:00:00");
        // The winget id can come from the catalog. "catalog:7zip" gives "7zip.7zip", and "noDot"
        // with the name "vlc media PLAYER" finds the VLC entry by name, ignoring case.
        EXPECT_EQ(e.winget_id, c.winget_id) << c.update.id;
        EXPECT_EQ(e.can_rollback, c.can_rollback) << c.update.id << " " << c.result.message;
        EXPECT_EQ(e.message, c.message) << c.update.id;
        EXPECT_EQ(e.from_version, c.update.version);
        EXPECT_EQ(e.to_version, c.update.available_version);
        EXPECT_FALSE(e.rolled_back);
    }
}

TEST(UpgradeDecisions, SummaryOfAllUpgrades) {
    // An empty run is a success with exit code 0, not a failure.
    EXPECT_EQ(to_json(summarize_upgrade_all({})).dump(), R"({"success":true,"message":"No updates to install.","exitCode":0})");
    std::vector<UpgradeAttempt> three(3, UpgradeAttempt{"A", UpgradeResult{true, "ok", 0}});
    EXPECT_EQ(summarize_upgrade_all(three).message, "Updated 3 application(s).");
    // Two successes and five failures. G has no exit code, as when no program was run, and must
    // still be counted.
    std::vector<UpgradeAttempt> mixed{{"A", {true, "", 0}}, {"B", {false, "b", 1}}, {"C", {true, "", 0}}, {"D", {false, "d", 2}},
                                      {"E", {false, "e", 3}}, {"F", {false, "f", 4}}, {"G", {false, "g", std::nullopt}}};
    const auto r = summarize_upgrade_all(mixed);
    EXPECT_FALSE(r.success);
    // The exit code is the number of failed upgrades, not a code from one of the runs.
    EXPECT_EQ(r.exit_code, 5);
    // Only the first three failures are named; F and G appear in the count alone.
    EXPECT_EQ(r.message, "Updated 2, failed 5. B: b | D: d | E: e");
}

TEST_F(Upgrades, OneUpgradeIsRecordedOnlyWhenListed) {
    recorder.updates = {update("catalog:7zip", "7-Zip", "24.09", "25.00")};
    auto env = recorder.environment();
    // Blanks around the id are trimmed before the prefix is looked for, so this reaches the
    // catalog installer as "7zip".
    EXPECT_TRUE(upgrade_package(env, "  catalog:7zip ").success);
    // An id that is not among the current updates is still upgraded, but leaves no history entry:
    // the old and new versions in an entry come from the listed update.
    EXPECT_TRUE(upgrade_package(env, "Other.Tool").success);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"catalog 7zip", "winget Other.Tool"}));
    const auto history = load_upgrade_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, "catalog:7zip");
    EXPECT_EQ(history[0].at, "2026-07-20 14:03:09");
    EXPECT_TRUE(history[0].can_rollback);
}

// The restore point has to come first in the recorded calls, since one made after an install would
// already contain the change.
TEST_F(Upgrades, AllUpgradesSkipTheSkippedAndMakeARestorePointFirst) {
    recorder.updates = {update("catalog:7zip", "7-Zip", "24.09", "25.00"), update("7zip.7zip", "7-Zip W", "1", "2"),
                        update("Skip.Me", "Skipped", "1", "2", true)};
    recorder.answer = [](const std::string& id) {
        return id == "7zip.7zip" ? UpgradeResult{false, "hash mismatch", 1} : UpgradeResult{true, "", 0};
    };
    const auto result = upgrade_all_packages(recorder.environment());
    // Here "7zip.7zip" goes to winget although the catalog has an installer for it, because a run
    // over all updates keeps each one on the channel it was listed with.
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"restore Vorlent software updates", "catalog 7zip", "winget 7zip.7zip"}));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.exit_code, 1);
    // The failure is named by the display name "7-Zip W", not by the id.
    EXPECT_EQ(result.message, "Updated 1, failed 1. 7-Zip W: hash mismatch");
    // The failed upgrade is recorded as well as the successful one.
    EXPECT_EQ(load_upgrade_history().size(), 2u);

    recorder.calls.clear();
    // With nothing but skipped updates there is nothing to install, so not even a restore point is
    // made.
    recorder.updates = {update("Skip.Me", "Skipped", "1", "2", true)};
    EXPECT_EQ(upgrade_all_packages(recorder.environment()).message, "No updates to install.");
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Upgrades, RollbackRefusalsMarkingAndRetry) {
    // Each append goes to the front, so this first entry ends up at index 2, where the checks
    // below look for it.
    append_upgrade_history({"Git.Git", "Git", "2.0", "2.1", "winget", true, "ok", "t1", "Git.Git", true, false});
    append_upgrade_history({"Fail.Id", "F", "1", "2", "winget", false, "no", "t2", "Fail.Id", false, false});
    append_upgrade_history({"NoW", "N", "1", "2", "catalog", true, "ok", "t3", "", true, false});
    auto env = recorder.environment();

    // The time is compared exactly: the blank at the end of "t1 " is enough to miss the entry.
    EXPECT_EQ(rollback_upgrade(env, "Git.Git", "t1 ").message, "History entry not found.");
    EXPECT_EQ(rollback_upgrade(env, "Fail.Id", "t2").message, "This update cannot be rolled back.");
    // The entry is flagged as open to rollback, yet the winget id is checked separately, since
    // winget needs one to install the old version.
    EXPECT_EQ(rollback_upgrade(env, "NoW", "t3").message, "No winget package id available for silent rollback.");
    // All three refusals come before a program is started.
    EXPECT_TRUE(recorder.calls.empty());

    // A run that answers "nothing to upgrade" changed nothing: the entry stays retryable.
    recorder.answer = [](const std::string&) { return UpgradeResult{true, "No applicable upgrade found.", -1978335189}; };
    EXPECT_TRUE(rollback_upgrade(env, "Git.Git", "t1").success);
    EXPECT_FALSE(load_upgrade_history()[2].rolled_back);
    // A failed run leaves the entry unmarked too, so the user can try again.
    recorder.answer = [](const std::string&) { return UpgradeResult{false, "failed", 1}; };
    EXPECT_FALSE(rollback_upgrade(env, "Git.Git", "t1").success);
    EXPECT_FALSE(load_upgrade_history()[2].rolled_back);
    recorder.answer = [](const std::string&) { return UpgradeResult{true, "Successfully installed", 0}; };
    EXPECT_TRUE(rollback_upgrade(env, "Git.Git", "t1").success);
    // The rollback installs from_version, 2.0, through winget's own id; 2.1 is the version being
    // left.
    EXPECT_EQ(recorder.calls.back(), "install Git.Git 2.0");
    EXPECT_TRUE(load_upgrade_history()[2].rolled_back);
    // The mark from the successful run closes the entry. This answer has no exit code because no
    // program was run for it.
    const auto again = rollback_upgrade(env, "Git.Git", "t1");
    EXPECT_EQ(again.message, "This update cannot be rolled back.");
    EXPECT_FALSE(again.exit_code);
}

// The history file is the user's to write: an elevated rollback installs only what this
// process recorded, as it recorded it.
TEST_F(Upgrades, AnElevatedRollbackInstallsOnlyWhatThisProcessRecorded) {
    // Writes the file directly instead of through append_upgrade_history, so this process has no
    // record of its own of these entries. The lambda returns nothing, as ASSERT_EQ requires; a
    // failed assertion leaves only the lambda.
    const auto write_history = [](const std::vector<UpgradeHistoryEntry>& entries) {
        ASSERT_EQ(platform::replace_file_contents(upgrade_history_path(), upgrade_history_text(entries)), std::nullopt);
    };
    // The winget id differs from the entry's id, so a recorded call shows which of the two was
    // used.
    const UpgradeHistoryEntry planted{"Planted.Tool", "Planted", "0.1", "9", "winget", true, "ok", "2026-07-20 10:00:00",
                                      "Evil.Package", true, false};
    write_history({planted});
    auto env = recorder.environment();
    {
        // The override lasts to the end of this block, and the unelevated one below starts only
        // after that.
        const testing::ElevationOverride elevated(true);
        // The entry is in the file and flagged as open to rollback, but this process did not
        // record it. The refusal comes before winget is called.
        const auto refused = rollback_upgrade(env, planted.id, planted.at);
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.message, elevated_rollback_refusal);
        EXPECT_FALSE(refused.exit_code);
        EXPECT_TRUE(recorder.calls.empty());

        // Recorded by this process; then the file is rewritten to name another package and version.
        recorder.updates = {update("Git.Git", "Git", "2.0", "2.1")};
        // This upgrade records Git.Git 2.0 at the recorder's fixed time, both in the file and in
        // this process.
        ASSERT_TRUE(upgrade_package(env, "Git.Git").success);
        auto history = load_upgrade_history();
        ASSERT_EQ(history.front().id, "Git.Git");
        history.front().winget_id = "Evil.Package";
        history.front().from_version = "0.1";
        // The id and time stay the same, so the entry is still found; only what it would install
        // has changed.
        write_history(history);
        EXPECT_TRUE(rollback_upgrade(env, "Git.Git", "2026-07-20 14:03:09").success);
        // The package and version come from the process's own record, not from the rewritten file,
        // which names "Evil.Package" 0.1.
        EXPECT_EQ(recorder.calls.back(), "install Git.Git 2.0");
        // The mark still goes into the file, and the next attempt is refused because of it.
        EXPECT_TRUE(load_upgrade_history().front().rolled_back);
        EXPECT_EQ(rollback_upgrade(env, "Git.Git", "2026-07-20 14:03:09").message, "This update cannot be rolled back.");
    }
    // Unelevated, the user's own program can do no more than the user's other programs.
    const testing::ElevationOverride unelevated(false);
    // The same entry that was refused above is accepted here, and the file's own winget id and
    // version are used.
    EXPECT_TRUE(rollback_upgrade(env, planted.id, planted.at).success);
    EXPECT_EQ(recorder.calls.back(), "install Evil.Package 0.1");
}

}  // namespace
}  // namespace vorlent::software
