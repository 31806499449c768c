// A client of the service pipe that is only what its token makes it: it sends one ping on <pipe>
// and tells by its exit code what became of it: 0 answered (a reply frame came), 1 hung up on
// unanswered, 2 no connection, -1 bad arguments.
//
//   pipe_ping.exe <pipe>

#include <windows.h>

#include <cstring>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return -1;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // While no instance listens (the service is making the next one), wait for one.
    for (int attempt = 0; attempt < 100 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(argv[1], 100);
        else if (pipe == INVALID_HANDLE_VALUE) break;
    }
    if (pipe == INVALID_HANDLE_VALUE) return 2;
    const char body[] = R"({"op":"ping"})";
    char frame[4 + sizeof body - 1];
    const DWORD length = sizeof body - 1;
    for (int b = 0; b < 4; ++b) frame[b] = static_cast<char>((length >> (8 * b)) & 0xFF);
    std::memcpy(frame + 4, body, length);
    DWORD done = 0;
    const bool sent = WriteFile(pipe, frame, sizeof frame, &done, nullptr) && done == sizeof frame;
    char reply_length[4];
    const bool answered = sent && ReadFile(pipe, reply_length, sizeof reply_length, &done, nullptr) && done == sizeof reply_length;
    CloseHandle(pipe);
    return answered ? 0 : 1;
}
