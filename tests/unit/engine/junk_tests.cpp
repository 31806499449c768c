/*
 * Checks what the junk engine counts and deletes, and above all what it must leave alone. Most
 * tests write a small profile into a temporary folder, run measure_option or clean_option on it
 * through a directory lister, and compare exact byte counts and the files that remain. Scan and
 * clean are given the same option and folders, so their figures should agree. The lister is passed
 * in, which lets the link tests present a real folder as a link. The path and root rules are
 * checked on plain strings, without touching the disk.
 */
#include "engine/catalog.h"
#include "engine/junk.h"
#include "platform/text.h"
#include "link_lister.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorlent::engine {
namespace {

namespace fs = std::filesystem;
using testing::LinkPresentingLister;
using testing::TempDir;

// Brings a fixture path into the engine's own form. Paths built with dir / "Local/Temp" still hold
// forward slashes, which normalize_absolute turns into backslashes; a relative path or one with
// ".." would come back empty.
std::wstring w(const fs::path& p) { return normalize_absolute(p.native()); }
std::string platform_path(const fs::path& p) { return platform::narrow(p.native()); }

// A profile-like fixture: the option's junk, things beside it that must stay, and the
// folders the rails protect.
struct JunkFixture {
    TempDir dir;
    EngineFolders folders;

    // The folders overlap on purpose: UserTemp lies inside the protected Local folder, and the
    // engine's temporary folder lies inside UserTemp. A clean of UserTemp must therefore be
    // allowed although its parent is protected, and must still step around the engine's folder.
    JunkFixture() {
        folders.bases[Base::LocalAppData] = w(dir / "Local");
        folders.bases[Base::UserTemp] = w(dir / "Local/Temp");
        folders.bases[Base::Documents] = w(dir / "Documents");
        folders.protected_roots = {w(dir / "Local"), w(dir.path())};
        folders.user_folders = {w(dir / "Documents")};
        folders.engine_temp = {w(dir / "Local/Temp/vorlent-engine-temp")};
    }
};

// Two targets of different reach. The first takes whole trees in each folder that matches
// App\*\Cache; the second takes just *.log files lying directly in App, because its last flag is
// false. That is why App/run.log goes, while App/sub/inner.log stays.
OptionDef cache_option() {
    OptionDef o;
    o.id = "cache";
    o.name = "Cache";
    o.targets = {Target{Base::LocalAppData, L"App\\*\\Cache", {}, true},
                 Target{Base::LocalAppData, L"App", {L"*.log"}, false}};
    return o;
}

TEST(JunkScan, ReportsTheExactSizeOfMatchingFilesOnly) {
    JunkFixture f;
    f.dir.write("Local/App/Default/Cache/a.bin", std::string(1000, 'a'));
    f.dir.write("Local/App/Default/Cache/sub/b.bin", std::string(234, 'b'));
    f.dir.write("Local/App/Profile 1/Cache/c.bin", std::string(10, 'c'));
    f.dir.write("Local/App/run.log", std::string(5, 'l'));
    f.dir.write("Local/App/settings.json", std::string(77, 's'));       // no pattern match
    f.dir.write("Local/App/Default/Bookmarks", std::string(99, 'k'));   // beside the cache
    f.dir.write("Local/App/Default/Cache2/x", std::string(11, 'x'));    // not the named folder
    Win32DirectoryLister lister;
    const OptionSize size = measure_option(cache_option(), f.folders, lister);
    // Two profiles match the wildcard, so the sum is 1249 bytes in 4 files. The sizes of the files
    // that must not count, 77, 99 and 11, would each shift the total in a recognisable way.
    EXPECT_EQ(size.bytes, 1000u + 234u + 10u + 5u);
    EXPECT_EQ(size.files, 4u);
}

TEST(JunkClean, DeletesExactlyTheScannedFilesAndNothingBeside) {
    JunkFixture f;
    const auto a = f.dir.write("Local/App/Default/Cache/a.bin", std::string(1000, 'a'));
    const auto b = f.dir.write("Local/App/Default/Cache/deep/er/b.bin", std::string(234, 'b'));
    const auto log = f.dir.write("Local/App/run.log", std::string(5, 'l'));
    const auto keep1 = f.dir.write("Local/App/settings.json", "{}");
    const auto keep2 = f.dir.write("Local/App/Default/Bookmarks", "bm");
    const auto keep3 = f.dir.write("Local/App/sub/inner.log", "not top level");
    // Windows refuses to delete a file while it is marked read-only, so the clean has to deal with
    // the attribute for this file to be gone and its 1000 bytes to be in the 1239.
    SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY);
    Win32DirectoryLister lister;
    const CleanOutcome outcome = clean_option(cache_option(), f.folders, lister);
    EXPECT_EQ(outcome.bytes_freed, 1239u);
    EXPECT_EQ(outcome.files_deleted, 3u);
    EXPECT_TRUE(outcome.errors.empty());
    for (const auto& gone : {a, b, log}) EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const auto& kept : {keep1, keep2, keep3}) EXPECT_TRUE(fs::exists(kept)) << kept;
    // Emptied folders below the root go; the root itself stays.
    EXPECT_FALSE(fs::exists(f.dir / "Local/App/Default/Cache/deep"));
    // The root has to survive because it belongs to the application; the clean takes its contents
    // and the subfolders it emptied.
    EXPECT_TRUE(fs::exists(f.dir / "Local/App/Default/Cache"));
}

TEST(JunkClean, FileInUseIsSkippedWithPathAndMessage) {
    JunkFixture f;
    const auto busy = f.dir.write("Local/App/Default/Cache/busy.bin", "busy");
    const auto free = f.dir.write("Local/App/Default/Cache/free.bin", "free!");
    // A share mode of 0 denies other opens, including one for deletion, so the clean meets a
    // sharing violation, which is Windows error 32. The handle must stay open until clean_option
    // returns; it is closed before the checks so that the fixture folder can be removed even if
    // one of them fails.
    HANDLE held = CreateFileW(busy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Win32DirectoryLister lister;
    const CleanOutcome outcome = clean_option(cache_option(), f.folders, lister);
    CloseHandle(held);
    EXPECT_EQ(outcome.bytes_freed, 5u);
    ASSERT_EQ(outcome.errors.size(), 1u);
    // rfind with position 0 is a starts-with test: the message must begin with the path of the
    // busy file, in the engine's normalized form.
    EXPECT_EQ(outcome.errors[0].rfind(platform_path(w(busy)), 0), 0u) << outcome.errors[0];
    EXPECT_NE(outcome.errors[0].find("(os error 32)"), std::string::npos) << outcome.errors[0];
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_FALSE(fs::exists(free));
}

TEST(JunkLinks, AFolderShownAsLinkIsNeitherCountedNorEntered) {
    JunkFixture f;
    // "Linked" stands for a junction to a folder outside the option's root.
    const auto outside = f.dir.write("Local/App/Default/Cache/Linked/precious.doc", std::string(500, 'p'));
    const auto junk = f.dir.write("Local/App/Default/Cache/junk.tmp", std::string(20, 'j'));
    LinkPresentingLister lister;
    // The folder is an ordinary one on disk, and just the lister calls it a link. If the engine
    // entered it anyway, the 500 bytes would be counted and precious.doc really deleted, so the
    // test would notice.
    lister.present_as_link((f.dir / "Local/App/Default/Cache/Linked").native());
    EXPECT_EQ(measure_option(cache_option(), f.folders, lister).bytes, 20u);
    const CleanOutcome outcome = clean_option(cache_option(), f.folders, lister);
    EXPECT_EQ(outcome.bytes_freed, 20u);
    EXPECT_FALSE(fs::exists(junk));
    EXPECT_TRUE(fs::exists(outside));
}

TEST(JunkLinks, ALinkOnTheWayToTheRootOrAsTheBaseStopsTheTarget) {
    JunkFixture f;
    const auto inside = f.dir.write("Local/App/Default/Cache/a.bin", "aaaa");
    // The three places are a fixed part of the target's path, a folder matched by its wildcard,
    // and the base folder itself. Each turn builds a new lister, so exactly one link is in play,
    // and the 4 bytes of a.bin must stay uncounted and undeleted.
    for (const char* link : {"Local/App", "Local/App/Default", "Local"}) {
        LinkPresentingLister lister;
        lister.present_as_link((f.dir / link).native());
        EXPECT_EQ(measure_option(cache_option(), f.folders, lister).bytes, 0u) << link;
        EXPECT_EQ(clean_option(cache_option(), f.folders, lister).files_deleted, 0u) << link;
        EXPECT_TRUE(fs::exists(inside)) << link;
    }
}

TEST(JunkClean, TheEngineTemporaryFolderIsNeverTouched) {
    JunkFixture f;
    const auto own = f.dir.write("Local/Temp/vorlent-engine-temp/work.json", "engine");
    // This folder is not in the fixture's engine_temp list, yet it must stay too, so protection
    // cannot rest on the listed path alone.
    const auto other_engine = f.dir.write("Local/Temp/x/engine-temp/work.json", "engine");
    const auto junk = f.dir.write("Local/Temp/junk.tmp", "junk");
    OptionDef temp;
    temp.id = "tmp";
    temp.name = "Temporary files";
    // An empty path with no patterns means the whole base folder, which is the widest reach a
    // target can have here. Just the 4 bytes of junk.tmp may be counted.
    temp.targets = {Target{Base::UserTemp, L"", {}, true}};
    Win32DirectoryLister lister;
    EXPECT_EQ(measure_option(temp, f.folders, lister).bytes, 4u);
    clean_option(temp, f.folders, lister);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(other_engine));
    EXPECT_FALSE(fs::exists(junk));
}

// A standard user's clean of the system options: the user's own folders are cleaned, the
// machine-wide ones are not even looked at, and no option asks for rights.
TEST(JunkClean, KeepingToTheUsersFoldersLeavesMachineFoldersAlone) {
    JunkFixture f;
    f.folders.bases[Base::Windows] = w(f.dir / "Windows");
    const auto user_junk = f.dir.write("Local/Temp/junk.tmp", "junk");
    const auto dump = f.dir.write("Local/CrashDumps/app.dmp", "dump");
    const auto machine_junk = f.dir.write("Windows/Temp/machine.tmp", "machine");
    const auto machine_dump = f.dir.write("Windows/Minidump/m.dmp", "dump");
    // Has to come after the Windows base is set, since it works by removing machine bases from the
    // map. A target whose base is absent is then skipped without an error, which the loop below
    // checks through the empty error lists.
    keep_to_user_folders(f.folders);
    EXPECT_TRUE(f.folders.user_folders_only);
    EXPECT_EQ(f.folders.bases.count(Base::Windows), 0u);
    EXPECT_EQ(f.folders.bases.count(Base::UserTemp), 1u);
    Win32DirectoryLister lister;
    for (const char* key : {"system.tmp", "system.memory_dump"}) {
        const CleanOutcome outcome = clean_option(*find_option(key).option, f.folders, lister);
        EXPECT_EQ(outcome.errors, std::vector<std::string>{}) << key;
    }
    EXPECT_FALSE(fs::exists(user_junk));
    EXPECT_FALSE(fs::exists(dump));
    EXPECT_TRUE(fs::exists(machine_junk));
    EXPECT_TRUE(fs::exists(machine_dump));
}

TEST(JunkClean, AWholeUserFolderOptionEmptiesTheFolderButKeepsItsSettings) {
    JunkFixture f;
    const auto doc = f.dir.write("Documents/report.docx", std::string(300, 'd'));
    const auto nested = f.dir.write("Documents/Projects/plan.txt", std::string(20, 'p'));
    const auto settings = f.dir.write("Documents/desktop.ini", "[.ShellClassInfo]");
    const OptionRef ref = find_option("user_data_files.user_documents");
    ASSERT_NE(ref.option, nullptr);
    Win32DirectoryLister lister;
    // 300 + 20 = 320: desktop.ini is left out of the count as well as out of the clean, so the
    // size shown beforehand equals what is freed.
    EXPECT_EQ(measure_option(*ref.option, f.folders, lister).bytes, 320u);
    EXPECT_EQ(clean_option(*ref.option, f.folders, lister).bytes_freed, 320u);
    EXPECT_FALSE(fs::exists(doc));
    EXPECT_FALSE(fs::exists(nested));
    EXPECT_FALSE(fs::exists(f.dir / "Documents/Projects"));
    EXPECT_TRUE(fs::exists(settings));
    // Any other option that reached into Documents as a whole would be refused.
    OptionDef grabby;
    // The same folder as above, but this option does not set whole_user_folder, the flag that
    // permits a user folder as a root.
    grabby.targets = {Target{Base::Documents, L"", {}, true}};
    EXPECT_EQ(measure_option(grabby, f.folders, lister).bytes, 0u);
}

// A root inside Windows, a program folder or ProgramData is refused unless its option names
// a folder there; in a run for a user, the user's folders stay inside the user's profile.
TEST(SafetyRails, RootsStayWhereTheirTargetPoints) {
    EngineFolders folders;
    folders.machine_folders = {L"C:\\Windows", L"C:\\Program Files", L"C:\\ProgramData"};
    folders.bases[Base::Profile] = L"C:\\Users\\bob";
    // One row per root, with the base it was reached from and the base's own path. The same root
    // can change its answer with for_user: D:\Temp is allowed without it, but refused with it
    // because it lies outside C:\Users\bob.
    const struct {
        const wchar_t* root;
        Base base;
        const wchar_t* base_path;
        bool for_user;
        bool allowed;
    } cases[] = {
        {L"C:\\Windows\\Temp", Base::Windows, L"C:\\Windows", true, true},
        {L"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\Temp", Base::Windows, L"C:\\Windows", true, true},
        {L"C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueue", Base::ProgramData, L"C:\\ProgramData", true, true},
        {L"C:\\Users\\bob\\AppData\\Local\\Temp", Base::UserTemp, L"C:\\Users\\bob\\AppData\\Local\\Temp", true, true},
        // TEMP (or a link on the way) pointing into machine folders
        {L"C:\\Windows\\System32", Base::UserTemp, L"C:\\Windows\\System32", false, false},
        {L"C:\\Windows\\Temp\\x", Base::UserTemp, L"C:\\Users\\bob\\AppData\\Local\\Temp", false, false},
        {L"C:\\Program Files\\App\\cache", Base::LocalAppData, L"C:\\Program Files\\App", false, false},
        {L"C:\\ProgramData\\x", Base::RoamingAppData, L"C:\\ProgramData\\x", false, false},
        // …or into another profile, in a run for a user
        {L"C:\\Users\\Administrator\\AppData\\Local\\Temp", Base::UserTemp, L"C:\\Users\\Administrator", true, false},
        {L"C:\\Users\\Administrator\\AppData\\Local\\Temp", Base::UserTemp, L"C:\\Users\\Administrator", false, true},
        {L"D:\\Temp", Base::UserTemp, L"D:\\Temp", false, true},
        {L"D:\\Temp", Base::UserTemp, L"D:\\Temp", true, false},
        // a machine folder's option that reached another machine folder
        {L"C:\\Program Files\\x", Base::Windows, L"C:\\Windows", true, false},
    };
    for (const auto& c : cases) {
        folders.for_user = c.for_user;
        // base_refusal returns a value when it refuses and nothing when it allows, hence the
        // negation before comparing with the expected answer.
        EXPECT_EQ(!base_refusal(c.root, c.base, c.base_path, folders).has_value(), c.allowed)
            << platform_path(c.root) << " for_user=" << c.for_user;
    }
}

TEST(SafetyRails, RefuseRootsThatWouldTakeTooMuch) {
    EngineFolders folders;
    folders.protected_roots = {L"C:\\Windows", L"C:\\Program Files", L"C:\\Users\\ann", L"C:\\Users\\ann\\AppData\\Local"};
    folders.user_folders = {L"C:\\Users\\ann\\Documents"};
    folders.engine_temp = {L"C:\\ProgramData\\Vorlent\\engine-temp"};
    OptionDef plain;
    OptionDef whole;
    whole.whole_user_folder = true;
    // Each row asks whether a root may be emptied by an ordinary option or by one flagged for
    // whole user folders. A refusal covers the protected folder itself and the folders above it,
    // not those below: C:\Users and C:\Users\ann are refused, C:\Users\ann\AppData\Local\Temp is
    // allowed. The engine's temporary folder is stricter, as what lies below it is refused too.
    const struct {
        const wchar_t* root;
        const OptionDef* option;
        bool allowed;
    } cases[] = {
        {L"C:\\", &plain, false},
        {L"D:\\", &whole, false},
        {L"\\\\server\\share", &plain, false},
        {L"C:\\Windows", &plain, false},
        {L"c:\\windows", &plain, false},
        {L"C:\\Windows\\Temp", &plain, true},
        {L"C:\\Program Files", &plain, false},
        {L"C:\\Users", &plain, false},                       // holds a profile
        {L"C:\\Users\\ann", &whole, false},                  // a profile root, even for whole-folder options
        {L"C:\\Users\\ann\\AppData\\Local", &plain, false},
        {L"C:\\Users\\ann\\AppData\\Local\\Temp", &plain, true},
        {L"C:\\Users\\ann\\Documents", &plain, false},
        {L"C:\\Users\\ann\\Documents", &whole, true},
        {L"C:\\Users\\ann\\Documents\\WeChat Files", &plain, true},
        {L"C:\\ProgramData\\Vorlent\\engine-temp", &plain, false},
        {L"C:\\ProgramData\\Vorlent\\engine-temp\\x", &plain, false},
        {L"C:\\Windows\\..\\Users", &plain, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!root_refusal(c.root, *c.option, folders).has_value(), c.allowed) << platform_path(c.root);
    // Named files directly in a protected folder are fine; never in a drive root.
    EXPECT_FALSE(root_refusal(L"C:\\Windows", plain, folders, true).has_value());
    EXPECT_TRUE(root_refusal(L"C:\\", plain, folders, true).has_value());
    // A target is narrow when it names files by pattern and stays in the top folder. Recursion, a
    // bare "*" or an empty pattern list each make it wide.
    EXPECT_TRUE(is_narrow(Target{Base::Windows, L"", {L"MEMORY.DMP"}, false}));
    EXPECT_FALSE(is_narrow(Target{Base::Windows, L"", {L"MEMORY.DMP"}, true}));
    EXPECT_FALSE(is_narrow(Target{Base::Windows, L"", {L"*"}, false}));
    EXPECT_FALSE(is_narrow(Target{Base::Windows, L"", {}, false}));
}

TEST(PathRules, NormalizeMatchAndContain) {
    EXPECT_EQ(normalize_absolute(L"C:/a//b\\"), L"C:\\a\\b");
    EXPECT_EQ(normalize_absolute(L"C:"), L"C:\\");
    EXPECT_EQ(normalize_absolute(L"\\\\?\\C:\\x"), L"C:\\x");
    // An empty result means the path is unusable. Relative paths and paths with ".." are rejected
    // rather than resolved, so callers must check for the empty string.
    EXPECT_EQ(normalize_absolute(L"relative\\x"), L"");
    EXPECT_EQ(normalize_absolute(L"C:\\a\\..\\b"), L"");
    EXPECT_TRUE(path_within(L"C:\\A\\b", L"c:\\a"));
    // Containment stops at separators: C:\Ab begins with the text C:\A but is not inside that
    // folder. Case is ignored, as the line above shows.
    EXPECT_FALSE(path_within(L"C:\\Ab", L"C:\\A"));
    EXPECT_TRUE(wildcard_match(L"thumbcache_*.db", L"THUMBCACHE_256.db"));
    EXPECT_FALSE(wildcard_match(L"*.pf", L"a.pfx"));
    EXPECT_TRUE(wildcard_match(L"Profile *", L"Profile 12"));
    EXPECT_FALSE(wildcard_match(L"Profile *", L"Default"));
    EXPECT_EQ(long_path(L"C:\\x"), L"\\\\?\\C:\\x");
}

TEST(JunkClean, LongPathsAreFoundAndDeleted) {
    JunkFixture f;
    std::wstring deep = w(f.dir / "Local/App/Default/Cache");
    fs::create_directories(deep);
    // CreateDirectoryW makes one level per call, so the path grows by one folder of 37 characters,
    // separator included, at a time. 400 is well past the classic Windows limit of 260, which is
    // why these calls go through long_path.
    while (deep.size() < 400) {
        deep += L"\\a-rather-long-folder-name-0123456789";
        ASSERT_TRUE(CreateDirectoryW(long_path(deep).c_str(), nullptr));
    }
    const std::wstring file = deep + L"\\far.bin";
    HANDLE h = CreateFileW(long_path(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, std::string(42, 'f').data(), 42, &written, nullptr);
    CloseHandle(h);
    Win32DirectoryLister lister;
    EXPECT_EQ(measure_option(cache_option(), f.folders, lister).bytes, 42u);
    const CleanOutcome outcome = clean_option(cache_option(), f.folders, lister);
    EXPECT_EQ(outcome.bytes_freed, 42u);
    // Reports each message as its own failure, so a broken run shows which path could not be
    // deleted.
    for (const auto& e : outcome.errors) ADD_FAILURE() << e;
    EXPECT_EQ(GetFileAttributesW(long_path(file).c_str()), INVALID_FILE_ATTRIBUTES);
    // The deep folders were emptied, so they went too; TempDir can remove the rest.
    EXPECT_FALSE(fs::exists(f.dir / "Local/App/Default/Cache/a-rather-long-folder-name-0123456789"));
}

TEST(JunkClean, NamesEndingInADotOrABlankAreFoundAndDeleted) {
    JunkFixture f;
    // Windows drops a trailing dot or blank from an ordinary path, so a plain call would look for
    // "report" instead of "report.". For the same reason the checks use exists_as_written:
    // fs::exists could report such a file as gone while it is still there.
    const auto dotted = f.dir.write("Local/App/Default/Cache/report.", std::string(10, 'r'));
    const auto blank = f.dir.write("Local/App/Default/Cache/inner./blank ", std::string(20, 'b'));
    Win32DirectoryLister lister;
    EXPECT_EQ(measure_option(cache_option(), f.folders, lister).bytes, 30u);
    const CleanOutcome outcome = clean_option(cache_option(), f.folders, lister);
    EXPECT_EQ(outcome.bytes_freed, 30u);
    for (const auto& e : outcome.errors) ADD_FAILURE() << e;
    EXPECT_FALSE(testing::exists_as_written(dotted));
    EXPECT_FALSE(testing::exists_as_written(blank));
    EXPECT_FALSE(testing::exists_as_written(f.dir / "Local/App/Default/Cache/inner."));
}

}  // namespace
}  // namespace vorlent::engine
