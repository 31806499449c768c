#include "app/preferences.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>
#include <limits>
#include <set>
#include <string>

namespace vorlent::app {

namespace {

constexpr std::string_view log_target = "vorlent_lib::preferences";

// ---- Reading -----------------------------------------------------------------------------

// Walks the text for the JSON reader and remembers how far it has read, so that faults
// found in the reader's callbacks (wrong type, duplicate key) can name their line and column.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* position, const char* start, std::size_t* consumed)
        : position_(position), start_(start), consumed_(consumed) {}

    reference operator*() const { return *position_; }
    CountingIterator& operator++() {
        ++position_;
        *consumed_ = static_cast<std::size_t>(position_ - start_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return position_ == other.position_; }
    bool operator!=(const CountingIterator& other) const { return position_ != other.position_; }

private:
    const char* position_;
    const char* start_;
    std::size_t* consumed_;
};

// Line and column (both from 1) of the character at `offset` bytes into `text`, counted as
// the JSON reader counts them.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, offset - line_start};
}

enum class Field {
    CloseToTray,
    UiLanguage,
    AutoScan,
    ConfirmClean,
    CleanCookies,
    CleanHistory,
    CleanLogs,
    ScheduleEnabled,
    ScheduleIntervalHours,
    ScheduleLastRunMs,
    CreateRestorePoint,
    Unknown,
};

struct FieldName {
    std::string_view key;
    Field field;
};

// The file's keys, in the order they are written.
constexpr FieldName field_names[] = {
    {"close_to_tray", Field::CloseToTray},
    {"ui_language", Field::UiLanguage},
    {"auto_scan", Field::AutoScan},
    {"confirm_clean", Field::ConfirmClean},
    {"clean_cookies", Field::CleanCookies},
    {"clean_history", Field::CleanHistory},
    {"clean_logs", Field::CleanLogs},
    {"schedule_enabled", Field::ScheduleEnabled},
    {"schedule_interval_hours", Field::ScheduleIntervalHours},
    {"schedule_last_run_ms", Field::ScheduleLastRunMs},
    {"create_restore_point", Field::CreateRestorePoint},
};

Field field_of(std::string_view key) {
    for (const auto& name : field_names)
        if (name.key == key) return name.field;
    return Field::Unknown;
}

std::string_view key_of(Field field) {
    for (const auto& name : field_names)
        if (name.field == field) return name.key;
    return {};
}

bool* boolean_field(AppPreferences& prefs, Field field) {
    switch (field) {
        case Field::CloseToTray: return &prefs.close_to_tray;
        case Field::AutoScan: return &prefs.auto_scan;
        case Field::ConfirmClean: return &prefs.confirm_clean;
        case Field::CleanCookies: return &prefs.clean_cookies;
        case Field::CleanHistory: return &prefs.clean_history;
        case Field::CleanLogs: return &prefs.clean_logs;
        case Field::ScheduleEnabled: return &prefs.schedule_enabled;
        case Field::CreateRestorePoint: return &prefs.create_restore_point;
        default: return nullptr;
    }
}

std::string_view expected_of(Field field) {
    switch (field) {
        case Field::UiLanguage: return "a string";
        case Field::ScheduleIntervalHours: return "an integer from 0 to 4294967295";
        case Field::ScheduleLastRunMs: return "a signed 64-bit integer";
        default: return "true or false";
    }
}

// Receives the reader's events for one preferences object and fills the record; the first
// fault stops the reading.
class PreferencesReader : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    PreferencesReader(std::string_view text, const std::size_t* consumed) : text_(text), consumed_(consumed) {}

    const AppPreferences& prefs() const { return prefs_; }
    const std::string& error() const { return error_; }

    bool null() override { return value("null"); }
    bool boolean(bool val) override {
        if (!expecting_field_value()) return value("a boolean");
        if (bool* target = boolean_field(prefs_, pending_)) {
            *target = val;
            return consumed_value();
        }
        return wrong_type("a boolean");
    }
    bool number_integer(number_integer_t val) override {
        if (!expecting_field_value()) return value("an integer");
        if (pending_ == Field::ScheduleLastRunMs) {
            prefs_.schedule_last_run_ms = val;
            return consumed_value();
        }
        // A negative JSON integer, except -0.
        if (pending_ == Field::ScheduleIntervalHours && val == 0) {
            prefs_.schedule_interval_hours = 0;
            return consumed_value();
        }
        return wrong_value(std::to_string(val));
    }
    bool number_unsigned(number_unsigned_t val) override {
        if (!expecting_field_value()) return value("an integer");
        if (pending_ == Field::ScheduleIntervalHours && val <= std::numeric_limits<std::uint32_t>::max()) {
            prefs_.schedule_interval_hours = static_cast<std::uint32_t>(val);
            return consumed_value();
        }
        if (pending_ == Field::ScheduleLastRunMs &&
            val <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            prefs_.schedule_last_run_ms = static_cast<std::int64_t>(val);
            return consumed_value();
        }
        return wrong_value(std::to_string(val));
    }
    bool number_float(number_float_t, const string_t& token) override {
        if (!expecting_field_value()) return value("a number");
        return wrong_value(token);
    }
    bool string(string_t& val) override {
        if (!expecting_field_value()) return value("a string");
        if (pending_ == Field::UiLanguage) {
            prefs_.ui_language = val;
            return consumed_value();
        }
        return wrong_type("a string");
    }
    bool binary(binary_t&) override { return value("binary data"); }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return open_nested("an object");
    }
    bool end_object() override {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        depth_ = 0;
        finished_ = true;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return fault("expected a JSON object, found an array");
        return open_nested("an array");
    }
    bool end_array() override {
        --skip_depth_;
        return true;
    }

    bool key(string_t& val) override {
        if (skip_depth_ > 0) return true;
        if (!seen_keys_.insert(val).second) return fault("duplicate key " + nlohmann::ordered_json(val).dump());
        pending_ = field_of(val);
        has_pending_ = true;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string message = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
        if (const auto intro = message.find("parse error"); intro != std::string::npos)
            if (const auto colon = message.find(": ", intro); colon != std::string::npos)
                message.erase(0, colon + 2);
        if (finished_) message = "trailing characters";
        // The reader counts the faulty character as read: the position names it.
        const auto [line, column] = line_and_column(text_, position);
        error_ = platform::json_error_text(message, line, column);
        return false;
    }

private:
    // A scalar that no field takes: at the top level (not an object), as the value of a
    // field of another type, or as (part of) the value of an unknown key, which is skipped.
    bool value(std::string_view kind) {
        if (depth_ == 0) return fault("expected a JSON object, found " + std::string(kind));
        if (expecting_field_value()) return wrong_type(kind);
        if (skip_depth_ == 0) has_pending_ = false;
        return true;
    }
    bool open_nested(std::string_view kind) {
        if (skip_depth_ > 0 || (has_pending_ && pending_ == Field::Unknown)) {
            if (skip_depth_ == 0) has_pending_ = false;
            ++skip_depth_;
            return true;
        }
        return wrong_type(kind);
    }
    bool expecting_field_value() const { return depth_ == 1 && skip_depth_ == 0 && has_pending_ && pending_ != Field::Unknown; }
    bool consumed_value() {
        has_pending_ = false;
        return true;
    }
    bool wrong_type(std::string_view found) {
        return fault("invalid type for \"" + std::string(key_of(pending_)) + "\": expected " +
                     std::string(expected_of(pending_)) + ", found " + std::string(found));
    }
    bool wrong_value(std::string_view found) {
        if (pending_ != Field::ScheduleIntervalHours && pending_ != Field::ScheduleLastRunMs)
            return wrong_type("a number");
        return fault("invalid value for \"" + std::string(key_of(pending_)) + "\": expected " +
                     std::string(expected_of(pending_)) + ", found " + std::string(found));
    }
    // A fault found in a callback: named at the place the reader has reached.
    bool fault(const std::string& message) {
        const auto [line, column] = line_and_column(text_, *consumed_);
        error_ = platform::json_error_text(message, line, column);
        return false;
    }

    std::string_view text_;
    const std::size_t* consumed_;
    AppPreferences prefs_;
    std::string error_;
    int depth_ = 0;               // 1 inside the preferences object
    std::size_t skip_depth_ = 0;  // nesting inside the value of an unknown key
    bool has_pending_ = false;    // a key was read and its value is next
    Field pending_ = Field::Unknown;
    bool finished_ = false;       // the object is closed; only blanks may follow
    std::set<std::string> seen_keys_;
};

// ---- Writing -----------------------------------------------------------------------------

// A JSON string with only what JSON requires escaped; every other character stays as UTF-8.
std::string json_string(std::string_view text) {
    // Bytes that are not UTF-8 could not be read back: they become U+FFFD.
    const std::string valid = platform::is_valid_utf8(text) ? std::string(text) : platform::narrow(platform::widen(text));
    std::string out = "\"";
    for (const char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[(c >> 4) & 0xF];
                    out += hex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string_view boolean_text(bool value) { return value ? "true" : "false"; }

// ---- Files -------------------------------------------------------------------------------

bool is_existing_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder and its missing parents; the Win32 code of the first failure.
DWORD create_folder_tree(const std::filesystem::path& folder) {
    if (folder.empty() || is_existing_folder(folder)) return ERROR_SUCCESS;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return ERROR_SUCCESS;
    DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        const std::filesystem::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return code;
        if (const DWORD parent_code = create_folder_tree(parent); parent_code != ERROR_SUCCESS) return parent_code;
        if (CreateDirectoryW(folder.c_str(), nullptr)) return ERROR_SUCCESS;
        code = GetLastError();
    }
    if (code == ERROR_ALREADY_EXISTS && is_existing_folder(folder)) return ERROR_SUCCESS;
    return code;
}

bool is_missing_file(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// After a start-up read that failed for another reason than a missing file, the record in
// memory holds defaults the user never chose, while the file may still hold the user's
// settings. Until a start-up read succeeds, each save reads the file and writes it back with
// only the fields the program changed since the previous save (`session_base` is the record
// as it stood then).
struct UnreadFile {
    std::mutex mutex;
    std::optional<AppPreferences> session_base;
};
UnreadFile& unread_file() {
    static UnreadFile state;
    return state;
}

template <typename Field>
void take_change(AppPreferences& onto, const AppPreferences& before, const AppPreferences& after, Field AppPreferences::*field) {
    if (!(before.*field == after.*field)) onto.*field = after.*field;
}

[[noreturn]] void throw_io_error(DWORD code) { throw platform::OsError(platform::io_error_text(code), code); }

// The whole file, or the Win32 code of the failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, DWORD& error) {
    platform::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = GetLastError();
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            error = GetLastError();
            return std::nullopt;
        }
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

}  // namespace

std::optional<AppPreferences> parse_preferences(std::string_view text, std::string* error) {
    // The reader would skip a byte-order mark; the file format has none.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        if (error) *error = platform::json_error_text("expected a JSON object, found a byte-order mark", 1, 1);
        return std::nullopt;
    }
    std::size_t consumed = 0;
    PreferencesReader reader(text, &consumed);
    const CountingIterator first(text.data(), text.data(), &consumed);
    const CountingIterator last(text.data() + text.size(), text.data(), &consumed);
    if (!nlohmann::ordered_json::sax_parse(first, last, &reader)) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    return reader.prefs();
}

std::string preferences_to_text(const AppPreferences& prefs) {
    std::string text = "{\n";
    const auto line = [&text](std::string_view key, std::string_view value, bool last = false) {
        text += "  \"";
        text += key;
        text += "\": ";
        text += value;
        text += last ? "\n" : ",\n";
    };
    line("close_to_tray", boolean_text(prefs.close_to_tray));
    line("ui_language", json_string(prefs.ui_language));
    line("auto_scan", boolean_text(prefs.auto_scan));
    line("confirm_clean", boolean_text(prefs.confirm_clean));
    line("clean_cookies", boolean_text(prefs.clean_cookies));
    line("clean_history", boolean_text(prefs.clean_history));
    line("clean_logs", boolean_text(prefs.clean_logs));
    line("schedule_enabled", boolean_text(prefs.schedule_enabled));
    line("schedule_interval_hours", std::to_string(prefs.schedule_interval_hours));
    line("schedule_last_run_ms", std::to_string(prefs.schedule_last_run_ms));
    line("create_restore_point", boolean_text(prefs.create_restore_point), true);
    text += "}";
    return text;
}

std::filesystem::path preferences_path() { return app_data_dir() / L"preferences.json"; }

AppPreferences load_preferences() {
    {
        std::lock_guard lock(unread_file().mutex);
        unread_file().session_base.reset();
    }
    const std::filesystem::path path = preferences_path();
    const std::string shown_path = platform::path_to_utf8(path);
    DWORD read_error = ERROR_SUCCESS;
    if (const auto text = read_whole_file(path, read_error)) {
        std::string fault;
        if (!platform::is_valid_utf8(*text)) {
            fault = "not valid UTF-8";
        } else if (auto prefs = parse_preferences(*text, &fault)) {
            return *prefs;
        }
        // The defaults replace the file; its text is kept beside it so that the user's
        // settings can still be recovered by hand.
        std::filesystem::path kept = path;
        kept += L".invalid";
        const bool copied = CopyFileW(path.c_str(), kept.c_str(), FALSE) != FALSE;
        log::warn(log_target, "Invalid preferences file " + shown_path + ": " + fault + "; using the defaults" +
                                  (copied ? " (the old file is kept as " + platform::path_to_utf8(kept) + ")" : ""));
    } else if (!is_missing_file(read_error)) {
        // Locked, denied or a passing fault of a redirected folder: the user's file is still
        // there, so it is left alone and the defaults live only in memory.
        std::lock_guard lock(unread_file().mutex);
        unread_file().session_base = AppPreferences{};
        log::warn(log_target, "Cannot read preferences file " + shown_path + ": " + platform::io_error_text(read_error) +
                                  "; using the defaults without saving them");
        return AppPreferences{};
    }

    const AppPreferences defaults;
    try {
        save_preferences(defaults);
    } catch (const platform::OsError& failure) {
        log::warn(log_target, "Failed to save preferences to " + shown_path + ": " + failure.what());
    }
    return defaults;
}

void save_preferences(const AppPreferences& prefs) {
    const std::filesystem::path folder = app_data_dir();
    if (const DWORD code = create_folder_tree(folder); code != ERROR_SUCCESS) throw_io_error(code);

    const std::filesystem::path target = folder / L"preferences.json";
    AppPreferences to_write = prefs;
    std::unique_lock unread_lock(unread_file().mutex);
    if (auto& base = unread_file().session_base) {
        DWORD read_error = ERROR_SUCCESS;
        const auto text = read_whole_file(target, read_error);
        if (!text && !is_missing_file(read_error)) throw_io_error(read_error);
        const auto on_disk = text && platform::is_valid_utf8(*text) ? parse_preferences(*text) : std::nullopt;
        if (on_disk) to_write = merge_preference_changes(*on_disk, *base, prefs);
    }
    // A read-only file is the user's way of fixing the settings; a rename would replace it
    // on some file systems, so the attribute is honoured here.
    if (const DWORD attributes = GetFileAttributesW(target.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        throw_io_error(ERROR_ACCESS_DENIED);

    // The new text goes to a file of its own first and then replaces the old one in one
    // step, so a crash or a full disk mid-write never leaves a truncated file behind.
    std::filesystem::path temporary = target;
    temporary += L".tmp";
    const std::string text = preferences_to_text(to_write);
    {
        platform::UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) throw_io_error(GetLastError());
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size() || !FlushFileBuffers(file.get())) {
            const DWORD code = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
            file.reset();
            DeleteFileW(temporary.c_str());
            throw_io_error(code);
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        throw_io_error(code);
    }
    if (unread_file().session_base) unread_file().session_base = prefs;
}

AppPreferences merge_preference_changes(AppPreferences on_disk, const AppPreferences& before, const AppPreferences& after) {
    take_change(on_disk, before, after, &AppPreferences::close_to_tray);
    take_change(on_disk, before, after, &AppPreferences::ui_language);
    take_change(on_disk, before, after, &AppPreferences::auto_scan);
    take_change(on_disk, before, after, &AppPreferences::confirm_clean);
    take_change(on_disk, before, after, &AppPreferences::clean_cookies);
    take_change(on_disk, before, after, &AppPreferences::clean_history);
    take_change(on_disk, before, after, &AppPreferences::clean_logs);
    take_change(on_disk, before, after, &AppPreferences::schedule_enabled);
    take_change(on_disk, before, after, &AppPreferences::schedule_interval_hours);
    take_change(on_disk, before, after, &AppPreferences::schedule_last_run_ms);
    take_change(on_disk, before, after, &AppPreferences::create_restore_point);
    return on_disk;
}

}  // namespace vorlent::app
