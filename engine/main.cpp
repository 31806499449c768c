// vorlent-engine.exe: finds and removes junk for Vorlent, speaking JSON lines on stdout.

#include "engine/engine_cli.h"
#include "platform/text.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>

namespace {

// Line and newline go out from one buffer, as raw bytes with no newline translation. WriteFile may
// take only part of it, so the loop moves on by what was written: 100 bytes with 60 taken leaves
// 40 for the next turn. On an error or a zero-byte write the rest of the line is dropped without a
// report.
void write_stdout(const std::string& line) {
    static const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

}  // namespace

int wmain() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vorlent::platform::narrow(argv[i]));
    LocalFree(argv);

    // Has to come before the arguments are moved into the run at the end.
    const std::string log_path = vorlent::engine::take_debug_log(args);
    std::ofstream log_file;
    if (!log_path.empty())
        log_file.open(vorlent::platform::path_from_utf8(log_path), std::ios::app | std::ios::binary);

    vorlent::engine::Win32DirectoryLister lister;
    vorlent::engine::EngineContext context;
    context.folders = vorlent::engine::resolve_engine_folders();
    context.lister = &lister;
    context.emit = write_stdout;
    if (log_file) {
        // Holds the stream by reference, which outlives the run below. Times are in UTC, and the
        // flush after each line keeps it on file if the engine ends abruptly.
        context.log = [&log_file](const std::string& text) {
            const std::time_t now = std::time(nullptr);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
            log_file << stamp << " [engine] " << text << '\n';
            log_file.flush();
        };
    }
    return vorlent::engine::run_engine_cli(std::move(args), context);
}
