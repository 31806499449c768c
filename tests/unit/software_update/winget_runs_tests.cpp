// winget found and run with its arguments (stand-ins for where.exe and winget), and the
// get_winget_status row as the page calls it.

#include "app/command_table.h"
#include "built_programs.h"
#include "platform/text.h"
#include "software/software_update_commands.h"
#include "software/winget.h"
#include "standin.h"
#include "temp_dir.h"
#include "test_seams.h"
#include "winget_listings.h"

#include "../commands/fake_app.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

namespace fs = std::filesystem;

// Lets where.exe report two places; detection takes the first line.
void winget_is_on_the_path(testing::StandinScript& tools) {
    tools.answer("where", {{"args", {"winget"}},
                           {"stdout", "C:\\windows\\system32\\winget.exe\r\nC:\\elsewhere\\winget.exe\r\n"}});
}

// The user's LocalAppData in a folder of its own, with or without winget in its per-user place.
class PerUserWinget {
public:
    // The members are set up before this body runs, so path() already points into the temporary
    // folder. With installed false the redirection still holds, which keeps a winget on the test
    // machine from being found.
    explicit PerUserWinget(bool installed) {
        if (!installed) return;
        fs::create_directories(path().parent_path());
        fs::copy_file(testing::build_tree() / "tests/standin/vorlent-standin.exe", path());
    }
    fs::path path() const { return local.path() / "Microsoft" / "WindowsApps" / "winget.exe"; }

private:
    testing::TempDir local;
    // Must stay below local, whose path it takes.
    testing::KnownFolderOverride redirected{platform::KnownFolder::LocalAppData, local.path()};
};

// The machine's Program Files in a folder of its own, with or without the App Installer's winget.
class AppInstallerWinget {
public:
    // The path stays empty when nothing is placed, but Program Files is redirected all the same,
    // so the machine's own App Installer cannot be found.
    explicit AppInstallerWinget(bool installed) {
        if (installed) path_ = testing::place_app_installer_winget(program_files.path());
    }
    const fs::path& path() const { return path_; }

private:
    testing::TempDir program_files;
    testing::KnownFolderOverride redirected{platform::KnownFolder::ProgramFiles, program_files.path()};
    fs::path path_;
};

TEST(WingetSearch, AnElevatedProgramAsksNeitherThePathNorTheUsersFolder) {
    EXPECT_EQ(winget_search_order(true), std::vector<WingetSource>{WingetSource::AppInstallerPackage});
    // The order counts: the PATH is asked first and the per-user folder is the fallback.
    EXPECT_EQ(winget_search_order(false), (std::vector<WingetSource>{WingetSource::WhereOnPath, WingetSource::PerUserFolder}));
    EXPECT_EQ(per_user_winget(fs::path(L"C:\\users\\me\\AppData\\Local")),
              fs::path(L"C:\\users\\me\\AppData\\Local\\Microsoft\\WindowsApps\\winget.exe"));
    // Without a LocalAppData folder there is no path to build, and the answer is empty rather than
    // a relative path.
    EXPECT_EQ(per_user_winget(std::nullopt), std::nullopt);

    // A folder counts only as name, version, architecture, an empty part and publisher id, joined
    // by underscores; letter case is ignored. So "en-us" in the empty part is refused, as are a
    // missing version, one that starts with a dot and an architecture with a blank in it.
    const std::pair<const char*, std::optional<std::string>> folders[] = {
        {"Microsoft.DesktopAppInstaller_1.21.3482.0_x64__8wekyb3d8bbwe", "1.21.3482.0"},
        {"microsoft.desktopappinstaller_1.9_arm64__8WEKYB3D8BBWE", "1.9"},
        {"Microsoft.DesktopAppInstaller_1.21.3482.0_x64__0123456789abc", std::nullopt},  // another publisher
        {"Microsoft.DesktopAppInstaller_1.21.3482.0_x64_en-us_8wekyb3d8bbwe", std::nullopt},
        {"Microsoft.DesktopAppInstaller__x64__8wekyb3d8bbwe", std::nullopt},
        {"Microsoft.DesktopAppInstaller_1.2_x 64__8wekyb3d8bbwe", std::nullopt},
        {"Microsoft.DesktopAppInstaller_.1_x64__8wekyb3d8bbwe", std::nullopt},
        {"Contoso.DesktopAppInstaller_1.0_x64__8wekyb3d8bbwe", std::nullopt},
    };
    for (const auto& [name, version] : folders) EXPECT_EQ(app_installer_folder_version(name), version) << name;
}

TEST(WingetSearch, TheNewestAppInstallerFolderHoldingWingetCounts) {
    testing::TempDir program_files;
    // A Program Files folder without "WindowsApps" gives no result and no exception.
    EXPECT_EQ(app_installer_winget(program_files.path()), std::nullopt);
    const fs::path store = program_files.path() / "WindowsApps";
    const auto place = [&](const char* folder) {
        return program_files.write("WindowsApps/" + std::string(folder) + "/winget.exe", "MZ");
    };
    // Versions are compared as numbers: 1.21 is newer than 1.9, although it sorts before it as
    // text.
    place("Microsoft.DesktopAppInstaller_1.9.25200.0_x64__8wekyb3d8bbwe");
    const fs::path newest = place("Microsoft.DesktopAppInstaller_1.21.3482.0_x64__8wekyb3d8bbwe");
    place("Contoso.Imposter_9.0.0.0_x64__8wekyb3d8bbwe");
    // The highest version of all, but without winget.exe in it, so the search must fall back to
    // the next one that has the file.
    fs::create_directories(store / "Microsoft.DesktopAppInstaller_2.0.0.0_x64__8wekyb3d8bbwe");  // without winget
    EXPECT_EQ(app_installer_winget(program_files.path()), newest);
}

TEST(WingetRunsThroughStandins, StatusListingAndUpgrade) {
    testing::ElevationOverride unelevated(false);
    testing::StandinScript tools;
    winget_is_on_the_path(tools);
    tools.answer("winget", {{"args", {"--version"}}, {"stdout", "v1.9.25200\r\n"}});
    tools.answer("winget", {{"args", {"upgrade", "--include-unknown", "--disable-interactivity", "--accept-source-agreements"}},
                            {"stdout", recorded::english_upgrade_table}});
    // Matches on some of the arguments only, so the other options of an upgrade run are left open
    // here.
    tools.answer("winget", {{"argsContain", {"upgrade", "Tool With Blank"}}, {"stdout", recorded::no_applicable_upgrade},
                            {"exitCode", recorded::no_applicable_upgrade_code}});

    const auto status = detect_winget();
    // The version has lost its line break, and the path is the first of the two lines from
    // where.exe.
    EXPECT_EQ(to_json(status).dump(), R"({"available":true,"version":"v1.9.25200","path":"C:\\windows\\system32\\winget.exe"})");
    const auto listing = list_winget_upgrades();
    EXPECT_FALSE(listing.failure);
    // Four of the six rows in the recorded output become packages.
    EXPECT_EQ(listing.packages.size(), 4u);

    const auto result = winget_upgrade_package(" Tool With Blank ");
    // The exit code is not 0, yet a run that found nothing to upgrade counts as success; the code
    // is passed on unchanged.
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.exit_code, recorded::no_applicable_upgrade_code);
    const auto calls = tools.calls("winget");
    // The outer blanks are trimmed, and the inner ones do not split the id: it arrives as one
    // argument.
    EXPECT_EQ(calls.back()["args"][2], "Tool With Blank");
}

TEST(WingetRunsThroughStandins, UnelevatedTheNotFoundPathFallsBackToThePerUserPlace) {
    testing::ElevationOverride unelevated(false);
    testing::StandinScript tools;
    const PerUserWinget per_user(true);
    // The fallback is reached through a failed where.exe, with exit code 1 and no path on standard
    // output.
    tools.answer("where", {{"args", {"winget"}}, {"stderr", "INFO: Could not find files for the given pattern(s).\r\n"}, {"exitCode", 1}});
    EXPECT_EQ(locate_winget(), per_user.path());
    EXPECT_EQ(tools.calls("where").size(), 1u);
}

// The PATH and the per-user folder are the user's to set and to write: an elevated program
// runs winget only from the App Installer's own folder, and otherwise refuses.
TEST(WingetRunsThroughStandins, ElevatedOnlyTheAppInstallersWingetCounts) {
    testing::ElevationOverride elevated(true);
    testing::StandinScript tools;
    winget_is_on_the_path(tools);
    // Both places that an unelevated program would use are filled on purpose, so the empty results
    // below come from the search order and not from a lack of files.
    const PerUserWinget per_user(true);
    tools.answer("winget", {{"args", {"--version"}}, {"stdout", "v1.9.25200\r\n"}});
    {
        // This block ends the placement before the next object redirects Program Files to an empty
        // folder.
        const AppInstallerWinget package(true);
        const auto status = detect_winget();
        EXPECT_EQ(status.path, platform::path_to_utf8(package.path()));
        EXPECT_EQ(status.version, "v1.9.25200");
    }
    const AppInstallerWinget none(false);
    EXPECT_EQ(to_json(detect_winget()).dump(), R"({"available":false,"version":null,"path":null})");
    const auto result = winget_upgrade_package("A.B");
    EXPECT_EQ(result.message, winget_refused_elevated);
    EXPECT_EQ(list_winget_upgrades().failure, std::string(winget_refused_elevated));
    // where.exe has an answer ready, but an elevated search must not even ask for it.
    EXPECT_TRUE(tools.calls("where").empty());
    // The single run is the version query from the block above; the refused listing and upgrade
    // started nothing.
    EXPECT_EQ(tools.calls("winget").size(), 1u) << "only the App Installer's, for its version";
}

TEST(WingetRunsThroughStandins, MissingWingetIsReportedByItsFixedText) {
    testing::ElevationOverride unelevated(false);
    testing::StandinScript tools;
    // Needed even though it installs nothing: it redirects LocalAppData, so a real per-user winget
    // cannot satisfy the fallback.
    const PerUserWinget none(false);
    tools.answer("where", {{"args", {"winget"}}, {"stderr", "INFO: Could not find files for the given pattern(s).\r\n"}, {"exitCode", 1}});
    EXPECT_EQ(to_json(detect_winget()).dump(), R"({"available":false,"version":null,"path":null})");
    EXPECT_EQ(list_winget_upgrades().failure, std::string(winget_not_found));
    const auto result = winget_upgrade_package("A.B");
    EXPECT_EQ(result.message, "WINGET_NOT_FOUND");
    // No exit code, because no winget was started.
    EXPECT_FALSE(result.exit_code);
    EXPECT_TRUE(tools.calls("winget").empty());
}

// get_winget_status as the page's invoke reaches it: the row of the command table.
class WingetStatusRow : public ::testing::Test {
protected:
    // As every program under Wine: elevated.
    testing::ElevationOverride elevated{true};
    // The table is filled before each test, so call() goes through the registered row and its
    // JSON, not straight to detect_winget.
    WingetStatusRow() { register_software_update_commands(table); }
    nlohmann::ordered_json call() { return testing::call_row(table, app, "get_winget_status"); }
    app::CommandTable table;
    testing::FakeApp app;
    testing::StandinScript tools;
};

TEST_F(WingetStatusRow, AnswersWithTheAppInstallersWingetAndItsVersion) {
    ASSERT_EQ(table.find("get_winget_status")->mode, app::CommandMode::Sync);
    const AppInstallerWinget package(true);
    tools.answer("winget", {{"args", {"--version"}}, {"stdout", "v1.9.25200\r\n"}});
    // ordered_json compares objects with their key order, so the order of the three fields is part
    // of this check.
    EXPECT_EQ(call(), (nlohmann::ordered_json{{"available", true}, {"version", "v1.9.25200"}, {"path", platform::path_to_utf8(package.path())}}));
}

TEST_F(WingetStatusRow, AnswersUnavailableWhenWingetCannotBeFound) {
    const AppInstallerWinget none(false);
    // Version and path are present as null and not left out, so the page gets the same three keys
    // in both cases.
    EXPECT_EQ(call(), (nlohmann::ordered_json{{"available", false}, {"version", nullptr}, {"path", nullptr}}));
    EXPECT_TRUE(tools.calls("winget").empty());
}

}  // namespace
}  // namespace vorlent::software
