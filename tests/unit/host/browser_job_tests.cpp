// The browser of the window runs in a job of the program's own, and a one-time code is taken
// only over a connection whose other end is in it. Under Wine every process runs at one
// integrity level and none lower can be had to test with: the seams present a system with levels and the owner of
// the connection.

#include "app/host/browser_window.h"
#include "built_programs.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/tcp_peer.h"
#include "standin.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <fstream>
#include <optional>

namespace vorlent::app::host {
namespace {

// The processes this test program started whose program file has the given name.
std::vector<DWORD> own_children_named(const std::wstring& file_name) {
    std::vector<DWORD> found;
    const platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, file_name.c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    }
    return found;
}

// An elevated program's settings with the stand-in as the window's browser, which stays until
// the test lets it go (let_go).
class BrowserJob : public ::testing::Test {
public:
    void let_go() const { std::ofstream(tools.dir() / "let-go").put('1'); }

protected:
    BrowserJob() {
        tools.answer("browser", {{"waitForFile", "let-go"}});
        EXPECT_TRUE(CopyFileW((testing::build_tree() / "tests/standin/vorlent-standin.exe").c_str(), browser.c_str(), FALSE));
        settings.elevated = true;
        settings.configured_browser = browser;
    }

    testing::TempDir dir;
    const testing::KnownFolderOverride program_data{platform::KnownFolder::ProgramData, dir / "ProgramData"};
    testing::StandinScript tools;
    const std::filesystem::path browser = tools.dir() / "browser.exe";
    BrowserSettings settings;
};

TEST_F(BrowserJob, ACodeIsTakenOnlyOverAConnectionOfTheBrowserTheProgramStarted) {
    BrowserWindow window(settings);
    ASSERT_EQ(window.open("http://127.0.0.1:47213/#code=c").launch, WindowLaunch::Started);
    const std::vector<DWORD> started = own_children_named(L"browser.exe");
    ASSERT_EQ(started.size(), 1u);
    struct LetGo {
        const BrowserJob& test;
        DWORD pid;
        ~LetGo() {
            test.let_go();
            const platform::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
            if (process) WaitForSingleObject(process.get(), 60000);
        }
    } let_go{*this, started[0]};

    const platform::TcpConnection connection{{0x7f000001, 47213}, {0x7f000001, 50000}};
    const testing::OneLevelSystemOverride levels(false);
    {
        const testing::ConnectionOwnerOverride owner(started[0]);
        EXPECT_TRUE(window.code_peer_admitted(connection)) << "the browser it started";
    }
    {
        const testing::ConnectionOwnerOverride owner(GetCurrentProcessId());
        EXPECT_FALSE(window.code_peer_admitted(connection)) << "a process outside the browser's job";
        const testing::OneLevelSystemOverride one_level(true);
        EXPECT_TRUE(window.code_peer_admitted(connection)) << "where every process runs at one level";
    }
    {
        const testing::ConnectionOwnerOverride owner(0);
        EXPECT_FALSE(window.code_peer_admitted(connection)) << "no process of this machine";
    }
    // The table keeps a socket's maker's number after that process has ended, while another
    // holds the socket; the browser's process may since have been given that number.
    const platform::UniqueHandle browser_process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, started[0]));
    const std::optional<std::uint64_t> browser_created = platform::process_created(browser_process.get());
    ASSERT_TRUE(browser_created);
    {
        const testing::ConnectionOwnerOverride owner(started[0], *browser_created - 10'000'000);
        EXPECT_FALSE(window.code_peer_admitted(connection)) << "a socket made a second before the browser started";
    }
    {
        const testing::ConnectionOwnerOverride owner(started[0], std::nullopt);
        EXPECT_FALSE(window.code_peer_admitted(connection)) << "a socket the table gives no time for";
    }
    {
        const testing::ConnectionOwnerOverride owner(started[0], *browser_created);
        EXPECT_TRUE(window.code_peer_admitted(connection)) << "a socket made as the browser started";
    }
    settings.elevated = false;
    const BrowserWindow unelevated(settings);
    const testing::ConnectionOwnerOverride owner(GetCurrentProcessId());
    EXPECT_TRUE(unelevated.code_peer_admitted(connection)) << "unelevated, whoever has the code";
}

// A launch says whether a profile of a new name could mend it when no page comes: elevated,
// where processes run at different levels, only the browser started may take the page's code.
// Its browser counts as gone once it has ended and nothing it started runs.
TEST_F(BrowserJob, ABrowserThatEndedWithNothingOfItLeftIsGone) {
    BrowserWindow window(settings);
    EXPECT_FALSE(window.browser_gone()) << "none started";

    const testing::OneLevelSystemOverride levels(false);
    const WindowLaunchResult launched = window.open("http://127.0.0.1:47213/#code=c");
    ASSERT_EQ(launched.launch, WindowLaunch::Started);
    EXPECT_TRUE(launched.profile_redrawable);
    const std::vector<DWORD> started = own_children_named(L"browser.exe");
    ASSERT_EQ(started.size(), 1u);
    const platform::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, started[0]));
    ASSERT_TRUE(process);
    EXPECT_FALSE(window.browser_gone()) << "it runs";
    let_go();
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    // The job counts the process out as it ends.
    for (int i = 0; i < 600 && !window.browser_gone(); ++i) Sleep(100);
    EXPECT_TRUE(window.browser_gone());

    {
        const testing::OneLevelSystemOverride one_level(true);
        EXPECT_FALSE(window.open("http://127.0.0.1:47213/#code=d").profile_redrawable)
            << "where every process runs at one level, any may take the code";
    }
    settings.elevated = false;
    settings.profile_dir = dir / "Local" / "vorlent" / "browser";
    BrowserWindow unelevated(settings);
    EXPECT_FALSE(unelevated.open("http://127.0.0.1:47213/#code=e").profile_redrawable) << "unelevated";
    // The later browsers, let go at once, end before their folders go.
    for (DWORD pid : own_children_named(L"browser.exe")) {
        const platform::UniqueHandle later(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (later) WaitForSingleObject(later.get(), 60000);
    }
}

}  // namespace
}  // namespace vorlent::app::host
