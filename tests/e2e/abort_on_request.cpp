// Linked into the tests' build of vorlent.exe and VorlentService.exe alone (VORLENT_TEST_SETTINGS):
// the harness's own check that an end of a program that no test asked for fails a suite makes the
// program abort, as a fault of its own would, once a file appears. vorlent.exe is told the file by
// VORLENT_TEST_ABORT_WHEN_FILE; the service, which the Service Control Manager starts with the
// manager's environment, by the argument `--test-abort-when-file <file>` of its registered command
// line (the service's own reading of its command line passes over arguments it does not know).

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

namespace {

wchar_t abort_file[32768];

DWORD WINAPI abort_once_the_file_exists(void*) {
    while (GetFileAttributesW(abort_file) == INVALID_FILE_ATTRIBUTES) Sleep(100);
    std::abort();
}

// The file named after `--test-abort-when-file` on the program's command line, into abort_file.
bool abort_file_from_command_line() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return false;
    bool found = false;
    for (int i = 1; i + 1 < count && !found; ++i) {
        if (std::wcscmp(argv[i], L"--test-abort-when-file") != 0 || std::wcslen(argv[i + 1]) >= 32768) continue;
        std::wcscpy(abort_file, argv[i + 1]);
        found = abort_file[0] != L'\0';
    }
    LocalFree(argv);
    return found;
}

// Nothing calls into this file: it starts its watch as the program starts.
const bool watching = [] {
    const DWORD length = GetEnvironmentVariableW(L"VORLENT_TEST_ABORT_WHEN_FILE", abort_file, 32768);
    if ((length == 0 || length >= 32768) && !abort_file_from_command_line()) return false;
    const HANDLE thread = CreateThread(nullptr, 0, abort_once_the_file_exists, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
    return thread != nullptr;
}();

}  // namespace
