// Moving user folders: which requests are refused, and real moves by the built engine across
// drives of the Wine prefix, with the shell-folder values and an interrupted move run again.

#include "built_programs.h"
#include "command_failure.h"
#include "cleaning/engine_records.h"
#include "cleaning/folder_migration.h"
#include "cleaning/junk_scan.h"
#include "engine/file_walk.h"
#include "junk_fixtures.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

namespace vorlent::cleaning {
namespace {

using namespace junk_testing;
namespace fs = std::filesystem;
using platform::KnownFolder;

using vorlent::testing::failure_of;

// The map is captured by value in locate, so the surroundings stay usable after the argument is
// gone. A folder left out of the map is reported as unknown, which is how the Videos row below
// gets its refusal.
MigrationSurroundings fixed_surroundings(std::map<KnownFolder, fs::path> folders) {
    MigrationSurroundings around;
    around.locate = [folders](KnownFolder folder) -> std::optional<fs::path> {
        const auto it = folders.find(folder);
        if (it == folders.end()) return std::nullopt;
        return it->second;
    };
    // The comparison is exact, so the planner has to pass a root with its trailing backslash:
    // "D:\\" counts as present, "D:" would not. A network share counts as a root of its own.
    around.volume_exists = [](const std::string& root) { return root == "C:\\" || root == "D:\\" || root == "\\\\nas\\share\\"; };
    return around;
}

// A bare drive must gain its backslash, because "D:" on its own means the current folder of that
// drive to Windows. Blanks around the text are cut, forward slashes turn into backslashes, and a
// run at the end shrinks to one: " E:\\Data// " becomes "E:\\Data\\".
TEST(MigrationPlan, TargetRootForms) {
    EXPECT_EQ(migration_target_root("D:"), "D:\\");
    EXPECT_EQ(migration_target_root(" E:\\Data// "), "E:\\Data\\");
    EXPECT_EQ(migration_target_root("D:\\Backup\\"), "D:\\Backup\\");
    EXPECT_EQ(migration_target_root("//"), "\\");
}

TEST(MigrationPlan, OnlyTheSixUserFoldersFromWhereWindowsKeepsThem) {
    const auto around = fixed_surroundings({{KnownFolder::Documents, "C:\\Users\\ann\\Documents"},
                                            {KnownFolder::Music, "C:\\Users\\ann\\Music"},
                                            {KnownFolder::Desktop, "D:\\Elsewhere\\Desk"}});
    // Five names give three pairs. The blank is skipped, and "DOCUMENTS" is dropped as a repeat of
    // "documents" because names compare without regard to case. The pairs keep the order in which
    // the names first appear.
    const auto pairs = plan_migration("D:", {"documents", " ", "Desktop", "DOCUMENTS", "Music"}, around);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].source, "C:\\Users\\ann\\Documents");
    // The destination uses the folder's standard spelling, not the one in the request.
    EXPECT_EQ(pairs[0].destination, "D:\\Documents");
    EXPECT_EQ(pairs[1].source, "D:\\Elsewhere\\Desk");
    // The last part comes from the folder's name and not from its present location, so
    // D:\Elsewhere\Desk moves to D:\Desktop.
    EXPECT_EQ(pairs[1].destination, "D:\\Desktop");
    EXPECT_EQ(plan_migration("\\\\nas\\share\\vault", {"Music"}, around)[0].destination, "\\\\nas\\share\\vault\\Music");

    // Each text is the beginning of the expected failure; what follows it is not compared.
    struct Case {
        std::string target;
        std::vector<std::string> folders;
        std::string text;
    };
    // The first row has neither a target nor folders and must complain about the folders, which
    // fixes the order of those two checks. A list holding nothing but blanks gets a different text
    // from an empty one. A rooted target with ".." in it is refused like a relative one, and
    // C:\Users\ann fails for Music because source and destination would be the same path.
    const std::vector<Case> refused{
        {"", {}, "No folders selected to migrate"},
        {"   ", {"Documents"}, "A target drive or folder is required"},
        {"D:", {" ", ""}, "No valid folders to migrate"},
        {"D:", {"..\\..\\Windows"}, "Only the user folders"},
        {"D:", {"C:\\Windows"}, "Only the user folders"},
        {"D:", {"AppData"}, "Only the user folders"},
        {"D:", {"Videos"}, "Could not find the user folder Videos"},
        {"Backup", {"Documents"}, "The target must be a full path"},
        {"D:\\a\\..\\b", {"Documents"}, "The target must be a full path"},
        {"Q:\\", {"Documents"}, "The target drive does not exist: Q:\\"},
        {"C:\\Users\\ann\\Documents\\Moved", {"Documents"}, "The target lies inside the folder being moved: Documents"},
        {"C:\\Users\\ann", {"Music"}, "The folder is already there: C:\\Users\\ann\\Music"},
    };
    // The target is printed on a mismatch to show which row failed.
    for (const auto& c : refused)
        EXPECT_THAT(failure_of([&] { plan_migration(c.target, c.folders, around); }), ::testing::StartsWith(c.text)) << c.target;
}

// A key of the test's own under HKEY_CURRENT_USER stands in for Explorer's.
struct ScratchExplorerKey {
    // The process id keeps test programs running at the same time out of each other's keys. The
    // same base is handed to migrate_folders, so what it writes is read back from here.
    std::wstring base = L"Software\\VorlentTests\\Explorer-" + std::to_wstring(GetCurrentProcessId());
    // The result is ignored, since a test whose move is refused or stopped may leave no key to
    // delete.
    ~ScratchExplorerKey() { RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str()); }
    // The subkey must begin with a backslash because it is appended to base as it stands. A
    // missing key, a missing value, another value type and a text too long for the buffer all come
    // back as nullopt.
    std::optional<std::wstring> value(const wchar_t* subkey, const wchar_t* name) const {
        wchar_t buffer[1024];
        // RegGetValueW takes and returns this size in bytes, not characters.
        DWORD size = sizeof buffer;
        // RRF_NOEXPAND returns an expandable value as stored, with any %NAME% left in it, and is
        // required when RRF_RT_REG_EXPAND_SZ is asked for.
        if (RegGetValueW(HKEY_CURRENT_USER, (base + subkey).c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                         nullptr, buffer, &size) != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(buffer);
    }
};

// A folder on the prefix's other drive (Z: is the repository's folder, and the build tree in
// it; the test folders are on C:).
struct OtherDriveDir {
    fs::path path;
    OtherDriveDir() {
        const fs::path base = testing::build_tree() / "tmp";
        // Process id and tick count together keep parallel and repeated runs in separate folders.
        path = base / ("vorlent-migrate-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
        fs::create_directories(path);
    }
    ~OtherDriveDir() {
        std::error_code ec;
        // The overload with an error code is used because a destructor must not throw while a
        // failed test is unwinding.
        fs::remove_all(path, ec);
    }
};

// Moves profile/Documents to other.path/Documents with the product's own engine routes. GoogleTest
// builds a new fixture for each test, so folders, events and engine state start fresh, while calls
// to migrate() within one test share them; the rerun tests depend on that.
class MigrationRuns : public ::testing::Test {
protected:
    testing::ElevationOverride not_elevated{false};
    testing::TempDir profile;
    OtherDriveDir other;
    ScratchExplorerKey explorer;
    RecordingApp app;
    SidecarState state;

    fs::path documents() const { return profile / "Documents"; }
    // Everything but locate is the product's, so the drive check is the real one. Documents leads
    // to the temporary profile and any other folder is unknown, which keeps the tester's own
    // folders out of reach.
    MigrationSurroundings around() const {
        MigrationSurroundings a = product_migration_surroundings();
        const fs::path docs = documents();
        a.locate = [docs](KnownFolder folder) -> std::optional<fs::path> {
            if (folder == KnownFolder::Documents) return docs;
            return std::nullopt;
        };
        return a;
    }
    // The three files lie at three depths and hold 8, 70000 and 7 bytes, the numbers that the
    // bytesMoved check adds up.
    void fill_documents() const {
        profile.write("Documents/letter.txt", "dear ann");
        profile.write("Documents/taxes/2025.csv", std::string(70000, 'x'));
        profile.write("Documents/taxes/deep/notes.md", "# notes");
    }
    // Returns once the move has ended, so a test that wants to interfere has to do so from another
    // thread through the shared state. The last argument sends the shell-folder writes to the
    // scratch key.
    nlohmann::ordered_json migrate() {
        return migrate_folders(platform::path_to_utf8(other.path), {"Documents"}, app, state, product_engine_routes(), around(),
                               explorer.base);
    }
    // Checks contents as well as names, then that the originals are gone. Whether the emptied
    // Documents folder itself remains is left open.
    void expect_moved() const {
        const fs::path dst = other.path / "Documents";
        EXPECT_EQ(testing::read_file(dst / "letter.txt"), "dear ann");
        EXPECT_EQ(testing::read_file(dst / "taxes/2025.csv"), std::string(70000, 'x'));
        EXPECT_EQ(testing::read_file(dst / "taxes/deep/notes.md"), "# notes");
        EXPECT_FALSE(fs::exists(documents() / "letter.txt"));
        EXPECT_FALSE(fs::exists(documents() / "taxes"));
    }
};

TEST_F(MigrationRuns, MovesAFolderAcrossDrivesAndPointsWindowsAtIt) {
    fill_documents();
    const auto result = migrate();
    // The whole reply is printed on failure, as it carries the engine's error texts.
    ASSERT_TRUE(result["ok"]) << result.dump();
    EXPECT_EQ(result["bytesMoved"], 8 + 70000 + 7);
    expect_moved();
    const std::wstring expected = platform::widen(platform::path_to_utf8(other.path / "Documents"));
    // Windows stores the Documents folder under the value name "Personal". Both keys must hold the
    // new path, since programs may read either one.
    EXPECT_EQ(explorer.value(L"\\User Shell Folders", L"Personal"), expected);
    EXPECT_EQ(explorer.value(L"\\Shell Folders", L"Personal"), expected);
    EXPECT_FALSE(app.payloads("migrate-progress").empty());
}

TEST_F(MigrationRuns, AnInterruptedMoveCompletesWhenRunAgain) {
    fill_documents();
    // What a kill mid-copy leaves: one file already whole at the destination, one half-written
    // temporary copy, every original still in place.
    const fs::path dst = other.path / "Documents";
    fs::create_directories(dst / "taxes");
    // The original stays, so this file exists on both sides with the same contents. The rerun must
    // accept that, unlike the differing file in the clash test below.
    fs::copy_file(documents() / "letter.txt", dst / "letter.txt");
    {
        // The inner block closes the stream before the engine starts, so the 1000 of 70000 bytes
        // are on disk and the file is not held open.
        std::ofstream partial(dst / "taxes/2025.csv.vorlent-partial", std::ios::binary);
        partial << std::string(1000, 'x');
    }
    const auto result = migrate();
    ASSERT_TRUE(result["ok"]) << result.dump();
    expect_moved();
    // The leftover must not survive the rerun beside the finished copy.
    EXPECT_FALSE(fs::exists(dst / "taxes/2025.csv.vorlent-partial"));
    EXPECT_TRUE(explorer.value(L"\\User Shell Folders", L"Personal"));
}

TEST_F(MigrationRuns, AKillDuringTheMoveLosesNothingAndARerunFinishes) {
    // 400 files of 20000 bytes make 8,000,000 bytes, enough work for the other thread to step in.
    // The fill letter follows the number, f0 with 'a' and f27 with 'b', so contents that land
    // under a neighbour's name are noticed.
    for (int i = 0; i < 400; ++i) profile.write("Documents/batch/f" + std::to_string(i) + ".bin", std::string(20000, char('a' + i % 26)));
    std::size_t files_at_destination_after_kill = 0;
    // The wait ends after at most 5000 naps, so a move that reports nothing cannot hang the test.
    // payloads() locks, which makes polling possible while migrate() emits.
    std::thread killer([&] {
        // The first progress line comes before any copy; the second once copying is under way.
        for (int i = 0; i < 5000 && app.payloads("migrate-progress").size() < 2; ++i) Sleep(1);
        // Finds the child through the same state that migrate() was given.
        kill_engine_child(state);
    });
    try {
        // Depending on the moment of the kill, the call may return a reply or throw; either is
        // accepted, because the files are what is judged.
        migrate();
    } catch (const app::CommandFailure&) {
    }
    // The files are examined after both the move and the killer have finished.
    killer.join();
    // Whatever the moment of the kill, every file is whole in at least one place.
    for (int i = 0; i < 400; ++i) {
        const std::string name = "batch/f" + std::to_string(i) + ".bin";
        const std::string expected(20000, char('a' + i % 26));
        const bool at_source = fs::exists(documents() / name);
        const bool at_destination = fs::exists(other.path / "Documents" / name);
        ASSERT_TRUE(at_source || at_destination) << name;
        files_at_destination_after_kill += at_destination ? 1 : 0;
        // With the original gone, the copy is the last one and must be complete. While both exist,
        // the contents are left to the check after the rerun.
        if (at_destination && !at_source) {
            EXPECT_EQ(testing::read_file(other.path / "Documents" / name), expected);
        }
    }
    EXPECT_GT(files_at_destination_after_kill, 0u);  // the kill came while copying
    // Uses the same state and app as the killed run, so the kill must not leave the engine marked
    // as busy.
    const auto result = migrate();
    ASSERT_TRUE(result["ok"]) << result.dump();
    for (int i = 0; i < 400; ++i) {
        const std::string name = "batch/f" + std::to_string(i) + ".bin";
        EXPECT_FALSE(fs::exists(documents() / name));
        EXPECT_EQ(testing::read_file(other.path / "Documents" / name), std::string(20000, char('a' + i % 26)));
    }
}

TEST_F(MigrationRuns, AScanOrACancelDuringTheMoveIsRefusedAndTheMoveCompletes) {
    for (int i = 0; i < 400; ++i) profile.write("Documents/batch/f" + std::to_string(i) + ".bin", std::string(20000, char('a' + i % 26)));
    std::string scan_failure;
    std::string second_move_failure;
    // Runs beside the move on the same state, once two progress events show that it is under way.
    std::thread scanner([&] {
        for (int i = 0; i < 5000 && app.payloads("migrate-progress").size() < 2; ++i) Sleep(1);
        scan_failure = failure_of([&] { scan_system(app, state, product_engine_routes()); });
        second_move_failure = failure_of([&] { migrate(); });
        // Cancelling scans must leave the moving engine alone; the successful result below proves
        // it.
        cancel_scan_engines(state);
    });
    const auto result = migrate();
    // The two failure strings are written by the other thread without a lock, so they may be read
    // only after the join.
    scanner.join();
    EXPECT_EQ(scan_failure, change_running_text);
    EXPECT_EQ(second_move_failure, change_running_text);
    ASSERT_TRUE(result["ok"]) << result.dump();
    for (int i = 0; i < 400; ++i) {
        const std::string name = "batch/f" + std::to_string(i) + ".bin";
        EXPECT_FALSE(fs::exists(documents() / name));
        EXPECT_EQ(testing::read_file(other.path / "Documents" / name), std::string(20000, char('a' + i % 26)));
    }
}

TEST_F(MigrationRuns, ADifferentFileAtTheDestinationStopsTheMoveAndWindowsIsNotTold) {
    fill_documents();
    // "mine" and "theirs" differ in length and contents, so this cannot pass for a copy finished
    // earlier.
    profile.write("Documents/clash.txt", "mine");
    fs::create_directories(other.path / "Documents");
    {
        std::ofstream theirs(other.path / "Documents/clash.txt", std::ios::binary);
        theirs << "theirs";
    }
    const auto result = migrate();
    // A clash comes back as a reply with ok false and a code for the folder, not as a thrown
    // failure.
    EXPECT_FALSE(result["ok"]);
    ASSERT_EQ(result["results"].size(), 1u);
    EXPECT_EQ(result["results"][0]["code"], "DEST_EXISTS");
    EXPECT_EQ(testing::read_file(documents() / "clash.txt"), "mine");
    EXPECT_EQ(testing::read_file(other.path / "Documents/clash.txt"), "theirs");
    EXPECT_EQ(testing::read_file(documents() / "letter.txt"), "dear ann");
    // Windows must keep pointing at the old folder, where the user's files still are.
    EXPECT_FALSE(explorer.value(L"\\User Shell Folders", L"Personal"));
}

TEST_F(MigrationRuns, AMissingDriveIsRefusedBeforeTheEngineStarts) {
    // Bit 0 stands for A:, bit 1 for B:, and so on.
    const DWORD drives = GetLogicalDrives();
    char letter = 0;
    // Tries Y down to E and stops at the first free letter; for Y the bit is 24.
    for (char c = 'Y'; c > 'D' && !letter; --c)
        if (!(drives & (1u << (c - 'A')))) letter = c;
    ASSERT_NE(letter, 0);
    const std::string target = std::string(1, letter) + ":\\Moved";
    // Calls migrate_folders directly because migrate() always aims at the existing other drive.
    EXPECT_EQ(failure_of([&] {
                  migrate_folders(target, {"Documents"}, app, state, product_engine_routes(), around(), explorer.base);
              }),
              "The target drive does not exist: " + std::string(1, letter) + ":\\");
    // No event at all shows that the refusal came before any progress. No other thread runs here,
    // so the list is read without the lock.
    EXPECT_TRUE(app.events.empty());
}

}  // namespace
}  // namespace vorlent::cleaning
