#pragma once
// The process-wide log: one `vorlent.log` per program (the local system account's in
// %ProgramData%\Vorlent\logs, everyone else's in %APPDATA%\vorlent). Only Error, Warn and
// Info are written; a record written before init_logging() is discarded.
//
//   log::info("vorlent_lib::scheduler", "scheduled clean finished");
//
// The target is the writer's module path; it is not written to the file.

#include <filesystem>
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
