// Linked into the tests' build of vorlent.exe alone (VORLENT_TEST_SETTINGS): the harness's own
// check that an end of the program that no test asked for fails a suite makes the program abort,
// as a fault of its own would, once a file that VORLENT_TEST_ABORT_WHEN_FILE names appears.

#include <windows.h>

#include <cstdlib>

namespace {

wchar_t abort_file[32768];

DWORD WINAPI abort_once_the_file_exists(void*) {
    while (GetFileAttributesW(abort_file) == INVALID_FILE_ATTRIBUTES) Sleep(100);
    std::abort();
}

// Nothing calls into this file: it starts its watch as the program starts.
const bool watching = [] {
    const DWORD length = GetEnvironmentVariableW(L"VORLENT_TEST_ABORT_WHEN_FILE", abort_file, 32768);
    if (length == 0 || length >= 32768) return false;
    const HANDLE thread = CreateThread(nullptr, 0, abort_once_the_file_exists, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
    return thread != nullptr;
}();

}  // namespace
