// The floor of the disk tools bench: only the work no Win32 program can avoid, in plain
// Win32, so the bench can tell what of our time is ours to win. Prints one JSON-like line.
//   disk_tools_floor walk <folder>                 the tree walk of the folder size map
//   disk_tools_floor dups <folder> [threads]       walk, size groups, the first block of every
//                                                  file that shares its size, then the whole
//                                                  content of every file whose first block
//                                                  another shares (read only, never hashed)
//   disk_tools_floor write <file> <passes>         overwrite the file's size with zeros per
//                                                  pass, flushed at the end of each pass

#include "../floor_walk.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using floor_walk::seconds_since;

// The size of one read or write call and of each reader thread's buffer.
constexpr DWORD kBlock = 4 * 1024 * 1024;
constexpr DWORD kFirstBlock = 4096;

// Shares reading, writing and deletion, so files that other programs hold open can still be opened
// where their own sharing allows it. The sequential flag hints the cache manager to read ahead.
HANDLE open_read(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

int run_walk(const std::wstring& folder) {
    const auto start = Clock::now();
    std::uint64_t files = 0, bytes = 0;
    floor_walk::walk(folder, 64, [&](const std::wstring&, const WIN32_FIND_DATAW& data) {
        ++files;
        bytes += floor_walk::size_of(data);
    });
    std::printf("{\"seconds\":%.4f,\"files\":%llu,\"bytes\":%llu}\n", seconds_since(start),
                static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
    return 0;
}

// Kept once in the `files` list of run_dups; the later stages pass indexes into that list instead
// of copying paths.
struct File {
    std::wstring path;
    std::uint64_t size;
};

// Narrows the candidates in steps, each dearer per file than the last: size from the listing, then
// one small read, then the whole content. Only the last step uses the threads.
int run_dups(const std::wstring& folder, unsigned threads) {
    const auto start = Clock::now();
    std::vector<File> files;
    // The walk takes in the folder itself and up to 8 levels of folders below it.
    floor_walk::walk(folder, 8, [&](const std::wstring& parent, const WIN32_FIND_DATAW& data) {
        const std::uint64_t size = floor_walk::size_of(data);
        // Files under 1 MiB are left out: 1,048,576 bytes count, 1,048,575 do not. The size comes
        // with the directory entry, so nothing is opened yet.
        if (size >= 1024 * 1024) files.push_back({parent + L"\\" + data.cFileName, size});
    });
    std::map<std::uint64_t, std::vector<std::size_t>> by_size;
    for (std::size_t i = 0; i < files.size(); ++i) by_size[files[i].size].push_back(i);

    // The size is part of the key, so files with the same first block but different lengths stay
    // apart.
    std::map<std::pair<std::uint64_t, std::string>, std::vector<std::size_t>> by_first_block;
    std::vector<char> first(kFirstBlock);
    for (const auto& [size, members] : by_size) {
        // A size that occurs once cannot have a duplicate: of files with 5, 5 and 7 MiB, the last
        // is never opened.
        if (members.size() < 2) continue;
        for (std::size_t i : members) {
            HANDLE file = open_read(files[i].path);
            if (file == INVALID_HANDLE_VALUE) continue;
            DWORD got = 0;
            // The string is built with the count read, so zero bytes within the block take part in
            // the comparison. A file that cannot be opened or read drops out here.
            if (ReadFile(file, first.data(), kFirstBlock, &got, nullptr))
                by_first_block[{size, std::string(first.data(), got)}].push_back(i);
            CloseHandle(file);
        }
    }
    std::vector<std::size_t> whole;
    for (const auto& [key, members] : by_first_block)
        if (members.size() > 1) whole.insert(whole.end(), members.begin(), members.end());

    // The readers share one counter: fetch_add hands each index to exactly one thread, and a
    // thread ends when its index is past the list. Large and small files thus spread themselves
    // without a fixed split.
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes_read{0};
    auto reader = [&] {
        std::vector<char> block(kBlock);
        for (std::size_t k = next.fetch_add(1); k < whole.size(); k = next.fetch_add(1)) {
            HANDLE file = open_read(files[whole[k]].path);
            if (file == INVALID_HANDLE_VALUE) continue;
            // At the end of the file ReadFile succeeds with zero bytes, hence the test of `got`; a
            // failed read also ends this file.
            DWORD got = 0;
            while (ReadFile(file, block.data(), kBlock, &got, nullptr) && got > 0) bytes_read += got;
            CloseHandle(file);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread reads too: 4 threads mean three started here and
    // reader() called below. With 1, no thread is started.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(reader);
    reader();
    // The total in bytes_read is complete only after these joins.
    for (auto& thread : pool) thread.join();
    std::printf("{\"seconds\":%.4f,\"candidates\":%zu,\"wholeReads\":%zu,\"bytesRead\":%llu,\"threads\":%u}\n",
                seconds_since(start), files.size(), whole.size(), static_cast<unsigned long long>(bytes_read.load()),
                threads);
    return 0;
}

// Overwrites an existing file and never creates one. Share mode 0 keeps other programs from
// opening it during the run, and the old content is lost.
int run_write(const std::wstring& path, unsigned passes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    LARGE_INTEGER size;
    // Read once before the passes, each of which writes exactly this many bytes, so the file keeps
    // its length.
    GetFileSizeEx(file, &size);
    std::vector<char> zeros(kBlock, 0);
    const auto start = Clock::now();
    for (unsigned pass = 0; pass < passes; ++pass) {
        LARGE_INTEGER origin{};
        // Without going back to the start, the second pass would write after the end and make the
        // file grow.
        SetFilePointerEx(file, origin, nullptr, FILE_BEGIN);
        for (std::uint64_t left = static_cast<std::uint64_t>(size.QuadPart); left > 0;) {
            // The last chunk is what is left: 10 MiB go out as 4, 4 and 2 MiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(left, kBlock));
            DWORD written = 0;
            if (!WriteFile(file, zeros.data(), chunk, &written, nullptr) || written != chunk) return 1;
            left -= chunk;
        }
        // Inside the timed part on purpose: without the flush the figure would be mostly that of
        // copying into the file cache.
        FlushFileBuffers(file);
    }
    const double seconds = seconds_since(start);
    CloseHandle(file);
    std::printf("{\"seconds\":%.4f,\"bytes\":%lld,\"passes\":%u,\"mbPerSecond\":%.1f}\n", seconds,
                static_cast<long long>(size.QuadPart), passes, static_cast<double>(size.QuadPart) * passes / 1e6 / seconds);
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"walk" && argc == 3) return run_walk(argv[2]);
    if (mode == L"dups" && (argc == 3 || argc == 4)) {
        // hardware_concurrency may return 0 when the count is unknown, so it is raised to 1. An
        // argument that is no number parses as 0 and is raised to 1 in the call below.
        const unsigned threads = argc == 4 ? static_cast<unsigned>(std::wcstoul(argv[3], nullptr, 10))
                                           : std::max(1u, std::thread::hardware_concurrency());
        return run_dups(argv[2], std::max(1u, threads));
    }
    if (mode == L"write" && argc == 4) return run_write(argv[2], static_cast<unsigned>(std::wcstoul(argv[3], nullptr, 10)));
    std::fprintf(stderr, "usage: disk_tools_floor walk <folder> | dups <folder> [threads] | write <file> <passes>\n");
    return 2;
}
