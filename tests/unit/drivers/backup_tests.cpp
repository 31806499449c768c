#include "drivers/driver_backup.h"
#include "platform/environment.h"
#include "platform/text.h"

#include "driver_table.h"
#include "host_links.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <future>

namespace vorlent::drivers {
namespace {

using json = nlohmann::ordered_json;
using testing::DriverTable;
using testing::RecordingApp;

// The interval between progress ticks, kept short so that tests that do not look at ticks finish
// quickly.
constexpr auto fast = std::chrono::milliseconds(30);

// The system's ProgramData folder of this test: a folder whose path holds a blank. The
// environment's %ProgramData% names another, which nothing may use.
class DriverBackups : public ::testing::Test {
protected:
    // The old value is saved before the variable is changed. The environment belongs to the whole
    // process, so without the restore in TearDown later tests would see a folder that no longer
    // exists.
    void SetUp() override {
        previous_ = platform::get_env("ProgramData");
        std::filesystem::create_directories(program_data());
        std::filesystem::create_directories(environment_data());
        platform::set_env("ProgramData", platform::path_to_utf8(environment_data()));
    }
    void TearDown() override { platform::set_env("ProgramData", previous_); }

    std::filesystem::path program_data() const { return folder.path() / L"Program Data"; }
    std::filesystem::path environment_data() const { return folder.path() / L"Environment Data"; }
    std::filesystem::path root() const { return program_data() / L"Vorlent" / L"DriverBackup"; }
    // A root that was never made counts as no backups; without the check the directory iterator
    // would throw.
    std::vector<std::filesystem::path> backup_folders() const {
        std::vector<std::filesystem::path> found;
        if (!std::filesystem::exists(root())) return found;
        for (const auto& entry : std::filesystem::directory_iterator(root())) found.push_back(entry.path());
        return found;
    }

    // Must be declared before system_program_data, whose initializer calls program_data() and so
    // reads this folder. Members are destroyed in reverse order, so the override also ends before
    // the folder goes.
    vorlent::testing::TempDir folder;
    vorlent::testing::KnownFolderOverride system_program_data{platform::KnownFolder::ProgramData, program_data()};
    std::optional<std::string> previous_;
};

// Builds package entries named oem0, oem1 and so on, each with 100 padding bytes, so a test knows
// a lower bound for the size of an export.
json packages(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"folder", "oem" + std::to_string(i) + ".inf_amd64_1"}, {"inf", "oem" + std::to_string(i) + ".INF"}, {"padBytes", 100}});
    return list;
}

TEST_F(DriverBackups, ExportCountsWritesMetadataAndLists) {
    // 3010 is the Windows code for success with a restart required, so it must be taken as a
    // finished export just like 0.
    for (int exit_code : {0, 3010}) {
        DriverTable table({{"packages", packages(3)}, {"exportExitCode", exit_code}});
        RecordingApp app;
        const auto outcome = export_driver_backup(app, fast);
        ASSERT_TRUE(outcome.info) << outcome.failure;
        const auto& info = *outcome.info;
        EXPECT_EQ(info.driverCount, 3u);
        // Three packages with 100 padding bytes each make 300, and the other content of the export
        // comes on top.
        EXPECT_GT(info.sizeBytes, 300u);
        EXPECT_EQ(std::filesystem::path(platform::widen(info.path)).parent_path(), root());
        // The id is a date and time such as 20250101-101010: 8 digits, a hyphen and 6 digits.
        EXPECT_EQ(info.id.size(), 15u) << info.id;
        const auto calls = table.tools.calls("pnputil");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["args"], json({"/export-driver", "*", info.path})) << "the folder with a blank is one argument";
        const auto meta = json::parse(vorlent::testing::read_file(std::filesystem::path(platform::widen(info.path)) / L"vorlent-meta.json"));
        // ordered_json compares members in order, so the file must hold the same fields in the
        // same order as to_json gives. Dumping and parsing the expected side again puts both in
        // the same form.
        EXPECT_EQ(meta, json::parse(to_json(info).dump()));
        const auto events = app.payloads("driver-health-progress");
        EXPECT_EQ(events.front()["message"], "backup_start");
        EXPECT_EQ(events.back()["message"], "backup_done");
        EXPECT_EQ(events.back()["running"], false);
        if (exit_code == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second, a new folder
    }
    const auto listed = read_driver_backups();
    ASSERT_TRUE(listed.backups) << listed.failure;
    ASSERT_EQ(listed.backups->size(), 2u);
    // The newest backup comes first. The check allows equal times, since it is about the order
    // only.
    EXPECT_GE((*listed.backups)[0].createdAt, (*listed.backups)[1].createdAt);
    EXPECT_EQ(driver_backup_root(), root());
    EXPECT_TRUE(std::filesystem::is_empty(environment_data())) << "%ProgramData% names no folder of the machine's";
}

// Not elevated, the program may neither export the driver store nor write in the machine
// folders: it makes none of them (a folder it made would carry its user's rights).
TEST_F(DriverBackups, AnUnelevatedBackupCreatesNothing) {
    // The override lasts as long as this object, so it has to stay a local of the test and not a
    // temporary.
    vorlent::testing::ElevationOverride unelevated{false};
    DriverTable table({{"packages", packages(1)}});
    RecordingApp app;
    const auto outcome = export_driver_backup(app, fast);
    EXPECT_EQ(outcome.failure, "backup_need_admin");
    // The parent, the Vorlent folder, is checked rather than the root alone, because making just
    // that one would already break the rule.
    EXPECT_FALSE(std::filesystem::exists(root().parent_path()));
    EXPECT_TRUE(table.tools.calls("pnputil").empty());
    const auto events = app.payloads("driver-health-progress");
    // Exactly two events: the start and the error. No tick may come between them, and the last one
    // must say that nothing is running, so the page does not keep showing progress.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["message"], "backup_start");
    EXPECT_EQ(events[1], (json{{"stage", "error"}, {"percent", 100}, {"message", "backup_need_admin"}, {"running", false}, {"category", ""}}));
}

// A backup root that others may write in (shown by Wine as an entry for Everyone, when the
// host opens the folder to all): no export goes there, and a listing writes nothing there.
TEST_F(DriverBackups, ARootOthersMayWriteInIsNeitherExportedToNorWrittenByAListing) {
    {
        DriverTable table({{"packages", packages(1)}});
        RecordingApp app;
        ASSERT_TRUE(export_driver_backup(app, fast).info);
    }
    const auto made = backup_folders();
    ASSERT_EQ(made.size(), 1u);
    // Without its metadata file the backup has to be counted again, and a listing of a normal root
    // would write the file back. That makes the missing file at the end a sign that nothing was
    // written.
    std::filesystem::remove(made[0] / L"vorlent-meta.json");
    if (!vorlent::testing::open_to_everyone_on_host(root())) GTEST_SKIP() << "the folder is opened to others from the host";

    DriverTable table({{"packages", packages(1)}});
    RecordingApp app;
    const auto outcome = export_driver_backup(app, fast);
    // S-1-1-0 is the identifier of the group Everyone; the message names the folder and who can
    // write there.
    EXPECT_EQ(outcome.failure,
              "Cannot create backup folder: " + platform::path_to_utf8(root()) + " can be written or re-permissioned by S-1-1-0");
    EXPECT_TRUE(table.tools.calls("pnputil").empty());
    // The refusal has to come before a new dated folder is made, so the root still holds just the
    // first backup.
    EXPECT_EQ(backup_folders(), made);
    EXPECT_EQ(app.payloads("driver-health-progress").back()["stage"], "error");

    const auto listed = read_driver_backups();
    ASSERT_TRUE(listed.backups) << listed.failure;
    ASSERT_EQ(listed.backups->size(), 1u);
    EXPECT_EQ(listed.backups->front().driverCount, 1u) << "listed, counted anew";
    EXPECT_FALSE(std::filesystem::exists(made[0] / L"vorlent-meta.json")) << "but not written back";
}

// An elevated program makes the machine folders as the service does (their access list cannot
// be read back under Wine, which keeps none); what it finds planted there it refuses.
TEST_F(DriverBackups, AnElevatedBackupMakesItsMachineFoldersAndRefusesALinkInTheirPlace) {
    vorlent::testing::ElevationOverride elevated{true};
    {
        DriverTable table({{"packages", packages(1)}});
        RecordingApp app;
        const auto outcome = export_driver_backup(app, fast);
        ASSERT_TRUE(outcome.info) << outcome.failure;
    }
    // The real Vorlent folder has to go first, since the link is to take its name.
    std::filesystem::remove_all(root().parent_path());
    const auto elsewhere = folder.path() / L"elsewhere";
    std::filesystem::create_directories(elsewhere);
    if (!vorlent::testing::make_host_link(root().parent_path(), elsewhere)) GTEST_SKIP() << "links are planted from the host";
    DriverTable table({{"packages", packages(1)}});
    RecordingApp app;
    const auto outcome = export_driver_backup(app, fast);
    // The link is taken away right after the export; the checks below need only the outcome, the
    // recorded calls and the folder the link pointed to.
    vorlent::testing::remove_host_link(root().parent_path());
    EXPECT_EQ(outcome.failure.rfind("Cannot create backup folder: ", 0), 0u) << outcome.failure;
    EXPECT_NE(outcome.failure.find("is a link"), std::string::npos) << outcome.failure;
    // An empty target proves that no backup folder was made through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(table.tools.calls("pnputil").empty());
}

TEST_F(DriverBackups, FailedOrEmptyExportsLeaveNoFolder) {
    struct Case {
        json table;
        std::string failure;
    };
    // The first case has packages but pnputil exits with 1, which is reported as missing rights.
    // In the second there is nothing to export, so an otherwise complete run still fails. Both
    // must remove the dated folder they made, or the next listing would show a backup that holds
    // nothing.
    for (const auto& c : std::vector<Case>{{{{"packages", packages(2)}, {"exportExitCode", 1}}, "backup_need_admin"},
                                           {{{"packages", json::array()}}, "backup_empty"}}) {
        DriverTable table(c.table);
        RecordingApp app;
        const auto outcome = export_driver_backup(app, fast);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_TRUE(backup_folders().empty());
        const auto last = app.payloads("driver-health-progress").back();
        EXPECT_EQ(last["stage"], "error");
        EXPECT_EQ(last["message"], c.failure);
    }
}

TEST_F(DriverBackups, ASlowExportTicksAndASecondBackupWaits) {
    DriverTable table({{"packages", packages(1)}, {"answers", {{"pnputil /export-driver", {{"delayMs", 4000}}}}}});
    RecordingApp first_app;
    // The async policy is needed: with a deferred launch the export would not run until get(), and
    // the wait for its first event would fail.
    auto first = std::async(std::launch::async, [&] { return export_driver_backup(first_app, std::chrono::milliseconds(500)); });
    // Waits until the first backup has really begun; otherwise the second could start first and be
    // the one that succeeds.
    ASSERT_TRUE(first_app.wait_for([](const json& e) { return e["message"] == "backup_start"; }));
    RecordingApp second_app;
    // The second call is not queued: it fails while the first is still running, and the first goes
    // on undisturbed.
    EXPECT_EQ(export_driver_backup(second_app, fast).failure, "A driver backup is already running.");
    ASSERT_TRUE(first.get().info);
    std::vector<std::uint32_t> ticks;
    for (const auto& e : first_app.payloads("driver-health-progress"))
        if (e["stage"] == "backup" && e["message"] != "backup_start") ticks.push_back(e["percent"]);
    // Only the first two ticks are compared, 18 and then 24 percent. How many more arrive depends
    // on the timing of the machine.
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks[0], 18u);
    EXPECT_EQ(ticks[1], 24u);
    EXPECT_EQ(backup_folders().size(), 1u);
}

TEST_F(DriverBackups, AFolderOfTheSameSecondIsNeverReused) {
    DriverTable table({{"packages", packages(1)}});
    // Plant folders for this second and the next two minutes (a loaded machine may take many
    // seconds to reach the backup's tries): the backup must make one of its own.
    const auto now = std::time(nullptr);
    std::filesystem::create_directories(root());
    std::vector<std::filesystem::path> planted;
    for (int i = 0; i < 120; ++i) {
        std::tm local{};
        const std::time_t t = now + i;
        // The names use local time in the form the backups themselves use; names in another time
        // or form would not collide with the folder the export tries to make.
        localtime_s(&local, &t);
        char name[32];
        std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
        planted.push_back(root() / name);
        std::filesystem::create_directories(planted.back());
        std::ofstream(planted.back() / L"keep.txt") << "mine";
    }
    RecordingApp app;
    const auto outcome = export_driver_backup(app, fast);
    // Every name the backup tries is taken, so it gives up with a failure instead of writing into
    // a folder it did not make.
    EXPECT_EQ(outcome.failure.rfind("Cannot create backup folder: ", 0), 0u) << outcome.failure;
    // The cleanup after a failure may remove only what the backup itself made, so each planted
    // folder must still hold its file.
    for (const auto& p : planted) EXPECT_TRUE(std::filesystem::exists(p / L"keep.txt"));
    EXPECT_TRUE(table.tools.calls("pnputil").empty());
    EXPECT_EQ(app.payloads("driver-health-progress").back()["running"], false);
}

TEST_F(DriverBackups, ListingRebuildsMissingMetadataAndSkipsFilesAndLinks) {
    // Has drivers but no metadata, so the listing must count them: one inf file, and 1 + 3 bytes
    // in all.
    std::filesystem::create_directories(root() / L"20250101-101010" / L"pkg");
    std::ofstream(root() / L"20250101-101010" / L"pkg" / L"a.inf") << "x";
    std::ofstream(root() / L"20250101-101010" / L"pkg" / L"a.sys") << "xyz";
    // A backup whose metadata names another id and path, as after a move. The folder's real name
    // and place must win, while the stored counts are kept although no driver files are there. The
    // unknown member "extra" does no harm.
    std::filesystem::create_directories(root() / L"moved");
    std::ofstream(root() / L"moved" / L"vorlent-meta.json")
        << R"({"id":"old","path":"C:\\elsewhere","createdAt":"2099-01-01 00:00:00","driverCount":4,"sizeBytes":9,"extra":1})";
    // This metadata lacks sizeBytes and so does not parse; it must be treated as missing rather
    // than fail the whole listing.
    std::filesystem::create_directories(root() / L"broken");
    std::ofstream(root() / L"broken" / L"vorlent-meta.json") << R"({"id":"b","path":"p","createdAt":"2020-01-01 00:00:00","driverCount":1})";
    std::ofstream(root() / L"plain.txt") << "not a backup";
    // A link back into the root must neither be listed nor walked.
    CreateSymbolicLinkW((root() / L"20250101-101010" / L"loop").c_str(), root().c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);

    const auto listed = read_driver_backups();
    ASSERT_TRUE(listed.backups) << listed.failure;
    ASSERT_EQ(listed.backups->size(), 3u);
    // The date in 2099 puts this backup at the front, since the list runs from newest to oldest.
    // The other two are searched by id because their order depends on when the test ran.
    const auto& moved = (*listed.backups)[0];
    EXPECT_EQ(moved.id, "moved");
    EXPECT_EQ(moved.path, platform::path_to_utf8(root() / L"moved"));
    EXPECT_EQ(moved.driverCount, 4u);
    const auto& rebuilt = *std::find_if(listed.backups->begin(), listed.backups->end(),
                                        [](const DriverBackupInfo& b) { return b.id == "20250101-101010"; });
    EXPECT_EQ(rebuilt.driverCount, 1u);
    EXPECT_EQ(rebuilt.sizeBytes, 4u);
    // The rebuilt data is also written into the folder, so that the next listing can read it
    // without counting again.
    EXPECT_EQ(parse_backup_info(vorlent::testing::read_file(root() / L"20250101-101010" / L"vorlent-meta.json")), rebuilt);
    const auto& broken = *std::find_if(listed.backups->begin(), listed.backups->end(),
                                       [](const DriverBackupInfo& b) { return b.id == "broken"; });
    EXPECT_EQ(broken.driverCount, 0u) << "rebuilt, and listed even with no driver";
    // Metadata may also be an array with the fields in their fixed order: id, path, time, driver
    // count, size.
    EXPECT_TRUE(parse_backup_info(R"(["i","p","2026-01-01 00:00:00",1,2])"));
    // The counts are unsigned, so a negative number must be refused and not wrapped into a huge
    // one.
    EXPECT_FALSE(parse_backup_info(R"({"id":"i","path":"p","createdAt":"c","driverCount":-1,"sizeBytes":2})"));
}

// A listing lists folders whose names are Unicode text; one that broke off lists nothing.
TEST_F(DriverBackups, AListingTakesOnlyUnicodeFolderNamesAndNoBrokenListing) {
    // A surrogate pair, the UTF-16 form of a character outside the basic plane. It is valid text
    // and must come out as the four UTF-8 bytes F0 9F 98 80 in the id.
    const std::wstring smile = L"pair-\xD83D\xDE00";
    for (const std::wstring name : {L"20250101-101010", smile.c_str()}) {
        std::filesystem::create_directories(root() / name / L"pkg");
        std::ofstream(root() / name / L"pkg" / L"a.inf") << "x";
    }
    const FILETIME created{};
    // Makes listing entries by hand, because names with a lone surrogate may not be possible to
    // create on the file system under test.
    const auto entry = [&](std::wstring name, DWORD attributes = FILE_ATTRIBUTE_DIRECTORY) {
        return BackupRootEntry{std::move(name), attributes, created};
    };
    BackupRootListing listing;
    // The three bad names cover a high surrogate followed by an ordinary character, a low one with
    // nothing before it and a high one at the very end. Such names have no UTF-8 form, so they
    // could not be given back as an id or path.
    listing.entries = {entry(L"20250101-101010"),
                       entry(std::wstring(L"lone-\xD800-high")),
                       entry(std::wstring(L"\xDC00-lone-low")),
                       entry(std::wstring(L"ends-high-\xDBFF")),
                       entry(smile),
                       entry(L"plain.txt", FILE_ATTRIBUTE_ARCHIVE),
                       entry(L"link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)};
    const auto listed = backups_from_listing(root(), listing, true);
    ASSERT_TRUE(listed.backups) << listed.failure;
    std::vector<std::string> ids;
    for (const auto& backup : *listed.backups) ids.push_back(backup.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"20250101-101010", "pair-\xF0\x9F\x98\x80"}));

    // With the metadata gone, a listing that still worked through its entries would write it
    // again, which the last check on this folder would notice.
    std::filesystem::remove(root() / L"20250101-101010" / L"vorlent-meta.json");
    // The entries stay filled in while the failure is set, as when a listing breaks off midway. A
    // partial list must not pass for the full one.
    listing.failure = "The specified network name is no longer available.";
    const auto broken = backups_from_listing(root(), listing, true);
    EXPECT_FALSE(broken.backups);
    EXPECT_EQ(broken.failure, listing.failure);
    EXPECT_FALSE(std::filesystem::exists(root() / L"20250101-101010" / L"vorlent-meta.json")) << "nothing written";

    // A root that cannot be listed at all (a file in its place) fails the listing too.
    std::filesystem::remove_all(root());
    std::ofstream(root()) << "not a folder";
    EXPECT_FALSE(read_driver_backups().backups);
}

// SetUp makes the ProgramData folder but not the backup root, so this is the state before the
// first backup: an empty list and not a failure.
TEST_F(DriverBackups, NoRootIsAnEmptyList) {
    const auto listed = read_driver_backups();
    ASSERT_TRUE(listed.backups);
    EXPECT_TRUE(listed.backups->empty());
}

}  // namespace
}  // namespace vorlent::drivers
