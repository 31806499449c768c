/*
 * Stores the record of past cleans as one JSON file and serves it to the page through two
 * commands. Reading takes the file's bytes through a UTF-8 check and a JSON parse, then examines
 * entry by entry, and gives the whole entries with a flag that says whether something was left
 * out. Writing turns the full list into text, puts it in a temporary file and moves that over the
 * real one. Loading, saving, appending and clearing each take one process-wide lock and then use
 * the unlocked helpers, which rely on it being held.
 */
#include "cleaning/clean_history.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vorlent::cleaning {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view log_target = "vorlent_lib::commands";

// A std::mutex must not be locked twice by the same thread, so code that already holds it calls
// load_unlocked and save_unlocked, not load_clean_history or save_clean_history.
std::mutex& history_mutex() {
    static std::mutex m;
    return m;
}

// The top-level elements (by index) in which some object holds a key twice; the reader keeps
// only the last value of such a key, so the check runs over the source text.
std::vector<bool> elements_with_duplicate_keys(std::string_view text) {
    // For [{"a":1,"a":2},5] the second "a" is found in the open object's key list and sets bad[0];
    // the object's end brings depth back to 1 and moves element to 1; the bare 5 then arrives at
    // depth 1 and closes element 1. The result is {true, false}.
    std::vector<bool> bad;
    std::vector<std::vector<std::string>> keys;  // one list per open object
    int depth = 0;                               // containers open; 1 = inside the top array
    std::size_t element = 0;
    // Runs at the end of a top-level element, so element is the index of the one being read. The
    // resize only lengthens the list: a true set by a repeated key stays.
    const auto element_done = [&] {
        if (bad.size() <= element) bad.resize(element + 1, false);
        ++element;
    };
    nlohmann::ordered_json::parser_callback_t check = [&](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
        using E = nlohmann::ordered_json::parse_event_t;
        switch (event) {
            case E::object_start:
                keys.emplace_back();
                ++depth;
                break;
            case E::array_start:
                ++depth;
                break;
            case E::object_end:
                if (!keys.empty()) keys.pop_back();
                // Depth 1 after the decrement means that the closed container was itself an
                // element of the top array. A nested one leaves a higher depth and the top array's
                // own end leaves 0, so neither is counted.
                if (--depth == 1) element_done();
                break;
            case E::array_end:
                if (--depth == 1) element_done();
                break;
            case E::key: {
                const auto key = parsed.get<std::string>();
                // keys.back() belongs to the innermost open object, so the same name in a parent
                // and its child, or in two sibling objects, is no repeat.
                for (const auto& k : keys.back())
                    if (k == key) {
                        if (bad.size() <= element) bad.resize(element + 1, false);
                        bad[element] = true;
                    }
                keys.back().push_back(key);
                break;
            }
            case E::value:
                if (depth == 1) element_done();
                break;
        }
        return true;
    };
    const auto parsed_all = nlohmann::ordered_json::parse(text, check, false);
    (void)parsed_all;
    return bad;
}

// All five fields must be there with the right JSON type, or the entry is refused as a whole.
// Other keys are ignored and do not survive the next save.
std::optional<CleanHistoryEntry> read_entry(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto field = [&](const char* key) -> const nlohmann::ordered_json* {
        const auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    const auto* timestamp = field("timestampMs");
    const auto* kind = field("kind");
    const auto* bytes = field("bytesCleaned");
    const auto* count = field("itemCount");
    const auto* errors = field("errors");
    if (!timestamp || !kind || !bytes || !count || !errors) return std::nullopt;
    CleanHistoryEntry entry;
    // The parser stores a non-negative whole number as unsigned and a negative one as signed, and
    // is_number_integer is true for both. So -5 takes the first branch, 1700000000000 the second,
    // and 9223372036854775808, one above INT64_MAX, is refused, as is 1.5.
    if (timestamp->is_number_integer() && !timestamp->is_number_unsigned())
        entry.timestamp_ms = timestamp->get<std::int64_t>();
    else if (timestamp->is_number_unsigned() && timestamp->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        entry.timestamp_ms = static_cast<std::int64_t>(timestamp->get<std::uint64_t>());
    else
        return std::nullopt;
    if (!kind->is_string()) return std::nullopt;
    entry.kind = kind->get<std::string>();
    // Negative numbers and anything written as a fraction, even 12.0, are not of the unsigned kind
    // and make the entry malformed.
    if (!bytes->is_number_unsigned() || !count->is_number_unsigned()) return std::nullopt;
    entry.bytes_cleaned = bytes->get<std::uint64_t>();
    entry.item_count = count->get<std::uint64_t>();
    if (!errors->is_array()) return std::nullopt;
    for (const auto& e : *errors) {
        if (!e.is_string()) return std::nullopt;
        entry.errors.push_back(e.get<std::string>());
    }
    return entry;
}

// Both failures return nullopt; `missing` lets the caller tell a history not yet written, which is
// normal, from a file that does not open.
std::optional<std::string> read_file(const fs::path& path, bool& missing) {
    missing = false;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        missing = true;
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The history file as it stood is kept beside the new one, so nothing that was in it is lost
// when a damaged file is replaced.
std::optional<std::string> keep_damaged_copy(const fs::path& path) {
    fs::path kept = path;
    // += on a path appends to the file name without a separator, giving for example
    // clean_history.json.damaged-1700000000000 in the same folder.
    kept += ".damaged-" + std::to_string(now_ms());
    // TRUE makes the copy fail when the name is taken, so an earlier copy is not overwritten. A
    // returned text means failure, nullopt success.
    if (!CopyFileW(path.c_str(), kept.c_str(), TRUE)) return platform::last_io_error_text();
    log::warn(log_target, "Damaged clean history kept as " + platform::path_to_utf8(kept));
    return std::nullopt;
}

// The caller holds history_mutex, which also keeps two saves in this process from using the one
// temporary name together. The real file is replaced only after the new text is written and
// flushed, so a failed write leaves the previous history in place.
std::optional<std::string> save_unlocked(const std::vector<CleanHistoryEntry>& entries) {
    const fs::path folder = app::app_data_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec && !fs::is_directory(folder)) return platform::io_error_text(static_cast<DWORD>(ec.value()));
    const fs::path target = clean_history_path();
    fs::path temporary = target;
    temporary += L".tmp";
    const std::string text = clean_history_text(entries);
    {
        // The handle shares nothing, so the file cannot be renamed while it is open; the inner
        // block closes it before the move. CREATE_ALWAYS overwrites a temporary file left by an
        // interrupted save.
        platform::UniqueHandle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return platform::last_io_error_text();
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size() ||
            !FlushFileBuffers(file.get())) {
            // The text is taken first because closing and deleting can change the thread's last
            // error. The handle is closed next because the open, unshared file could not be
            // deleted.
            const std::string failure = platform::last_io_error_text();
            file.reset();
            DeleteFileW(temporary.c_str());
            return failure;
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string failure = platform::last_io_error_text();
        DeleteFileW(temporary.c_str());
        return failure;
    }
    return std::nullopt;
}

struct LoadedHistory {
    HistoryRead read;
    std::optional<std::string> unreadable;  // the file is there but could not be read
};

// Text that was read is parsed; a missing file gives an empty, undamaged history; a file that does
// not open gives the reason in `unreadable`.
LoadedHistory load_unlocked() {
    bool missing = false;
    const auto text = read_file(clean_history_path(), missing);
    if (text) return LoadedHistory{parse_clean_history(*text), std::nullopt};
    if (missing) return LoadedHistory{};
    return LoadedHistory{HistoryRead{{}, true}, platform::last_io_error_text()};
}

}  // namespace

// Bad content is reported through `damaged`. An empty text counts as damaged because it is not
// JSON, while [] is a whole history without entries.
HistoryRead parse_clean_history(std::string_view text) {
    HistoryRead read;
    if (!platform::is_valid_utf8(text)) {
        read.damaged = true;
        return read;
    }
    const auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_array()) {
        read.damaged = true;
        return read;
    }
    // One bad entry is left out on its own; the others stay.
    const std::vector<bool> duplicates = elements_with_duplicate_keys(text);
    // Both lists are indexed by position in the top array. With three elements and a repeated key
    // in the second, entries 0 and 2 are returned and damaged is true.
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto entry = read_entry(value[i]);
        if (i < duplicates.size() && duplicates[i]) entry.reset();
        if (!entry) {
            read.damaged = true;
            continue;
        }
        read.entries.push_back(std::move(*entry));
    }
    return read;
}

ordered_json history_entry_json(const CleanHistoryEntry& entry) {
    return ordered_json{{"timestampMs", entry.timestamp_ms},
                        {"kind", entry.kind},
                        {"bytesCleaned", entry.bytes_cleaned},
                        {"itemCount", entry.item_count},
                        {"errors", entry.errors}};
}

std::string clean_history_text(const std::vector<CleanHistoryEntry>& entries) {
    ordered_json list = ordered_json::array();
    for (const auto& entry : entries) list.push_back(history_entry_json(entry));
    // Bytes that are not valid UTF-8, say in an error text, are written as the replacement
    // character; the default handler would throw instead. The file therefore passes the UTF-8
    // check when it is read back.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void insert_history_entry(std::vector<CleanHistoryEntry>& entries, CleanHistoryEntry entry) {
    entries.insert(entries.begin(), std::move(entry));
    // Adding to a full list makes 101 entries, and the cut drops the last one, which is the oldest
    // because new entries go in front.
    if (entries.size() > clean_history_limit) entries.resize(clean_history_limit);
}

fs::path clean_history_path() { return app::app_data_dir() / L"clean_history.json"; }

std::vector<CleanHistoryEntry> load_clean_history() {
    std::lock_guard lock(history_mutex());
    return load_unlocked().read.entries;
}

std::optional<std::string> save_clean_history(const std::vector<CleanHistoryEntry>& entries) {
    std::lock_guard lock(history_mutex());
    return save_unlocked(entries);
}

std::optional<std::string> append_clean_history(const std::string& kind, std::uint64_t bytes_cleaned,
                                                std::uint64_t item_count, const std::vector<std::string>& errors) {
    // The lock spans load, insert and save. Were it released in between, two appends could start
    // from the same list and the later save would drop the other's entry.
    std::lock_guard lock(history_mutex());
    LoadedHistory loaded = load_unlocked();
    // A file that cannot be read now (held open elsewhere) is not replaced.
    if (loaded.unreadable) return loaded.unreadable;
    HistoryRead& read = loaded.read;
    // The save below writes only the whole entries, so the copy has to succeed first; if it fails,
    // the append is given up and the file stays as it is.
    if (read.damaged)
        if (auto failure = keep_damaged_copy(clean_history_path())) return failure;
    insert_history_entry(read.entries, CleanHistoryEntry{now_ms(), kind, bytes_cleaned, item_count, errors});
    return save_unlocked(read.entries);
}

std::optional<std::string> clear_clean_history() {
    std::lock_guard lock(history_mutex());
    // Writes an empty array without reading the old content, so clearing does not depend on that
    // content being whole.
    return save_unlocked({});
}

void register_clean_history_commands(app::CommandTable& table) {
    using app::CommandMode;
    table.add({"get_clean_history", CommandMode::Sync, [](const app::CommandArgs&, app::CommandContext&) {
                   nlohmann::ordered_json list = nlohmann::ordered_json::array();
                   for (const auto& entry : load_clean_history()) list.push_back(nlohmann::ordered_json::parse(history_entry_json(entry).dump()));
                   return list;
               }});
    table.add({"clear_clean_history", CommandMode::Sync, [](const app::CommandArgs&, app::CommandContext&) -> nlohmann::ordered_json {
                   if (auto failure = clear_clean_history()) throw app::CommandFailure(*failure);
                   return nullptr;
               }});
}

}  // namespace vorlent::cleaning
