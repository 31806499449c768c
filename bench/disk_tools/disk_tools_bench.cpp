// Times the disk tools on a folder given on the command line and prints one JSON line:
//   disk_tools_bench map <folder>
//   disk_tools_bench dups <folder> <groups-file>   (groups as relative paths, for comparison)
//   disk_tools_bench shred <file> <passes>
//   disk_tools_bench generators <MiB>               bytes per second of the generators the
//                                                   shredder could use, one thread and all

#include "disk/duplicate_finder.h"
#include "disk/random_bytes.h"
#include "disk/work_pool.h"
#include "disk/folder_map.h"
#include "disk/shredder.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <windows.h>
#include <shellapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vorlent;
using Clock = std::chrono::steady_clock;

// Stands in for the desktop app where run_duplicate_scan asks for an AppHandle. Dropping the
// events keeps their output out of the timing and leaves the JSON line alone on stdout.
class SilentApp : public app::AppHandle {
public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int run_map(const std::string& folder) {
    const auto start = Clock::now();
    const auto children = disk::list_directory_children(folder);
    // The clock stops before the totals are added up, so the time is that of
    // list_directory_children alone.
    const double seconds = seconds_since(start);
    std::uint64_t bytes = 0, files = 0;
    for (const auto& child : children) {
        bytes += child.size_bytes;
        // A folder adds the child_count it was listed with and a plain file adds one: two files
        // beside a folder whose child_count is 10 give 12.
        files += child.is_dir ? child.child_count : 1;
    }
    std::printf("%s\n", nlohmann::ordered_json{{"seconds", seconds}, {"children", children.size()}, {"bytes", bytes}, {"files", files}}
                            .dump()
                            .c_str());
    return 0;
}

// Times the scan alone, then writes its groups in a form that does not depend on scan order or
// path separators, so the file can be compared with another tool's list as plain text.
int run_dups(const std::string& folder, const std::string& groups_file) {
    SilentApp app;
    const auto start = Clock::now();
    const auto result = disk::run_duplicate_scan({folder}, app);
    const double seconds = seconds_since(start);
    // One line per group: its members relative to the folder, sorted, separated by tabs.
    std::vector<std::string> lines;
    for (const auto& group : result.groups) {
        std::vector<std::string> members;
        for (const auto& file : group.files) {
            // Cuts the folder and the separator after it: with C:\data (7 characters) the first 8
            // go, and C:\data\a\b.txt ends up as a/b.txt. The folder is therefore expected without
            // a trailing backslash. The min keeps substr from throwing when a path is shorter than
            // the cut.
            std::string relative = file.path.substr(std::min(file.path.size(), folder.size() + 1));
            std::replace(relative.begin(), relative.end(), '\\', '/');
            members.push_back(relative);
        }
        std::sort(members.begin(), members.end());
        std::string line;
        for (const auto& member : members) line += (line.empty() ? "" : "\t") + member;
        lines.push_back(line);
    }
    // Members were sorted within their line, and now the lines are sorted too; without both, two
    // runs with equal groups could write different files.
    std::sort(lines.begin(), lines.end());
    // Binary mode keeps "\n" as one byte; text mode would write CRLF and upset a byte comparison.
    std::ofstream out(platform::path_from_utf8(groups_file), std::ios::binary);
    for (const auto& line : lines) out << line << "\n";
    std::printf("%s\n", nlohmann::ordered_json{{"seconds", seconds}, {"groups", result.total_groups}, {"wastedBytes", result.total_wasted_bytes}}
                            .dump()
                            .c_str());
    return 0;
}

// Hands the file to the real shredder, so it should be one whose content can be lost.
int run_shred(const std::string& file, std::uint32_t passes) {
    const auto start = Clock::now();
    const auto bytes = disk::shred_files({file}, passes, disk::ShredProtectedFolders{});
    const double seconds = seconds_since(start);
    // Counts the bytes once per pass: 100,000,000 bytes in 3 passes over 2 s print 150. A time of
    // zero gives 0 instead of a division by zero.
    const double mb_per_second_per_pass = seconds > 0 ? static_cast<double>(bytes) * passes / 1e6 / seconds : 0;
    std::printf("%s\n", nlohmann::ordered_json{{"seconds", seconds}, {"bytes", bytes}, {"passes", passes}, {"mbPerSecond", mb_per_second_per_pass}}
                            .dump()
                            .c_str());
    return 0;
}

// AES-256 in counter mode through BCrypt: ECB over a buffer of counter blocks is the same
// keystream (BCrypt has no counter mode of its own).
class AesCounter {
public:
    // Only the result of the last step is kept in ok_: a key cannot be made without an opened
    // algorithm, so a failed open shows up there as well.
    AesCounter() {
        BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0);
        // The property is passed as bytes, so sizeof is right here: it counts the wide string in
        // bytes with its terminator.
        BCryptSetProperty(algorithm_, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                          sizeof(BCRYPT_CHAIN_MODE_ECB), 0);
        unsigned char secret[32];
        BCryptGenRandom(nullptr, secret, sizeof secret, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // The null key object with size 0 lets BCrypt allocate that memory itself. The 32-byte
        // secret is what makes this AES-256, and an NTSTATUS of zero or more means success.
        ok_ = BCryptGenerateSymmetricKey(algorithm_, &key_, nullptr, 0, secret, sizeof secret, 0) >= 0;
    }
    // The key goes before the provider it was made from; the null checks cover a constructor that
    // got only part of the way.
    ~AesCounter() {
        if (key_) BCryptDestroyKey(key_);
        if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    bool ok() const { return ok_; }
    // Writes the counter blocks into `out` and encrypts them in place, so no second buffer is
    // needed. The length must be a multiple of 16: the loop writes whole blocks, and BCryptEncrypt
    // is called without padding.
    bool fill(std::uint8_t* out, std::size_t length, std::uint64_t first_block) {
        for (std::size_t i = 0; i * 16 < length; ++i) {
            const std::uint64_t counter = first_block + i;
            // Each block is the 8-byte counter followed by 8 zero bytes. Counters must not repeat
            // under one key, since ECB turns equal blocks into equal output.
            std::memcpy(out + i * 16, &counter, 8);
            std::memset(out + i * 16 + 8, 0, 8);
        }
        ULONG done = 0;
        return BCryptEncrypt(key_, out, static_cast<ULONG>(length), nullptr, nullptr, 0, out, static_cast<ULONG>(length),
                             &done, 0) >= 0;
    }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
    bool ok_ = false;
};

// MB/s of `fill(slice, out, length)` over `total` bytes in 512 KiB slices, on one thread or all.
template <typename Fill>
double generator_rate(std::size_t total, bool all_cores, Fill fill) {
    constexpr std::size_t kSlice = 512 * 1024;
    // The vector zeroes its bytes here, before the clock starts, so the first touch of the memory
    // is not charged to the generator.
    std::vector<std::uint8_t> buffer(total);
    // A MiB holds two slices, so a total in whole MiB leaves no remainder; 16 MiB give 32 slices.
    const std::size_t slices = total / kSlice;
    const auto start = Clock::now();
    if (all_cores) {
        // Slices may run in any order on any thread: each writes its own range of the buffer and
        // derives its position from its index.
        disk::parallel_for(slices, [&](std::size_t i) { fill(i, buffer.data() + i * kSlice, kSlice); });
    } else {
        for (std::size_t i = 0; i < slices; ++i) fill(i, buffer.data() + i * kSlice, kSlice);
    }
    return static_cast<double>(total) / 1e6 / seconds_since(start);
}

int run_generators(std::size_t mib) {
    const std::size_t total = mib * 1024 * 1024;
    std::array<std::uint8_t, 32> key;
    BCryptGenRandom(nullptr, key.data(), static_cast<ULONG>(key.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    const disk::RandomBytes chacha(key, {0, 0, 1, 2});  // the fixed-key form is ChaCha20 on every processor
    const disk::AesCounterStream aes_instructions({key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7], key[8],
                                                   key[9], key[10], key[11], key[12], key[13], key[14], key[15]},
                                                  7);
    auto aes_instructions_fill = [&](std::size_t slice, std::uint8_t* out, std::size_t length) {
        // The position is counted in 16-byte AES blocks: slice 3 of 524288 bytes starts at block
        // 98304, right where slice 2 ends.
        aes_instructions.fill(slice * length / 16, out, length);
    };
    auto chacha_fill = [&](std::size_t slice, std::uint8_t* out, std::size_t length) {
        // ChaCha20 blocks are 64 bytes, so the same slice 3 starts at block 24576.
        chacha.at_block(slice * length / 64).fill(out, length);
    };
    // The system generator has no position to set, so the slice index goes unused.
    auto system_fill = [](std::size_t, std::uint8_t* out, std::size_t length) {
        BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    };
    // A key object per thread: BCrypt's key objects are not for sharing between threads.
    auto aes_fill = [](std::size_t slice, std::uint8_t* out, std::size_t length) {
        // Made on a thread's first slice, so its setup is timed once per thread. Each object draws
        // its own key, so slices from different threads do not form one stream, which does not
        // matter for a rate.
        thread_local AesCounter aes;
        aes.fill(out, length, slice * length / 16);
    };
    // A throwaway object shows whether BCrypt can make the key at all; if not, its rates are left
    // out of the JSON.
    const bool aes_works = AesCounter().ok();
    nlohmann::ordered_json rates = nlohmann::ordered_json::object();
    rates["cores"] = disk::machine_parallelism();
    // A RandomBytes made without a key chooses its generator itself, unlike the fixed-key one
    // above, so this reports the choice made on this machine.
    rates["shredderUses"] = disk::RandomBytes().uses_aes() ? "aesCtrInstructions" : "chacha20";
    for (bool all : {false, true}) {
        const std::string suffix = all ? "AllCores" : "OneThread";
        rates["chacha20" + suffix] = generator_rate(total, all, chacha_fill);
        rates["bcryptGenRandom" + suffix] = generator_rate(total, all, system_fill);
        if (aes_works) rates["aesCtrBcrypt" + suffix] = generator_rate(total, all, aes_fill);
        if (disk::AesCounterStream::available())
            rates["aesCtrInstructions" + suffix] = generator_rate(total, all, aes_instructions_fill);
    }
    std::printf("%s\n", rates.dump().c_str());
    return 0;
}

}  // namespace

int main() {
    // The UTF-16 command line: paths may hold any character.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::narrow(argv[i]));
    // The arguments were copied as UTF-8 into args, so the one block that holds the whole argv can
    // go.
    LocalFree(argv);
    // Exit codes: 0 for a finished run, 1 for an exception, 2 for a wrong mode or argument count.
    // A number that stoul cannot parse throws and so ends with 1, not with the usage text.
    try {
        if (args.size() == 2 && args[0] == "map") return run_map(args[1]);
        if (args.size() == 3 && args[0] == "dups") return run_dups(args[1], args[2]);
        if (args.size() == 2 && args[0] == "generators") return run_generators(std::stoul(args[1]));
        if (args.size() == 3 && args[0] == "shred") return run_shred(args[1], static_cast<std::uint32_t>(std::stoul(args[2])));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: disk_tools_bench map <folder> | dups <folder> <groups-file> | shred <file> <passes> | generators <MiB>\n");
    return 2;
}
