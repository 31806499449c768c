// Catalog installers: the download's file name, the digest text, the command an installer
// runs with (msiexec words from remote text refused), and its outcome.

#include "software/installer_download.h"
#include "software/installer_runner.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

namespace fs = std::filesystem;

TEST(InstallerDownload, FileNameComesFromTheAddressAndNeverLeavesTheFolder) {
    struct Case {
        const char* url;
        const char* type;
        const char* name;
    };
    // The name is the last part of the address without its query, and backslashes and a drive
    // colon separate parts too, so "C:x.msi" gives "x.msi". An empty part, or one without a usable
    // extension such as "a.exe#top", falls back to the package id plus "-setup". The type then
    // picks the extension, ignoring case but not spaces: "MSI" gives .msi, " msi" gives .exe.
    const Case cases[] = {
        {"https://x.test/dl/App.EXE?x=1", "", "App.EXE"},
        {"https://x.test/dl/?x=1", "", "pkg-setup.exe"},
        {"https://x.test/dl/", "MSI", "pkg-setup.msi"},
        {"https://x.test/dl/", " msi", "pkg-setup.exe"},
        {"https://x.test/a.exe#top", "", "pkg-setup.exe"},
        {"https://x.test/..\\..\\x.exe", "", "x.exe"},
        {"https://x.test/C:x.msi", "", "x.msi"},
        {"https://x.test/setup.msi", "", "setup.msi"},
        {"no-slash.exe", "", "no-slash.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.url, "pkg", c.type), c.name) << c.url;
    // The id is reduced to its last part as well. The added "-setup.exe" turns a remaining ".."
    // into an ordinary file name, so it no longer means the parent folder.
    EXPECT_EQ(download_file_name("https://x.test/", "..", ""), "..-setup.exe");
    EXPECT_EQ(download_file_name("https://x.test/", "../..", ""), "..-setup.exe");
    EXPECT_EQ(download_file_name("https://x.test/", "a/..", "msi"), "..-setup.msi");
    // Windows does not allow an asterisk in a file name, so the whole name is replaced by a fixed
    // one, not by one built from the id.
    EXPECT_EQ(download_file_name("https://x.test/a*b.exe", "pkg", ""), "package-setup.exe");
}

TEST(InstallerDownload, DigestTextAndWhatADirectInstallNeeds) {
    const std::string actual(64, 'a');
    // An empty result means the digests agree. The expected digest is trimmed and lower-cased
    // first, so 64 capitals between spaces equal 64 small letters.
    EXPECT_FALSE(digest_mismatch_text("  " + std::string(64, 'A') + " ", actual));
    EXPECT_EQ(digest_mismatch_text("BB", actual), "SHA256 mismatch.\nExpected: bb\nActual:   " + actual);

    // A direct install needs an address that is not blank and at least one way to check the file,
    // a publisher or a digest. The steps change one package in turn, so each expectation depends
    // on the lines before it.
    CatalogPackage p;
    p.download_url = "https://x.test/a.exe";
    EXPECT_FALSE(can_install_directly(p));
    p.verify_publisher_contains = {"Vendor"};
    EXPECT_TRUE(can_install_directly(p));
    p.verify_publisher_contains.clear();
    p.sha256 = "ab";
    EXPECT_TRUE(can_install_directly(p));
    p.download_url = "   ";
    EXPECT_FALSE(can_install_directly(p));
}

TEST(InstallerDownload, UnknownPackagesAndPackagesWithoutAddressOrWingetId) {
    SoftwareCatalog catalog;
    catalog.packages.push_back({"bare", "Bare", {"x"}, {"bare"}, {}, "1", " ", "", "", "", "", {}});
    // This row has "bare" as its winget id, while the lookup goes by package id alone and must
    // find the row above. Ids keep their letter case, so "Bare" is unknown.
    catalog.packages.push_back({"other", "Other", {"x"}, {"other"}, {}, "1", "", "", "", "", "bare", {}});
    EXPECT_EQ(install_catalog_package(catalog, "missing").message, "Unknown catalog package: missing");
    EXPECT_EQ(install_catalog_package(catalog, "Bare").message, "Unknown catalog package: Bare");
    const auto result = install_catalog_package(catalog, "bare");
    EXPECT_FALSE(result.success);
    // No installer ran, so the exit code is absent and not 0, which would read as success.
    EXPECT_FALSE(result.exit_code);
    EXPECT_EQ(result.message, "No download URL or winget id for this package.");
}

TEST(InstallerRunner, MsiexecTakesOnlyKnownSwitchesAndProperties) {
    // Switches are accepted from a fixed set in either case, and other words must have the form
    // NAME=value with a name that starts with a letter.
    for (const char* word : {"/qn", "/QUIET", "/passive", "/norestart", "ALLUSERS=1", "INSTALLDIR=C:\\x", "Include_test=0",
                             "A.B=c"})
        EXPECT_TRUE(is_allowed_msi_word(word)) << word;
    // TRANSFORMS and PATCH have the form of a property but are refused, because they make msiexec
    // apply further files to the package. Switches such as /x, /a and /l*v would change the action
    // or write a log file.
    for (const char* word : {"/x", "/i", "/a", "/l*v", "/fa", "TRANSFORMS=evil.mst", "patch=a.msp", "=1", "1A=2", "/q", "-qn",
                             "A B=1", "/package"})
        EXPECT_FALSE(is_allowed_msi_word(word)) << word;
}

TEST(InstallerRunner, CommandsOfBothRoutes) {
    // The path of msiexec and the environment are passed in, so the expected commands do not
    // depend on the machine running the test.
    const fs::path msiexec = L"C:\\Windows\\System32\\msiexec.exe";
    const std::map<std::string, std::string> env{{"ProgramFiles", "C:\\Program Files"}};
    struct Case {
        const wchar_t* file;
        const char* type;
        const char* silent;
        bool msi;
        std::vector<std::string> arguments;
    };
    // Either an .msi extension or the type "msi", in any case, selects msiexec. "/quiet" is left
    // as it is, but "/passive" still shows a window, so "/qn" and "/norestart" are added after it.
    // Blank switches get the defaults of their route. A variable's value may contain spaces
    // without splitting the argument, and %ProgramFiles(x86)% is filled in although the map lacks
    // it.
    const std::vector<Case> cases{
        {L"C:\\d\\node.MSI", "", "", true, {"/i", "C:\\d\\node.MSI", "/qn", "/norestart"}},
        {L"C:\\d\\node.exe", "MSI", "/quiet ALLUSERS=1", true, {"/i", "C:\\d\\node.exe", "/quiet", "ALLUSERS=1"}},
        {L"C:\\d\\p.msi", "msi", "/passive", true, {"/i", "C:\\d\\p.msi", "/passive", "/qn", "/norestart"}},
        {L"C:\\d\\a.exe", "", "  ", false, {"/VERYSILENT", "/NORESTART"}},
        {L"C:\\d\\a.exe", "", "/D=%ProgramFiles%\\App /S", false, {"/D=C:\\Program Files\\App", "/S"}},
        {L"C:\\d\\a.exe", "", "/D=%ProgramFiles(x86)%\\App", false, {"/D=C:\\Program Files (x86)\\App"}},
        {L"C:\\d\\a.exe", "exe", "-ms", false, {"-ms"}},
    };
    for (const auto& c : cases) {
        const auto command = installer_command(c.file, c.type, c.silent, env, msiexec);
        EXPECT_FALSE(command.refusal) << c.silent;
        EXPECT_EQ(command.msi, c.msi) << c.silent;
        EXPECT_EQ(command.program, c.msi ? msiexec : fs::path(c.file));
        EXPECT_EQ(command.arguments, c.arguments) << c.silent;
    }
    // One refused word stops the whole command; it is not dropped while the rest runs. The refusal
    // quotes the word so that the user can see the cause.
    const auto refused = installer_command(L"C:\\d\\p.msi", "", "/qn TRANSFORMS=x.mst", env, msiexec);
    ASSERT_TRUE(refused.refusal);
    EXPECT_NE(refused.refusal->find("TRANSFORMS=x.mst"), std::string::npos);
    EXPECT_TRUE(installer_command(L"C:\\d\\p.msi", "", "/x {GUID}", env, msiexec).refusal);
}

TEST(InstallerRunner, OutcomeFromExitCode) {
    struct Case {
        int code;
        const char* output;
        bool success;
        const char* message;
    };
    // Windows Installer uses 3010 for a needed restart and 1641 for one already started, so both
    // count as success beside 0. Output from the installer replaces the standard message, whether
    // it succeeded or failed.
    const Case cases[] = {
        {0, "", true, "Installer finished."},     {3010, "", true, "Installer finished."},
        {1641, "done", true, "done"},             {1603, "", false, "Installer failed (exit 1603)."},
        {1603, "Fatal error", false, "Fatal error"}, {-1, "", false, "Installer failed (exit -1)."},
    };
    for (const auto& c : cases) {
        const auto r = installer_outcome(c.code, c.output);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.exit_code, c.code);
    }
}

}  // namespace
}  // namespace vorlent::software
