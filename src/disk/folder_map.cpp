/*
 * Lists the direct children of one folder and sums the files beneath each child folder.
 * list_directory_children reads the root once, sets aside the child folders to be measured and
 * hands them to measure_folders, where a TreeSizer lets a few walkers work off one shared stack of
 * folders. The totals come back by position, are written into the matching children, and only then
 * is the list sorted. One shared cancel flag, cleared when a map starts and raised by the cancel
 * command, is polled by the root listing and the walkers alike.
 */
#include "disk/folder_map.h"

#include "disk/cancel_flags.h"
#include "disk/work_pool.h"
#include "platform/error_text.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vorlent::disk {

void to_json(nlohmann::ordered_json& out, const DiskMapEntry& entry) {
    out = nlohmann::ordered_json::object();
    out["name"] = entry.name;
    out["path"] = entry.path;
    out["sizeBytes"] = entry.size_bytes;
    out["isDir"] = entry.is_dir;
    out["childCount"] = entry.child_count;
    out["isSystem"] = entry.is_system;
}

bool is_folder_map_drive_root(std::string_view root) {
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
    // The empty test guards begin() + 1: a root of separators alone, such as "\", is stripped to
    // nothing. "C:\" shrinks to "C:" and passes, while "C:\Users" keeps its 8 bytes and fails.
    if (root.empty() || root.size() > 3) return false;
    return std::all_of(root.begin() + 1, root.end(), [](char c) { return c == ':' || c == ' '; });
}

// Judges the name alone, so the caller has to know that the parent is a drive root;
// D:\work\Windows is an ordinary folder.
bool is_drive_system_folder(std::wstring_view name) {
    static constexpr std::array<std::wstring_view, 10> kSystemFolders = {
        L"Windows",      L"Recovery",      L"PerfLogs",          L"Config.Msi",             L"ProgramData",
        L"$RECYCLE.BIN", L"Program Files", L"Program Files (x86)", L"Documents and Settings", L"System Volume Information"};
    return std::find(kSystemFolders.begin(), kSystemFolders.end(), name) != kSystemFolders.end();
}

namespace {

// Walkers of one map. A second one overlaps the listing of one folder with another's; more
// only contend under Wine (on 8 cores, 200,000 files: one to four walkers 0.46-0.56 s at best,
// eight 0.79 s).
constexpr std::size_t kFolderMapWalkers = 2;

// A folder still to be summed: which measured folder it belongs to and how deep it lies
// (the measured folder itself is level 1).
struct PendingFolder {
    std::filesystem::path path;
    // Index into sizes_ and counts_, handed down unchanged to subfolders so that a file at any
    // counted depth lands on the listed child above it.
    std::size_t owner;
    unsigned depth;
};

class TreeSizer {
public:
    // Both vectors get their final length here, because atomics can be neither copied nor moved
    // and the vectors could not grow later.
    TreeSizer(std::size_t owners, DirectoryLister& lister) : sizes_(owners), counts_(owners), lister_(lister) {}

    // Wakes no walker, so it serves to fill the stack before run().
    void add(PendingFolder folder) {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(folder));
    }

    void run() {
        const std::size_t threads = std::min(kFolderMapWalkers, machine_parallelism());
        parallel_for(threads, [this](std::size_t) { work(); });
    }

    FolderTotals totals(std::size_t owner) const { return {sizes_[owner].load(), counts_[owner].load()}; }

private:
    void work() {
        for (;;) {
            PendingFolder folder;
            {
                std::unique_lock lock(mutex_);
                // An empty stack alone does not end the work, since a busy walker may still queue
                // subfolders. With one folder queued, walker A takes it (busy_ is 1) and B waits;
                // B leaves only if A finishes without queuing more and busy_ drops to 0.
                ready_.wait(lock, [&] { return !pending_.empty() || busy_ == 0; });
                if (pending_.empty()) return;  // nothing queued and nobody can queue more
                folder = std::move(pending_.back());
                pending_.pop_back();
                // Raised under the same lock as the pop; otherwise another walker could see an
                // empty stack with busy_ at 0 and leave too early.
                ++busy_;
            }
            sum_folder(folder);
            {
                std::lock_guard lock(mutex_);
                // Lowered only after sum_folder has queued its subfolders, for the same reason.
                // The wake-up that follows lets waiting walkers notice the end.
                --busy_;
            }
            ready_.notify_all();
        }
    }

    void sum_folder(const PendingFolder& folder) {
        // Levels 1 to 12 are read; a folder at level 13 is queued but turned back here unlisted.
        if (folder.depth > kFolderMapMaxDepth) return;
        std::uint64_t size = 0, count = 0;
        std::vector<PendingFolder> subfolders;
        lister_.list(folder.path, [&](const DirEntry& entry) {
            if (directory_tree_cancel_flag.load(std::memory_order_relaxed)) return false;
            // Following a junction could count a tree twice or lead back to a parent.
            if (entry.is_reparse_point()) return true;
            if (entry.is_directory()) {
                subfolders.push_back({child_path(folder.path, entry.name), folder.owner, folder.depth + 1});
            } else {
                size = saturating_add(size, entry.size);
                ++count;
            }
            return true;
        });
        // Local sums keep the shared atomics down to one update per folder instead of one per
        // file.
        add_saturating(sizes_[folder.owner], size);
        counts_[folder.owner].fetch_add(count);
        if (directory_tree_cancel_flag.load()) return;
        if (!subfolders.empty()) {
            std::lock_guard lock(mutex_);
            for (auto& sub : subfolders) pending_.push_back(std::move(sub));
        }
        ready_.notify_all();
    }

    // A plain fetch_add would wrap on overflow. A failed exchange reloads `current`, so the next
    // try adds to the newest value.
    static void add_saturating(std::atomic<std::uint64_t>& target, std::uint64_t value) {
        std::uint64_t current = target.load();
        while (!target.compare_exchange_weak(current, saturating_add(current, value))) {
        }
    }

    std::vector<std::atomic<std::uint64_t>> sizes_;
    std::vector<std::atomic<std::uint64_t>> counts_;
    DirectoryLister& lister_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<PendingFolder> pending_;
    std::size_t busy_ = 0;
};

}  // namespace

std::vector<FolderTotals> measure_folders(const std::vector<std::filesystem::path>& folders, DirectoryLister& lister) {
    TreeSizer sizer(folders.size(), lister);
    for (std::size_t i = 0; i < folders.size(); ++i) sizer.add({folders[i], i, 1});
    sizer.run();
    std::vector<FolderTotals> totals;
    totals.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) totals.push_back(sizer.totals(i));
    return totals;
}

std::vector<DiskMapEntry> list_directory_children(const std::string& root, DirectoryLister& lister) {
    directory_tree_cancel_flag.store(false);
    const auto root_path = platform::path_from_utf8(root);
    if (!is_existing_folder(root_path)) throw app::CommandFailure("Not a directory: " + root);
    const bool drive_root = is_folder_map_drive_root(root);

    std::vector<DiskMapEntry> children;
    std::vector<std::filesystem::path> measured_paths;
    // For each measured path, the index of its child. If a drive root lists Windows, Users, a.txt
    // and Data, this holds 1 and 3, and totals[1] belongs to children[3].
    std::vector<std::size_t> measured_index;
    bool cancelled = false;
    const DWORD error = lister.list(root_path, [&](const DirEntry& entry) {
        if (directory_tree_cancel_flag.load()) {
            cancelled = true;
            return false;
        }
        if (entry.is_reparse_point()) return true;
        const auto path = child_path(root_path, entry.name);
        DiskMapEntry child;
        child.name = platform::narrow(entry.name);
        child.path = platform::path_to_utf8(path);
        if (entry.is_directory()) {
            child.is_dir = true;
            if (drive_root && is_drive_system_folder(entry.name)) {
                child.is_system = true;
            } else {
                measured_paths.push_back(path);
                // Read before the push_back below, while the size still equals the index this
                // child will get.
                measured_index.push_back(children.size());
            }
        } else {
            child.size_bytes = entry.size;
        }
        children.push_back(std::move(child));
        return true;
    });
    // An unreadable root fails the whole map, whereas unreadable folders deeper down merely add
    // nothing.
    if (error != 0) throw app::CommandFailure("Cannot read " + root + ": " + platform::io_error_text(error));
    if (cancelled) throw app::CommandFailure(kScanCancelled);

    const auto totals = measure_folders(measured_paths, lister);
    // A cancel inside a size walk leaves partial sums: never hand those out as a result.
    if (directory_tree_cancel_flag.load()) throw app::CommandFailure(kScanCancelled);
    for (std::size_t i = 0; i < totals.size(); ++i) {
        children[measured_index[i]].size_bytes = totals[i].size_bytes;
        children[measured_index[i]].child_count = totals[i].file_count;
    }
    // Has to follow the loop above, as measured_index refers to listing order. Children of equal
    // size keep that order.
    std::stable_sort(children.begin(), children.end(),
                     [](const DiskMapEntry& a, const DiskMapEntry& b) { return a.size_bytes > b.size_bytes; });
    return children;
}

void register_folder_map_commands(app::CommandTable& table) {
    table.add({"analyze_directory_tree", app::CommandMode::Async, {app::param::text("root")},
               [](const app::CommandArgs& args, app::CommandContext&) -> nlohmann::ordered_json {
                   return list_directory_children(args.text("root"));
               }, ""});
    table.add({"cancel_disk_map_scan", app::CommandMode::Sync,
               [](const app::CommandArgs&, app::CommandContext&) -> nlohmann::ordered_json {
                   // Only raises the flag; a running map notices it at a later check and fails
                   // with kScanCancelled.
                   directory_tree_cancel_flag.exchange(true);
                   return nullptr;
               }, ""});
}

}  // namespace vorlent::disk
