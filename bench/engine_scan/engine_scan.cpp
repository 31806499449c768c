// Scan throughput of vorlent-engine.exe over a generated tree, next to `du -sb` over the same
// folder, and the time until the engine's first progress and item lines.
//
//   bench/engine_scan/run [files]     (default 200000; run after a build)

#include "platform/process.h"
#include "platform/text.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// build/bench/engine_scan_bench.exe → build/engine/vorlent-engine.exe
fs::path engine_program() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return fs::path(exe).parent_path().parent_path() / "engine" / "vorlent-engine.exe";
}

// The host path of a folder of the prefix (Wine's own export; absent on Windows).
std::string unix_path(const fs::path& path) {
    using Fn = char*(__cdecl*)(LPCWSTR);
    // The lookup yields null on Windows, where kernel32 has no such export, and the caller then
    // gets an empty string.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return {};
    char* raw = fn(path.c_str());
    if (!raw) return {};
    std::string out(raw);
    // The string was allocated for the caller on the process heap; it is copied first, then freed
    // here.
    HeapFree(GetProcessHeap(), 0, raw);
    return out;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // Text that is no number parses as 0 and gives an empty run.
    const long files = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 200000;
    const fs::path root = fs::temp_directory_path() / L"vorlent-bench";
    // The `Temp` part has to match the VORLENT_USER_TEMP set for the engine below, or the engine
    // would look somewhere other than the generated tree.
    const fs::path tree = root / L"Temp" / L"gradio";
    std::error_code ec;
    // Clears what an earlier run with --keep left behind; old files would add to the totals. With
    // `ec` a missing folder raises no exception.
    fs::remove_all(root, ec);

    auto start = Clock::now();
    std::uint64_t bytes = 0;
    std::string content;
    for (long i = 0; i < files; ++i) {
        // Holds 50 files per folder and 20 such folders per thousand: file 12345 goes to 12\6,
        // since 12345 / 50 is 246 and 246 % 20 is 6.
        const fs::path dir = tree / std::to_wstring(i / 1000) / std::to_wstring((i / 50) % 20);
        // The first file of each 50 makes the folder that the next 49 rely on.
        if (i % 50 == 0) fs::create_directories(dir);
        // Sizes run from 0 to 4095 bytes and start over: file 5000 has 904 bytes, while files 0
        // and 4096 are empty.
        content.assign(static_cast<std::size_t>(i % 4096), 'x');
        HANDLE h = CreateFileW((dir / (L"f" + std::to_wstring(i))).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        if (!content.empty()) WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
        bytes += content.size();
    }
    std::printf("generated %ld files, %llu bytes in %.2f s\n", files, static_cast<unsigned long long>(bytes), seconds_since(start));

    vorlent::platform::RunOptions options;
    options.environment[L"VORLENT_USER_TEMP"] = (root / L"Temp").native();
    double first_progress = -1, first_item = -1;
    // The same clock variable is set again here, so generating the tree does not count towards the
    // engine's times.
    start = Clock::now();
    // Runs on each piece of output as it arrives and keeps the first sighting only; -1 means the
    // marker has not been seen.
    options.on_stdout = [&](std::string_view chunk) {
        if (first_progress < 0 && chunk.find("\"progress\"") != std::string_view::npos) first_progress = seconds_since(start);
        if (first_item < 0 && chunk.find("\"item\"") != std::string_view::npos) first_item = seconds_since(start);
    };
    const auto scan = vorlent::platform::run_process(engine_program(), {L"scan_custom", L"ai_temp_files.gradio"}, options);
    const double engine_seconds = seconds_since(start);
    // The total is printed as a raw cut of up to 40 bytes from its key, without parsing the JSON.
    // The npos test must come first, because substr throws when its start lies past the end.
    const auto total_at = scan.stdout_bytes.find("\"total_bytes\":");
    std::printf("engine scan_custom: %.2f s (first progress %.3f s, first item %.3f s), %s\n", engine_seconds, first_progress,
                first_item, total_at == std::string::npos ? "no total" : scan.stdout_bytes.substr(total_at, 40).c_str());

    // The host side (bench/engine_scan/run) times the floor and `du -sb` over the same folder.
    const std::string host = unix_path(tree);
    // One name=value pair per line, for the host script to pick up; host_tree stays empty where
    // there is no Wine.
    std::printf("engine_seconds=%.3f\nhost_tree=%s\nwin_tree=%s\n", engine_seconds, host.c_str(),
                vorlent::platform::path_to_utf8(tree).c_str());
    // Leaves the tree in place for measurements after this program. It must be the second
    // argument, after the file count, and the exit code still tells how the engine ended.
    if (argc > 2 && std::wstring(argv[2]) == L"--keep") return scan.exit_code == 0 ? 0 : 1;
    fs::remove_all(root, ec);
    return scan.exit_code == 0 ? 0 : 1;
}
