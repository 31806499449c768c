#pragma once
// The program's own folders. None of these functions creates the folder: writers do.

#include <filesystem>

namespace vorlent::app {

// %APPDATA%\vorlent; `vorlent` under the current folder (relative) when the known folder
// cannot be resolved.
std::filesystem::path app_data_dir();
// %LOCALAPPDATA%\vorlent, with the same fall-back.
std::filesystem::path local_app_data_dir();
// %ProgramData%\Vorlent (machine-wide: logs, engine temporary folder, driver backups).
std::filesystem::path program_data_dir();

}  // namespace vorlent::app
