#pragma once
// The program's own updates: a manifest on the maker's web host names the installers
// (Vorlent_Setup_<version>.exe); the newest one newer than this build can be downloaded,
// verified (Authenticode, signed by the maker's publisher) and started silently, after which
// the program exits so that the installer can replace it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlent::software {

inline constexpr std::string_view running_app_version = "1.2.0";

struct AppVersion {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const AppVersion&) const = default;
};

struct AppUpdateInfo {
    std::string current_version;
    std::string latest_version;
    bool update_available = false;
    std::string download_url;
    std::string installer_name;
};
nlohmann::ordered_json to_json(const AppUpdateInfo& info);

// ---- Decisions (plain data) ----

std::optional<AppVersion> parse_app_version(std::string_view text);
// The version text of an installer name ("Vorlent_Setup_1.3.0.exe" -> "1.3.0").
std::optional<std::string> parse_installer_version(std::string_view file_name);

struct ManifestChoice {
    std::string installer_name;
    std::string version;
};
// The newest installer a manifest body names (JSON list, {"Vorlent": …} object, or lines).
std::optional<ManifestChoice> pick_from_manifest(std::string_view body);
AppUpdateInfo app_update_info(const ManifestChoice& choice, const std::string& base_url);

// The installer name of an update address, when it is exactly `<base>/products/<name>` with
// an installer name of the characters A-Z a-z 0-9 . _ + - only.
std::optional<std::string> accepted_installer_name(std::string_view download_url, std::string_view base_url);

// Whether a verified signer is the maker: its subject's common name and its organisation
// both name the publisher, so that a certificate issued to someone else under the maker's
// name (another O=, or none) is refused.
bool is_update_publisher(std::string_view common_name, std::string_view organization, std::string_view publisher);

// Where the installer is saved, checked and started. An elevated program uses a folder of
// the machine that only administrators can write (ProgramData\Vorlent\updates, made and
// checked as the machine's own folders are); in the user's folder any unelevated program of
// the user could place a library beside the installer, or replace it, before it runs
// elevated. An unelevated program uses %LOCALAPPDATA%\vorlent\app_update.
std::filesystem::path app_update_download_dir(bool elevated);

// ---- Commands' work (failure texts in `failure`) ----

struct AppUpdateCheck {
    std::optional<AppUpdateInfo> info;
    std::string failure;
};
AppUpdateCheck check_for_app_update();

// Downloads, verifies and starts the installer; nullopt when it was started.
std::optional<std::string> install_app_update_package(const std::string& download_url);

}  // namespace vorlent::software
