#pragma once
// The Windows package manager, reached only through its command-line tool: finding it,
// listing the upgrades it offers (its English or Chinese table, or JSON), upgrading one
// package, installing one given version (a rollback), and judging what a run printed.

#include "software/update_records.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

// The fixed text of winget's absence, compared exactly by callers.
inline constexpr std::string_view winget_not_found = "WINGET_NOT_FOUND";

struct WingetStatus {
    bool available = false;
    std::optional<std::string> version;
    std::optional<std::string> path;
};
nlohmann::ordered_json to_json(const WingetStatus& status);

struct WingetRun {
    std::int32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

struct WingetListing {
    std::vector<UpdatablePackage> packages;
    std::optional<std::string> failure;  // the listing could not be had
    std::vector<std::string> cut_ids;    // rows left out because winget cut their Id ("…")
};

// ---- Decisions over winget's output (plain data) ----

// Standard output then standard error, each decoded as UTF-8 with replacement, trimmed.
std::string winget_output_text(const WingetRun& run);
// Success, message and exit code of an upgrade or install run.
UpgradeResult judge_winget_run(const WingetRun& run);
// The upgrades of `winget upgrade` output (JSON or table route).
WingetListing parse_winget_listing(const WingetRun& run);
// One JSON package object appended to `out` when it names an id and an available version.
void parse_winget_package(std::vector<UpdatablePackage>& out, const nlohmann::ordered_json& value);

struct IdColumn {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the Id
};
// The Id column of a table row: the dotted token furthest right that three words follow.
std::optional<IdColumn> find_id_column(std::string_view row);

// Arguments of an upgrade / exact-version install, or the refusal (UpgradeResult) when the
// id or version is missing or could be taken for an option.
struct WingetArguments {
    std::vector<std::string> arguments;
    std::optional<UpgradeResult> refusal;
};
WingetArguments winget_upgrade_arguments(std::string_view id);
WingetArguments winget_install_version_arguments(std::string_view id, std::string_view version);

// ---- Finding winget ----

// Where winget is looked for, in order: where.exe (the PATH), then its per-user location
// (the LocalAppData known folder's Microsoft\WindowsApps). An elevated program asks neither,
// since the user's unelevated programs can set the PATH and write in the per-user folder: it
// takes winget only from the App Installer package's own folder in Program Files\WindowsApps,
// which only the system writes, and otherwise refuses with `winget_refused_elevated`.
enum class WingetSource { WhereOnPath, PerUserFolder, AppInstallerPackage };
std::vector<WingetSource> winget_search_order(bool elevated);
// <LocalAppData>\Microsoft\WindowsApps\winget.exe, or nullopt without the folder.
std::optional<std::filesystem::path> per_user_winget(const std::optional<std::filesystem::path>& local_app_data);
// The version of an App Installer package folder's name
// ("Microsoft.DesktopAppInstaller_1.21.3482.0_x64__8wekyb3d8bbwe" -> "1.21.3482.0"): the
// package of Microsoft's publisher id, letter case aside; none for any other name.
std::optional<std::string> app_installer_folder_version(std::string_view folder_name);
// winget.exe in the App Installer package folder of the newest version below
// <ProgramFiles>\WindowsApps (no link on the way), or nullopt.
std::optional<std::filesystem::path> app_installer_winget(const std::filesystem::path& program_files);
// The first existing winget of the search order of this process (elevated or not).
std::optional<std::filesystem::path> locate_winget();

// The refusal of an elevated program that found no App Installer winget. It begins with
// winget_not_found, so that callers treat it as winget's absence.
inline constexpr std::string_view winget_refused_elevated =
    "WINGET_NOT_FOUND: Vorlent runs as administrator and then uses winget only from the App Installer's folder "
    "in Program Files\\WindowsApps, where it is not installed";

// ---- Running winget ----

// The process output, or the failure text (winget_not_found, "Failed to run winget: …").
struct WingetRunResult {
    std::optional<WingetRun> run;
    std::string failure;
};
WingetRunResult run_winget(const std::vector<std::string>& arguments,
                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);
UpgradeResult classify_winget_output(const std::vector<std::string>& arguments);
WingetStatus detect_winget();
WingetListing list_winget_upgrades();
UpgradeResult winget_upgrade_package(std::string_view id);
UpgradeResult winget_install_version(std::string_view id, std::string_view version);

}  // namespace vorlent::software
