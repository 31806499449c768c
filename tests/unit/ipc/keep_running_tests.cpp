/*
 * Checks the text file of process ids by which the desktop programs agree on who stops the
 * service: each registers its id, and the last live one to leave is told to stop it. Parsing and
 * formatting are tested on plain strings, the registry on a file in a temporary directory, with a
 * suspended child process as the second client. The last test covers starting the service while
 * the program exits.
 */
#include "app/app_exiting.h"
#include "ipc/keep_running.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vorlent::ipc {
namespace {

TEST(UiClientsFile, ReadsOnlyDecimalIds) {
    EXPECT_EQ(parse_ui_client_pids("123\n  456 \r\nabc\n-5\n+7"), (std::vector<std::uint32_t>{123, 456, 7}));
    EXPECT_EQ(parse_ui_client_pids(""), std::vector<std::uint32_t>{});
    // The largest 32-bit id is kept; one more does not fit and is dropped, not wrapped to 0.
    EXPECT_EQ(parse_ui_client_pids("4294967295\n4294967296"), std::vector<std::uint32_t>{4294967295u});
    EXPECT_EQ(format_ui_client_pids({1, 22, 333}), "1\n22\n333");
}

// A live process that is not this one: a suspended child, ended by the destructor.
class OtherProcess {
public:
    // Created suspended, the child never runs its command, so it stays alive until end() is
    // called.
    OtherProcess() {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring command = L"cmd.exe /c exit";
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                            nullptr, nullptr, &si, &info_))
            throw std::runtime_error("cannot start a child process");
    }
    ~OtherProcess() { end(); }
    // May be called twice, by a test and then by the destructor: the cleared handle makes the
    // second call return at once. The wait is needed because TerminateProcess returns before the
    // process is gone. The id stays readable through pid().
    void end() {
        if (!info_.hProcess) return;
        TerminateProcess(info_.hProcess, 0);
        WaitForSingleObject(info_.hProcess, INFINITE);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
        info_.hProcess = nullptr;
    }
    std::uint32_t pid() const { return info_.dwProcessId; }

private:
    PROCESS_INFORMATION info_{};
};

TEST(UiClientsFile, DropsDeadIdsAndRegistersOnce) {
    testing::TempDir dir;
    UiClientRegistry registry(dir / "service_ui_clients.txt");
    std::uint32_t dead = 0;
    {
        OtherProcess gone;
        dead = gone.pid();
        gone.end();
    }
    EXPECT_FALSE(process_is_alive(dead));
    // write() puts the dead id into the file directly, as a program that ended without
    // unregistering would leave it.
    registry.write({dead});
    const std::uint32_t self = GetCurrentProcessId();
    registry.register_client(self);
    registry.register_client(self);
    EXPECT_EQ(registry.read(), std::vector<std::uint32_t>{self});
}

TEST(UiClientsFile, OnlyTheLastLiveClientStopsTheService) {
    testing::TempDir dir;
    OtherProcess other;
    UiClientRegistry ours(dir / "service_ui_clients.txt");
    ours.write({other.pid()});
    const std::uint32_t self = GetCurrentProcessId();
    ours.register_client(self);
    EXPECT_EQ(ours.read(), (std::vector<std::uint32_t>{other.pid(), self}));

    EXPECT_FALSE(ours.unregister_at_exit(self));  // the other client is still alive
    EXPECT_EQ(ours.read(), std::vector<std::uint32_t>{other.pid()});

    // The other program's exit, once it is the last one: the file goes away.
    UiClientRegistry theirs(dir / "service_ui_clients.txt");
    // The id is already in the file from the write above, so registering again must not leave a
    // second entry that would keep the file alive.
    theirs.register_client(other.pid());
    EXPECT_TRUE(theirs.unregister_at_exit(other.pid()));
    EXPECT_FALSE(std::filesystem::exists(dir / "service_ui_clients.txt"));
}

TEST(UiClientsFile, AProgramThatNeverRegisteredNeverStopsTheService) {
    testing::TempDir dir;
    UiClientRegistry registry(dir / "service_ui_clients.txt");
    // No file was ever written, and an id that is not registered does not count as the last
    // client.
    EXPECT_FALSE(registry.unregister_at_exit(GetCurrentProcessId()));
}

TEST(EnsureService, ExitingProgramTouchesNothing) {
    app::app_exiting.store(true);
    ServiceEnsureResult result = ensure_service_running();
    // The flag belongs to the whole process, so it is put back straight after the call, before
    // other tests can see it.
    app::app_exiting.store(false);
    EXPECT_FALSE(result.available);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.message, "Application is exiting");
}

}  // namespace
}  // namespace vorlent::ipc
