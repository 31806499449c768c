/*
 * Tests the log from the text of one line up to the installed process-wide logger: formatting,
 * file sharing, choice of folder, pruning at start, the running size cap and rate limiting. Most
 * tests open a logger on a file in a temporary tree, write records and compare the bytes on disk.
 * The LogFolders fixture redirects the known folders, so path and pruning functions act inside
 * that tree. The installed logger is shared by the whole process, so tests that replace it put the
 * former one back.
 */
#include "app/logging.h"

#include "app/data_dirs.h"
#include "app/log_file.h"
#include "platform/machine_folder.h"
#include "platform/notices.h"
#include "app_test_support.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace vorlent::log {
namespace {

using testing::EnvOverride;
using testing::read_file;

// std::tm counts years from 1900 and months from 0, so 2026-01 is stored as 126 and 0. The fields
// not set here stay zero.
std::tm time_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct LineCase {
    Level level;
    std::string message;
    std::string line;
};

// The message is copied as it is: an empty one leaves the space after the bracket, and a line
// break inside one starts a line without a stamp.
TEST(LogLine, IsStampLevelAndMessage) {
    const std::tm at = time_of(2026, 1, 2, 3, 4, 5);
    const LineCase cases[] = {
        {Level::Info, "Vorlent starting", "2026-01-02 03:04:05 [INFO] Vorlent starting\n"},
        {Level::Warn, "disk full", "2026-01-02 03:04:05 [WARN] disk full\n"},
        {Level::Error, "", "2026-01-02 03:04:05 [ERROR] \n"},
        {Level::Info, "first\nsecond", "2026-01-02 03:04:05 [INFO] first\nsecond\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_line(c.level, at, c.message), c.line);
    EXPECT_EQ(format_line(Level::Info, time_of(1999, 12, 31, 23, 59, 59), "x"), "1999-12-31 23:59:59 [INFO] x\n");
}

// The match is case-sensitive and looks at the last extension, so old.log.1 fails on its .1. A
// bare .log is a name without an extension.
TEST(LogLine, OnlyNamesEndingInDotLogCount) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"vorlent.log", true}, {L"old.log", true},  {L"a.b.log", true}, {L"old.LOG", false},
        {L"old.Log", false},    {L"old.log.1", false}, {L".log", false}, {L"log", false},
        {L"oldlog", false},     {L"old.logs", false},
    };
    for (const auto& [name, counts] : cases) EXPECT_EQ(has_log_extension(name), counts) << platform::narrow(name);
}

TEST(FileLogger, WritesInfoAndAboveOneLineEachAndDropsTheRest) {
    testing::TempDir dir;
    std::ostringstream diagnostics;
    auto logger = open_file_logger(dir / "vorlent.log", diagnostics);
    logger->log(Level::Warn, "disk full");
    logger->log(Level::Debug, "never written");
    logger->log(Level::Trace, "never written");
    logger->log(Level::Info, "two\nlines");
    logger->log(Level::Error, "failed");
    logger->flush();
    EXPECT_EQ(diagnostics.str(), "");

    // The stamps come from the clock, so only their shape is matched. regex_match must cover the
    // whole file, which also proves that the Debug and Trace records left nothing behind.
    const std::regex expected(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[WARN\\] disk full\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO\\] two\n"
        "lines\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[ERROR\\] failed\n");
    const std::string text = read_file(dir / "vorlent.log");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(FileLogger, AppendsToWhatIsThereAndLetsOthersReadWriteAndDelete) {
    testing::TempDir dir;
    const auto path = dir.write("vorlent.log", "earlier run\n");
    std::ostringstream diagnostics;
    auto logger = open_file_logger(path, diagnostics);
    {
        // Another program (a service in console mode) opens the same file meanwhile.
        platform::UniqueHandle other(CreateFileW(path.c_str(), FILE_GENERIC_WRITE & ~FILE_WRITE_DATA,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
        // The open succeeds only if the logger's handle shares write access. Without
        // FILE_WRITE_DATA the handle can just append, so its bytes land at the current end of the
        // file.
        ASSERT_TRUE(other);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(other.get(), "other\n", 6, &written, nullptr));
    }
    // The logger was opened when the file held 12 bytes, and the other program has since made it
    // 18. The record must go to the present end; writing at a remembered offset of 12 would
    // overwrite "other".
    logger->log(Level::Info, "this run");
    const std::string text = read_file(path);
    EXPECT_EQ(text.rfind("earlier run\nother\n", 0), 0u) << text;
    EXPECT_NE(text.find("[INFO] this run\n"), std::string::npos) << text;
    // The logger still has the file open, so this succeeds only if it was opened with delete
    // sharing.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(FileLogger, AFileThatCannotBeOpenedIsReportedOnceAndLoggingGoesNowhere) {
    testing::TempDir dir;
    const auto path = dir.write("vorlent.log", "");
    // Share mode 0 shuts out every other open, so the logger's own attempt ends in
    // ERROR_SHARING_VIOLATION.
    platform::UniqueHandle locked(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked);

    std::ostringstream diagnostics;
    auto logger = open_file_logger(path, diagnostics);
    // A failed open still yields a logger, so callers can log without testing for null.
    ASSERT_TRUE(logger);
    EXPECT_EQ(diagnostics.str(), "Failed to open log file " + platform::path_to_utf8(path) + ": " +
                                     platform::io_error_text(ERROR_SHARING_VIOLATION) + "\n");
    logger->log(Level::Error, "lost");
    // The lock has to go before read_file can open the file. The empty text then shows that the
    // record was dropped and not held back for a later write.
    locked.reset();
    EXPECT_EQ(read_file(path), "");
}

TEST(LogFacade, DiscardsRecordsUntilALoggerIsInstalled) {
    // With no logger installed even Error counts as disabled, so callers that ask first skip the
    // work of building a record.
    FileLogger* const before = replace_logger(nullptr);
    EXPECT_FALSE(enabled(Level::Error));
    warn("vorlent_lib", "nowhere");  // must not crash
    replace_logger(before);

    testing::LogCapture capture;
    // From here the captured logger is the installed one and sets the threshold: Info and Error
    // pass, Debug does not. It is taken out again when capture goes out of scope.
    EXPECT_TRUE(enabled(Level::Error));
    EXPECT_TRUE(enabled(Level::Info));
    EXPECT_FALSE(enabled(Level::Debug));
    warn("vorlent_lib::scheduler", "scheduled clean skipped");
    debug("vorlent_lib::scheduler", "hidden");
    const std::string text = capture.text();
    EXPECT_NE(text.find("[WARN] scheduled clean skipped\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("vorlent_lib"), std::string::npos) << "the target is not written";
    EXPECT_EQ(text.find("hidden"), std::string::npos);
}

// A user whose folders are redirected to a fresh temporary tree, as the system reports them.
// The environment says otherwise throughout: the log's folders never follow it.
class LogFolders : public ::testing::Test {
protected:
    std::filesystem::path roaming() const { return dir_ / "Roaming"; }
    std::filesystem::path app_dir() const { return roaming() / "vorlent"; }
    std::filesystem::path system_dir() const { return dir_ / "ProgramData" / "Vorlent" / "logs"; }

    // Must stay the first member: the overrides below build their paths from it. Members are
    // destroyed in reverse order, so the overrides end before the tree is removed.
    testing::TempDir dir_;
    testing::KnownFolderOverride roaming_override_{platform::KnownFolder::RoamingAppData, roaming()};
    testing::KnownFolderOverride profile_override_{platform::KnownFolder::Profile, dir_ / "me"};
    testing::KnownFolderOverride program_data_override_{platform::KnownFolder::ProgramData, dir_ / "ProgramData"};
    EnvOverride appdata_{L"APPDATA", (dir_ / "elsewhere" / "Roaming").native()};
    EnvOverride profile_{L"USERPROFILE", LR"(C:\Windows\system32\config\systemprofile)"};
    EnvOverride program_data_{L"ProgramData", (dir_ / "elsewhere" / "ProgramData").native()};
};

TEST_F(LogFolders, AnOrdinaryUserLogsInTheAppDataFolder) {
    // The fixture sets USERPROFILE to the system profile, so this fails if the decision is ever
    // taken from the environment.
    EXPECT_FALSE(is_system_profile()) << "USERPROFILE names the system profile, the system does not";
    EXPECT_EQ(app_log_path(), app_dir() / "vorlent.log");
    EXPECT_EQ(engine_log_path(), app_dir() / "engine.log");
    EXPECT_EQ(system_log_dir(), system_dir()) << "the system's ProgramData, not the variable's";
}

// One pair of known folders and whether they mark the system account; name labels the case in a
// failure.
struct ProfileCase {
    const char* name;
    std::wstring roaming;
    std::wstring profile;
    bool system;
};

// Either folder is enough to mark the system account, and case does not matter. The second row
// differs from the first only in its capitals, the third carries the mark only in the profile
// folder.
TEST_F(LogFolders, TheSystemAccountIsRecognisedByItsProfileFolders) {
    const ProfileCase cases[] = {
        {"system roaming folder", LR"(C:\Windows\system32\config\systemprofile\AppData\Roaming)", LR"(C:\Users\me)", true},
        {"mixed case", LR"(C:\WINDOWS\System32\Config\SystemProfile\AppData\Roaming)", LR"(C:\Users\me)", true},
        {"profile when the roaming folder says nothing", LR"(C:\Users\me\AppData\Roaming)",
         LR"(C:\Windows\system32\config\SYSTEMPROFILE)", true},
        {"ordinary user", LR"(C:\Users\me\AppData\Roaming)", LR"(C:\Users\me)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's overrides and end with each pass, so no case sees the folders
        // of the one before.
        testing::KnownFolderOverride roaming(platform::KnownFolder::RoamingAppData, std::filesystem::path(c.roaming));
        testing::KnownFolderOverride profile(platform::KnownFolder::Profile, std::filesystem::path(c.profile));
        EXPECT_EQ(is_system_profile(), c.system);
        // The system account's two logs go under ProgramData, any other user's under the roaming
        // folder.
        const auto folder = c.system ? system_dir() : std::filesystem::path(c.roaming) / "vorlent";
        EXPECT_EQ(app_log_path(), folder / "vorlent.log");
        EXPECT_EQ(engine_log_path(), folder / "engine.log");
    }
}

// A file laid out before pruning; kept says whether it must still exist afterwards.
struct LogFile {
    const char* where;  // "app" or "system"
    const char* name;
    std::uintmax_t size;
    bool kept;
};

// The limit is 10 × 1024 × 1024 = 10,485,760 bytes and must be exceeded: a log of exactly that
// size stays, one byte more is removed. Files without the exact .log extension stay at any size.
// Both folders are pruned, although this process runs as an ordinary user.
TEST_F(LogFolders, PruningRemovesOnlyLogsLargerThanTenMebibytes) {
    constexpr std::uintmax_t limit = 10'485'760;
    const LogFile files[] = {
        {"app", "vorlent.log", limit + 1, false},
        {"app", "engine.log", limit, true},
        {"app", "old.log", 20 * 1024 * 1024, false},
        {"app", "upper.LOG", 20 * 1024 * 1024, true},
        {"app", "old.log.1", 20 * 1024 * 1024, true},
        {"app", ".log", 20 * 1024 * 1024, true},
        {"app", "preferences.json", 20 * 1024 * 1024, true},
        {"app", "small.log", 10, true},
        {"system", "vorlent.log", limit, true},
        {"system", "engine.log", limit + 1, false},
        {"system", "service.log", 20 * 1024 * 1024, false},
    };
    for (const auto& f : files) {
        const auto path = (std::string_view(f.where) == "app" ? app_dir() : system_dir()) / f.name;
        std::filesystem::create_directories(path.parent_path());
        { std::ofstream create(path, std::ios::binary); }
        // Sets the length directly, so the large files need no content written.
        std::filesystem::resize_file(path, f.size);
    }
    // A folder named like a log is left alone.
    std::filesystem::create_directories(app_dir() / "folder.log");

    prune_logs();

    for (const auto& f : files) {
        const auto path = (std::string_view(f.where) == "app" ? app_dir() : system_dir()) / f.name;
        EXPECT_EQ(std::filesystem::exists(path), f.kept) << f.where << "/" << f.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(app_dir() / "folder.log"));
}

// The machine-wide log folder is made only by the system account's process, with its own
// access list; a user's process never makes it (SYSTEM would then write in a user's folder).
TEST_F(LogFolders, PruningCreatesTheFoldersOfItsOwnAccount) {
    // Run as an ordinary user, this creates the roaming folder but not even the parent of the
    // system log folder.
    prune_logs();
    EXPECT_TRUE(std::filesystem::is_directory(app_dir()));
    EXPECT_FALSE(std::filesystem::exists(system_dir().parent_path()));

    // Redirecting the profile folder alone turns the process into the system account for this
    // code; the roaming folder still points into the temporary tree.
    testing::KnownFolderOverride system_profile{platform::KnownFolder::Profile,
                                                std::filesystem::path(L"C:\\Windows\\system32\\config\\systemprofile")};
    ASSERT_TRUE(is_system_profile());
    prune_logs();
    EXPECT_TRUE(std::filesystem::is_directory(system_dir()));
    // No refusal text means that the new folder passes the same check that is applied to one found
    // already there.
    EXPECT_EQ(platform::machine_folder_refusal(system_dir().parent_path()), std::nullopt);
}

// A folder another user made first is refused, never written in. (Under Wine every folder is
// this account's, so the owner rule is shown on the owners themselves.)
TEST_F(LogFolders, AMachineFolderMadeBySomeoneElseIsRefused) {
    // Neither Fresh nor logs exists yet, so one call has to create both levels.
    const auto fresh = dir_ / "ProgramData" / "Fresh";
    EXPECT_EQ(platform::prepare_machine_folder(fresh / "logs"), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(fresh / "logs"));
    const std::wstring own = L"S-1-5-21-1-2-3-1001";
    // The first field is this account's own identifier. The second decides whether that account is
    // turned away as an owner: with true it is refused, with false accepted. LocalSystem and
    // Administrators pass with it set.
    const platform::OwnerTrust trust{own, true};
    EXPECT_TRUE(platform::trusted_folder_owner(L"S-1-5-18", trust));
    EXPECT_TRUE(platform::trusted_folder_owner(L"S-1-5-32-544", trust));
    EXPECT_FALSE(platform::trusted_folder_owner(own, trust));  // the same user's programs without rights
    EXPECT_TRUE(platform::trusted_folder_owner(own, {own, false}));  // where every file is this account's
    EXPECT_FALSE(platform::trusted_folder_owner(L"S-1-5-21-1-2-3-1002", trust));  // another user
    EXPECT_FALSE(platform::trusted_folder_owner(L"S-1-5-32-545", trust));         // Users
    EXPECT_FALSE(platform::trusted_folder_owner(L"S-1-1-0", trust));              // Everyone
    EXPECT_FALSE(platform::trusted_folder_owner(L"", {L"", false}));
    // An ordinary file under the folder's name gets a refusal text of its own, apart from the
    // owner rule.
    std::ofstream(dir_ / "ProgramData" / "not-a-folder") << "x";
    EXPECT_EQ(platform::machine_folder_refusal(dir_ / "ProgramData" / "not-a-folder"), std::optional<std::string>("is not a folder"));
}

TEST_F(LogFolders, AStartAfterPruningAppendsToAKeptLogOrStartsANewOne) {
    constexpr std::uintmax_t limit = 10'485'760;
    // Runs once at the limit, where the log is kept, and once a byte above it, where it is
    // removed. The second pass reuses the folder, so the file is truncated first to clear the line
    // left by the first.
    for (const std::uintmax_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        std::filesystem::create_directories(app_dir());
        { std::ofstream create(app_log_path(), std::ios::binary | std::ios::trunc); }
        std::filesystem::resize_file(app_log_path(), size);

        // What init_logging does, without installing the process's one logger.
        prune_logs();
        std::ostringstream diagnostics;
        auto logger = open_file_logger(app_log_path(), diagnostics);
        const std::string line = "[INFO] Vorlent starting\n";
        logger->log(Level::Info, "Vorlent starting");
        // Closes the file before its size and tail are read.
        logger.reset();

        const std::uintmax_t kept = size == limit ? limit : 0;
        const std::uintmax_t stamp = std::string("2026-01-02 03:04:05 ").size();
        EXPECT_EQ(std::filesystem::file_size(app_log_path()), kept + stamp + line.size());
        std::ifstream log_file(app_log_path(), std::ios::binary);
        // Reads just the last 24 bytes, since a kept log has ten mebibytes of filler before them.
        log_file.seekg(-static_cast<std::streamoff>(line.size()), std::ios::end);
        std::string tail(line.size(), '\0');
        log_file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        EXPECT_EQ(tail, line);
        EXPECT_EQ(diagnostics.str(), "");
    }
}

// admit() returns nothing for a record held back, otherwise the number held back since the last
// one let through. The time is passed in, so a minute goes by without sleeping.
TEST(RateLimiter, LetsABurstThroughPerWindowAndCountsTheRest) {
    using namespace std::chrono_literals;
    app::RateLimiter limiter(2, 60s);
    // An hour past the clock's epoch, so the first record does not fall on a default time point.
    const auto t0 = app::RateLimiter::Clock::time_point{} + 1h;
    EXPECT_EQ(limiter.admit(t0), std::optional<std::uint64_t>(0));
    EXPECT_EQ(limiter.admit(t0 + 1s), std::optional<std::uint64_t>(0));
    // Two records have used up the window that began at t0. These five and the one at 59 s are
    // held back, which makes the 6 reported at 61 s.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.admit(t0 + 2s), std::nullopt);
    EXPECT_EQ(limiter.admit(t0 + 59s), std::nullopt);
    // A new window: the next record goes out and says how many were held back.
    EXPECT_EQ(limiter.admit(t0 + 61s), std::optional<std::uint64_t>(6));
    // The record at 61 s was the first of the new window and this is the second, so the one at 63
    // s is held back again.
    EXPECT_EQ(limiter.admit(t0 + 62s), std::optional<std::uint64_t>(0));
    EXPECT_EQ(limiter.admit(t0 + 63s), std::nullopt);
}

// A log that reaches its running cap gets one closing record and then stops growing, so a
// flood of records between two starts cannot fill the disk.
TEST_F(LogFolders, ARunningLogStopsGrowingAtItsCap) {
    std::filesystem::create_directories(app_dir());
    { std::ofstream create(app_log_path(), std::ios::binary | std::ios::trunc); }
    // Leaves 100 bytes below the cap. The first line takes 32 (stamp 20, "[WARN] " 7, "fits" 4,
    // line break 1), which leaves 68; the next kind needs 78 and no longer fits.
    std::filesystem::resize_file(app_log_path(), max_running_log_size - 100);
    std::ostringstream diagnostics;
    auto logger = open_file_logger(app_log_path(), diagnostics);
    logger->log(Level::Warn, "fits");
    const std::uintmax_t after_first = std::filesystem::file_size(app_log_path());
    EXPECT_LT(after_first, max_running_log_size);
    for (int i = 0; i < 1000; ++i) logger->log(Level::Warn, "IPC connection refused: a record that does not fit");
    logger.reset();
    const std::uintmax_t final_size = std::filesystem::file_size(app_log_path());
    // The closing record may itself pass the cap: at 92 bytes it ends the file 24 over. The
    // allowance of 200 covers one such record, but not a few of the thousand.
    EXPECT_LT(final_size, max_running_log_size + 200);
    std::ifstream log_file(app_log_path(), std::ios::binary);
    // Starts behind the filler and the first record, so the text checked is what came after the
    // log was nearly full.
    log_file.seekg(static_cast<std::streamoff>(after_first));
    std::string rest((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(rest.find("[WARN] log size limit reached; records are dropped until the next start\n"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("does not fit"), std::string::npos);
}

}  // namespace
}  // namespace vorlent::log

namespace vorlent::log {
namespace {

// The installed log stays open until the process ends, so its folder cannot be a TempDir
// (removed after each test); this test reuses one fixed folder instead.
TEST(InitLogging, PrunesInstallsOnceAndKeepsItsFile) {
    const auto root = testing::scratch_root() / "init-logging";
    // Worked out once, before any override changes, so it keeps naming the first log after the
    // roaming folder is redirected again below.
    const auto app_dir = root / "Roaming" / "vorlent";
    const auto program_data = root / "ProgramData";
    testing::KnownFolderOverride roaming(platform::KnownFolder::RoamingAppData, root / "Roaming");
    testing::KnownFolderOverride profile(platform::KnownFolder::Profile, root / "me");
    testing::KnownFolderOverride machine(platform::KnownFolder::ProgramData, program_data);
    std::filesystem::create_directories(app_dir);
    // The folder outlives the run, so a log left from earlier would spoil the check below that
    // none appears here.
    std::filesystem::remove(program_data / "Vorlent" / "logs" / "vorlent.log");
    { std::ofstream create(app_dir / "vorlent.log", std::ios::binary | std::ios::trunc); }
    // One byte over the pruning limit, so the file has to be replaced before the first record is
    // written.
    std::filesystem::resize_file(app_dir / "vorlent.log", 10'485'761);
    // Starts with no logger, so records seen after init_logging() can come only from the one it
    // installs.
    FileLogger* const before = replace_logger(nullptr);

    init_logging();
    info("vorlent_lib", "Vorlent starting");
    EXPECT_TRUE(enabled(Level::Info));
    const std::string first = read_file(app_dir / "vorlent.log");
    // The class of 19 characters stands for the stamp. A failure prints the size and not the text,
    // which could be over ten mebibytes if pruning did not happen.
    EXPECT_TRUE(std::regex_match(first, std::regex("[-0-9: ]{19} \\[INFO\\] Vorlent starting\n"))) << first.size();

    // A second call neither reopens nor moves the log, even when its folder would differ.
    testing::KnownFolderOverride system(platform::KnownFolder::RoamingAppData,
                                        std::filesystem::path(LR"(C:\Windows\system32\config\systemprofile\AppData\Roaming)"));
    // The roaming folder now names the system profile, so a call that chose its path anew would
    // log under ProgramData.
    init_logging();
    info("vorlent_lib", "still here");
    EXPECT_FALSE(std::filesystem::exists(program_data / "Vorlent" / "logs" / "vorlent.log"));
    EXPECT_NE(read_file(app_dir / "vorlent.log").find("[INFO] still here\n"), std::string::npos);
    // What the platform layer got over (a process start tried again) is in the log too.
    platform::notice("defrag.exe: start try 1 of 4 failed");
    EXPECT_NE(read_file(app_dir / "vorlent.log").find("[WARN] defrag.exe: start try 1 of 4 failed\n"), std::string::npos);

    // The installed logger is never closed; later tests in this process log nowhere.
    replace_logger(before);
}

}  // namespace
}  // namespace vorlent::log
