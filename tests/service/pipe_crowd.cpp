// A process that crowds the service pipe: it opens up to <count> connections to <pipe> and
// sends nothing on any of them, sets the event <ready>, and waits for the event <release>.
// Its exit code is then the number of those connections the server still holds, once that
// number is at most <most> or after 5 seconds (the server hangs up on the ones it refuses
// asynchronously), or -1 when the arguments are bad.
//
//   pipe_crowd.exe <pipe> <count> <most> <ready> <release>

#include <windows.h>

#include <cwchar>
#include <vector>

namespace {

int still_connected(const std::vector<HANDLE>& pipes) {
    int connected = 0;
    for (HANDLE pipe : pipes) {
        DWORD available = 0;
        connected += PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) ? 1 : 0;
    }
    return connected;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return -1;
    const wchar_t* pipe_name = argv[1];
    const long count = std::wcstol(argv[2], nullptr, 10);
    const int most = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    if (!ready || !release) return -1;

    std::vector<HANDLE> held;
    for (long i = 0; i < count; ++i) {
        // The first waits for a listening instance; the rest take what is free at once.
        for (int attempt = 0;; ++attempt) {
            HANDLE pipe = CreateFileW(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe != INVALID_HANDLE_VALUE) {
                held.push_back(pipe);
                break;
            }
            if (i > 0 || GetLastError() != ERROR_PIPE_BUSY || attempt == 100) break;
            WaitNamedPipeW(pipe_name, 100);
        }
    }
    SetEvent(ready);
    WaitForSingleObject(release, INFINITE);
    int connected = still_connected(held);
    for (int waited_ms = 0; connected > most && waited_ms < 5000; waited_ms += 50) {
        Sleep(50);
        connected = still_connected(held);
    }
    for (HANDLE pipe : held) CloseHandle(pipe);
    return connected;
}
