/*
 * Checks the path from an uninstalled program's registry texts to the deletion of what it left
 * behind. Candidate folders are derived from text, reduced to those that exist and are not
 * protected, remembered as proposed, and then accepted for deletion, which judges protection once
 * more. The remembered proposals and uninstalls live outside the calls, so a test has to remember
 * a path before it can delete it. Files live in a temporary folder, while some tests also redirect
 * known folders, tokens or elevation, or write briefly to the machine's registry.
 */
#include "platform/compiler_warnings.h"
#include "software/leftovers.h"

#include "command_failure.h"
#include "host_links.h"
#include "marked_token.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "scratch_registry.h"
#include "software/uninstall.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

namespace vorlent::software {
namespace {

using testing::failure_of;
using testing::TempDir;

// Paths here are built with forward slashes, as in dir / "app/bin", while the code under test
// returns backslashes. Converting the by-value copy makes the two comparable as text.
std::string text(std::filesystem::path path) { return platform::path_to_utf8(path.make_preferred()); }

// The parent folders come first because an output stream does not create them. The stream is a
// temporary that closes at the end of its statement, so the size is final and no open handle gets
// in the way of a later delete.
void write_bytes(const std::filesystem::path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(LeftoverCandidates, FromTheEntryAndTheName) {
    // Candidates are worked out from text alone, so this profile need not exist on the machine.
    const std::filesystem::path profile = L"C:\\users\\me";
    using List = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        LeftoverSources sources;
        List expected;
    };
    // In the first row the quotes and outer blanks go from the location, the icon loses its
    // quotes, its ",0" and its file name, and "Tool 2.0 (x64)" becomes "Tool 20 x64" without dots
    // and brackets. "+++" leaves no usable name, so that row has no appdata entries. The last row
    // shows that accented letters, the underscore and the hyphen are kept. The lists compare in
    // order: location, icon folder, Local, Roaming.
    const Case cases[] = {
        {{"Tool 2.0 (x64)", "  \"C:\\Apps\\Tool\"  ", "\"C:\\Apps\\Tool\\bin\\tool.exe\",0"},
         {{"C:\\Apps\\Tool", "folder"},
          {"C:\\Apps\\Tool\\bin", "folder"},
          {"C:\\users\\me\\AppData\\Local\\Tool 20 x64", "appdata"},
          {"C:\\users\\me\\AppData\\Roaming\\Tool 20 x64", "appdata"}}},
        // Too short a location; an icon in a drive root gives the root, refused later.
        {{"+++", "C:", "C:\\tool.ico"}, {{"C:\\", "folder"}}},
        {{"Ünïcode_Äpp-1", "", ""},
         {{"C:\\users\\me\\AppData\\Local\\Ünïcode_Äpp-1", "appdata"}, {"C:\\users\\me\\AppData\\Roaming\\Ünïcode_Äpp-1", "appdata"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(leftover_candidates(c.sources, profile), c.expected) << c.sources.name;
    // Without a profile there is nowhere to look for application data, and a name by itself gives
    // no other candidate.
    EXPECT_EQ(leftover_candidates({"Tool", "", ""}, std::nullopt), List{});
    // A blank name has to come out empty so that it can be recognised: appended to the profile
    // path, it would denote the application data folder itself.
    EXPECT_EQ(appdata_folder_name("  "), "");
}

class LeftoverFolders : public ::testing::Test {
protected:
    // The application data folders exist but are empty, so an appdata leftover appears just where
    // a test has created one.
    void SetUp() override {
        profile = dir / "profile";
        std::filesystem::create_directories(profile / "AppData/Local");
        std::filesystem::create_directories(profile / "AppData/Roaming");
    }
    // Supplies the temporary profile and the real file system lister, so sizes and existence come
    // from the files a test wrote.
    std::vector<LeftoverItem> collect(const LeftoverSources& sources, const disk::ShredProtectedFolders& folders) {
        return collect_leftovers(sources, profile, folders, disk::system_lister());
    }
    // The desktop program's usual run: not elevated (the suite starts elevated).
    testing::ElevationOverride unelevated{false};
    TempDir dir;
    std::filesystem::path profile;
};

TEST_F(LeftoverFolders, ExistingPathsOnceLargestFirst) {
    // The two files add up to the 150 bytes expected for the install folder, which shows that
    // subfolders are counted. The 500 bytes in the profile then have to sort first.
    write_bytes(dir / "app/a.bin", 100);
    write_bytes(dir / "app/bin/tool.exe", 50);
    write_bytes(profile / "AppData/Roaming/Tool/settings.json", 500);
    const std::string app = text(dir / "app");
    // The icon's folder comes out as the same text as the location, so the two candidates collapse
    // into one.
    const auto items = collect({"Tool", app, app + "\\tool.exe,0"}, {});
    ASSERT_EQ(items.size(), 2u);  // the icon's folder is the install folder: listed once; no local data
    EXPECT_EQ(items[0], (LeftoverItem{text(profile / "AppData/Roaming/Tool"), "appdata", 500}));
    EXPECT_EQ(items[1], (LeftoverItem{app, "folder", 150}));

    // A trailing backslash makes another text: both are proposed.
    EXPECT_EQ(collect({"x", app + "\\", app + "\\a.bin"}, {}).size(), 2u);
}

TEST_F(LeftoverFolders, ProtectedFoldersAreNeverProposed) {
    write_bytes(dir / "Windows/system32/x.dll", 1);
    write_bytes(dir / "Program Files/Shared/y.dll", 1);
    write_bytes(dir / "Program Files/Other/z.exe", 1);
    write_bytes(dir / "Program Files/Mine/m.exe", 1);
    disk::ShredProtectedFolders folders;
    // A folder listed here is refused itself, yet its subfolders may still be proposed: "Program
    // Files" is refused and "Program Files/Mine" is not.
    folders.whole = {dir / "Program Files", profile, profile / "AppData/Local"};
    // For these folders the protection also reaches everything inside, as the "Windows/system32"
    // and "Other/sub" cases show.
    folders.inner = {dir / "Windows", dir / "Program Files/Other"};
    // Inner folders are listed in both sets, so the folder itself is covered together with its
    // contents.
    folders.whole.insert(folders.whole.end(), folders.inner.begin(), folders.inner.end());
    const std::pair<std::string, bool> cases[] = {
        {"C:\\", false},
        {text(dir / "Windows"), false},
        {text(dir / "Windows/system32"), false},
        {text(dir / "Program Files"), false},
        {text(profile), false},
        {text(profile / "AppData/Local"), false},
        {text(dir / "Program Files/Other"), false},        // another program's install folder
        {text(dir / "Program Files/Other/sub"), false},    // inside it
        {text(dir.path()), false},                         // holding protected folders
        {text(dir / "Program Files/Mine"), true},
    };
    for (const auto& [location, proposed] : cases) {
        // The folder must exist, or a result of zero would merely mean that nothing was there.
        // With an empty name and no icon, the location is the sole candidate, hence one item or
        // none.
        std::filesystem::create_directories(platform::path_from_utf8(location));
        EXPECT_EQ(collect({"", location, ""}, folders).size(), proposed ? 1u : 0u) << location;
    }
}

TEST_F(LeftoverFolders, OtherProgramsFoldersAndTheMachinesOwnAreProtected) {
    InstalledProgram other;
    // The quotes here and the icon index on the next line must be stripped before the folders are
    // compared, or the other program's folders would go unrecognised.
    other.installLocation = "\"" + text(dir / "Other") + "\"";
    other.icon = text(dir / "OtherIcons/o.ico") + ",1";
    const auto folders = leftover_protected_folders(std::span(&other, 1));
    // Covers the folder itself, a path inside it, the icon's folder and a parent that holds them.
    // None of these was created, so the judgement rests on the paths and not on what is on disk.
    for (auto path : {dir / "Other", dir / "Other/sub", dir / "OtherIcons", dir.path()})
        EXPECT_TRUE(disk::is_refused_shred_target(path, folders)) << text(path);
    EXPECT_FALSE(disk::is_refused_shred_target(dir / "Mine", folders));
    // A known folder the system cannot name is skipped rather than counted as a failure.
    for (auto known : {platform::KnownFolder::RoamingAppData, platform::KnownFolder::LocalAppData,
                       platform::KnownFolder::ProgramFiles, platform::KnownFolder::ProgramData})
        if (auto folder = platform::known_folder(known)) {
            EXPECT_TRUE(disk::is_refused_shred_target(*folder, folders)) << text(*folder);
        }
    if (auto program_files = platform::known_folder(platform::KnownFolder::ProgramFiles)) {
        // An ordinary subfolder of Program Files may be deleted, so this one needs protection of
        // its own.
        EXPECT_TRUE(disk::is_refused_shred_target(*program_files / "Common Files", folders));
    }
}

TEST_F(LeftoverFolders, DeletesOnlyProposedPathsAndCountsThem) {
    write_bytes(dir / "one/a.bin", 10);
    write_bytes(dir / "two/b.bin", 10);
    write_bytes(dir / "never/c.bin", 10);
    write_bytes(dir / "held/d.bin", 10);
    // "gone" is proposed but not created, for the later case of a path that has already vanished;
    // "never" is created but not proposed.
    const std::vector<LeftoverItem> proposed = {{text(dir / "one"), "folder", 10}, {text(dir / "two"), "folder", 10},
                                                {text(dir / "held"), "folder", 10}, {text(dir / "gone"), "folder", 0}};
    remember_proposed_leftovers(proposed, "HKCU");

    // A path never proposed refuses the whole call before anything is touched.
    EXPECT_EQ(failure_of([&] { delete_leftover_paths({text(dir / "one"), text(dir / "never")}, {}); }),
              "Not a proposed leftover: " + text(dir / "never"));
    // "one" was proposed and stood first in the refused call. That it survives shows that the
    // whole list is checked before the first removal.
    EXPECT_TRUE(std::filesystem::exists(dir / "one/a.bin"));

    // A file held open without delete sharing fails its folder; one removed counts 1.
    platform::UniqueHandle held(CreateFileW((dir / "held/d.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    // Assigned inside the lambda so that the count is kept while failure_of reports whether the
    // call threw.
    std::uint64_t removed = 0;
    EXPECT_EQ(failure_of([&] { removed = delete_leftover_paths({text(dir / "one"), text(dir / "held")}, {}); }),
              "(no failure)");
    // A partial success is not a failure: "one" is removed and counted, and the failure of "held"
    // is not thrown because something was deleted.
    EXPECT_EQ(removed, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "one"));

    // Nothing removed: one line per failure.
    remember_proposed_leftovers(proposed, "HKCU");
    // A second file, also opened without delete sharing, makes "two" fail as well, so that this
    // time no path in the call succeeds.
    write_bytes(dir / "two/held.bin", 1);
    platform::UniqueHandle held_two(CreateFileW((dir / "two/held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    // With nothing removed, the call throws one text holding a line for each path, in the order
    // given. The checks stop at the colon because the reason that follows comes from the system.
    const std::string lines = failure_of([&] { delete_leftover_paths({text(dir / "held"), text(dir / "two")}, {}); });
    EXPECT_TRUE(lines.starts_with(text(dir / "held") + ": ")) << lines;
    EXPECT_NE(lines.find("\n" + text(dir / "two") + ": "), std::string::npos) << lines;

    // Only paths that are already gone: 0.
    EXPECT_EQ(delete_leftover_paths({text(dir / "gone"), text(dir / "one")}, {}), 0u);

    // A protected folder is refused even when proposed.
    disk::ShredProtectedFolders folders;
    // Protection is judged again at deletion with the folders passed then, so an earlier proposal
    // does not override it.
    folders.whole = {dir / "held"};
    EXPECT_EQ(failure_of([&] { delete_leftover_paths({text(dir / "held")}, folders); }),
              "Protected folder: " + text(dir / "held"));
}

TEST_F(LeftoverFolders, TheDeleteJudgesWhereTheFolderReallyIsAndNeverFollowsALinkAbove) {
    write_bytes(dir / "protected/app/keep.bin", 10);
    // The link makes "via/app" and "protected/app" the same folder under two names. Where such a
    // link cannot be made, there is nothing to test.
    if (!testing::make_host_link(dir / "via", dir / "protected")) GTEST_SKIP() << "host links need Wine";
    const std::string through_link = text(dir / "via/app");
    // Remembered directly, without the scan, so that the delete's own check is what has to stop
    // the path.
    remember_proposed_leftovers(std::vector<LeftoverItem>{{through_link, "folder", 10}}, "HKCU");
    disk::ShredProtectedFolders folders;
    folders.whole = folders.inner = {dir / "protected"};
    // The text names no protected folder; the folder it opens lies in one.
    ASSERT_FALSE(disk::is_refused_shred_target(platform::path_from_utf8(through_link), folders));
    // The refusal depends on where the opened folder really lies. The message names the path as it
    // was given and then the protected place, of which just the opening is compared.
    const std::string refused = failure_of([&] { delete_leftover_paths({through_link}, folders); });
    // The link goes before the checks, so the file is then looked up under its real path.
    testing::remove_host_link(dir / "via");
    EXPECT_TRUE(refused.starts_with(through_link + ": lies in a protected folder (")) << refused;
    EXPECT_TRUE(std::filesystem::exists(dir / "protected/app/keep.bin"));
}

// Paths are judged and deleted as Win32 reads them: "C:\Users\Public." opens C:\Users\Public.
TEST_F(LeftoverFolders, PathsAreJudgedAndDeletedAsWin32ReadsThem) {
    // Trailing dots and blanks fall away together, so "app. . " becomes "app". A closing backslash
    // is kept even when the dot before it goes, ".." is resolved, and "C:\." stays the drive root
    // instead of shrinking to "C:".
    const std::pair<std::string, std::string> readings[] = {
        {text(dir / "app."), text(dir / "app")},
        {text(dir / "app. . "), text(dir / "app")},
        {text(dir / "app.") + "\\", text(dir / "app") + "\\"},
        {text(dir / "app") + "\\..\\app", text(dir / "app")},
        {"C:/Apps/Tool", "C:\\Apps\\Tool"},
        {"C:\\Users\\Public.", "C:\\Users\\Public"},
        {"C:\\.", "C:\\"},
    };
    for (const auto& [given, read] : readings) EXPECT_EQ(text(path_as_win32_reads_it(given)), read) << given;

    // The public profile behind a trailing dot is still the public profile.
    const testing::KnownFolderOverride public_profile(platform::KnownFolder::Public, dir / "Users/Public");
    write_bytes(dir / "Users/Public/Documents/report.txt", 10);
    // Built after the override, so the public folder in this list is the one inside the temporary
    // folder.
    const auto folders = leftover_protected_folders({});
    const std::string dotted = text(dir / "Users/Public") + ".";
    EXPECT_EQ(collect({"", dotted, ""}, folders), std::vector<LeftoverItem>{});
    // Puts the dotted path on record by hand, since the scan has just declined to propose it. The
    // delete must then refuse it independently, quoting the path as given, dot included.
    remember_proposed_leftovers(std::vector<LeftoverItem>{{dotted, "folder", 10}}, "HKLM");
    EXPECT_EQ(failure_of([&] { delete_leftover_paths({dotted}, folders); }), "Protected folder: " + dotted);
    EXPECT_TRUE(std::filesystem::exists(dir / "Users/Public/Documents/report.txt"));

    // Counted only when something was there and is gone.
    write_bytes(dir / "app/a.bin", 10);
    // Both names end in a dot, but there is a folder behind just the first. The missing one counts
    // 0 without failing, and the other counts 1 because the folder "app" is really gone.
    const std::vector<LeftoverItem> proposed = {{text(dir / "app."), "folder", 10}, {text(dir / "none."), "folder", 0}};
    remember_proposed_leftovers(proposed, "HKLM");
    EXPECT_EQ(delete_leftover_paths({text(dir / "none.")}, {}), 0u);
    EXPECT_EQ(delete_leftover_paths({text(dir / "app.")}, {}), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "app"));
}

TEST(LeftoverDeletion, APerUserEntrysLeftoversAreDeletedAsTheShellsUserWhenElevated) {
    // Covers the four combinations of hive and elevation. Acting as the shell's user matters just
    // for a per-user entry in an elevated program; an unelevated process has no extra rights to
    // give up.
    const std::tuple<const char*, bool, LeftoverDeleter> cases[] = {
        {"HKCU", true, LeftoverDeleter::ShellUser},
        {"HKCU", false, LeftoverDeleter::ThisProcess},
        {"HKLM", true, LeftoverDeleter::ThisProcess},
        {"HKLM", false, LeftoverDeleter::ThisProcess},
    };
    for (const auto& [hive, elevated, deleter] : cases) EXPECT_EQ(leftover_deleter(hive, elevated), deleter) << hive << elevated;
}

// A per-user entry's leftovers are what the user's unelevated programs could have named (a
// planted entry naming C:\ProgramData\SomeVendor): an elevated program deletes them only as
// the user of the desktop shell, so the file system checks that user's rights.
TEST_F(LeftoverFolders, AnElevatedProgramDeletesAPerUserEntrysLeftoversOnlyAsTheShellsUser) {
    // Replaces the fixture's unelevated setting for the length of this test.
    const testing::ElevationOverride elevated(true);
    write_bytes(dir / "per-user/a.bin", 10);
    write_bytes(dir / "machine/b.bin", 10);
    const std::string per_user = text(dir / "per-user");
    const std::string machine = text(dir / "machine");
    // The hive is stored with the proposal. The delete call receives paths alone, so this record
    // is what tells it whose rights to use for a path.
    remember_proposed_leftovers(std::vector<LeftoverItem>{{per_user, "folder", 10}}, "HKCU");
    remember_proposed_leftovers(std::vector<LeftoverItem>{{machine, "folder", 10}}, "HKLM");
    // Who removes each path, as the removal sees its thread.
    std::map<std::string, bool> as_shell_user;
    // Stands in for the removal step: it notes whether the thread carries the marked token at that
    // moment, then really removes the tree, so both the identity and the result can be checked.
    const LeftoverRemoval recording = [&](const std::filesystem::path& path, const platform::RemovalCheck& check) {
        as_shell_user[text(path)] = testing::thread_acts_with_marked_token();
        return platform::remove_tree_through_handles(path, check);
    };
    const std::string refusal = per_user + ": not deleted: a per-user program's leftovers are deleted as the user's own "
                                           "programs would delete them, and ";
    {
        // The block ends this override before the next one is set up, so the missing shell does
        // not carry over to the later cases.
        const testing::ShellTokenOverride no_shell(false);
        EXPECT_EQ(failure_of([&] { delete_leftover_paths({per_user}, {}, recording); }),
                  refusal + "no desktop shell runs for this user");
    }
    const testing::ShellTokenOverride shell(testing::marked_token());
    DWORD session = 0;
    // The simulated shell levels carry this process's own session, which keeps a difference in
    // sessions from influencing the outcome.
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    {
        const testing::ShellLevelOverride elevated_shell(platform::seams::ShellTokenLevel{2, 0x3000, session, false});
        EXPECT_EQ(failure_of([&] { delete_leftover_paths({per_user}, {}, recording); }),
                  refusal + "the desktop shell runs elevated");
    }
    // An empty map means that the removal step was not reached in either refused call; the refusal
    // comes first instead of falling back to the elevated rights.
    EXPECT_TRUE(as_shell_user.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "per-user/a.bin"));

    const testing::ShellLevelOverride usual_shell(platform::seams::ShellTokenLevel{3, 0x2000, session, false});
    std::uint64_t removed = 0;
    // One call mixes both kinds of path, so the identity has to be chosen path by path and not
    // once for the call.
    EXPECT_EQ(failure_of([&] { removed = delete_leftover_paths({per_user, machine}, {}, recording); }), "(no failure)");
    EXPECT_EQ(removed, 2u);
    EXPECT_EQ(as_shell_user, (std::map<std::string, bool>{{per_user, true}, {machine, false}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "per-user"));
    EXPECT_FALSE(std::filesystem::exists(dir / "machine"));
    // The borrowed identity must end with the call, or later work on this thread would run with
    // the shell user's rights.
    EXPECT_FALSE(testing::thread_acts_with_marked_token());
}

TEST_F(LeftoverFolders, OtherUsersProfilesAreProtectedWhole) {
    // The third account has an empty profile path. It has to be skipped, since an empty path names
    // no folder to protect.
    const std::map<std::wstring, std::filesystem::path> recorded{
        {L"S-1-5-21-1-2-3-1001", L"C:\\users\\me"}, {L"S-1-5-21-1-2-3-1002", L"C:\\users\\other"}, {L"S-1-5-18", L""}};
    EXPECT_EQ(other_users_profiles(recorded, L"S-1-5-21-1-2-3-1001"), std::vector<std::filesystem::path>{L"C:\\users\\other"});
    // L"" copies no character, which GCC takes for a copy past the literal's end.
    VORLENT_GCC_FALSE_BOUNDS_BEGIN
    EXPECT_EQ(other_users_profiles(recorded, L"").size(), 2u);  // an unknown own account owns none of them
    VORLENT_GCC_FALSE_BOUNDS_END

    // Another account's profile as the system records it.
    const std::filesystem::path other = dir / "users/other";
    write_bytes(other / "AppData/Local/Tool/cache.bin", 5);
    // The process id makes the account part of the key differ between test processes that run at
    // the same time.
    const std::wstring sid = L"S-1-5-21-1-2-3-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid;
    // The size of a REG_SZ value is given in bytes and includes the closing null, hence the added
    // character and the factor of the character size.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath", REG_SZ, other.c_str(),
                              static_cast<DWORD>((other.native().size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // The profile list is read during this call, so the key has to exist here and can go right
    // after it.
    const auto folders = leftover_protected_folders({});
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    // Another user's profile is covered as a whole: the folder itself, a program's folder deep
    // inside it, and the parent that holds it.
    for (auto path : {other, other / "AppData/Local/Tool", dir / "users"})
        EXPECT_TRUE(disk::is_refused_shred_target(path, folders)) << text(path);
    // The user's own profile keeps its programs' folders deletable.
    if (auto own = platform::known_folder(platform::KnownFolder::Profile)) {
        EXPECT_FALSE(disk::is_refused_shred_target(*own / "AppData/Local/Tool", folders));
    }
}

// Folders of every user and of the system are protected as another user's profile is, whatever
// an uninstall entry names: the public and the default profiles, Windows' own in ProgramData.
TEST_F(LeftoverFolders, SharedProfilesAndTheSystemsOwnFoldersInProgramDataAreProtected) {
    // With none of the three locations known, nothing is made up from empty paths.
    EXPECT_EQ(shared_system_folders(std::nullopt, std::nullopt, std::nullopt), std::vector<std::filesystem::path>{});
    // Three inputs give more than three folders: "Default User" and "All Users" are derived beside
    // the profiles, and the system's own folders below ProgramData. The search tolerates further
    // entries in the list.
    const auto shared = shared_system_folders(L"C:\\ProgramData", L"C:\\Users\\Public", L"C:\\Users\\Default");
    for (const wchar_t* folder : {L"C:\\Users\\Public", L"C:\\Users\\Default", L"C:\\Users\\Default User", L"C:\\Users\\All Users",
                                  L"C:\\ProgramData\\Microsoft", L"C:\\ProgramData\\Package Cache", L"C:\\ProgramData\\Packages"})
        EXPECT_NE(std::find(shared.begin(), shared.end(), std::filesystem::path(folder)), shared.end()) << text(folder);

    // As this machine names them (the default profile as the system records it).
    const testing::KnownFolderOverride program_data(platform::KnownFolder::ProgramData, dir / "ProgramData");
    const testing::KnownFolderOverride public_profile(platform::KnownFolder::Public, dir / "Users/Public");
    const wchar_t* profile_list = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    const std::filesystem::path recorded_default = dir / "Users/Default";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, profile_list, L"Default", REG_SZ, recorded_default.c_str(),
                              static_cast<DWORD>((recorded_default.native().size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // Picks up the two overrides and the recorded default profile together, so this has to run
    // before the value is deleted.
    const auto folders = leftover_protected_folders({});
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, profile_list, L"Default"), ERROR_SUCCESS);
    for (auto path : {dir / "Users/Public", dir / "Users/Public/Documents/Tool", dir / "ProgramData/Microsoft",
                      dir / "ProgramData/Microsoft/Windows/Start Menu/Programs/Tool",
                      dir / "ProgramData/Package Cache/{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}"})
        EXPECT_TRUE(disk::is_refused_shred_target(path, folders)) << text(path);
    // ProgramData is not closed as a whole: an ordinary program's folder directly below it can
    // still be a leftover.
    EXPECT_FALSE(disk::is_refused_shred_target(dir / "ProgramData/Tool", folders));
    for (auto path : {recorded_default / "AppData/Local/Tool", dir / "Users/Default User"})
        EXPECT_TRUE(disk::is_refused_shred_target(path, folders)) << text(path);

    // Never proposed, whatever the entry says.
    write_bytes(dir / "ProgramData/Package Cache/{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}/setup.exe", 10);
    write_bytes(dir / "Users/Public/Tool/data.bin", 10);
    const std::string cached = text(dir / "ProgramData/Package Cache/{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}");
    // The location and the icon's folder both exist and hold files, so the empty result comes from
    // protection. The name adds nothing, as the profile has no "Tool" folder.
    EXPECT_EQ(collect({"Tool", cached, text(dir / "Users/Public/Tool/tool.ico")}, folders), std::vector<LeftoverItem>{});
}

// The scan reads the remembered uninstall once the entry is gone.
TEST_F(LeftoverFolders, ScanAfterTheEntryIsGone) {
    testing::ScratchKey scratch;
    // The scan looks up the profile itself instead of taking it as an argument, so the known
    // folder is redirected to the temporary one.
    testing::KnownFolderOverride redirected(platform::KnownFolder::Profile, profile);
    const std::vector<UninstallRoot> roots = {{scratch.hive(), scratch / "Uninstall", "HKCU"}};
    const std::string entry = scratch / "Uninstall\\Tool";
    write_bytes(dir / "Tool/tool.exe", 20);
    write_bytes(profile / "AppData/Local/Tool/cache.bin", 5);
    scratch.writer("Uninstall\\Tool").text("DisplayName", "Tool").text("UninstallString", "x");

    // Hive labels are compared exactly, so the lower-case spelling is refused although the entry
    // exists.
    EXPECT_EQ(failure_of([&] { scan_uninstall_leftovers(roots, "hkcu", entry); }), "Unsupported registry hive");
    // Still registered: still installed, nothing left over.
    EXPECT_TRUE(scan_uninstall_leftovers(roots, "HKCU", entry).empty());

    RegDeleteTreeW(HKEY_CURRENT_USER, platform::widen(entry).c_str());
    // Gone without an uninstall of this run: the registry's own failure.
    EXPECT_TRUE(failure_of([&] { scan_uninstall_leftovers(roots, "HKCU", entry); }).starts_with("Cannot read registry entry: "));

    // Stores the name, location and icon under the same hive and path that the scan is asked for.
    // With the entry deleted, these are the sources left to work from.
    remember_uninstall("HKCU", entry, {"Tool", text(dir / "Tool"), ""});
    const auto items = scan_uninstall_leftovers(roots, "HKCU", entry);
    // The install folder with 20 bytes comes before the application data with 5, following the
    // rule of largest first.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].path, text(dir / "Tool"));
    EXPECT_EQ(items[1].path, text(profile / "AppData/Local/Tool"));
    // The scan itself records what it returns, so its result can be handed to the delete without a
    // separate step.
    EXPECT_TRUE(was_proposed_leftover(items[0].path));
}

}  // namespace
}  // namespace vorlent::software
