// Started by the end-to-end harness exactly as it starts vorlent.exe for "as the user starts
// it" (no manifest asking for more), it tells the level this Wine gave it: "elevated" or
// "not elevated". Wine 8 starts every program elevated, Wine 10 as the user's unelevated
// token; the cases of the unelevated start decide from this whether they can run, not from
// what the program under test chose. Plain Win32: nothing of the product's own reading.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <type_traits>

namespace {

struct CloseHandleDeleter {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseHandleDeleter>;

}  // namespace

int main() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
        std::fprintf(stderr, "start_level: OpenProcessToken failed: %lu\n", GetLastError());
        return 2;
    }
    const OwnedHandle token(opened);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        std::fprintf(stderr, "start_level: GetTokenInformation failed: %lu\n", GetLastError());
        return 2;
    }
    std::puts(elevation.TokenIsElevated ? "elevated" : "not elevated");
    return 0;
}
