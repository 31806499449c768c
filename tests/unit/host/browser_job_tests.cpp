// The browser of the window runs in a job of the program's own, and a one-time code is taken
// only over a connection whose other end is in it. Under Wine every process runs at one
// integrity level and none lower can be had to test with: the seams present a system with levels and the owner of
// the connection.

#include "app/host/browser_window.h"
#include "built_programs.h"
#include "platform/known_folders.h"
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

TEST(BrowserJob, ACodeIsTakenOnlyOverAConnectionOfTheBrowserTheProgramStarted) {
    testing::TempDir dir;
    const testing::KnownFolderOverride program_data(platform::KnownFolder::ProgramData, dir / "ProgramData");
    testing::StandinScript tools;
    // The browser stays until the test lets it go.
    tools.answer("browser", {{"waitForFile", "let-go"}});
    const std::filesystem::path browser = tools.dir() / "browser.exe";
    ASSERT_TRUE(CopyFileW((testing::build_tree() / "tests/standin/vorlent-standin.exe").c_str(), browser.c_str(), FALSE));

    BrowserSettings settings;
    settings.elevated = true;
    settings.configured_browser = browser;
    BrowserWindow window(settings);
    ASSERT_EQ(window.open("http://127.0.0.1:47213/#code=c").launch, WindowLaunch::Started);
    const std::vector<DWORD> started = own_children_named(L"browser.exe");
    ASSERT_EQ(started.size(), 1u);
    struct LetGo {
        const testing::StandinScript& tools;
        DWORD pid;
        ~LetGo() {
            std::ofstream(tools.dir() / "let-go").put('1');
            const platform::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
            if (process) WaitForSingleObject(process.get(), 60000);
        }
    } let_go{tools, started[0]};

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
    settings.elevated = false;
    const BrowserWindow unelevated(settings);
    const testing::ConnectionOwnerOverride owner(GetCurrentProcessId());
    EXPECT_TRUE(unelevated.code_peer_admitted(connection)) << "unelevated, whoever has the code";
}

}  // namespace
}  // namespace vorlent::app::host
