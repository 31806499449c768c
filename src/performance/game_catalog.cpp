/*
 * Recognises games by executable file name, using a catalog that grows in memory and a custom list
 * kept in a JSON file. A path picked by the user goes through custom_game_file_name and
 * custom_game_entry before add_custom stores it. process_names supplies the lower-cased set that
 * find_running_game_process searches, and game_for_process turns a process name into a title.
 * scan_store_game_folders builds entries from folder listings, in the form merge_scanned takes.
 * Each list has its own mutex, and no method holds both at once, so the order of locking cannot
 * cause a deadlock.
 */
#include "performance/game_catalog.h"

#include "app/command_table.h"
#include "app/data_dirs.h"
#include "platform/stored_file.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace vorlent::performance {

// Each inner pair starts with a string, so the JSON library builds an object rather than an array.
// The ordered type keeps the keys in the order written here.
nlohmann::ordered_json to_json(const GameCatalogEntry& entry) {
    return {{"name", entry.name}, {"process", entry.process}, {"publisher", entry.publisher}, {"source", entry.source}};
}

// Unknown keys are ignored. An empty process list is accepted, though such an entry can never
// match a process.
std::optional<GameCatalogEntry> game_entry_from_json(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    const auto process = value.find("process");
    if (name == value.end() || !name->is_string() || process == value.end() || !process->is_array()) return std::nullopt;
    GameCatalogEntry entry;
    entry.name = name->get<std::string>();
    for (const auto& item : *process) {
        // One item that is not a string refuses the whole entry, so a game is never kept with only
        // part of its process names.
        if (!item.is_string()) return std::nullopt;
        entry.process.push_back(item.get<std::string>());
    }
    for (const char* key : {"publisher", "source"}) {
        const auto found = value.find(key);
        // A missing or null publisher or source leaves the field empty; a value of another type
        // refuses the entry.
        if (found == value.end() || found->is_null()) continue;
        if (!found->is_string()) return std::nullopt;
        (std::string_view(key) == "publisher" ? entry.publisher : entry.source) = found->get<std::string>();
    }
    return entry;
}

// Built once, on the first call, and then shared; initialisation of a local static is thread-safe.
// Order matters to a GameLists filled from this list: game_for_process returns the first match, so
// the earlier entry wins when two share a process name.
const std::vector<GameCatalogEntry>& builtin_game_catalog() {
    static const std::vector<GameCatalogEntry> games{
        {"Counter-Strike 2", {"cs2.exe", "csgo.exe"}, "Valve", ""},
        {"Dota 2", {"dota2.exe"}, "Valve", ""},
        {"Cyberpunk 2077", {"Cyberpunk2077.exe"}, "CD PROJEKT RED", ""},
        {"Elden Ring", {"eldenring.exe"}, "FromSoftware", ""},
        {"GTA V", {"GTA5.exe", "GTAV.exe", "PlayGTAV.exe"}, "Rockstar", ""},
        {"Red Dead Redemption 2", {"RDR2.exe"}, "Rockstar", ""},
        {"Valorant", {"VALORANT-Win64-Shipping.exe", "VALORANT.exe"}, "Riot", ""},
        {"League of Legends", {"League of Legends.exe", "LeagueClient.exe"}, "Riot", ""},
        {"Fortnite", {"FortniteClient-Win64-Shipping.exe"}, "Epic Games", ""},
        {"Apex Legends", {"r5apex.exe"}, "EA", ""},
        {"Overwatch", {"Overwatch.exe"}, "Blizzard", ""},
        {"World of Warcraft", {"Wow.exe", "WowClassic.exe"}, "Blizzard", ""},
        {"Minecraft", {"javaw.exe", "Minecraft.Windows.exe"}, "Mojang", ""},
        {"Roblox", {"RobloxPlayerBeta.exe"}, "Roblox", ""},
        {"PUBG", {"TslGame.exe"}, "Krafton", ""},
        {"Call of Duty", {"cod.exe", "ModernWarfare.exe", "BlackOpsColdWar.exe"}, "Activision", ""},
        {"Destiny 2", {"destiny2.exe"}, "Bungie", ""},
        {"The Witcher 3", {"witcher3.exe"}, "CD PROJEKT RED", ""},
        {"Hogwarts Legacy", {"HogwartsLegacy.exe"}, "Warner Bros. Games", ""},
        {"Baldur's Gate 3", {"bg3.exe", "bg3_dx11.exe"}, "Larian Studios", ""},
        {"Starfield", {"Starfield.exe"}, "Bethesda", ""},
        {"Skyrim", {"SkyrimSE.exe", "TESV.exe"}, "Bethesda", ""},
        {"Fallout 4", {"Fallout4.exe"}, "Bethesda", ""},
        {"Rocket League", {"RocketLeague.exe"}, "Psyonix", ""},
        {"Dead by Daylight", {"DeadByDaylight-Win64-Shipping.exe"}, "Behaviour Interactive", ""},
        {"Rainbow Six Siege", {"RainbowSix.exe", "RainbowSix_Vulkan.exe"}, "Ubisoft", ""},
        {"Assassin's Creed", {"ACValhalla.exe", "ACOdyssey.exe", "ACOrigins.exe"}, "Ubisoft", ""},
        {"FIFA / EA FC", {"FIFA.exe", "FC24.exe", "FC25.exe", "EASportsFC.exe"}, "EA", ""},
        {"NBA 2K", {"NBA2K24.exe", "NBA2K25.exe"}, "2K", ""},
        {"Hades", {"Hades.exe", "Hades2.exe"}, "Supergiant Games", ""},
        {"Stardew Valley", {"Stardew Valley.exe"}, "ConcernedApe", ""},
        {"Terraria", {"Terraria.exe"}, "Re-Logic", ""},
        {"Palworld", {"Palworld-Win64-Shipping.exe"}, "Pocketpair", ""},
        {"Black Myth: Wukong", {"b1.exe"}, "Game Science", ""},
        {"Genshin Impact", {"GenshinImpact.exe", "YuanShen.exe"}, "HoYoverse", ""},
        {"Honkai: Star Rail", {"StarRail.exe"}, "HoYoverse", ""},
        {"Zenless Zone Zero", {"ZenlessZoneZero.exe"}, "HoYoverse", ""},
        {"Naraka Bladepoint", {"NarakaBladepoint.exe"}, "24 Entertainment", ""},
        {"Lost Ark", {"LOSTARK.exe"}, "Smilegate", ""},
        {"Path of Exile", {"PathOfExile.exe", "PathOfExileSteam.exe"}, "Grinding Gear Games", ""},
        {"Diablo IV", {"Diablo IV.exe"}, "Blizzard", ""},
        {"Warframe", {"Warframe.x64.exe"}, "Digital Extremes", ""},
        {"Monster Hunter", {"MonsterHunterWorld.exe", "MonsterHunterRise.exe", "MonsterHunterWilds.exe"}, "Capcom", ""},
        {"Resident Evil", {"re4.exe", "re2.exe"}, "Capcom", ""},
        {"Sekiro", {"sekiro.exe"}, "FromSoftware", ""},
        {"Dark Souls III", {"DarkSoulsIII.exe"}, "FromSoftware", ""},
        {"Forza Horizon", {"ForzaHorizon5.exe", "ForzaHorizon4.exe"}, "Xbox Game Studios", ""},
        {"Halo Infinite", {"HaloInfinite.exe"}, "Xbox Game Studios", ""},
        {"Sea of Thieves", {"SoTGame.exe"}, "Xbox Game Studios", ""},
        {"Among Us", {"Among Us.exe"}, "Innersloth", ""},
        {"Phasmophobia", {"Phasmophobia.exe"}, "Kinetic Games", ""},
        {"Lethal Company", {"Lethal Company.exe"}, "Zeekerss", ""},
        {"Satisfactory", {"FactoryGame-Win64-Shipping.exe"}, "Coffee Stain", ""},
        {"Rust", {"RustClient.exe"}, "Facepunch", ""},
        {"ARK", {"ShooterGame.exe", "ArkAscended.exe"}, "Studio Wildcard", ""},
        {"Escape from Tarkov", {"EscapeFromTarkov.exe"}, "Battlestate Games", ""},
        {"Hunt: Showdown", {"HuntGame.exe"}, "Crytek", ""},
        {"Team Fortress 2", {"tf_win64.exe", "hl2.exe"}, "Valve", ""},
        {"Left 4 Dead 2", {"left4dead2.exe"}, "Valve", ""},
        {"Half-Life 2", {"hl2.exe"}, "Valve", ""},
        {"No Man's Sky", {"NMS.exe"}, "Hello Games", ""},
        {"Cities: Skylines", {"Cities.exe", "Cities2.exe"}, "Paradox", ""},
        {"Europa Universalis IV", {"eu4.exe"}, "Paradox", ""},
        {"Crusader Kings III", {"ck3.exe"}, "Paradox", ""},
        {"Total War", {"Warhammer3.exe", "Warhammer2.exe", "Three_Kingdoms.exe"}, "SEGA", ""},
        {"Civilization VI", {"CivilizationVI.exe", "CivilizationVI_DX12.exe"}, "2K", ""},
        {"The Sims 4", {"TS4_x64.exe"}, "EA", ""},
        {"Origin / EA App Game", {"OriginThinSetupInternal.exe"}, "EA", ""},
        {"SteamVR", {"vrserver.exe", "vrmonitor.exe"}, "Valve", ""},
        {"Ubisoft Connect Game", {"upc.exe"}, "Ubisoft", ""},
    };
    return games;
}

// ---- the user's games ---------------------------------------------------------------------

std::optional<std::string> custom_game_file_name(std::string_view exe_path) {
    // Both separators count, so "C:\Games\Foo/foo.exe" gives "foo.exe". A path that ends in a
    // separator leaves an empty name, which is refused below.
    const std::size_t slash = exe_path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
    // "C:" alone or "C:name" (a drive-relative path) keeps only what follows the colon.
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        // A drive letter puts the colon at index 1: "C:foo.exe" becomes "foo.exe", while
        // "foo.exe:data" has it at index 7 and is refused.
        if (colon != 1) return std::nullopt;  // a stream name or worse
        name = name.substr(2);
    }
    // The limit counts bytes, not letters, so a name with many non-ASCII characters reaches it
    // sooner. This test must follow the colon step, because "C:" only becomes empty there.
    if (name.empty() || name == "." || name == ".." || name.size() > 260) return std::nullopt;
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative, and so less than 0x20, and valid names would be refused.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::nullopt;
    // The name ends up in JSON, and the library's dump() throws on a string that is not valid
    // UTF-8.
    if (!platform::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

GameCatalogEntry custom_game_entry(std::string_view name, const std::string& file_name) {
    GameCatalogEntry entry;
    // A name of nothing but white space counts as not given. Any other name is stored untrimmed,
    // exactly as it came.
    if (platform::trim_unicode_space(name).empty()) {
        // The loop strips repeated endings, so "foo.exe.exe" becomes "foo". The comparison is
        // case-sensitive, so "FOO.EXE" keeps its ending in the title. The process name below keeps
        // the full file name, since that is what gets matched.
        std::string base = file_name;
        while (base.size() >= 4 && base.compare(base.size() - 4, 4, ".exe") == 0) base.resize(base.size() - 4);
        entry.name = base;
    } else {
        entry.name = std::string(name);
    }
    entry.process = {file_name};
    entry.source = "custom";
    return entry;
}

std::optional<std::vector<GameCatalogEntry>> parse_custom_games(std::string_view text) {
    // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
    // Empty text is a syntax error too, whereas "[]" is a valid list with no games.
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return std::nullopt;
    std::vector<GameCatalogEntry> games;
    for (const auto& item : value)
        if (auto entry = game_entry_from_json(item)) games.push_back(std::move(*entry));
    return games;
}

// Writes the same four keys that game_entry_from_json reads, so a saved list loads back unchanged.
// An empty list must come out as "[]" rather than null, hence the explicit array.
std::string custom_games_text(const std::vector<GameCatalogEntry>& games) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& game : games) {
        nlohmann::ordered_json entry;
        entry["name"] = game.name;
        entry["process"] = game.process;
        entry["publisher"] = game.publisher;
        entry["source"] = game.source;
        list.push_back(std::move(entry));
    }
    return list.dump(2);
}

std::filesystem::path custom_games_path() { return app::local_app_data_dir() / L"custom_games.json"; }

// A file that cannot be opened, as on a first start, simply gives an empty list and nothing is
// renamed.
std::vector<GameCatalogEntry> load_custom_games(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    // Closed before the rename below, because Windows normally refuses to rename a file that is
    // still open.
    in.close();
    if (auto games = parse_custom_games(text.str())) return *games;
    // Kept for the user instead of being overwritten by the next save.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::filesystem::path aside = file;
    // The time in milliseconds keeps earlier damaged copies apart, for example
    // custom_games.json.damaged-1700000000000. The suffix is appended to the whole name, so the
    // copy stays in the same folder and the rename never crosses volumes.
    aside += L".damaged-" + std::to_wstring(ms);
    std::error_code ignored;
    // A failed rename is not reported: the caller gets an empty list either way, and the file
    // stays where it was.
    std::filesystem::rename(file, aside, ignored);
    return {};
}

bool save_custom_games(const std::filesystem::path& file, const std::vector<GameCatalogEntry>& games) {
    // replace_file_contents gives a value that tests true on failure, hence the negation.
    return !platform::replace_file_contents(file, custom_games_text(games));
}

// ---- the two lists --------------------------------------------------------------------------

GameLists::GameLists(std::vector<GameCatalogEntry> catalog, std::vector<GameCatalogEntry> custom,
                     std::filesystem::path custom_file)
    : catalog_(std::move(catalog)), custom_(std::move(custom)), custom_file_(std::move(custom_file)) {}

// Each list is copied under its own lock, one after the other. The result is the caller's own
// copy, but a change made between the two locks can show in the custom part while the catalog part
// is older.
std::vector<GameCatalogEntry> GameLists::all() const {
    std::vector<GameCatalogEntry> games;
    {
        std::lock_guard lock(catalog_mutex_);
        games = catalog_;
    }
    std::lock_guard lock(custom_mutex_);
    games.insert(games.end(), custom_.begin(), custom_.end());
    return games;
}

std::size_t GameLists::catalog_count() const {
    std::lock_guard lock(catalog_mutex_);
    return catalog_.size();
}

std::size_t GameLists::custom_count() const {
    std::lock_guard lock(custom_mutex_);
    return custom_.size();
}

std::vector<GameCatalogEntry> GameLists::custom() const {
    std::lock_guard lock(custom_mutex_);
    return custom_;
}

namespace {

// The one test for "same game" in GameLists: any of the entry's process names equals the given
// one, ignoring ASCII case. Letters outside ASCII must match exactly.
bool lists_process(const GameCatalogEntry& entry, std::string_view process) {
    return std::any_of(entry.process.begin(), entry.process.end(),
                       [&](const std::string& name) { return platform::iequals_ascii(name, process); });
}

}  // namespace

std::vector<GameCatalogEntry> GameLists::add_custom(std::string_view name, std::string_view exe_path) {
    // The path is checked before the lock is taken, so a refused path throws with the list and the
    // file untouched.
    const std::optional<std::string> file_name = custom_game_file_name(exe_path);
    if (!file_name) throw app::CommandFailure(std::string(invalid_executable_path_text));
    GameCatalogEntry entry = custom_game_entry(name, *file_name);
    std::lock_guard lock(custom_mutex_);
    // Only the custom list is searched. A game the catalog already has can therefore be added, and
    // its custom name then takes precedence in game_for_process. Adding "CS2.exe" after "cs2.exe"
    // changes nothing and writes nothing.
    const bool known = std::any_of(custom_.begin(), custom_.end(),
                                   [&](const GameCatalogEntry& game) { return lists_process(game, *file_name); });
    if (!known) {
        custom_.push_back(std::move(entry));
        // Saved while the lock is held, so that two changes at once reach the file in the order
        // they reached the list. An empty file path keeps the list in memory only.
        if (!custom_file_.empty()) save_custom_games(custom_file_, custom_);
    }
    return custom_;
}

std::vector<GameCatalogEntry> GameLists::remove_custom(std::string_view process) {
    std::lock_guard lock(custom_mutex_);
    // Removes every custom entry that lists the process, and removes it whole: an entry with three
    // process names goes even if only one of them matches. The file is rewritten afterwards even
    // when nothing matched.
    std::erase_if(custom_, [&](const GameCatalogEntry& game) { return lists_process(game, process); });
    if (!custom_file_.empty()) save_custom_games(custom_file_, custom_);
    return custom_;
}

// Lower-casing here must stay the same as in find_running_game_process, which looks names up in
// this set by exact comparison. Names that occur in both lists collapse into one.
std::set<std::string> GameLists::process_names() const {
    std::set<std::string> names;
    {
        std::lock_guard lock(catalog_mutex_);
        for (const auto& game : catalog_)
            for (const auto& name : game.process) names.insert(platform::ascii_lower(name));
    }
    std::lock_guard lock(custom_mutex_);
    for (const auto& game : custom_)
        for (const auto& name : game.process) names.insert(platform::ascii_lower(name));
    return names;
}

// The custom list is searched first so that the user's own title wins over the catalog's. Its lock
// is released before the catalog's is taken, and the title is returned as a copy, so no reference
// to a guarded list escapes.
std::optional<std::string> GameLists::game_for_process(std::string_view process_name) const {
    {
        std::lock_guard lock(custom_mutex_);
        for (const auto& game : custom_)
            if (lists_process(game, process_name)) return game.name;
    }
    std::lock_guard lock(catalog_mutex_);
    for (const auto& game : catalog_)
        if (lists_process(game, process_name)) return game.name;
    return std::nullopt;
}

std::size_t GameLists::merge_scanned(const std::vector<GameCatalogEntry>& scanned) {
    std::lock_guard lock(catalog_mutex_);
    std::size_t added = 0;
    for (const auto& entry : scanned) {
        // The comparison below reads front(), which is undefined on an empty vector.
        if (entry.process.empty()) continue;
        // The search covers entries appended earlier in this same loop, so of two scanned games
        // with the same first process name only the first is added. Only the scanned entry's first
        // name is compared, but against all names of each catalog entry. The additions live in
        // memory; nothing is written to disk.
        const bool known = std::any_of(catalog_.begin(), catalog_.end(),
                                       [&](const GameCatalogEntry& game) { return lists_process(game, entry.process.front()); });
        if (known) continue;
        catalog_.push_back(entry);
        ++added;
    }
    return added;
}

std::optional<RunningProcess> find_running_game_process(const std::vector<RunningProcess>& processes,
                                                        const std::set<std::string>& names) {
    // With no names nothing can match, so the process list is not walked and no name is
    // lower-cased.
    if (names.empty()) return std::nullopt;
    for (const auto& process : processes)
        if (names.count(platform::ascii_lower(process.name))) return process;
    return std::nullopt;
}

// ---- store folders ----------------------------------------------------------------------------

std::vector<std::filesystem::path> store_library_folders() {
    // The scan keeps this order in its result, and merge_scanned keeps the first entry for a
    // process name, so a game installed in two libraries takes its title and source from the
    // earlier folder.
    return {L"C:\\Program Files (x86)\\Steam\\steamapps\\common",
            L"C:\\Program Files\\Steam\\steamapps\\common",
            L"D:\\SteamLibrary\\steamapps\\common",
            L"E:\\SteamLibrary\\steamapps\\common",
            L"C:\\Program Files\\Epic Games",
            L"D:\\Epic Games",
            L"C:\\XboxGames"};
}

namespace {

std::string library_source(const std::filesystem::path& library) {
    // The whole path is searched, not just its last part: "D:\SteamLibrary\steamapps\common" gives
    // "steam" although it ends in "common". "steam" is tested first, so it wins in a path that
    // holds both words, and "C:\XboxGames" falls through to "store".
    const std::string lower = platform::ascii_lower(platform::path_to_utf8(library));
    if (lower.find("steam") != std::string::npos) return "steam";
    if (lower.find("epic") != std::string::npos) return "epic";
    return "store";
}

// A file name as text; none when it holds UTF-16 that has no UTF-8 form (a lone surrogate).
std::optional<std::string> file_name_text(const std::wstring& name) {
    // WideCharToMultiByte treats a length of zero as an error, so an empty name has to be answered
    // here.
    if (name.empty()) return std::string();
    // The first call only measures and the second fills the buffer. The flag makes a lone
    // surrogate fail instead of being replaced, which would yield a name that matches no real
    // file. The length is passed explicitly, so no terminating null is counted.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// Nothing and GaveUp are kept apart because game_executable goes on to the sub-folders after the
// first but drops the game after the second.
enum class Examined { Found, Nothing, GaveUp };
struct BestExecutable {
    Examined outcome = Examined::Nothing;
    std::string file_name;
};

// The largest ".exe" (this exact case) of one folder whose name holds none of the words, by
// the sizes the listing gives. A folder that cannot be listed holds nothing; an executable
// whose name is no text gives the folder up.
BestExecutable largest_executable(disk::DirectoryLister& lister, const std::filesystem::path& folder,
                                  std::initializer_list<std::string_view> excluded) {
    BestExecutable best;
    std::uint64_t best_size = 0;
    // The callback returns true to go on to the next entry and false to end the listing.
    lister.list(folder, [&](const disk::DirEntry& entry) {
        const std::wstring& name = entry.name;
        // Exactly ".exe" after a name of its own: "GAME.EXE" and a bare ".exe" do not count.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, L".exe") != 0) return true;
        const auto file_name = file_name_text(name);
        if (!file_name) {
            // Overwrites a candidate found earlier in the folder, so an unreadable name anywhere
            // before the end of the listing makes the outcome GaveUp.
            best = {Examined::GaveUp, {}};
            return false;
        }
        const std::string lower = platform::ascii_lower(*file_name);
        // The words are matched anywhere in the lower-cased name, so they must be given in lower
        // case: "UnityCrashHandler64.exe" is skipped for "crash" and "unins000.exe" for "unins".
        if (std::any_of(excluded.begin(), excluded.end(), [&](std::string_view word) { return lower.find(word) != std::string::npos; }))
            return true;
        // The first candidate is taken whatever its size, so an executable listed with size 0 can
        // still be found. After that only a strictly larger one replaces it: with sizes 40, 90 and
        // 90 the second wins.
        if (best.outcome == Examined::Nothing || entry.size > best_size) {
            best = {Examined::Found, *file_name};
            best_size = entry.size;
        }
        return true;
    });
    return best;
}

// The game's executable: the first pass over the game folder itself, else the first of its
// direct sub-folders that holds one (launchers allowed there).
std::optional<std::string> game_executable(disk::DirectoryLister& lister, const std::filesystem::path& game) {
    // Launchers are excluded in this pass, so a folder with only a launcher at the top counts as
    // Nothing and the search moves down to the sub-folders.
    const BestExecutable first = largest_executable(lister, game, {"unins", "crash", "setup", "launcher", "redist"});
    if (first.outcome == Examined::Found) return first.file_name;
    if (first.outcome == Examined::GaveUp) return std::nullopt;
    std::optional<std::string> found;
    lister.list(game, [&](const disk::DirEntry& entry) {
        if (!entry.is_directory()) return true;
        // Goes one level down and no further. The nested call runs inside the outer listing's
        // callback, so the lister must allow a listing to start while another is under way.
        const BestExecutable second = largest_executable(lister, disk::child_path(game, entry.name), {"unins", "setup", "crash"});
        // Here an unreadable name costs only its own sub-folder; the next one is still tried.
        if (second.outcome != Examined::Found) return true;
        found = second.file_name;
        return false;
    });
    return found;
}

}  // namespace

std::vector<GameCatalogEntry> scan_store_game_folders(const std::vector<std::filesystem::path>& libraries,
                                                      disk::DirectoryLister& lister) {
    // Results follow the order of the libraries and, within each, the order of the listing.
    // Duplicates are left in, since merge_scanned drops them.
    std::vector<GameCatalogEntry> found;
    for (const auto& library : libraries) {
        // A library that is missing or cannot be listed gives nothing; the scan goes on.
        lister.list(library, [&](const disk::DirEntry& entry) {
            // Loose files directly in a library are no games; only its direct sub-folders are
            // examined.
            if (!entry.is_directory()) return true;
            const std::filesystem::path game = disk::child_path(library, entry.name);
            // The folder's name becomes the title and the chosen executable its only process name.
            // The publisher stays empty because a listing does not tell it. A folder without a
            // usable executable adds no entry.
            if (auto executable = game_executable(lister, game))
                found.push_back({platform::narrow(entry.name), {*executable}, "", library_source(library)});
            return true;
        });
    }
    return found;
}

}  // namespace vorlent::performance
