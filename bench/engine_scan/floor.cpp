// The floor of the engine scan bench: a one-thread walk of the same tree that only lists
// every folder and adds up the sizes, in plain Win32.
//   engine_scan_floor <folder>

#include "../floor_walk.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_scan_floor <folder>\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    unsigned long long files = 0, bytes = 0;
    floor_walk::walk(argv[1], 64, [&](const std::wstring&, const WIN32_FIND_DATAW& data) {
        ++files;
        bytes += floor_walk::size_of(data);
    });
    std::printf("floor_seconds=%.3f\nfloor_files=%llu\nfloor_bytes=%llu\n", floor_walk::seconds_since(start), files, bytes);
    return 0;
}
