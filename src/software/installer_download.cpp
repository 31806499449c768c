/*
 * Installs one catalog package, either from its vendor's download or through winget. The direct
 * way is strictly ordered: download, reopen the file so that it cannot change, compare the digest
 * if one is given, check signature and signer, then run. A failed download or a failed start may
 * go on to winget, but a file that fails a check ends the attempt. Each step returns at its first
 * failure, so the installer starts only after all the checks before it have passed.
 */
#include "software/installer_download.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "platform/authenticode.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/http_client.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/report_text.h"
#include "software/installer_runner.h"
#include "software/winget.h"

#include <windows.h>

namespace fs = std::filesystem;

namespace vorlent::software {

namespace {

constexpr std::string_view log_target = "vorlent_lib::software_update";
constexpr std::string_view download_log_target = "vorlent_lib::software_update::download";

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Downloads to `path`; the failure text of a failed download, or nullopt.
std::optional<std::string> download_to(const std::string& url, const fs::path& path) {
    // The wait for the headers and the reading of the body each have their own limit of 300
    // seconds.
    platform::HttpSettings settings;
    settings.headers_timeout = std::chrono::seconds(300);
    settings.body_timeout = std::chrono::seconds(300);
    settings.max_redirects = 10;
    auto got = platform::http_get(url, settings);
    if (!got.response) return "Download failed: " + got.failure;
    const unsigned status = got.response->status();
    // Tested before the file is created, so the body of an error page is never saved as an
    // installer.
    if (status >= 400 && status <= 599) return "Download HTTP error: " + platform::http_status_text(status);
    // This handle closes when the function returns. The caller depends on that: its later open
    // denies write sharing and would fail while a writing handle is still open.
    platform::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return "Cannot write download: " + platform::last_io_error_text();
    std::string write_failure;
    auto failure = got.response->read_body(
        [&](std::string_view chunk) {
            DWORD wrote = 0;
            // A write that stores fewer bytes than the chunk holds counts as failed, as the file
            // would be incomplete.
            if (WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &wrote, nullptr) && wrote == chunk.size())
                return true;
            write_failure = platform::last_io_error_text();
            return false;
        },
        [&] { return write_failure; });
    if (failure) return "Download write failed: " + *failure;
    return std::nullopt;
}

// The caller gets winget's own result; the reason for leaving the direct way appears only in the
// log.
UpgradeResult winget_instead(const CatalogPackage& package, const std::string& why) {
    log::warn(log_target, why + "; falling back to winget");
    return winget_upgrade_package(package.winget_id);
}

}  // namespace

// Cuts the query first, then takes the last segment: "files/App-1.2.exe?x=1" gives "App-1.2.exe".
// The ending matters later, because is_msi_installer also reads it to choose between msiexec and
// starting the file itself.
std::string download_file_name(std::string_view download_url, std::string_view package_id, std::string_view install_type) {
    std::string_view address = download_url.substr(0, download_url.find('?'));
    if (const auto slash = address.rfind('/'); slash != std::string_view::npos) address.remove_prefix(slash + 1);
    std::string name(address);
    const std::string lower = platform::ascii_lower(name);
    const bool installer_name = lower.size() >= 4 && (lower.ends_with(".exe") || lower.ends_with(".msi"));
    // With the id "tool" and the type "MSI" this gives "tool-setup.msi"; any type other than msi
    // gives .exe.
    if (!installer_name)
        name = std::string(package_id) + "-setup." + (platform::iequals_ascii(install_type, "msi") ? "msi" : "exe");
    // The id may bring separators of its own, and a ":" would name a drive or an alternate stream.
    // Only what follows the last of them stays: "a/b-setup.exe" becomes "b-setup.exe".
    if (const auto cut = name.find_last_of("\\/:"); cut != std::string::npos) name.erase(0, cut + 1);
    // What is left may still be ".." or empty (an id like "../x"): such a name gets a plain one.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("<>\"|?*") != std::string::npos)
        name = std::string("package-setup.") + (platform::iequals_ascii(install_type, "msi") ? "msi" : "exe");
    return name;
}

fs::path software_downloads_dir() { return app::local_app_data_dir() / L"software_downloads"; }

// A digest of blanks alone counts as none. Signer fragments are then required, since
// install_catalog_package skips the digest comparison in that case.
bool can_install_directly(const CatalogPackage& package) {
    return !platform::trim_unicode_space(package.download_url).empty() &&
           (!platform::trim_unicode_space(package.sha256).empty() || !package.verify_publisher_contains.empty());
}

// Only the catalog's value is trimmed and lower-cased: " AB12" matches "ab12". `actual` must
// therefore arrive as lower-case hex without blanks.
std::optional<std::string> digest_mismatch_text(std::string_view expected_field, std::string_view actual) {
    const std::string expected = platform::ascii_lower(platform::trim_unicode_space(expected_field));
    if (expected == actual) return std::nullopt;
    return "SHA256 mismatch.\nExpected: " + expected + "\nActual:   " + std::string(actual);
}

// The temporary catalog lives until the call has returned, so the package found in it stays valid
// throughout.
UpgradeResult install_catalog_package(const std::string& id) { return install_catalog_package(load_install_catalog(), id); }

UpgradeResult install_catalog_package(const SoftwareCatalog& catalog, const std::string& id) {
    const CatalogPackage* found = nullptr;
    for (const auto& p : catalog.packages)
        if (p.id == id) {
            found = &p;
            break;
        }
    if (!found) return upgrade_failure("Unknown catalog package: " + id);
    const CatalogPackage& package = *found;

    // Without an address, or without anything to check the file against, winget installs it.
    if (!can_install_directly(package)) {
        if (!package.winget_id.empty()) return winget_upgrade_package(package.winget_id);
        return upgrade_failure("No download URL or winget id for this package.");
    }

    const fs::path folder = software_downloads_dir();
    std::error_code ec;
    // The error code is not looked at here: if the folder is missing, creating the file in
    // download_to fails and gives the text.
    fs::create_directories(folder, ec);
    const fs::path path = folder / platform::path_from_utf8(download_file_name(package.download_url, package.id, package.install_type));
    // symlink_status judges the link and not its target, so only a plain file left from earlier is
    // removed here.
    if (fs::is_regular_file(fs::symlink_status(path, ec))) DeleteFileW(path.c_str());

    if (auto failure = download_to(package.download_url, path)) {
        if (!package.winget_id.empty()) return winget_instead(package, "Catalog download failed (" + *failure + ")");
        return upgrade_failure(*failure);
    }

    // From here to the end of the run nobody may change or replace the file.
    platform::UniqueHandle held(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // `held` lives to the end of the function and so covers the run as well. Closing it earlier
    // would let the file change between check and start.
    if (!held) return upgrade_failure("Open download failed: " + platform::last_io_error_text());

    if (!platform::trim_unicode_space(package.sha256).empty()) {
        // The digest is read through the held handle, so it belongs to the very file that is
        // locked.
        const auto digest = platform::sha256_of_open_file(held.get());
        if (!digest.failure.empty()) return upgrade_failure(digest.failure);
        if (auto mismatch = digest_mismatch_text(package.sha256, digest.hex)) return upgrade_failure(*mismatch);
    }

    // Runs whether or not a digest was given; a matching digest does not replace the signature.
    const auto signature = platform::verify_authenticode(path, held.get());
    std::string refusal;
    if (!signature.trusted)
        refusal = "Signature check failed: " + signature.failure;
    else if (!platform::signer_matches(signature.signer_subject, package.verify_publisher_contains))
        refusal = "Signature check failed: the installer is signed by \"" + signature.signer_subject + "\", not by " +
                  join(package.verify_publisher_contains);
    if (!refusal.empty()) {
        log::warn(download_log_target, refusal);
        return upgrade_failure(refusal);
    }

    auto run = run_catalog_installer(path, package.install_type, package.silent_args);
    // A result means that the installer did run, even if it ended with an error code; winget is
    // not tried after that.
    if (run.result) return *run.result;
    // Refused arguments stop here, while an installer that could not be started is handed to
    // winget.
    if (!run.refused && !package.winget_id.empty()) return winget_instead(package, "Catalog install failed (" + run.failure + ")");
    return upgrade_failure(run.failure);
}

}  // namespace vorlent::software
