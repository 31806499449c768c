/*
 * Converts the skip list and the upgrade history between JSON text and records, and wraps each
 * change in a locked read, edit and rewrite. The parsers report damage as a flag beside whatever
 * they could read, and that flag travels to the writing step, which sets the old file aside before
 * replacing it. Next to the history file, a list in memory holds what this process appended.
 * Appending and marking update that list first and release its lock before taking the file's lock,
 * so the two locks are never held together and a failed write does not undo the change in memory.
 */
#include "software/updater_files.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "platform/stored_file.h"
#include "platform/text.h"
#include "software/record_reading.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace vorlent::software {

namespace {

using records::JsonNode;
constexpr std::string_view log_target = "vorlent_lib::software_update";

// Reads the object form, which is also the form that to_json writes. A repeated key rejects the
// whole entry, since it would be unclear which value counts. The last three keys are read without
// the final true argument; they are the same three that the list form may leave out.
std::optional<UpgradeHistoryEntry> read_entry_object(const JsonNode& node) {
    if (records::has_repeated_key(node)) return std::nullopt;
    UpgradeHistoryEntry e;
    const bool ok = records::read_text(node, "id", e.id, true) && records::read_text(node, "name", e.name, true) &&
                    records::read_text(node, "fromVersion", e.from_version, true) &&
                    records::read_text(node, "toVersion", e.to_version, true) &&
                    records::read_text(node, "channel", e.channel, true) &&
                    records::read_boolean(node, "success", e.success, true) &&
                    records::read_text(node, "message", e.message, true) && records::read_text(node, "at", e.at, true) &&
                    records::read_text(node, "wingetId", e.winget_id) &&
                    records::read_boolean(node, "canRollback", e.can_rollback) &&
                    records::read_boolean(node, "rolledBack", e.rolled_back);
    if (!ok) return std::nullopt;
    return e;
}

// The list form: the values in key order, 8 to 11 of them.
std::optional<UpgradeHistoryEntry> read_entry_list(const JsonNode& node) {
    // The positions follow the key order of to_json. With 9 values, for example, winget_id is
    // filled and both rollback flags keep their default of false.
    const auto& v = node.items;
    if (v.size() < 8 || v.size() > 11) return std::nullopt;
    auto text = [&](std::size_t i, std::string& out) {
        auto t = records::as_text(v[i]);
        if (!t) return false;
        out = *t;
        return true;
    };
    // Only a JSON boolean counts; a 0 or 1 in this place makes the entry unreadable.
    auto flag = [&](std::size_t i, bool& out) {
        if (v[i].kind != JsonNode::Kind::Boolean) return false;
        out = v[i].boolean;
        return true;
    };
    UpgradeHistoryEntry e;
    bool ok = text(0, e.id) && text(1, e.name) && text(2, e.from_version) && text(3, e.to_version) && text(4, e.channel) &&
              flag(5, e.success) && text(6, e.message) && text(7, e.at);
    // Each size check guards the index after it, because v may end after any of the last three
    // values.
    if (ok && v.size() > 8) ok = text(8, e.winget_id);
    if (ok && v.size() > 9) ok = flag(9, e.can_rollback);
    if (ok && v.size() > 10) ok = flag(10, e.rolled_back);
    if (!ok) return std::nullopt;
    return e;
}

// Reads and parses in one step for either file; the caller holds the file's lock.
template <typename Read>
Read read_file_with(const fs::path& path, Read (*parse)(std::string_view)) {
    const auto read = platform::read_whole_file(path);
    if (read.bytes) return parse(*read.bytes);
    Read empty;
    // A missing file is the normal first run and counts as empty. A file that is there but cannot
    // be read counts as damaged, so the next write tries to set it aside first.
    empty.damaged = !read.missing;
    return empty;
}

// Before a damaged file is replaced, what it held is kept beside it.
void set_aside_if_damaged(const fs::path& path, bool damaged) {
    if (!damaged) return;
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    if (auto kept = platform::set_aside_damaged_file(path))
        log::warn(log_target, "Unreadable file kept as " + platform::path_to_utf8(*kept));
}

// Call this with the file's lock still held and with the same read that the entries came from.
// Setting aside has to come before the replacement, or the new text would be moved away instead of
// the damaged one. A failed write is only logged.
void save_history(const fs::path& path, const HistoryRead& read, const std::vector<UpgradeHistoryEntry>& entries) {
    set_aside_if_damaged(path, read.damaged);
    if (auto failure = platform::replace_file_contents(path, upgrade_history_text(entries)))
        log::warn(log_target, "Upgrade history not written: " + *failure);
}

}  // namespace

nlohmann::ordered_json to_json(const UpdaterPrefs& prefs) { return nlohmann::ordered_json{{"skippedIds", prefs.skipped_ids}}; }

// These names must match the ones in read_entry_object, or a rewritten history could not be read
// back.
nlohmann::ordered_json to_json(const UpgradeHistoryEntry& e) {
    return nlohmann::ordered_json{{"id", e.id},
                                  {"name", e.name},
                                  {"fromVersion", e.from_version},
                                  {"toVersion", e.to_version},
                                  {"channel", e.channel},
                                  {"success", e.success},
                                  {"message", e.message},
                                  {"at", e.at},
                                  {"wingetId", e.winget_id},
                                  {"canRollback", e.can_rollback},
                                  {"rolledBack", e.rolled_back}};
}

// Accepts {"skippedIds": [...]} or the list form, an array whose only item is the list of ids. The
// result starts as damaged and is cleared at the end, so every early return reports damage.
PrefsRead parse_updater_prefs(std::string_view text) {
    PrefsRead read;
    read.damaged = true;
    auto tree = ipc::parse_json_tree(text);
    if (!tree.value) return read;
    const JsonNode& root = *tree.value;
    if (root.kind == JsonNode::Kind::Object) {
        if (records::has_repeated_key(root) || !records::read_texts(root, "skippedIds", read.prefs.skipped_ids)) {
            // Drops ids that may have been read before the failure, so a damaged result carries an
            // empty list.
            read.prefs = {};
            return read;
        }
    } else if (root.kind == JsonNode::Kind::Array) {
        // An empty array is a valid empty skip list, [["a","b"]] skips two ids, and [["a"],["b"]]
        // is damaged because it has two items.
        if (root.items.size() > 1) return read;
        if (root.items.size() == 1) {
            auto ids = records::as_texts(root.items[0]);
            if (!ids) return read;
            read.prefs.skipped_ids = std::move(*ids);
        }
    } else {
        return read;
    }
    read.damaged = false;
    return read;
}

HistoryRead parse_upgrade_history(std::string_view text) {
    HistoryRead read;
    auto tree = ipc::parse_json_tree(text);
    if (!tree.value || tree.value->kind != JsonNode::Kind::Array) {
        read.damaged = true;
        return read;
    }
    for (const auto& item : tree.value->items) {
        // An item that is neither an object nor an array leaves this empty and is handled like an
        // unreadable entry.
        std::optional<UpgradeHistoryEntry> entry;
        if (item.kind == JsonNode::Kind::Object) entry = read_entry_object(item);
        if (item.kind == JsonNode::Kind::Array) entry = read_entry_list(item);
        // One entry that cannot be read is left out; the others keep their rollback.
        if (!entry) {
            read.damaged = true;
            continue;
        }
        read.entries.push_back(std::move(*entry));
    }
    return read;
}

std::string updater_prefs_text(const UpdaterPrefs& prefs) {
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8; with the default
    // handler dump would throw and nothing would be saved.
    return to_json(prefs).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string upgrade_history_text(const std::vector<UpgradeHistoryEntry>& entries) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : entries) list.push_back(to_json(e));
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Removes the id first in either case, then adds it back if it is to be skipped. From b, a, b,
// skipping c gives a, b, c, and unskipping b gives just a. The sort must come before unique, which
// drops only equal neighbours.
std::vector<std::string> skip_list_with(std::vector<std::string> ids, const std::string& id, bool skipped) {
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (skipped) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

fs::path updater_prefs_path() { return app::local_app_data_dir() / L"software_updater_prefs.json"; }
fs::path upgrade_history_path() { return app::local_app_data_dir() / L"software_updater_history.json"; }

// The damage flag is dropped here: loading never changes the file, and setting it aside waits for
// the next change.
UpdaterPrefs load_updater_prefs() {
    const auto path = updater_prefs_path();
    std::lock_guard lock(platform::stored_file_lock(path));
    return read_file_with<PrefsRead>(path, parse_updater_prefs).prefs;
}

// Returns the list as it should now be, even if writing it failed, so the answer can differ from
// the file.
UpdaterPrefs update_skipped_ids(const std::string& id, bool skipped) {
    const auto path = updater_prefs_path();
    std::lock_guard lock(platform::stored_file_lock(path));
    const PrefsRead read = read_file_with<PrefsRead>(path, parse_updater_prefs);
    UpdaterPrefs prefs{skip_list_with(read.prefs.skipped_ids, id, skipped)};
    set_aside_if_damaged(path, read.damaged);
    if (auto failure = platform::replace_file_contents(path, updater_prefs_text(prefs)))
        log::warn(log_target, "Skip list not written: " + *failure);
    return prefs;
}

std::vector<UpgradeHistoryEntry> load_upgrade_history() {
    const auto path = upgrade_history_path();
    std::lock_guard lock(platform::stored_file_lock(path));
    return read_file_with<HistoryRead>(path, parse_upgrade_history).entries;
}

namespace {

// What this process appended, newest first, under its own lock.
std::mutex own_entries_lock;
// Hands out a reference to the shared list, so callers must hold own_entries_lock for as long as
// they use it or an iterator into it.
std::vector<UpgradeHistoryEntry>& own_entries() {
    static std::vector<UpgradeHistoryEntry> entries;
    return entries;
}

// Both lists are newest first, so when two entries share the same second and id, the newest one is
// found.
std::vector<UpgradeHistoryEntry>::iterator find_entry(std::vector<UpgradeHistoryEntry>& entries, const std::string& at,
                                                      const std::string& id) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const UpgradeHistoryEntry& e) { return e.at == at && e.id == id; });
}

}  // namespace

// Returns a copy made under the lock, so later marking does not change what the caller holds.
std::optional<UpgradeHistoryEntry> recorded_by_this_process(const std::string& at, const std::string& id) {
    std::lock_guard lock(own_entries_lock);
    const auto found = find_entry(own_entries(), at, id);
    if (found == own_entries().end()) return std::nullopt;
    return *found;
}

void append_upgrade_history(const UpgradeHistoryEntry& entry) {
    {
        std::lock_guard lock(own_entries_lock);
        own_entries().insert(own_entries().begin(), entry);
        // The oldest entry is last, so inserting into a full list makes 101 and the resize drops
        // the oldest.
        if (own_entries().size() > upgrade_history_limit) own_entries().resize(upgrade_history_limit);
    }
    const auto path = upgrade_history_path();
    std::lock_guard lock(platform::stored_file_lock(path));
    // Starts from the file rather than from the list in memory, so entries from earlier runs stay
    // in the history.
    const HistoryRead read = read_file_with<HistoryRead>(path, parse_upgrade_history);
    std::vector<UpgradeHistoryEntry> entries = read.entries;
    entries.insert(entries.begin(), entry);
    if (entries.size() > upgrade_history_limit) entries.resize(upgrade_history_limit);
    save_history(path, read, entries);
}

// The return value speaks of the file alone: the entry in memory is marked even if the file no
// longer has it, and true means that the entry was found there, not that the write succeeded.
bool mark_upgrade_rolled_back(const std::string& at, const std::string& id) {
    {
        std::lock_guard lock(own_entries_lock);
        if (const auto own = find_entry(own_entries(), at, id); own != own_entries().end()) {
            // Both flags change together, so an entry already rolled back is not offered for
            // another rollback.
            own->can_rollback = false;
            own->rolled_back = true;
        }
    }
    const auto path = upgrade_history_path();
    std::lock_guard lock(platform::stored_file_lock(path));
    const HistoryRead read = read_file_with<HistoryRead>(path, parse_upgrade_history);
    std::vector<UpgradeHistoryEntry> entries = read.entries;
    const auto found = find_entry(entries, at, id);
    if (found == entries.end()) return false;
    found->can_rollback = false;
    found->rolled_back = true;
    save_history(path, read, entries);
    return true;
}

}  // namespace vorlent::software
