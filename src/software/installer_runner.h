#pragma once
// Running a downloaded, verified installer silently and judging it by its exit code. The
// catalog's silent arguments are remote text: for a Windows Installer package only a few
// known switches and PROPERTY=value words reach msiexec, and anything else is refused.

#include "software/update_records.h"

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

struct InstallerCommand {
    bool msi = false;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::optional<std::string> refusal;  // the silent arguments hold a word that is not allowed
};

// Whether the installer takes the Windows Installer route ("msi" type or a .msi file).
bool is_msi_installer(const std::filesystem::path& installer, std::string_view install_type);
// A msiexec word from the catalog: /qn, /quiet, /passive, /norestart or PROPERTY=value
// (TRANSFORMS and PATCH excluded), letter case ignored.
bool is_allowed_msi_word(std::string_view word);

// The program and arguments for an installer. `environment` gives ProgramFiles and
// ProgramFiles(x86) (missing ones take their usual values); `msiexec` is msiexec's path.
InstallerCommand installer_command(const std::filesystem::path& installer, std::string_view install_type,
                                   std::string_view silent_args, const std::map<std::string, std::string>& environment,
                                   const std::filesystem::path& msiexec);

// The result of a run from its exit code and output text.
UpgradeResult installer_outcome(std::int32_t exit_code, const std::string& output_text);

struct InstallerRun {
    std::optional<UpgradeResult> result;
    std::string failure;  // when the installer could not be started or was refused
    bool refused = false;  // the catalog's arguments were refused: nothing was started
};

// Starts the installer hidden, waits for it without a limit and judges it. The caller keeps
// the installer file open (no write or delete sharing) until this returns.
InstallerRun run_catalog_installer(const std::filesystem::path& installer, std::string_view install_type,
                                   std::string_view silent_args);

}  // namespace vorlent::software
