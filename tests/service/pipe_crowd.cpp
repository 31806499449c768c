// A process that crowds the service pipe: it opens up to <count> connections to <pipe> (the
// first <most> wait for a listening instance, each of the rest takes one if it is free), sends
// <request> on each (hex digits of the bytes, a whole frame) or nothing when it is absent, and
// waits until the server holds at most <most> of them, having hung up on those it refuses. Then
// it sets the event <ready> and waits for the event <release>. Its exit code is the number of
// its connections the server still held then, or -1 when the arguments are bad.
//
// The server hangs up on a refused connection at once, and on a silent one it serves at its
// request deadline: a crowd whose refused connections are hung up only at that deadline is left
// with none.
//
//   pipe_crowd.exe <pipe> <count> <most> <ready> <release> [<request>]

#include <windows.h>

#include <cwchar>
#include <string>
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

// The bytes of an even number of hex digits; false for anything else.
bool bytes_of_hex(const wchar_t* hex, std::string& bytes) {
    const auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    const size_t length = std::wcslen(hex);
    if (length % 2 != 0) return false;
    for (size_t i = 0; i < length; i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6 && argc != 7) return -1;
    const wchar_t* pipe_name = argv[1];
    const long count = std::wcstol(argv[2], nullptr, 10);
    const int most = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    std::string request;
    if (!ready || !release || (argc == 7 && !bytes_of_hex(argv[6], request))) return -1;

    std::vector<HANDLE> held;
    for (long i = 0; i < count; ++i) {
        // Those the server may serve wait for a listening instance (the instance of a connection
        // it has just hung up on listens again shortly after); the rest take what is free at once.
        HANDLE pipe = INVALID_HANDLE_VALUE;
        for (int attempt = 0;; ++attempt) {
            pipe = CreateFileW(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe != INVALID_HANDLE_VALUE || i >= most || GetLastError() != ERROR_PIPE_BUSY || attempt == 100) break;
            WaitNamedPipeW(pipe_name, 100);
        }
        if (pipe == INVALID_HANDLE_VALUE) continue;
        held.push_back(pipe);
        // A refused connection may be hung up on before or while this is written.
        DWORD written = 0;
        if (!request.empty()) WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
    }
    // Until the refused connections are hung up on, or the crowd is let go before.
    while (still_connected(held) > most && WaitForSingleObject(release, 50) == WAIT_TIMEOUT) {
    }
    SetEvent(ready);
    WaitForSingleObject(release, INFINITE);
    const int connected = still_connected(held);
    for (HANDLE pipe : held) CloseHandle(pipe);
    return connected;
}
