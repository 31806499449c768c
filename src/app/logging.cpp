#include "app/logging.h"

#include "app/data_dirs.h"
#include "app/log_file.h"
#include "platform/error_text.h"
#include "platform/known_folders.h"
#include "platform/machine_folder.h"
#include "platform/notices.h"
#include "platform/text.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace vorlent::log {

namespace {

std::atomic<FileLogger*> installed_logger{nullptr};

constexpr Level max_level = Level::Info;

}  // namespace

std::tm local_time_now() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm time{};
    time.tm_year = now.wYear - 1900;
    time.tm_mon = now.wMonth - 1;
    time.tm_mday = now.wDay;
    time.tm_hour = now.wHour;
    time.tm_min = now.wMinute;
    time.tm_sec = now.wSecond;
    time.tm_wday = now.wDayOfWeek;
    return time;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_line(Level level, const std::tm& local_time, std::string_view message) {
    char stamp[32];
    const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
    std::string line;
    line.reserve(stamp_size + message.size() + 12);
    line.append(stamp, stamp_size);
    line += " [";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

bool has_log_extension(std::wstring_view file_name) {
    const std::size_t dot = file_name.rfind(L'.');
    if (dot == std::wstring_view::npos || dot == 0) return false;
    return file_name.substr(dot + 1) == L"log";
}

void remove_if_oversized(const std::filesystem::path& file) {
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(file, ignored);
    if (ignored || size <= max_log_size) return;
    std::filesystem::remove(file, ignored);
}

FileLogger::FileLogger(platform::UniqueHandle file) : file_(std::move(file)) {}

void FileLogger::log(Level level, std::string_view message) {
    if (level > max_level) return;
    // The time is taken and formatted before the lock so that writers wait only for writes.
    const std::string line = format_line(level, local_time_now(), message);
    std::lock_guard hold(lock_);
    if (full_) return;
    // The size is capped while the program runs too (pruning happens only at start): past
    // the cap one closing line is written and later records are dropped until the next start.
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_.get(), &size) &&
        static_cast<std::uintmax_t>(size.QuadPart) + line.size() > max_running_log_size) {
        full_ = true;
        const std::string closing =
            format_line(Level::Warn, local_time_now(), "log size limit reached; records are dropped until the next start");
        DWORD written = 0;
        WriteFile(file_.get(), closing.data(), static_cast<DWORD>(closing.size()), &written, nullptr);
        return;
    }
    // One write per line: with FILE_APPEND_DATA it lands whole at the end, also when another
    // process appends to the same file.
    DWORD written = 0;
    WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void FileLogger::flush() { std::lock_guard hold(lock_); }

std::unique_ptr<FileLogger> open_file_logger(const std::filesystem::path& log_path, std::ostream& diagnostics) {
    // Append access without FILE_WRITE_DATA: every write goes to the current end of file.
    // A link in the log's place is opened as itself, not followed, and then not written:
    // whoever planted it would otherwise have this process append where it points.
    platform::UniqueHandle file(CreateFileW(log_path.c_str(), FILE_GENERIC_WRITE & ~FILE_WRITE_DATA,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file && GetFileInformationByHandle(file.get(), &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::make_unique<FileLogger>(std::move(file));
    if (file) {
        file.reset();
        SetLastError(ERROR_CANT_ACCESS_FILE);
    }

    diagnostics << "Failed to open log file " << platform::path_to_utf8(log_path) << ": "
                << platform::last_io_error_text() << '\n';
    diagnostics.flush();
    platform::UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) {
        diagnostics << "open fallback log sink: " << platform::last_io_error_text() << '\n';
        diagnostics.flush();
        std::exit(EXIT_FAILURE);
    }
    return std::make_unique<FileLogger>(std::move(null_device));
}

FileLogger* replace_logger(FileLogger* logger) { return installed_logger.exchange(logger); }

void write(Level level, std::string_view /*target*/, std::string_view message) {
    if (level > max_level) return;
    if (FileLogger* logger = installed_logger.load()) logger->log(level, message);
}

bool enabled(Level level) { return level <= max_level && installed_logger.load() != nullptr; }

void init_logging() {
    static std::mutex init_lock;
    static bool initialised = false;
    std::lock_guard hold(init_lock);
    if (initialised) return;
    initialised = true;
    prune_logs();
    if (is_system_profile()) {
        // The machine-wide log folder is written as SYSTEM: made with its own access list, and
        // not used at all when someone else made it first (records are then discarded).
        const std::filesystem::path logs = system_log_dir();
        auto refused = platform::prepare_machine_folder(logs.parent_path());
        if (!refused) refused = platform::prepare_machine_folder(logs);
        if (refused) {
            std::cerr << "Not logging to " << platform::path_to_utf8(logs) << ": the folder " << *refused << '\n';
            return;
        }
    }
    // Lives until the process ends: the handle is never closed or reopened.
    replace_logger(open_file_logger(app_log_path(), std::cerr).release());
    platform::set_notice_sink([](std::string_view text) { warn("vorlent_lib::platform", text); });
}

void prune_logs() {
    const std::filesystem::path app_log = app_log_path();
    const std::filesystem::path engine_log = engine_log_path();
    for (const std::filesystem::path& folder : {app::app_data_dir(), system_log_dir()}) {
        std::error_code ignored;
        // The machine-wide folder is made only by the process that logs there (with its own
        // access list, see init_logging): made by a user's process it would carry that user's
        // rights into the folder SYSTEM writes in.
        if (folder == app::app_data_dir() || is_system_profile()) {
            if (folder == app::app_data_dir()) std::filesystem::create_directories(folder, ignored);
            else if (platform::prepare_machine_folder(folder.parent_path()) || platform::prepare_machine_folder(folder)) continue;
        }
        for (const std::filesystem::path& file : {folder / L"vorlent.log", folder / L"engine.log", app_log, engine_log})
            remove_if_oversized(file);
        std::error_code list_error;
        for (std::filesystem::directory_iterator it(folder, list_error), end; !list_error && it != end;
             it.increment(list_error)) {
            if (has_log_extension(it->path().filename().native())) remove_if_oversized(it->path());
        }
    }
}

// The local system account is known by its profile (config\systemprofile), as the system
// reports the account's folders; the environment, which a user's process hands down to an
// elevated one, has no say.
bool is_system_profile() {
    for (platform::KnownFolder folder : {platform::KnownFolder::RoamingAppData, platform::KnownFolder::Profile}) {
        const auto path = platform::known_folder(folder);
        if (path && platform::ascii_lower(path->native()).find(L"systemprofile") != std::wstring::npos) return true;
    }
    return false;
}

std::filesystem::path system_log_dir() { return app::program_data_dir() / L"logs"; }

std::filesystem::path app_log_path() {
    return (is_system_profile() ? system_log_dir() : app::app_data_dir()) / L"vorlent.log";
}

std::filesystem::path engine_log_path() { return app_log_path().parent_path() / L"engine.log"; }

}  // namespace vorlent::log

namespace vorlent::app {

std::optional<std::uint64_t> RateLimiter::admit(Clock::time_point now) {
    std::lock_guard hold(lock_);
    if (!started_ || now - window_start_ >= window_) {
        started_ = true;
        window_start_ = now;
        let_through_ = 0;
    }
    if (let_through_ >= burst_) {
        ++held_back_;
        return std::nullopt;
    }
    ++let_through_;
    const std::uint64_t held = held_back_;
    held_back_ = 0;
    return held;
}

}  // namespace vorlent::app
