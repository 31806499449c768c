#pragma once
// The file behind the process-wide log: where the line format is built, the sink that
// writes it, and the pieces init_logging() is made of. Writers of records only need
// logging.h; this header is for init_logging() itself and for tests that look at what
// code logs.

#include "app/logging.h"
#include "platform/handles.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace vorlent::log {

// A log larger than this is removed at start; one of exactly this size stays.
inline constexpr std::uintmax_t max_log_size = 10 * 1024 * 1024;

// The upper-case name written between the brackets ("WARN").
std::string_view level_name(Level level);

// The local time now, as the log stamps its records.
std::tm local_time_now();

// One record as it appears in the file: "2026-12-17 03:08:13 [WARN] disk full\n". The
// message is written as given, so a line feed in it continues the record on a new line.
std::string format_line(Level level, const std::tm& local_time, std::string_view message);

// True when the part of the name after its last dot is exactly "log" (case-sensitive);
// a name that only starts with a dot (".log") has no extension.
bool has_log_extension(std::wstring_view file_name);

// Removes `file` when its size can be read and exceeds max_log_size; failures are ignored.
void remove_if_oversized(const std::filesystem::path& file);

// The installed logger: one open handle behind one lock, so each line stays whole.
class FileLogger {
public:
    explicit FileLogger(platform::UniqueHandle file);
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Writes one line stamped with the local time when the level passes (Info or more
    // severe). A failed write loses the record and nothing else happens.
    void log(Level level, std::string_view message);
    // Every record is already in the file when log() returns (the handle is unbuffered).
    void flush();

private:
    std::mutex lock_;
    platform::UniqueHandle file_;
};

// Opens `log_path` for appending (created when missing, never truncated, shared for read,
// write and delete with other processes). When that fails, writes "Failed to open log file
// <path>: <cause>" to `diagnostics` and logs to the null device instead; when even that
// cannot be opened the program stops with "open fallback log sink".
std::unique_ptr<FileLogger> open_file_logger(const std::filesystem::path& log_path, std::ostream& diagnostics);

// Makes `logger` the process's log (nullptr: records are discarded) and returns the one it
// replaces; the caller keeps ownership. init_logging() installs its logger this way, once;
// tests use it to see what code logs, and put the previous one back afterwards.
FileLogger* replace_logger(FileLogger* logger);

}  // namespace vorlent::log
