// The game lists: the built-in catalog's shape, the user's own games and their file, the
// lookups the watcher uses, and the store folder scan with its merge.

#include "performance/game_boost.h"
#include "performance/game_catalog.h"
#include "command_failure.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace vorlent::performance {
namespace {

using vorlent::testing::failure_of;
using vorlent::testing::TempDir;

// Binary mode keeps line breaks as they are stored, so exact comparisons work. A file that cannot
// be opened reads as empty text.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GameCatalog, SeventyBuiltInGamesOfTheirShape) {
    const auto& games = builtin_game_catalog();
    // Must stop the test on failure, because fixed positions up to 69 are read below.
    ASSERT_EQ(games.size(), 70u);
    // Maps a number of process names to how many games have that many. The figures agree: 45 + 19
    // + 5 + 1 = 70 games, and 45 + 2 * 19 + 3 * 5 + 4 = 102 names.
    std::map<std::size_t, int> by_count;
    std::map<std::string, int> names;
    std::size_t total = 0;
    for (const auto& game : games) {
        ++by_count[game.process.size()];
        total += game.process.size();
        EXPECT_TRUE(game.source.empty()) << game.name;
        EXPECT_FALSE(game.publisher.empty()) << game.name;
        for (const auto& name : game.process) ++names[name];
    }
    EXPECT_EQ(by_count, (std::map<std::size_t, int>{{1, 45}, {2, 19}, {3, 5}, {4, 1}}));
    EXPECT_EQ(total, 102u);
    // hl2.exe is shared by Team Fortress 2 and Half-Life 2. A further shared name would make the
    // lookup by process name depend on catalog order without notice.
    for (const auto& [name, count] : names) EXPECT_EQ(count, name == "hl2.exe" ? 2 : 1) << name;
    EXPECT_EQ(games[0], (GameCatalogEntry{"Counter-Strike 2", {"cs2.exe", "csgo.exe"}, "Valve", ""}));
    EXPECT_EQ(games[27], (GameCatalogEntry{"FIFA / EA FC", {"FIFA.exe", "FC24.exe", "FC25.exe", "EASportsFC.exe"}, "EA", ""}));
    // The position matters: Team Fortress 2 stands before Half-Life 2, and the lookup of hl2.exe
    // returns the earlier one.
    EXPECT_EQ(games[57].name, "Team Fortress 2");
    EXPECT_EQ(games[59].name, "Half-Life 2");
    EXPECT_EQ(games[69], (GameCatalogEntry{"Ubisoft Connect Game", {"upc.exe"}, "Ubisoft", ""}));
}

TEST(CustomGames, TheFileNameIsAllThatIsKept) {
    // Both kinds of slash and a bare drive prefix are cut off, and the case of the name is kept. A
    // path with nothing after the drive, a dot name, a control character or a colon within the
    // name gives no result. The extension is not checked here, so notes.txt passes.
    const struct {
        const char* path;
        std::optional<std::string> file_name;
    } cases[] = {
        {"C:\\Games\\Foo\\foo.exe", "foo.exe"},
        {"D:/X/Game.EXE", "Game.EXE"},
        {"notes.txt", "notes.txt"},
        {"C:notes.exe", "notes.exe"},
        {"C:\\", std::nullopt},
        {"C:", std::nullopt},
        {"", std::nullopt},
        {"C:\\Games\\..", std::nullopt},
        {"C:\\Games\\.", std::nullopt},
        {"C:\\Games\\bad\x01name.exe", std::nullopt},
        {"C:\\Games\\game.exe:stream", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(custom_game_file_name(c.path), c.file_name) << c.path;
    // 260 characters is the longest name accepted; 261 is refused, not shortened.
    EXPECT_EQ(custom_game_file_name(std::string(260, 'a')), std::string(260, 'a'));
    EXPECT_FALSE(custom_game_file_name(std::string(261, 'a')));

    EXPECT_EQ(custom_game_entry("", "foo.exe"), (GameCatalogEntry{"foo", {"foo.exe"}, "", "custom"}));
    // A name of spaces counts as empty, and the name is then made from the file name. The endings
    // are removed repeatedly, as tool.exe.exe shows, but only in lower case, so GAME.EXE stays
    // whole. A name with real text keeps its outer spaces.
    EXPECT_EQ(custom_game_entry("   ", "foo.exe").name, "foo");
    EXPECT_EQ(custom_game_entry("", "tool.exe.exe").name, "tool");
    EXPECT_EQ(custom_game_entry("", "GAME.EXE").name, "GAME.EXE");
    EXPECT_EQ(custom_game_entry(" My Game ", "g.exe").name, " My Game ");
}

TEST(CustomGames, AddRemoveAndTheFile) {
    TempDir folder;
    // The file lies in a subfolder that the test does not create, so saving has to create it.
    const auto file = folder.path() / "vorlent" / "custom_games.json";
    GameLists lists(builtin_game_catalog(), {}, file);

    const auto first = lists.add_custom("", "C:\\A\\foo.exe");
    EXPECT_EQ(first, (std::vector<GameCatalogEntry>{{"foo", {"foo.exe"}, "", "custom"}}));
    EXPECT_EQ(read(file),
              "[\n  {\n    \"name\": \"foo\",\n    \"process\": [\n      \"foo.exe\"\n    ],\n    \"publisher\": \"\",\n"
              "    \"source\": \"custom\"\n  }\n]");
    // With the file deleted, its return would reveal a write.
    std::filesystem::remove(file);
    // Entries are compared by file name without regard to case or folder, so FOO.exe on another
    // drive is the same game and the first spelling stays.
    EXPECT_EQ(lists.add_custom("", "D:\\B\\FOO.exe"), first);
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing added, nothing written
    EXPECT_EQ(failure_of([&] { lists.add_custom("x", "C:\\"); }), "Invalid executable path");

    // A custom entry wins over the catalog for the watcher's name.
    EXPECT_EQ(lists.game_for_process("HL2.EXE"), "Team Fortress 2");
    // The built-in catalog already has hl2.exe, but that does not stop a custom entry for it: 70
    // built-in games and 2 custom ones make the 72 below.
    lists.add_custom("My HL2", "C:\\hl2.exe");
    EXPECT_EQ(lists.game_for_process("hl2.exe"), "My HL2");
    EXPECT_EQ(lists.all().size(), 72u);

    // Removal ignores case and returns the custom games that remain. An unknown name is no error
    // and leaves the list as it is.
    EXPECT_EQ(lists.remove_custom("FOO.EXE").size(), 1u);
    EXPECT_EQ(lists.remove_custom("nothing.exe").size(), 1u);
    EXPECT_EQ(load_custom_games(file), (std::vector<GameCatalogEntry>{{"My HL2", {"hl2.exe"}, "", "custom"}}));
}

TEST(CustomGames, ADamagedEntryIsSkippedAndADamagedFileKept) {
    TempDir folder;
    const auto file = folder.path() / "custom_games.json";
    // B is skipped because its process is a string instead of a list, and 7 because it is no
    // object. C shows that an unknown key does no harm, and A that a missing publisher or source
    // becomes empty text.
    std::ofstream(file) << R"([{"name":"A","process":["a.exe"]},{"name":"B","process":"b.exe"},)"
                           R"({"name":"C","process":["c.exe"],"publisher":"P","extra":1}, 7])";
    EXPECT_EQ(load_custom_games(file), (std::vector<GameCatalogEntry>{{"A", {"a.exe"}, "", ""}, {"C", {"c.exe"}, "P", ""}}));

    std::ofstream(file, std::ios::trunc) << "{ not a list";
    // A file that cannot be parsed as a whole gives an empty list and is renamed, so the next save
    // cannot overwrite what the user had.
    EXPECT_TRUE(load_custom_games(file).empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("custom_games.json.damaged-", 0), 0u) << entry.path();
        EXPECT_EQ(read(entry.path()), "{ not a list");
        ++kept;
    }
    // Exactly one file is left, the renamed one with its content unchanged.
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(load_custom_games(folder.path() / "missing.json").empty());
}

TEST(GameLookups, TheFirstRunningGameInListingOrder) {
    GameLists lists(builtin_game_catalog(), {}, {});
    const auto names = lists.process_names();
    // The set holds lower-case names, so a caller must look them up in lower case.
    EXPECT_EQ(names.count("gta5.exe"), 1u);
    const std::vector<RunningProcess> running{{"explorer.exe", 10}, {"CS2.EXE", 20}, {"dota2.exe", 30}};
    // The order of the process listing decides, not that of the catalog: CS2.EXE comes before
    // dota2.exe. The name is returned as listed, not in lower case.
    EXPECT_EQ(find_running_game_process(running, names)->pid, 20u);
    EXPECT_EQ(find_running_game_process(running, names)->name, "CS2.EXE");
    EXPECT_FALSE(find_running_game_process({{"explorer.exe", 10}}, names));
    EXPECT_FALSE(find_running_game_process(running, {}));
}

// Creates the parent folders and fills the file to an exact size, because the scan compares sizes.
// The content is no real program.
void make_file(const std::filesystem::path& file, std::size_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

TEST(StoreGames, EachGameFolderGivesItsLikelyExecutable) {
    TempDir root;
    const auto steam = root.path() / "Steam" / "steamapps" / "common";
    const auto epic = root.path() / "Epic Games";
    const auto xbox = root.path() / "XboxGames";
    // The largest file is not simply taken: the uninstaller has 30000 bytes and is passed over,
    // which leaves Game.exe with 8000.
    make_file(steam / "Big Game" / "Game.exe", 8000);
    make_file(steam / "Big Game" / "CrashReporter.exe", 200);
    make_file(steam / "Big Game" / "unins000.exe", 30000);
    make_file(steam / "Upper" / "GAME.EXE", 100);                      // the extension test is exact
    make_file(steam / "Deep" / "bin" / "x64" / "deep.exe", 100);       // two levels down: nothing
    make_file(epic / "Nested" / "Binaries" / "Launcher.exe", 900);     // second pass allows launchers
    make_file(epic / "Nested" / "Binaries" / "nested.exe", 500);
    make_file(xbox / "Counter" / "cs2.exe", 100);
    make_file(xbox / "Solo" / "solo.exe", 100);

    // The missing folder stands before the last one, so the scan has to go on after it for the
    // Xbox games to appear.
    const auto found = scan_store_game_folders({steam, epic, root.path() / "missing", xbox});
    std::map<std::string, GameCatalogEntry> by_name;
    for (const auto& game : found) by_name[game.name] = game;
    EXPECT_EQ(by_name.size(), 4u);
    EXPECT_EQ(by_name["Big Game"], (GameCatalogEntry{"Big Game", {"Game.exe"}, "", "steam"}));
    // Nested has no executable of its own, so its subfolder is searched, where Launcher.exe wins
    // with 900 bytes against 500.
    EXPECT_EQ(by_name["Nested"], (GameCatalogEntry{"Nested", {"Launcher.exe"}, "", "epic"}));
    EXPECT_EQ(by_name["Solo"], (GameCatalogEntry{"Solo", {"solo.exe"}, "", "store"}));
    EXPECT_EQ(by_name.count("Upper"), 0u);
    EXPECT_EQ(by_name.count("Deep"), 0u);

    GameLists lists(builtin_game_catalog(), {}, {});
    // Four games were found, but Counter has cs2.exe, which the built-in catalog knows. The other
    // three are added, a second merge adds none, and the count becomes 70 + 3 = 73.
    EXPECT_EQ(lists.merge_scanned(found), 3u);  // cs2.exe is known already
    EXPECT_EQ(lists.merge_scanned(found), 0u);
    EXPECT_EQ(lists.catalog_count(), 73u);
    EXPECT_TRUE(scan_store_game_folders({root.path() / "none"}).empty());
}

// The real listings, except folders that cannot be listed and entries shown in addition.
class ListingWithFaults : public disk::DirectoryLister {
public:
    // Keyed by disk::comparable_path, like the lookup in list, so different spellings of one
    // folder meet in the same key.
    std::set<std::wstring> refused;
    std::map<std::wstring, std::vector<disk::DirEntry>> extra;

    DWORD list(const std::filesystem::path& folder, const std::function<bool(const disk::DirEntry&)>& visit) override {
        const std::wstring key = disk::comparable_path(folder);
        if (refused.count(key)) return ERROR_ACCESS_DENIED;
        // Remembers that the visitor asked to stop, so the additional entries are not shown to it
        // after it returned false.
        bool going = true;
        const DWORD error = disk::system_lister().list(folder, [&](const disk::DirEntry& entry) { return going = visit(entry); });
        for (const auto& entry : extra[key])
            if (going) going = visit(entry);
        return error;
    }
    std::optional<disk::DirEntry> entry_of(const std::filesystem::path& path, DWORD& error) override {
        return disk::system_lister().entry_of(path, error);
    }
    std::vector<std::filesystem::path> named_streams(const std::filesystem::path& file) override {
        return disk::system_lister().named_streams(file);
    }
    void refuse(const std::filesystem::path& folder) { refused.insert(disk::comparable_path(folder)); }
};

TEST(StoreGames, AFolderThatCannotBeListedIsSkippedAndTheScanGoesOn) {
    TempDir root;
    // This library is passed first, so giving up at the refused folder would lose the games in the
    // second one.
    const auto denied_library = root.path() / "Program Files (x86)" / "Steam" / "steamapps" / "common";
    const auto steam = root.path() / "SteamLibrary" / "steamapps" / "common";
    make_file(denied_library / "Hidden" / "hidden.exe", 100);
    make_file(steam / "Locked" / "locked.exe", 100);
    make_file(steam / "Open" / "open.exe", 100);
    // The larger executable is in the folder that cannot be listed, so Split must fall back to
    // plain.exe with 100 bytes.
    make_file(steam / "Split" / "Sealed" / "sealed.exe", 900);
    make_file(steam / "Split" / "Plain" / "plain.exe", 100);
    // A name that is no text gives its game folder up, sub-folders included.
    make_file(steam / "Odd" / "odd.exe", 100);
    make_file(steam / "Odd" / "Bin" / "bin.exe", 100);

    ListingWithFaults listing;
    listing.refuse(denied_library);
    listing.refuse(steam / "Locked");
    listing.refuse(steam / "Split" / "Sealed");
    disk::DirEntry lone_surrogate;
    // Half of a surrogate pair is not valid UTF-16 and has no UTF-8 form, so this name cannot be
    // turned into text. It is added through the listing, and no such file is created on disk.
    lone_surrogate.name = std::wstring(L"odd") + wchar_t(0xD800) + L".exe";
    lone_surrogate.size = 5000;
    listing.extra[disk::comparable_path(steam / "Odd")].push_back(lone_surrogate);

    const auto found = scan_store_game_folders({denied_library, steam}, listing);
    std::map<std::string, GameCatalogEntry> by_name;
    for (const auto& game : found) by_name[game.name] = game;
    // Open and Split remain. Hidden, Locked and Odd are left out without an exception, and Odd
    // does not fall back to its readable odd.exe or to Bin.
    EXPECT_EQ(by_name.size(), 2u);
    EXPECT_EQ(by_name["Open"], (GameCatalogEntry{"Open", {"open.exe"}, "", "steam"}));
    EXPECT_EQ(by_name["Split"], (GameCatalogEntry{"Split", {"plain.exe"}, "", "steam"}));
}

TEST(StoreGames, TheCommandsFailureNamesTheScan) {
    app::CommandTable table;
    register_game_boost_commands(table);
    const app::CommandRow* row = table.find("scan_store_games");
    // Stops the test before the row is read through a null pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode, app::CommandMode::Async);
    // The prefix ends in a space because the text of the failure is meant to follow it directly.
    EXPECT_EQ(row->task_failure_prefix, "scan failed: ");
}

}  // namespace
}  // namespace vorlent::performance
