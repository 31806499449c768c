#include "disk/duplicate_finder.h"

#include "disk/cancel_flags.h"
#include "disk/scan_roots.h"
#include "disk/work_pool.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/long_path.h"
#include "platform/text.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

namespace vorlent::disk {

void to_json(nlohmann::ordered_json& out, const DuplicateGroup& group) {
    out = nlohmann::ordered_json::object();
    out["hash"] = group.hash;
    out["sizeBytes"] = group.size_bytes;
    out["files"] = group.files;
}

void to_json(nlohmann::ordered_json& out, const DuplicateScanResult& result) {
    out = nlohmann::ordered_json::object();
    out["totalGroups"] = result.total_groups;
    out["totalWastedBytes"] = result.total_wasted_bytes;
    out["groups"] = result.groups;
}

bool is_skipped_file_name(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kSkipped = {"thumbs.db",    "desktop.ini",  "pagefile.sys",
                                                                 "hiberfil.sys", "swapfile.sys", "dumpstack.log.tmp"};
    if (name.empty()) return false;
    const std::string lower = platform::ascii_lower(name);
    return std::find(kSkipped.begin(), kSkipped.end(), lower) != kSkipped.end();
}

std::string duplicate_hash_text(std::uint64_t high, std::uint64_t low) {
    char text[40];
    if (high == 0)
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(low));
    else
        std::snprintf(text, sizeof text, "%llx%016llx", static_cast<unsigned long long>(high),
                      static_cast<unsigned long long>(low));
    return text;
}

namespace {

constexpr DWORD kSampleBytes = 65536;
// Whole-content reads: large enough that a call costs nothing next to the copy, small enough
// that the hash reads the block back from the processor's cache.
constexpr DWORD kContentBlock = 256 * 1024;
// The first-block comparison: most files of equal size differ within their first page.
constexpr DWORD kFirstBlock = 4096;
// Files read at once: under Wine on 8 cores, the bench's 1.6 GB scan took 0.90 s with one
// reader, 0.56 s with two, 0.57 s with four and 0.62 s with eight (medians of 7); on Windows
// a few keep a drive's queue filled.
constexpr std::size_t kDuplicateReadThreads = 4;

platform::UniqueHandle open_for_reading(const std::filesystem::path& path, DWORD flags = 0) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a file replaced by a link since the walk is not followed.
    return platform::UniqueHandle(CreateFileW(platform::long_path(path).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool read_once(HANDLE file, std::uint64_t offset, void* buffer, DWORD length, DWORD& got) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
    return ReadFile(file, buffer, length, &got, nullptr) != 0;
}

struct HashStateDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};
using HashState = std::unique_ptr<XXH3_state_t, HashStateDeleter>;

HashState new_hash_state() {
    HashState state(XXH3_createState());
    if (state) XXH3_128bits_reset(state.get());
    return state;
}

// Which file a handle reaches: two names of one file (hard links, or a host link that Wine
// shows as a plain file) are no copies of each other.
using FileIdentity = std::tuple<DWORD, DWORD, DWORD>;

std::optional<FileIdentity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The sample offsets of a file of `size` bytes after the first sample (at offset 0).
std::vector<std::uint64_t> later_sample_offsets(std::uint64_t size) {
    if (size > 2 * kSampleBytes) return {size / 2 - kSampleBytes / 2, size - kSampleBytes};
    if (size > kSampleBytes) return {size - kSampleBytes};
    return {};
}

void feed_size(XXH3_state_t* state, std::uint64_t size) {
    unsigned char size_bytes[8];
    for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<unsigned char>(size >> (8 * i));
    XXH3_128bits_update(state, size_bytes, sizeof size_bytes);
}

struct WholeFileHashes {
    std::string sample_text;  // what sample_hash_file gives for the same bytes
    XXH128_hash_t digest;     // the whole content
    // Set only for a file with several names (hard links), which another candidate may reach.
    std::optional<FileIdentity> shared_identity;
};

// The identity of a file with several names, nullopt in `identity` for a file with one. Only
// the former can be reached by two candidates, and the full identity is slow under Wine (its
// volume serial costs about a millisecond per call, more than reading a 2 MiB file). False
// when the file cannot be asked.
bool shared_identity_of(HANDLE file, std::optional<FileIdentity>& identity) {
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) return false;
    identity.reset();
    if (standard.NumberOfLinks <= 1) return true;
    identity = identity_of(file);
    return identity.has_value();
}

// One sequential pass over the whole file feeds both the whole-content hash and the sampled
// hash (its three samples are cut out of the blocks as they pass). nullopt when the file
// cannot be read to its listed size, when the name led elsewhere than `place` (a link Wine
// shows as a plain file: to a file of the same group, or to a copy outside the roots), or when
// the scan is cancelled. Samples must not overlap: every candidate is at least three samples long.
std::optional<WholeFileHashes> whole_file_hashes(const std::filesystem::path& path, std::uint64_t size,
                                                 const ExpectedPlace& place) {
    auto file = open_for_reading(path, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file || !handle_lies_at(file.get(), place)) return std::nullopt;
    std::optional<FileIdentity> identity;
    if (!shared_identity_of(file.get(), identity)) return std::nullopt;
    auto whole = new_hash_state();
    auto sampled = new_hash_state();
    if (!whole || !sampled) return std::nullopt;
    feed_size(sampled.get(), size);
    std::vector<std::uint64_t> samples{0};
    for (std::uint64_t offset : later_sample_offsets(size)) samples.push_back(offset);
    // One buffer per thread for the whole scan: fresh pages for every file cost more than the
    // reading itself (under Wine, several times more).
    thread_local std::vector<unsigned char> buffer(kContentBlock);
    std::uint64_t position = 0;
    for (;;) {
        if (duplicate_scan_cancel_flag.load(std::memory_order_relaxed)) return std::nullopt;
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), kContentBlock, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        XXH3_128bits_update(whole.get(), buffer.data(), got);
        for (std::uint64_t sample : samples) {
            const std::uint64_t from = std::max(sample, position), to = std::min(sample + kSampleBytes, position + got);
            if (from < to) XXH3_128bits_update(sampled.get(), buffer.data() + (from - position), to - from);
        }
        position += got;
    }
    if (position != size) return std::nullopt;  // changed since it was listed
    const XXH128_hash_t sample_digest = XXH3_128bits_digest(sampled.get());
    return WholeFileHashes{duplicate_hash_text(sample_digest.high64, sample_digest.low64),
                           XXH3_128bits_digest(whole.get()), identity};
}

// XXH3-128 of the first block: files whose first blocks differ are no copies, whatever the
// rest holds.
std::optional<XXH128_hash_t> first_block_hash(const std::filesystem::path& path) {
    auto file = open_for_reading(path);
    if (!file) return std::nullopt;
    unsigned char buffer[kFirstBlock];
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, kFirstBlock, &got, nullptr) || got == 0) return std::nullopt;
    return XXH3_128bits(buffer, got);
}

// Byte-for-byte equality of two files; false when either cannot be read whole, or when `b`,
// the copy that stays, is a name that leads elsewhere (perhaps out of the roots).
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto first = open_for_reading(a, FILE_FLAG_SEQUENTIAL_SCAN);
    auto second = open_for_reading(b, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!first || !second || !handle_reaches_path(second.get(), b)) return false;
    const auto identity_a = identity_of(first.get());
    const auto identity_b = identity_of(second.get());
    if (!identity_a || !identity_b || *identity_a == *identity_b) return false;  // one file, not two copies
    LARGE_INTEGER size_a, size_b;
    if (!GetFileSizeEx(first.get(), &size_a) || !GetFileSizeEx(second.get(), &size_b) || size_a.QuadPart != size_b.QuadPart)
        return false;
    std::vector<unsigned char> block_a(kContentBlock), block_b(kContentBlock);
    for (;;) {
        DWORD got_a = 0, got_b = 0;
        if (!ReadFile(first.get(), block_a.data(), kContentBlock, &got_a, nullptr)) return false;
        if (!ReadFile(second.get(), block_b.data(), kContentBlock, &got_b, nullptr)) return false;
        if (got_a != got_b) return false;
        if (got_a == 0) return true;
        if (std::memcmp(block_a.data(), block_b.data(), got_a) != 0) return false;
    }
}

bool path_lies_in_skipped_folder(const std::filesystem::path& folder) {
    const auto root_name = folder.root_name();
    const auto root_directory = folder.root_directory();
    for (const auto& part : folder) {
        if (part == root_name || part == root_directory || part.empty() || part == "." || part == "..") continue;
        if (is_skipped_folder_name(platform::path_to_utf8(part))) return true;
    }
    return false;
}

// Where a candidate found below `root` must lie: the root's place with the names the walk added.
ExpectedPlace candidate_place(const ExpectedPlace& root_place, const std::filesystem::path& root,
                              const std::filesystem::path& file) {
    std::wstring_view relative(file.native());
    relative.remove_prefix(std::min(relative.size(), root.native().size()));
    while (!relative.empty() && (relative.front() == L'\\' || relative.front() == L'/')) relative.remove_prefix(1);
    return place_below(root_place, relative);
}

LargeFileEntry to_large_file_entry(const DuplicateCandidate& candidate) {
    return {platform::path_to_utf8(candidate.path), platform::path_to_utf8(candidate.path.filename()), candidate.size,
            candidate.modified_ms};
}

void emit_progress(app::AppHandle& app, std::uint64_t percent, const char* stage, std::uint64_t scanned) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["percent"] = static_cast<std::uint32_t>(std::min<std::uint64_t>(100, percent));
    payload["stage"] = stage;
    payload["filesScanned"] = scanned;
    app.emit(kDuplicateProgressEvent, payload);
}

// Splits `members` (indices into `items`) into runs of equal key, each run in the order of
// `members`, the runs in order of first appearance.
template <typename Key, typename KeyOf>
std::vector<std::vector<std::size_t>> group_in_order(const std::vector<std::size_t>& members, KeyOf key_of) {
    std::map<Key, std::size_t> slot_of;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t member : members) {
        auto [it, inserted] = slot_of.emplace(key_of(member), groups.size());
        if (inserted) groups.emplace_back();
        groups[it->second].push_back(member);
    }
    return groups;
}

// The members of `members` whose key another member shares, run after run of equal key
// (runs in order of first appearance, each in the order of `members`).
template <typename Key, typename KeyOf>
std::vector<std::size_t> members_of_shared_keys(const std::vector<std::size_t>& members, KeyOf key_of) {
    std::vector<std::size_t> shared;
    for (const auto& group : group_in_order<Key>(members, key_of))
        if (group.size() > 1) shared.insert(shared.end(), group.begin(), group.end());
    return shared;
}

// The confirmed groups of the last scan, so that a delete can find the copies that stay.
struct KnownDuplicates {
    std::mutex mutex;
    std::vector<std::vector<std::filesystem::path>> groups;
    std::unordered_map<std::string, std::size_t> group_of;  // ASCII lower-cased path text

    void replace(const std::vector<std::vector<DuplicateCandidate>>& confirmed) {
        std::lock_guard lock(mutex);
        groups.clear();
        group_of.clear();
        for (const auto& group : confirmed) {
            std::vector<std::filesystem::path> paths;
            for (const auto& member : group) {
                group_of[platform::ascii_lower(platform::path_to_utf8(member.path))] = groups.size();
                paths.push_back(member.path);
            }
            groups.push_back(std::move(paths));
        }
    }

    std::optional<std::vector<std::filesystem::path>> group_containing(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = group_of.find(platform::ascii_lower(path));
        if (it == group_of.end()) return std::nullopt;
        return groups[it->second];
    }
};

KnownDuplicates& known_duplicates() {
    static KnownDuplicates known;
    return known;
}

[[noreturn]] void finish_cancelled() {
    duplicate_scan_cancel_flag.store(false);
    throw app::CommandFailure(kScanCancelled);
}

}  // namespace

std::optional<std::string> sample_hash_file(const std::filesystem::path& path, std::uint64_t size) {
    auto file = open_for_reading(path);
    if (!file) return std::nullopt;
    auto state = new_hash_state();
    if (!state) return std::nullopt;
    feed_size(state.get(), size);
    thread_local std::vector<unsigned char> buffer(kSampleBytes);
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), kSampleBytes, &got, nullptr) || got == 0) return std::nullopt;
    XXH3_128bits_update(state.get(), buffer.data(), got);
    for (std::uint64_t offset : later_sample_offsets(size)) {
        if (!read_once(file.get(), offset, buffer.data(), kSampleBytes, got)) return std::nullopt;
        XXH3_128bits_update(state.get(), buffer.data(), got);
    }
    const XXH128_hash_t digest = XXH3_128bits_digest(state.get());
    return duplicate_hash_text(digest.high64, digest.low64);
}

void collect_duplicate_candidates(const std::filesystem::path& folder, std::vector<DuplicateCandidate>& list,
                                  unsigned depth, std::size_t limit, DirectoryLister& lister) {
    if (depth > kDuplicateMaxDepth || list.size() >= limit || duplicate_scan_cancel_flag.load(std::memory_order_relaxed))
        return;
    // A root inside a skipped folder yields nothing; deeper folders were tested on the way in.
    if (depth == 0 && (path_lies_in_skipped_folder(folder) ||
                       is_skipped_file_name(platform::path_to_utf8(folder.filename()))))
        return;
    lister.list(folder, [&](const DirEntry& entry) {
        if (list.size() >= limit || duplicate_scan_cancel_flag.load(std::memory_order_relaxed)) return false;
        if (entry.is_link()) return true;
        const std::string name = platform::narrow(entry.name);
        if (entry.is_directory()) {
            if (!is_skipped_folder_name(name))
                collect_duplicate_candidates(child_path(folder, entry.name), list, depth + 1, limit, lister);
            return true;
        }
        if (entry.size >= kDuplicateMinSize && !is_skipped_file_name(name))
            list.push_back({child_path(folder, entry.name), entry.size, unix_millis(entry.last_write)});
        return true;
    });
}

DuplicateScanResult build_duplicate_groups(const std::vector<std::vector<DuplicateCandidate>>& groups,
                                           const std::vector<std::string>& hashes) {
    DuplicateScanResult result;
    std::vector<std::pair<std::uint64_t, DuplicateGroup>> ranked;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& members = groups[g];
        if (members.size() < 2) continue;
        DuplicateGroup group;
        group.hash = hashes[g];
        group.size_bytes = members.front().size;
        for (const auto& member : members) group.files.push_back(to_large_file_entry(member));
        const std::uint64_t waste = saturating_mul(group.size_bytes, members.size() - 1);
        result.total_wasted_bytes = saturating_add(result.total_wasted_bytes, waste);
        ranked.emplace_back(waste, std::move(group));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (ranked.size() > kDuplicateGroupsReturned) ranked.resize(kDuplicateGroupsReturned);
    for (auto& entry : ranked) result.groups.push_back(std::move(entry.second));
    result.total_groups = result.groups.size();
    return result;
}

DuplicateScanResult run_duplicate_scan(const std::vector<std::string>& folders, app::AppHandle& app,
                                       DirectoryLister& lister) {
    duplicate_scan_cancel_flag.store(false);
    emit_progress(app, 1, "collect", 0);
    const auto roots = expand_scan_roots(folders, lister);
    const std::size_t root_count = std::max<std::size_t>(1, roots.size());

    // Collect: one task per root.
    std::vector<std::filesystem::path> root_paths;
    for (const auto& root : roots) root_paths.push_back(platform::path_from_utf8(root));
    std::vector<std::vector<DuplicateCandidate>> per_root(roots.size());
    std::atomic<std::size_t> roots_done{0};
    parallel_for(roots.size(), [&](std::size_t i) {
        if (duplicate_scan_cancel_flag.load()) return;
        collect_duplicate_candidates(root_paths[i], per_root[i], 0, kDuplicatesPerRoot, lister);
        const std::size_t done = roots_done.fetch_add(1) + 1;
        emit_progress(app, std::min<std::uint64_t>(25, done * 20 / root_count + 5), "collect", per_root[i].size());
    });
    std::vector<DuplicateCandidate> candidates;
    std::vector<std::size_t> root_of;  // per candidate
    for (std::size_t r = 0; r < per_root.size(); ++r) {
        for (auto& candidate : per_root[r]) {
            if (candidates.size() >= kDuplicatesPerScan) break;
            candidates.push_back(std::move(candidate));
            root_of.push_back(r);
        }
    }
    if (duplicate_scan_cancel_flag.load()) finish_cancelled();
    const std::uint64_t n = candidates.size();
    if (n == 0) {
        duplicate_scan_cancel_flag.store(false);
        emit_progress(app, 100, "done", 0);
        return {};
    }

    // Only files that share their size with another are opened at all.
    emit_progress(app, 28, "size", n);
    std::vector<std::size_t> all(candidates.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const auto hash_candidates =
        members_of_shared_keys<std::uint64_t>(all, [&](std::size_t i) { return candidates[i].size; });
    const std::uint64_t c = hash_candidates.size();
    if (c == 0) {
        duplicate_scan_cancel_flag.store(false);
        emit_progress(app, 100, "done", n);
        return {};
    }

    // Only what decides is read: the first block of every file that shares its size; then the
    // sampled hash of the survivors; then the whole content of what is still alike, in one
    // pass that gives the sampled hash text as well.
    emit_progress(app, 35, "hash", c);
    std::atomic<std::uint64_t> hashed{0};
    auto count_hashed = [&] {
        const std::uint64_t h = hashed.fetch_add(1) + 1;
        if (h % 32 == 0 || h == c) emit_progress(app, std::min<std::uint64_t>(99, h * 30 / c + 35), "hash", n);
    };
    std::vector<std::optional<XXH128_hash_t>> first_block(candidates.size());
    parallel_for(hash_candidates.size(), [&](std::size_t k) {
        if (duplicate_scan_cancel_flag.load(std::memory_order_relaxed)) return;
        const std::size_t i = hash_candidates[k];
        first_block[i] = first_block_hash(candidates[i].path);
        if (first_block[i]) count_hashed();
    }, kDuplicateReadThreads);
    if (duplicate_scan_cancel_flag.load()) finish_cancelled();
    using FirstBlockKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    auto first_block_key = [&](std::size_t i) {
        return FirstBlockKey{candidates[i].size, first_block[i]->high64, first_block[i]->low64};
    };
    std::vector<std::size_t> alike_first;
    for (std::size_t i : hash_candidates)
        if (first_block[i]) alike_first.push_back(i);
    alike_first = members_of_shared_keys<FirstBlockKey>(alike_first, first_block_key);

    std::vector<std::optional<std::string>> sampled(candidates.size());
    parallel_for(alike_first.size(), [&](std::size_t k) {
        if (duplicate_scan_cancel_flag.load(std::memory_order_relaxed)) return;
        const std::size_t i = alike_first[k];
        sampled[i] = sample_hash_file(candidates[i].path, candidates[i].size);
    }, kDuplicateReadThreads);
    if (duplicate_scan_cancel_flag.load()) finish_cancelled();
    std::vector<std::size_t> alike_samples;
    for (std::size_t i : alike_first)
        if (sampled[i]) alike_samples.push_back(i);
    alike_samples = members_of_shared_keys<std::pair<FirstBlockKey, std::string>>(
        alike_samples, [&](std::size_t i) { return std::make_pair(first_block_key(i), *sampled[i]); });

    // Confirm: the whole content of every file still alike, each reached by its own name.
    std::vector<std::optional<ExpectedPlace>> root_places(roots.size());
    for (std::size_t i : alike_samples)
        if (!root_places[root_of[i]]) root_places[root_of[i]] = expected_place(root_paths[root_of[i]]);
    std::vector<std::optional<WholeFileHashes>> whole(candidates.size());
    std::atomic<std::uint64_t> confirmed{0};
    const std::uint64_t f = alike_samples.size();
    parallel_for(alike_samples.size(), [&](std::size_t k) {
        if (duplicate_scan_cancel_flag.load(std::memory_order_relaxed)) return;
        const std::size_t i = alike_samples[k];
        const std::size_t r = root_of[i];
        whole[i] = whole_file_hashes(candidates[i].path, candidates[i].size,
                                     candidate_place(*root_places[r], root_paths[r], candidates[i].path));
        const std::uint64_t done = confirmed.fetch_add(1) + 1;
        if (done % 32 == 0 || done == f) emit_progress(app, std::min<std::uint64_t>(99, done * 34 / f + 65), "hash", n);
    }, kDuplicateReadThreads);
    if (duplicate_scan_cancel_flag.load()) finish_cancelled();

    std::vector<std::size_t> readable;
    for (std::size_t i : alike_samples)
        if (whole[i]) readable.push_back(i);
    std::vector<std::vector<DuplicateCandidate>> groups;
    std::vector<std::string> hashes;
    using ContentKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    for (const auto& same : group_in_order<ContentKey>(readable, [&](std::size_t i) {
             return ContentKey{candidates[i].size, whole[i]->digest.high64, whole[i]->digest.low64};
         })) {
        // Each file once, whatever number of names reach it.
        std::vector<DuplicateCandidate> members;
        std::set<FileIdentity> files_seen;
        for (std::size_t i : same)
            if (!whole[i]->shared_identity || files_seen.insert(*whole[i]->shared_identity).second)
                members.push_back(candidates[i]);
        if (members.size() < 2) continue;
        groups.push_back(std::move(members));
        hashes.push_back(whole[same.front()]->sample_text);
    }
    known_duplicates().replace(groups);
    auto result = build_duplicate_groups(groups, hashes);
    duplicate_scan_cancel_flag.store(false);
    emit_progress(app, 100, "done", n);
    return result;
}

std::uint64_t delete_duplicate_files(const std::vector<std::string>& paths) {
    if (paths.empty()) throw app::CommandFailure("No files to delete");
    // One delete at a time, from the check that a copy stays to the deletion: two requests
    // running side by side would each see the other's file as the copy that stays.
    static std::mutex one_delete_at_a_time;
    std::lock_guard lock(one_delete_at_a_time);
    std::uint64_t freed = 0;
    std::vector<std::string> failures;
    for (const auto& text : paths) {
        const auto path = platform::path_from_utf8(text);
        const auto reached = reached_attributes(path);
        if (!reached) continue;  // already gone
        if (*reached & FILE_ATTRIBUTE_DIRECTORY) {
            failures.push_back("Not a file: " + text);
            continue;
        }
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        if (!GetFileAttributesExW(platform::long_path(path).c_str(), GetFileExInfoStandard, &attributes)) {
            // The page counts every path missing from the failures as deleted.
            failures.push_back(file_deletion_failure(text, {FileDeletion::Failed, GetLastError()}));
            continue;
        }
        const std::uint64_t size =
            (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
        const auto group = known_duplicates().group_containing(text);
        if (!group) {
            failures.push_back("Not a found duplicate: " + text);
            continue;
        }
        const auto own_key = platform::ascii_lower(text);
        bool copy_stays = false;
        for (const auto& other : *group) {
            if (platform::ascii_lower(platform::path_to_utf8(other)) == own_key) continue;
            if (same_content(path, other)) {
                copy_stays = true;
                break;
            }
        }
        if (!copy_stays) {
            failures.push_back("Last copy kept: " + text);
            continue;
        }
        const auto deletion = delete_file_itself(path);
        if (deletion.outcome != FileDeletion::Deleted) {
            failures.push_back(file_deletion_failure(text, deletion));
            continue;
        }
        freed = saturating_add(freed, size);
    }
    if (!failures.empty()) {
        std::string joined;
        for (const auto& failure : failures) joined += (joined.empty() ? "" : "\n") + failure;
        throw app::CommandFailure(joined);
    }
    return freed;
}

void register_duplicate_finder_commands(app::CommandTable& table) {
    table.add({"scan_duplicate_files", app::CommandMode::Async, {app::param::texts("folders")},
               [](const app::CommandArgs& args, app::CommandContext& ctx) -> nlohmann::ordered_json {
                   const auto folders = args.texts("folders");
                   if (folders.empty()) throw app::CommandFailure("No folders selected");
                   return run_duplicate_scan(folders, ctx.app());
               }, ""});
    table.add({"cancel_duplicate_scan", app::CommandMode::Inline,
               [](const app::CommandArgs&, app::CommandContext&) -> nlohmann::ordered_json {
                   duplicate_scan_cancel_flag.exchange(true);
                   return nullptr;
               }, ""});
    table.add({"delete_duplicate_files", app::CommandMode::Async, {app::param::texts("paths")},
               [](const app::CommandArgs& args, app::CommandContext&) -> nlohmann::ordered_json {
                   return delete_duplicate_files(args.texts("paths"));
               }, ""});
}

}  // namespace vorlent::disk
