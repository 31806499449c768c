// Catalog installs, the remote catalog and the program's own update against the local HTTPS
// server, with the signed test installers standing in for vendors' installers.

#include "https_fixture.h"

#include "built_programs.h"
#include "host_links.h"

#include "app/command_table.h"
#include "platform/machine_folder.h"
#include "platform/stored_file.h"
#include "software/app_update.h"
#include "software/installer_download.h"
#include "software/software_catalog.h"
#include "software/software_update_commands.h"
#include "platform/sha256.h"
#include "standin.h"
#include "test_seams.h"

#include "../commands/fake_app.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorlent::software {
namespace {

using testing::server_base_url;
namespace fs = std::filesystem;

class ServedInstalls : public ::testing::Test {
protected:
    // Must stay the first member: the folder overrides below are built from its path, and members
    // are destroyed in reverse order, so the overrides end before the directory does.
    testing::TempDir dir;
    testing::KnownFolderOverride local{platform::KnownFolder::LocalAppData, dir.path()};
    testing::KnownFolderOverride machine{platform::KnownFolder::ProgramData, dir.path() / "ProgramData"};
    testing::KnownFolderOverride program_files{platform::KnownFolder::ProgramFiles, dir.path() / "Program Files"};
    testing::StandinScript tools;
    // Sends the self-update and remote catalog requests to the local server and puts the previous
    // address back when the test ends.
    testing::TestServerAsMaker maker;

    // Builds a package with id "direct" and silent argument "/S"; the tests vary the address, the
    // accepted signers and the winget id, and set sha256 or other fields on the result when they
    // need them.
    static CatalogPackage direct(std::string url, std::vector<std::string> signers, std::string winget_id = "") {
        return CatalogPackage{"direct", "Direct", {"d"}, {"direct"}, {}, "2", std::move(url), "/S", "", "", std::move(winget_id),
                              std::move(signers)};
    }
    static SoftwareCatalog catalog_of(CatalogPackage p) { return SoftwareCatalog{2, "", {std::move(p)}}; }

    // winget in the App Installer's folder (the only one an elevated program looks at).
    void winget_answers_upgrade(const std::string& id, const std::string& output, int code) {
        testing::place_app_installer_winget(dir.path() / "Program Files");
        tools.answer("winget", {{"args", {"upgrade", "--id", id, "-e", "--silent", "--disable-interactivity", "--no-progress",
                                          "--accept-package-agreements", "--accept-source-agreements"}},
                                {"stdout", output},
                                {"exitCode", code}});
    }
};

TEST_F(ServedInstalls, ASignedInstallerFromTheNamedPublisherRunsSilently) {
    tools.answer("maker-signed", {{"stdout", ""}, {"exitCode", 0}});
    // /redirect/2 takes three steps before the file arrives, so the install is also shown to work
    // through redirects. The saved name is the last part of the address, maker-signed.exe.
    const auto result = install_catalog_package(
        catalog_of(direct(server_base_url() + "/redirect/2/files/maker-signed.exe", {VORLENT_UPDATE_PUBLISHER_FOR_TESTS})),
        "direct");
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Installer finished.");
    EXPECT_EQ(result.exit_code, 0);
    const auto calls = tools.calls("maker-signed");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], nlohmann::ordered_json({"/S"}));
    // The download is still there after the installer has finished.
    EXPECT_TRUE(fs::exists(dir.path() / "vorlent" / "software_downloads" / "maker-signed.exe"));
}

TEST_F(ServedInstalls, RefusedInstallersNeverRunAndNeverFallBackToWinget) {
    winget_answers_upgrade("Direct.Direct", "Successfully installed", 0);
    const std::string signed_url = server_base_url() + "/files/maker-signed.exe";
    // Computed from the real file, because the mismatch message must quote the digest of what was
    // downloaded.
    const std::string digest = platform::sha256_hex(testing::read_file(testing::signing_files() / "maker-signed.exe"));
    struct Case {
        CatalogPackage package;
        std::string message_start;
    };
    std::vector<Case> cases{
        {direct(signed_url, {"Someone Else"}, "Direct.Direct"), "Signature check failed: the installer is signed by \""},
        {direct(server_base_url() + "/files/other-signed.exe", {VORLENT_UPDATE_PUBLISHER_FOR_TESTS}, "Direct.Direct"),
         "Signature check failed: the installer is signed by"},
        {direct(server_base_url() + "/files/unsigned.exe", {"x"}, "Direct.Direct"), "Signature check failed: the file is not signed"},
        {direct(server_base_url() + "/files/tampered.exe", {"x"}, "Direct.Direct"), "Signature check failed: "},
        {direct(server_base_url() + "/files/untrusted-chain-signed.exe", {"x"}, "Direct.Direct"), "Signature check failed: "},
        {direct(signed_url, {}, "Direct.Direct"), "SHA256 mismatch.\nExpected: 00\nActual:   " + digest},
    };
    // This relies on the digest case staying last in the list. The message shows "00" without the
    // spaces, so the expected digest is trimmed before it is compared and reported.
    cases.back().package.sha256 = " 00 ";
    for (const auto& c : cases) {
        const auto result = install_catalog_package(catalog_of(c.package), "direct");
        EXPECT_FALSE(result.success);
        // An absent exit code means that no installer process was run, which differs from one that
        // ran and failed.
        EXPECT_FALSE(result.exit_code);
        EXPECT_EQ(result.message.rfind(c.message_start, 0), 0u) << result.message;
    }
    // A download that fails its checks ends the install, even though each package here has a
    // winget id and winget would have answered with success.
    EXPECT_TRUE(tools.calls("winget").empty());
    for (auto tool : {"maker-signed", "other-signed", "unsigned", "tampered", "untrusted-chain-signed"})
        EXPECT_TRUE(tools.calls(tool).empty()) << tool;

    // The right digest in any letter case lets the signed file through.
    tools.answer("maker-signed", {{"exitCode", 3010}});
    auto with_digest = direct(signed_url, {});
    // Spaces and lower case together show that the digest is trimmed and compared without regard
    // to letter case.
    with_digest.sha256 = "  " + platform::ascii_lower(digest) + " ";
    // The scripted exit code 3010 is the Windows code for "success, restart required", so it
    // counts as a successful install.
    EXPECT_TRUE(install_catalog_package(catalog_of(with_digest), "direct").success);
}

TEST_F(ServedInstalls, DownloadFailuresGoToWingetWhenThePackageHasAnId) {
    winget_answers_upgrade("Direct.Direct", "Successfully installed", 0);
    // A 404 leaves no file to judge, so winget may take over; a file that arrived and was refused
    // gets no such second way.
    const auto via_winget =
        install_catalog_package(catalog_of(direct(server_base_url() + "/status/404", {"x"}, "Direct.Direct")), "direct");
    EXPECT_TRUE(via_winget.success);
    EXPECT_EQ(via_winget.message, "Successfully installed");
    EXPECT_EQ(tools.calls("winget").size(), 1u);

    const auto no_id = install_catalog_package(catalog_of(direct(server_base_url() + "/status/404", {"x"})), "direct");
    // Without a winget id the download error itself is the result. An answer with a bad status
    // reads "Download HTTP error", while a request that was refused or broke off reads "Download
    // failed".
    EXPECT_EQ(no_id.message, "Download HTTP error: 404 Not Found");
    const auto plain_http = install_catalog_package(catalog_of(direct("http://localhost:1/x.exe", {"x"})), "direct");
    EXPECT_EQ(plain_http.message, "Download failed: Only HTTPS addresses are allowed: http://localhost:1/x.exe");
    const auto off_https = install_catalog_package(catalog_of(direct(server_base_url() + "/to-http/files/x.exe", {"x"})), "direct");
    EXPECT_EQ(off_https.message.rfind("Download failed: Only HTTPS addresses are allowed: http://", 0), 0u);

    // A folder where the file should go.
    fs::create_directories(dir.path() / "vorlent" / "software_downloads" / "folder.exe");
    // The server has the file, but a directory already holds its name in the download folder, so
    // the write fails before the signature of these two bytes matters.
    testing::serve_file("folder.exe", "MZ");
    const auto blocked = install_catalog_package(catalog_of(direct(server_base_url() + "/served/folder.exe", {"x"})), "direct");
    EXPECT_EQ(blocked.message.rfind("Cannot write download: ", 0), 0u) << blocked.message;
}

TEST_F(ServedInstalls, WindowsInstallerPackagesRunThroughSystemMsiexec) {
    // The bytes are those of the signed executable, so the signature check passes, while the .msi
    // name alone selects msiexec.
    testing::serve_copy("products/tool.msi", testing::signing_files() / "maker-signed.exe");
    tools.answer("msiexec", {{"exitCode", 0}, {"stdout", "done"}});
    auto package = direct(server_base_url() + "/products/tool.msi", {VORLENT_UPDATE_PUBLISHER_FOR_TESTS});
    package.silent_args = "/quiet ALLUSERS=1";
    const auto result = install_catalog_package(catalog_of(package), "direct");
    EXPECT_TRUE(result.success) << result.message;
    const auto calls = tools.calls("msiexec");
    ASSERT_EQ(calls.size(), 1u);
    const std::string path = platform::path_to_utf8(dir.path() / "vorlent" / "software_downloads" / "tool.msi");
    // The silent arguments are split at the space, so "/quiet ALLUSERS=1" becomes two arguments
    // after /i and the path.
    EXPECT_EQ(calls[0]["args"], nlohmann::ordered_json({"/i", path, "/quiet", "ALLUSERS=1"}));

    package.silent_args = "/qn TRANSFORMS=evil.mst";
    const auto refused = install_catalog_package(catalog_of(package), "direct");
    EXPECT_FALSE(refused.success);
    // The message names the refused argument, so a catalog author can see which one is not
    // accepted.
    EXPECT_NE(refused.message.find("TRANSFORMS=evil.mst"), std::string::npos);
    // Still one call, the one from the first install: the arguments are judged before msiexec is
    // started.
    EXPECT_EQ(tools.calls("msiexec").size(), 1u);
}

TEST_F(ServedInstalls, RemoteCatalogRefreshesTheCacheAndABadFetchKeepsIt) {
    // The id vlc is already in the built-in catalog, so this row replaces one there, while
    // only-remote adds one. The built-in 115 packages therefore become 116.
    CatalogPackage vlc{"vlc", "VLC remote", {"videolan"}, {"vlc"}, {}, "3.0.21", "", "", "", "", "VideoLAN.VLC", {}};
    CatalogPackage only_remote{"only-remote", "Only Remote", {"x"}, {"only remote"}, {}, "1", "", "", "", "", "O.R", {}};
    testing::serve_file("products/software_catalog.json", software_catalog_text(SoftwareCatalog{3, "2026-08-01", {vlc, only_remote}}));
    auto fetched = load_software_catalog(true);
    EXPECT_EQ(fetched.version, 3u);
    EXPECT_EQ(fetched.updated, "2026-08-01");
    EXPECT_EQ(fetched.packages.size(), 116u);
    EXPECT_TRUE(fs::exists(software_catalog_path()));

    // The package has an id but no name, so the whole answer is rejected. Its higher version does
    // not help: version 3 and its 116 packages stay.
    testing::serve_file("products/software_catalog.json", R"({"version":4,"packages":[{"id":"x"}]})");
    auto kept = load_software_catalog(true);
    EXPECT_EQ(kept.version, 3u);
    EXPECT_EQ(kept.packages.size(), 116u);

    // The version is again 3 but only-remote is missing. A good fetch replaces the earlier one
    // instead of merging with it, so the count drops from 116 to the built-in 115.
    testing::serve_file("products/software_catalog.json", software_catalog_text(SoftwareCatalog{3, "", {vlc}}));
    EXPECT_EQ(load_software_catalog(true).packages.size(), 115u);
    EXPECT_EQ(load_software_catalog(false).packages.size(), 115u);  // the package only the old cache held is gone
}

TEST_F(ServedInstalls, AnElevatedInstallNeverTakesItsInstallerFromTheCacheFile) {
    testing::ElevationOverride elevated(true);
    // Both argument forms are scripted, so a run with the wrong one would be recorded as a normal
    // call and show up in the counts below.
    tools.answer("maker-signed", {{"argsContain", {"/S"}}, {"exitCode", 0}});
    tools.answer("maker-signed", {{"argsContain", {"/planted"}}, {"exitCode", 0}});
    // A failed ASSERT leaves only this lambda, not the test; the test is marked as failed but goes
    // on.
    const auto write_cache = [](const CatalogPackage& package) {
        ASSERT_EQ(platform::replace_file_contents(software_catalog_path(), software_catalog_text(SoftwareCatalog{3, "", {package}})),
                  std::nullopt);
    };
    // A row that any unelevated program of the user could have written into its cache file.
    CatalogPackage planted = direct(server_base_url() + "/files/maker-signed.exe", {VORLENT_UPDATE_PUBLISHER_FOR_TESTS});
    // The installer and its publisher are in order, so a refusal can come only from where the row
    // was read, not from the signature check.
    planted.id = "planted-row";
    planted.silent_args = "/planted";
    write_cache(planted);
    // Elevated, a row found only in the cache file is treated as if it did not exist.
    EXPECT_EQ(install_catalog_package("planted-row").message, "Unknown catalog package: planted-row");
    EXPECT_TRUE(tools.calls("maker-signed").empty());

    // What this run fetched over HTTPS is trusted, whatever the cache file says afterwards.
    CatalogPackage served = planted;
    served.id = "served-row";
    served.silent_args = "/S";
    testing::serve_file("products/software_catalog.json", software_catalog_text(SoftwareCatalog{3, "2026-08-01", {served}}));
    // This fetch must come before the cache is rewritten, because a successful fetch writes the
    // cache file itself and would undo the change.
    ASSERT_EQ(load_software_catalog(true).version, 3u);
    CatalogPackage rewritten = served;
    rewritten.silent_args = "/planted";
    write_cache(rewritten);
    const auto result = install_catalog_package("served-row");
    EXPECT_TRUE(result.success) << result.message;
    auto calls = tools.calls("maker-signed");
    ASSERT_EQ(calls.size(), 1u);
    // The cache file now says "/planted", so "/S" shows that the elevated install used the row
    // fetched earlier in this process.
    EXPECT_EQ(calls[0]["args"], nlohmann::ordered_json({"/S"}));

    // Unelevated, the user's own program takes the catalog its update list shows.
    testing::ElevationOverride unelevated(false);
    EXPECT_TRUE(install_catalog_package("served-row").success);
    // The record keeps growing over the test, so the unelevated run is the second entry, and its
    // "/planted" comes from the cache file.
    calls = tools.calls("maker-signed");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["args"], nlohmann::ordered_json({"/planted"}));
}

TEST_F(ServedInstalls, SelfUpdateChecksTheManifestAndStartsOnlyTheMakersInstaller) {
    // Another test may have left a manifest in the shared server folder; removing a file that is
    // not there is no error.
    fs::remove(testing::server_state() / "served" / "products" / "version.json");
    EXPECT_EQ(check_for_app_update().failure, "Version server returned HTTP 404 Not Found");
    testing::serve_file("products/version.json", R"(["Vorlent_Setup_1.2.0.exe","Vorlent_Setup_1.3.0.exe"])");
    const auto check = check_for_app_update();
    ASSERT_TRUE(check.info) << check.failure;
    EXPECT_TRUE(check.info->update_available);
    // The manifest holds bare file names; the address is built from the maker's base address and
    // the chosen name, here 1.3.0 and not 1.2.0.
    EXPECT_EQ(check.info->download_url, server_base_url() + "/products/Vorlent_Setup_1.3.0.exe");

    // The address stays the same while the file behind it changes, so each attempt must download
    // again instead of using the copy saved before.
    testing::serve_copy("products/Vorlent_Setup_1.3.0.exe", testing::signing_files() / "unsigned.exe");
    EXPECT_EQ(install_app_update_package(check.info->download_url), "Failed to start installer: the file is not signed");
    testing::serve_copy("products/Vorlent_Setup_1.3.0.exe", testing::signing_files() / "other-signed.exe");
    EXPECT_EQ(install_app_update_package(check.info->download_url).value_or("").rfind("Failed to start installer: the installer is signed by \"Other Publisher Ltd\"", 0),
              0u);
    EXPECT_EQ(install_app_update_package(server_base_url() + "/products/Vorlent_Setup_1.3.0.x/../../y.exe").value_or("").rfind("Failed to download update: ", 0), 0u);
    EXPECT_TRUE(tools.calls("vorlent_setup_1.3.0").empty());

    testing::serve_copy("products/Vorlent_Setup_1.3.0.exe", testing::signing_files() / "maker-signed.exe");
    tools.answer("vorlent_setup_1.3.0", {{"exitCode", 0}});
    // An empty result means that the installer was started, not that it finished.
    EXPECT_EQ(install_app_update_package(check.info->download_url), std::nullopt);
    // The installer runs on its own; wait (bounded) for its record.
    for (int i = 0; i < 300 && tools.calls("vorlent_setup_1.3.0").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait ends after at most 300 pauses of 100 ms, about 30 seconds. On a timeout the list is
    // empty and the size check reports it.
    const auto calls = tools.calls("vorlent_setup_1.3.0");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], nlohmann::ordered_json({"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"}));
}

TEST_F(ServedInstalls, SelfUpdateNeedsTheMakersNameAndOrganisationInTheSigner) {
    const std::string url = server_base_url() + "/products/Vorlent_Setup_1.3.0.exe";
    const std::string publisher = VORLENT_UPDATE_PUBLISHER_FOR_TESTS;
    // Both files pass the signature check and carry the maker's common name. Only the organization
    // differs or is absent, so the common name alone must not be enough.
    const std::pair<const char*, const char*> impostors[] = {
        {"maker-name-other-org-signed.exe", "Impostor Ltd"},
        {"maker-name-only-signed.exe", ""},
    };
    for (const auto& [file, organisation] : impostors) {
        testing::serve_copy("products/Vorlent_Setup_1.3.0.exe", testing::signing_files() / file);
        EXPECT_EQ(install_app_update_package(url), "Failed to start installer: the installer is signed by \"" + publisher +
                                                       "\" (organisation \"" + organisation + "\"), not by \"" + publisher + "\"")
            << file;
    }
    EXPECT_TRUE(tools.calls("vorlent_setup_1.3.0").empty());
}

TEST_F(ServedInstalls, AnElevatedSelfUpdateKeepsItsInstallerInAFolderOnlyAdministratorsWrite) {
    const std::string url = server_base_url() + "/products/Vorlent_Setup_1.3.0.exe";
    // An unsigned file is saved and then refused, which shows the folder chosen without starting
    // an installer.
    testing::serve_copy("products/Vorlent_Setup_1.3.0.exe", testing::signing_files() / "unsigned.exe");
    const fs::path machine_folder = dir.path() / "ProgramData" / "Vorlent" / "updates";
    const fs::path user_folder = dir.path() / "vorlent" / "app_update";
    EXPECT_EQ(app_update_download_dir(true), machine_folder);
    EXPECT_EQ(app_update_download_dir(false), user_folder);
    {
        // The elevated half runs first because the unelevated half creates the user folder, which
        // must not exist yet at the check below. The braces end each override before the next
        // begins.
        testing::ElevationOverride elevated(true);
        EXPECT_EQ(install_app_update_package(url), "Failed to start installer: the file is not signed");
        EXPECT_TRUE(fs::exists(machine_folder / "Vorlent_Setup_1.3.0.exe"));
        EXPECT_FALSE(fs::exists(user_folder));
        // An empty refusal means that the folder just created passes the same check an elevated
        // run relies on.
        EXPECT_EQ(platform::machine_folder_refusal(machine_folder), std::nullopt);
    }
    {
        testing::ElevationOverride unelevated(false);
        EXPECT_EQ(install_app_update_package(url), "Failed to start installer: the file is not signed");
        EXPECT_TRUE(fs::exists(user_folder / "Vorlent_Setup_1.3.0.exe"));
    }
    // Something else in the folder's place: nothing is saved or started there.
    testing::ElevationOverride elevated(true);
    fs::remove_all(machine_folder);
    // A plain file now has the folder's name, so the path exists but cannot hold a download.
    dir.write("ProgramData/Vorlent/updates", "planted");
    EXPECT_EQ(install_app_update_package(url).value_or("").rfind("Failed to save update package: the folder " +
                                                                     platform::path_to_utf8(machine_folder) + " is not a folder",
                                                                 0),
              0u);
    EXPECT_TRUE(tools.calls("vorlent_setup_1.3.0").empty());
}

// Ours in ProgramData made first by someone else (here: opened to everyone's writes): an elevated
// self-update judges it before it makes or uses the updates folder in it, and starts nothing.
TEST_F(ServedInstalls, AnElevatedSelfUpdateJudgesOursInProgramDataFirst) {
    const std::string url = server_base_url() + "/products/Vorlent_Setup_1.3.0.exe";
    // A correctly signed installer with a scripted answer would start if it were reached, so only
    // the folder can be the reason for the refusal.
    testing::serve_copy("products/Vorlent_Setup_1.3.0.exe", testing::signing_files() / "maker-signed.exe");
    tools.answer("vorlent_setup_1.3.0", {{"exitCode", 0}});
    const fs::path ours = dir.path() / "ProgramData" / "Vorlent";
    // Only the parent is made here. The updates folder stays absent, so the later check can tell
    // whether the program created it.
    fs::create_directories(ours);
    if (!testing::open_to_everyone_on_host(ours)) GTEST_SKIP() << "the folder is opened to others from the host";
    testing::ElevationOverride elevated(true);
    const auto refused = install_app_update_package(url);
    ASSERT_TRUE(refused);
    // The message has to name the parent folder, followed by a space, and not the updates folder
    // below it.
    EXPECT_EQ(refused->rfind("Failed to save update package: the folder " + platform::path_to_utf8(ours) + " ", 0), 0u)
        << *refused;
    EXPECT_FALSE(fs::exists(ours / "updates"));
    EXPECT_TRUE(tools.calls("vorlent_setup_1.3.0").empty());
}

// refresh_software_catalog as the page's invoke reaches it: the row of the command table.
class CatalogRefreshRow : public ServedInstalls {
protected:
    // The table is already built when this body runs, since members are constructed before the
    // constructor's body, and the base fixture has set up the folders and server address by then.
    CatalogRefreshRow() { register_software_update_commands(table); }
    nlohmann::ordered_json call() { return testing::call_row(table, app, "refresh_software_catalog"); }
    app::CommandTable table;
    testing::FakeApp app;
};

TEST_F(CatalogRefreshRow, AnswersWithTheFetchedCatalogNowInTheCache) {
    ASSERT_EQ(table.find("refresh_software_catalog")->mode, app::CommandMode::Async);
    CatalogPackage vlc{"vlc", "VLC remote", {"videolan"}, {"vlc"}, {}, "3.0.21", "", "", "", "", "VideoLAN.VLC", {}};
    CatalogPackage extra{"extra-row", "Extra Row", {"x"}, {"extra row"}, {}, "1", "", "", "", "", "E.R", {}};
    testing::serve_file("products/software_catalog.json", software_catalog_text(SoftwareCatalog{4, "2026-09-01", {vlc, extra}}));
    const nlohmann::ordered_json status = call();
    // No winget was placed for this test, so it is reported as unavailable with null details. The
    // 116 packages are the built-in 115 plus extra-row, as vlc replaces an existing row.
    EXPECT_EQ(status, (nlohmann::ordered_json{{"winget", {{"available", false}, {"version", nullptr}, {"path", nullptr}}},
                                      {"catalogVersion", 4},
                                      {"catalogUpdated", "2026-09-01"},
                                      {"catalogPackages", 116},
                                      {"engine", "catalog+winget"}}));
    // The file is parsed directly instead of through the loader, which proves that version 4
    // reached the disk and not just memory.
    const auto cached = parse_software_catalog(testing::read_file(software_catalog_path()));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->version, 4u);
}

TEST_F(CatalogRefreshRow, AFailedFetchAnswersWithWhatWasThereBefore) {
    // Removes what earlier tests served, so the fetch fails. With a fresh folder there is no cache
    // either, and the answer falls back to the built-in catalog: version 2 with 115 packages.
    fs::remove(testing::server_state() / "served" / "products" / "software_catalog.json");
    const nlohmann::ordered_json status = call();
    EXPECT_EQ(status["catalogVersion"], 2);
    EXPECT_EQ(status["catalogUpdated"], "2026-07-20");
    EXPECT_EQ(status["catalogPackages"], 115);
    EXPECT_FALSE(fs::exists(software_catalog_path()));

    // Version 9 is newer, but the package has no name, so the answer is rejected as a whole and
    // the built-in catalog still applies.
    testing::serve_file("products/software_catalog.json", R"({"version":9,"packages":[{"id":"no-name"}]})");
    EXPECT_EQ(call()["catalogVersion"], 2);
    // A rejected answer must not create the cache file, or later loads would read it.
    EXPECT_FALSE(fs::exists(software_catalog_path()));
}

}  // namespace
}  // namespace vorlent::software
