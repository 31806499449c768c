/*
 * Finds the largest files below a set of folders and deletes chosen ones on request.
 * run_large_file_scan walks the folders in parallel, each walk filling its own bounded heap, and
 * then merges the heaps into one ranking. The paths of the last completed scan are remembered, and
 * delete_large_files refuses any path not among them, so a scan has to come before a delete. The
 * walks share a cancel flag, a counter of matching files and a throttle for progress events.
 */
#include "disk/large_files.h"

#include "disk/cancel_flags.h"
#include "disk/scan_roots.h"
#include "disk/work_pool.h"
#include "platform/error_text.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>

namespace vorlent::disk {

void to_json(nlohmann::ordered_json& out, const LargeFileEntry& entry) {
    out = nlohmann::ordered_json::object();
    out["path"] = entry.path;
    out["name"] = entry.name;
    out["sizeBytes"] = entry.size_bytes;
    out["modifiedMs"] = entry.modified_ms;
}

// A request of 0 MB becomes 1 byte, which leaves out empty files; 50 MB becomes 52,428,800.
// Saturating keeps a huge request from wrapping round to a small limit.
std::uint64_t large_file_min_bytes(std::uint64_t min_size_mb) {
    return std::max<std::uint64_t>(1, saturating_mul(min_size_mb, 1024 * 1024));
}

bool is_large_file_skipped_folder(std::string_view name) {
    // Entries must be lower case, because the name is lowered before the search: "Program Files"
    // is found as "program files".
    static constexpr std::array<std::string_view, 16> kSkipped = {
        "tmp",         "temp",        ".git",         "cache",         "caches",       "windows",
        "appdata",     "recovery",    "perflogs",     "windows.old",   "programdata",  "$recycle.bin",
        "node_modules", "program files", "program files (x86)", "system volume information"};
    if (!name.empty() && (name.front() == '$' || name.front() == '.')) return true;
    const std::string lower = platform::ascii_lower(name);
    return std::find(kSkipped.begin(), kSkipped.end(), lower) != kSkipped.end();
}

// Larger sizes come first, and equal sizes go by the lower order number. As the numbers differ
// between files, the ranking does not hang on which thread was faster.
bool LargestFiles::ranks_before(const Item& a, const Item& b) {
    if (a.entry.size_bytes != b.entry.size_bytes) return a.entry.size_bytes > b.entry.size_bytes;
    return a.order < b.order;
}

void LargestFiles::offer(LargeFileEntry entry, std::uint64_t order) {
    // Without this, a capacity of 0 would reach heap_.front() on an empty heap.
    if (capacity_ == 0) return;
    Item item{std::move(entry), order};
    // With ranks_before as "less", the heap's front is the item that ranks last.
    if (heap_.size() < capacity_) {
        heap_.push_back(std::move(item));
        std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        return;
    }
    // With capacity 2 and sizes 9 and 5 held, the front is 5: an offered 4 is dropped here, while
    // a 7 goes on to replace the 5. An equal size with a higher order number is dropped too.
    if (!ranks_before(item, heap_.front())) return;
    // pop_heap moves the last-ranked item to the back, where it is overwritten, and push_heap then
    // restores the heap.
    std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
    heap_.back() = std::move(item);
    std::push_heap(heap_.begin(), heap_.end(), ranks_before);
}

// Items keep their order numbers, so ties between two heaps are settled as they would be in one.
void LargestFiles::merge(LargestFiles&& other) {
    for (auto& item : other.heap_) offer(std::move(item.entry), item.order);
    other.heap_.clear();
}

// Moves the entries out of the heap, hence callable only on an object that is being given up.
std::vector<LargeFileEntry> LargestFiles::take_sorted() && {
    std::sort(heap_.begin(), heap_.end(), ranks_before);
    std::vector<LargeFileEntry> sorted;
    sorted.reserve(heap_.size());
    for (auto& item : heap_) sorted.push_back(std::move(item.entry));
    return sorted;
}

namespace {

using Clock = std::chrono::steady_clock;

void emit_progress(app::AppHandle& app, std::uint32_t percent, const char* stage, std::uint64_t found) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["percent"] = percent;
    payload["stage"] = stage;
    payload["filesFound"] = found;
    app.emit(kLargeFilesProgressEvent, payload);
}

// What the parallel walks of one scan share.
struct LargeFileScan {
    LargeFileScan(app::AppHandle& app, DirectoryLister& lister, std::uint64_t min_bytes)
        : app(app), lister(lister), min_bytes(min_bytes), last_event(Clock::now()) {}
    app::AppHandle& app;
    DirectoryLister& lister;
    std::uint64_t min_bytes;
    std::atomic<std::uint64_t> found{0};
    std::mutex event_mutex;
    Clock::time_point last_event;

    // Lets through at most one event per 200 ms across all walks; the lock guards last_event and
    // keeps these events from overlapping.
    void report_file(std::uint64_t count) {
        std::lock_guard lock(event_mutex);
        const auto now = Clock::now();
        if (now - last_event < std::chrono::milliseconds(200)) return;
        last_event = now;
        // Estimated from the matching files, as the total is unknown: 100 files give 0, raised to
        // 1; 10,000 give 45; from 20,000 on it stays at 90.
        const auto percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(90, std::max<std::uint64_t>(1, count * 90 / 20000)));
        emit_progress(app, percent, "scan", count);
    }
};

// One walk is used by one parallel task, so `kept` and `next_order` need no lock; what tasks share
// lies in `scan`.
struct RootWalk {
    LargeFileScan& scan;
    LargestFiles kept{kLargeFilesReturned};
    // The folder's index shifted left by 40 bits: folder 0 counts from 0, folder 1 from
    // 1,099,511,627,776. The ranges stay apart as long as a folder yields fewer matches than that.
    std::uint64_t order_base;
    std::uint64_t next_order = 0;

    void walk(const std::filesystem::path& folder, unsigned depth) {
        if (depth > kLargeFilesMaxDepth || large_file_scan_cancel_flag.load(std::memory_order_relaxed)) return;
        scan.lister.list(folder, [&](const DirEntry& entry) {
            if (large_file_scan_cancel_flag.load(std::memory_order_relaxed)) return false;
            // Narrower than the folder map's test: a reparse point that is no link is still walked
            // or counted here.
            if (entry.is_link()) return true;
            if (entry.is_directory()) {
                // Tests listed subfolders only, never the folder the walk starts from.
                if (!is_large_file_skipped_folder(platform::narrow(entry.name)))
                    walk(child_path(folder, entry.name), depth + 1);
                return true;
            }
            // Comes before the path is built, so files below the limit cost no joining or text
            // conversion.
            if (entry.size < scan.min_bytes) return true;
            const auto path = child_path(folder, entry.name);
            kept.offer({platform::path_to_utf8(path), platform::narrow(entry.name), entry.size, unix_millis(entry.last_write)},
                       order_base + next_order++);
            // fetch_add returns the old value, hence the + 1. Files that `kept` turns away are
            // counted as well.
            scan.report_file(scan.found.fetch_add(1) + 1);
            return true;
        });
    }
};

// The files the last scan reported: the page may delete only from this list.
struct KnownLargeFiles {
    std::mutex mutex;
    std::set<std::string> paths;  // ASCII lower-cased

    void replace(const std::vector<LargeFileEntry>& found) {
        std::lock_guard lock(mutex);
        paths.clear();
        // Both sides are lowered, so "C:\Big.ISO" matches "c:\big.iso"; letters outside ASCII must
        // agree exactly.
        for (const auto& entry : found) paths.insert(platform::ascii_lower(entry.path));
    }
    bool contains(const std::string& path) {
        std::lock_guard lock(mutex);
        return paths.count(platform::ascii_lower(path)) != 0;
    }
};

KnownLargeFiles& known_large_files() {
    static KnownLargeFiles known;
    return known;
}

}  // namespace

std::vector<LargeFileEntry> run_large_file_scan(app::AppHandle& app, std::uint64_t min_size_mb,
                                                const std::optional<std::vector<std::string>>& paths,
                                                DirectoryLister& lister) {
    large_file_scan_cancel_flag.store(false);
    std::vector<std::string> roots;
    // A given but empty list is not the same as none: it leads to the failure below, not to the
    // default roots.
    if (paths) {
        for (const auto& path : *paths)
            if (reached_attributes(platform::path_from_utf8(path))) roots.push_back(path);
    } else {
        roots = default_scan_roots();
    }
    const auto folders = expand_scan_roots(roots, lister);
    if (folders.empty()) throw app::CommandFailure("No valid folders to scan");

    LargeFileScan scan(app, lister, large_file_min_bytes(min_size_mb));
    emit_progress(app, 1, "scan", 0);

    // Each folder is walked whole and keeps its own largest files; discovery order across
    // folders follows the folder order so that equal sizes sort as found.
    std::vector<RootWalk> walks;
    // All walks exist before the parallel part starts, so the vector does not move while tasks
    // hold elements of it.
    walks.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i)
        walks.push_back(RootWalk{scan, LargestFiles{kLargeFilesReturned}, static_cast<std::uint64_t>(i) << 40});
    std::atomic<std::size_t> folders_done{0};
    const std::size_t n = folders.size();
    parallel_for(n, [&](std::size_t i) {
        if (large_file_scan_cancel_flag.load()) return;
        walks[i].walk(platform::path_from_utf8(folders[i]), 0);
        const std::size_t done = folders_done.fetch_add(1) + 1;
        // With 4 folders, the second one finished reports 2 * 90 / 4 = 45. The last 10 percent are
        // left for the merge.
        emit_progress(app, static_cast<std::uint32_t>(std::max<std::size_t>(1, done * 90 / n)), "scan", scan.found.load());
    });

    LargestFiles largest(kLargeFilesReturned);
    for (auto& walk : walks) largest.merge(std::move(walk.kept));
    auto result = std::move(largest).take_sorted();
    // Reads and clears the flag in one step. Throwing here leaves the known files of the previous
    // scan in place.
    if (large_file_scan_cancel_flag.exchange(false)) throw app::CommandFailure(kScanCancelled);
    // Stored before the "done" event, so that a delete sent in answer to it already finds the new
    // list.
    known_large_files().replace(result);
    emit_progress(app, 100, "done", result.size());
    return result;
}

// Tries every path and throws the collected failures at the end. Files deleted by then stay
// deleted, although their count is not returned. A path given twice fails the second time as "Not
// a file".
std::uint64_t delete_large_files(const std::vector<std::string>& paths) {
    std::uint64_t deleted = 0;
    std::vector<std::string> failures;
    for (const auto& path : paths) {
        const auto native = platform::path_from_utf8(path);
        if (!is_existing_file(native)) {
            failures.push_back("Not a file: " + path);
            continue;
        }
        // Compares the text as given apart from ASCII case, so another spelling of a reported path
        // is refused.
        if (!known_large_files().contains(path)) {
            failures.push_back("Not a found large file: " + path);
            continue;
        }
        const auto deletion = delete_file_itself(native);
        if (deletion.outcome != FileDeletion::Deleted) {
            failures.push_back(file_deletion_failure(path, deletion));
            continue;
        }
        ++deleted;
    }
    if (!failures.empty()) {
        std::string joined;
        for (const auto& failure : failures) joined += (joined.empty() ? "" : "\n") + failure;
        throw app::CommandFailure(joined);
    }
    return deleted;
}

void register_large_file_commands(app::CommandTable& table) {
    table.add({"scan_large_files", app::CommandMode::Async,
               {app::param::u64("minSizeMb"), app::param::optional_texts("paths")},
               [](const app::CommandArgs& args, app::CommandContext& ctx) -> nlohmann::ordered_json {
                   const auto min_size_mb = args.u64("minSizeMb");
                   const auto paths = args.optional_texts("paths");
                   return run_large_file_scan(ctx.app(), min_size_mb, paths);
               }, ""});
    table.add({"cancel_large_file_scan", app::CommandMode::Sync,
               [](const app::CommandArgs&, app::CommandContext&) -> nlohmann::ordered_json {
                   large_file_scan_cancel_flag.exchange(true);
                   return nullptr;
               }, ""});
    table.add({"delete_large_files", app::CommandMode::Async, {app::param::texts("paths")},
               [](const app::CommandArgs& args, app::CommandContext&) -> nlohmann::ordered_json {
                   return delete_large_files(args.texts("paths"));
               }, ""});
}

}  // namespace vorlent::disk
