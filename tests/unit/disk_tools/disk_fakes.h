#pragma once
// Test doubles of the disk tools: a lister over the real temporary folders that can present
// chosen entries as links or reparse points, refuse folders, or run a hook when a folder is
// listed; and an application handle that records events.

#include "app/app_handle.h"
#include "disk/file_walk.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vorlent::disk::testing {

class PresentingLister : public DirectoryLister {
public:
    // The entry at `path` shows as a reparse point with `tag` (0 is how Wine shows host links).
    void present_as_reparse(const std::filesystem::path& path, DWORD tag = IO_REPARSE_TAG_SYMLINK) {
        reparse_[key(path)] = tag;
    }
    void deny(const std::filesystem::path& folder) { denied_.insert(key(folder)); }
    // The entry at `path` shows `size` bytes whatever the file holds (a listing gone stale).
    void present_size(const std::filesystem::path& path, std::uint64_t size) { sizes_[key(path)] = size; }
    // Entries shown in `folder` instead of what the disk holds.
    void present_entries(const std::filesystem::path& folder, std::vector<DirEntry> entries) {
        synthetic_[key(folder)] = std::move(entries);
    }
    void on_list(const std::filesystem::path& folder, std::function<void()> hook) { hooks_[key(folder)] = std::move(hook); }
    // `stream` is opened as a named stream of `file` (Wine keeps no named streams on the
    // host's file systems, so a test shows a plain file in its place).
    void present_stream(const std::filesystem::path& file, const std::filesystem::path& stream) {
        streams_[key(file)].push_back(stream);
    }

    DWORD list(const std::filesystem::path& folder, const std::function<bool(const DirEntry&)>& visit) override {
        const auto folder_key = key(folder);
        if (auto hook = hooks_.find(folder_key); hook != hooks_.end()) hook->second();
        if (denied_.count(folder_key)) return ERROR_ACCESS_DENIED;
        if (auto found = synthetic_.find(folder_key); found != synthetic_.end()) {
            for (const auto& entry : found->second)
                if (!visit(entry)) break;
            return 0;
        }
        return system_lister().list(folder, [&](const DirEntry& entry) { return visit(adjusted(child_path(folder, entry.name), entry)); });
    }

    std::optional<DirEntry> entry_of(const std::filesystem::path& path, DWORD& error) override {
        auto entry = system_lister().entry_of(path, error);
        if (entry) *entry = adjusted(path, *entry);
        return entry;
    }

    std::vector<std::filesystem::path> named_streams(const std::filesystem::path& file) override {
        auto streams = system_lister().named_streams(file);
        if (auto found = streams_.find(key(file)); found != streams_.end())
            streams.insert(streams.end(), found->second.begin(), found->second.end());
        return streams;
    }

private:
    static std::wstring key(const std::filesystem::path& path) {
        std::wstring text = path.native();
        std::replace(text.begin(), text.end(), L'/', L'\\');
        while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
        return platform::ascii_lower(text);
    }
    DirEntry adjusted(const std::filesystem::path& path, DirEntry entry) const {
        if (auto found = sizes_.find(key(path)); found != sizes_.end()) entry.size = found->second;
        if (auto found = reparse_.find(key(path)); found != reparse_.end()) {
            entry.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            entry.reparse_tag = found->second;
        }
        return entry;
    }

    std::map<std::wstring, DWORD> reparse_;
    std::map<std::wstring, std::uint64_t> sizes_;
    std::set<std::wstring> denied_;
    std::map<std::wstring, std::vector<DirEntry>> synthetic_;
    std::map<std::wstring, std::function<void()>> hooks_;
    std::map<std::wstring, std::vector<std::filesystem::path>> streams_;
};

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingApp : public app::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::function<void(const RecordedEvent&)> hook;
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), payload});
            hook = hook_;
        }
        if (hook) hook({std::string(event), payload});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> stages() const {
        std::vector<std::string> stages;
        for (const auto& event : events()) stages.push_back(event.payload.at("stage").get<std::string>());
        return stages;
    }
    void on_emit(std::function<void(const RecordedEvent&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::function<void(const RecordedEvent&)> hook_;
};

inline DirEntry folder_entry(std::wstring name) {
    DirEntry entry;
    entry.name = std::move(name);
    entry.attributes = FILE_ATTRIBUTE_DIRECTORY;
    return entry;
}

inline DirEntry file_entry(std::wstring name, std::uint64_t size) {
    DirEntry entry;
    entry.name = std::move(name);
    entry.attributes = FILE_ATTRIBUTE_ARCHIVE;
    entry.size = size;
    return entry;
}

// Points TMP and TEMP at a folder outside the profile's AppData\Local\Temp while it lives:
// the duplicate finder rightly yields nothing for roots below folders named Temp or AppData.
class TempOutsideSkippedFolders {
public:
    TempOutsideSkippedFolders();
    ~TempOutsideSkippedFolders();
    TempOutsideSkippedFolders(const TempOutsideSkippedFolders&) = delete;
    TempOutsideSkippedFolders& operator=(const TempOutsideSkippedFolders&) = delete;

private:
    std::wstring old_tmp_, old_temp_;
};

// A scan folder outside Temp, which the duplicate finder does not enter.
class ScanDir : private TempOutsideSkippedFolders, public vorlent::testing::TempDir {};

// Writes a file of `size` bytes filled with `fill`, names as written (vorlent::testing::write_file).
std::filesystem::path write_sized(const std::filesystem::path& path, std::uint64_t size, char fill = 'x');

}  // namespace vorlent::disk::testing
