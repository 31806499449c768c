#pragma once
// The process-wide log: one `vorlent.log` per program (the local system account's in
// ProgramData\Vorlent\logs, everyone else's in %APPDATA%\vorlent; all three folders as the
// system names them, never from environment variables). Only Error, Warn and Info are
// written; a record written before init_logging() is discarded.
//
//   log::info("vorlent_lib::scheduler", "scheduled clean finished");
//
// The target is the writer's module path; it is not written to the file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace vorlent::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

void write(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

// True when a record of this level would be written (Info or more severe, once installed).
bool enabled(Level level);

// Installs the logger once per process (prunes oversized logs first); later calls do nothing.
void init_logging();
void prune_logs();

bool is_system_profile();
std::filesystem::path system_log_dir();
std::filesystem::path app_log_path();
std::filesystem::path engine_log_path();

}  // namespace vorlent::log

namespace vorlent::app {

// Lets at most `burst` records of one kind through per `window` (a flood of refused
// connections must not become a flood of log lines). The records held back are counted and
// reported by the next one let through.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    RateLimiter(std::size_t burst, Clock::duration window) : burst_(burst), window_(window) {}
    // Nothing: hold this record back. Otherwise the record goes out, with the number of
    // records held back since the previous one that went out.
    std::optional<std::uint64_t> admit(Clock::time_point now);

private:
    std::mutex lock_;
    std::size_t burst_;
    Clock::duration window_;
    Clock::time_point window_start_{};
    bool started_ = false;
    std::size_t let_through_ = 0;
    std::uint64_t held_back_ = 0;
};

}  // namespace vorlent::app
