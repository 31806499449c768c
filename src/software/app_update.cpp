/*
 * Finds and installs a newer version of this program. The check downloads the version manifest,
 * picks one installer from it and compares its version with the running one. The install step
 * takes the address back from its caller and judges it afresh, downloads to a new file, verifies
 * signature and publisher on a locked handle, and only then starts it. The small parsing rules
 * serve both steps, which is why an address built by app_update_info has the form that
 * accepted_installer_name expects. Failures are returned as texts.
 */
#include "software/app_update.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "platform/authenticode.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/http_client.h"
#include "platform/machine_folder.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/report_text.h"
#include "software/update_host.h"

#include <windows.h>

namespace fs = std::filesystem;

namespace vorlent::software {

namespace {

constexpr std::string_view log_target = "vorlent_lib::app_update";

// Accepts one leading plus sign and then digits only: "+7" gives 7, while "", "+" and "-1" give
// none.
std::optional<std::uint32_t> parse_number(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so the value is below 2^32 before each multiplication and the
        // 64-bit sum cannot wrap. 4294967295 passes, 4294967296 does not.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Keeps the higher version; on a tie the later entry replaces the earlier one. Both versions are
// dereferenced unchecked, so candidates must come from as_installer, which admits only versions
// that parse.
void fold(std::optional<ManifestChoice>& current, ManifestChoice candidate) {
    if (!current || !(*parse_app_version(candidate.version) < *parse_app_version(current->version)))
        current = std::move(candidate);
}

std::optional<ManifestChoice> as_installer(std::string_view name) {
    auto version = parse_installer_version(name);
    if (!version) return std::nullopt;
    return ManifestChoice{std::string(name), *version};
}

}  // namespace

nlohmann::ordered_json to_json(const AppUpdateInfo& info) {
    return nlohmann::ordered_json{{"currentVersion", info.current_version},
                                  {"latestVersion", info.latest_version},
                                  {"updateAvailable", info.update_available},
                                  {"downloadUrl", info.download_url},
                                  {"installerName", info.installer_name}};
}

// Needs at least two numeric parts. Parts after the third are neither read nor checked, so
// "1.4.2.x" yields 1.4.2, whereas "1.4.2-x" fails because its third part is not a number.
std::optional<AppVersion> parse_app_version(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    AppVersion version;
    const auto major = parse_number(parts[0]);
    const auto minor = parse_number(parts[1]);
    if (!major || !minor) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    if (parts.size() >= 3) {
        const auto patch = parse_number(parts[2]);
        if (!patch) return std::nullopt;
        version.patch = *patch;
    }
    return version;
}

std::optional<std::string> parse_installer_version(std::string_view name) {
    constexpr std::string_view prefix = "vorlent_setup_";
    constexpr std::string_view suffix = ".exe";
    // Keeps the prefix and suffix from overlapping and the length subtraction below from going
    // under zero.
    if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
    if (!platform::iequals_ascii(name.substr(0, prefix.size()), prefix) ||
        !platform::iequals_ascii(name.substr(name.size() - suffix.size()), suffix))
        return std::nullopt;
    // "Vorlent_Setup_1.4.2.exe" has 23 characters: 14 for the prefix and 4 for the suffix leave
    // the 5 of "1.4.2". The version is returned as text, not rebuilt from the numbers.
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!parse_app_version(middle)) return std::nullopt;
    return std::string(middle);
}

// Understands a JSON array of installer names, a JSON object with a product key, and plain text
// with one name per line. JSON that yields no usable entry falls through to the line scan.
std::optional<ManifestChoice> pick_from_manifest(std::string_view raw) {
    const std::string body = platform::trim_unicode_space(raw);
    if (body.empty()) return std::nullopt;
    if (body.front() == '[' || body.front() == '{') {
        // With exceptions turned off, malformed JSON comes back as a discarded value, so text that
        // merely begins with a bracket can still be read line by line.
        const auto doc = nlohmann::ordered_json::parse(body, nullptr, false);
        if (!doc.is_discarded()) {
            if (doc.is_array()) {
                std::optional<ManifestChoice> choice;
                for (const auto& item : doc)
                    if (item.is_string())
                        if (auto candidate = as_installer(item.get<std::string>())) fold(choice, std::move(*candidate));
                if (choice) return choice;
            } else if (doc.is_object()) {
                // The first key with a usable value wins, without comparing versions. A value may
                // be a whole file name or a bare version: "1.5.0" becomes
                // "Vorlent_Setup_1.5.0.exe".
                for (const char* key : {"Vorlent", "vorlent"}) {
                    const auto found = doc.find(key);
                    if (found == doc.end() || !found->is_string()) continue;
                    const std::string value = found->get<std::string>();
                    if (auto candidate = as_installer(value)) return candidate;
                    if (parse_app_version(value)) return ManifestChoice{"Vorlent_Setup_" + value + ".exe", value};
                }
            }
        }
    }
    std::optional<ManifestChoice> choice;
    std::size_t start = 0;
    while (start <= body.size()) {
        const auto end = body.find('\n', start);
        std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto candidate = as_installer(platform::trim_unicode_space(line))) fold(choice, std::move(*candidate));
        // The last line has no line feed, so it must be handled before leaving the loop.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return choice;
}

AppUpdateInfo app_update_info(const ManifestChoice& choice, const std::string& base_url) {
    AppUpdateInfo info;
    info.current_version = std::string(running_app_version);
    info.latest_version = choice.version;
    info.installer_name = choice.installer_name;
    info.download_url = base_url + "/products/" + choice.installer_name;
    // The version must be one that parses, as pick_from_manifest ensures, because the result is
    // dereferenced directly. Parsed numbers are compared, so 1.10.0 is newer than 1.9.0, and an
    // equal version is no update.
    info.update_available = *parse_app_version(choice.version) > *parse_app_version(running_app_version);
    return info;
}

std::optional<std::string> accepted_installer_name(std::string_view url, std::string_view base_url) {
    const std::string prefix = std::string(base_url) + "/products/";
    // The comparison is exact, including case. As the prefix carries the slash after the base
    // address, a longer host name that merely starts like the base does not match.
    if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view name = url.substr(prefix.size());
    // Needed besides the name test below, which ignores whatever follows the third version part.
    // Without it a slash, backslash or percent sign could sit there; with it the name stays a
    // single path component when joined to the download folder.
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' ||
              c == '-'))
            return std::nullopt;
    if (!parse_installer_version(name)) return std::nullopt;
    return std::string(name);
}

bool is_update_publisher(std::string_view common_name, std::string_view organization, std::string_view publisher) {
    // An empty publisher matches nothing. Otherwise a signature with both names blank would pass
    // when no publisher is set.
    return !publisher.empty() && common_name == publisher && organization == publisher;
}

// An elevated run uses the machine-wide folder, which the install step can have prepared and
// judged, and not one in the user's profile that unelevated programs can write to.
fs::path app_update_download_dir(bool elevated) {
    return elevated ? app::program_data_dir() / L"updates" : app::local_app_data_dir() / L"app_update";
}

AppUpdateCheck check_for_app_update() {
    platform::HttpSettings settings;
    settings.headers_timeout = std::chrono::seconds(30);
    settings.body_timeout = std::chrono::seconds(30);
    const std::string base = update_base_url();
    // Without an update host no request is sent.
    if (base.empty()) return {std::nullopt, "Failed to fetch version info: " + std::string(no_update_host_text)};
    auto got = platform::http_get(base + "/products/version.json", settings);
    if (!got.response) return {std::nullopt, "Failed to fetch version info: " + got.failure};
    const unsigned status = got.response->status();
    if (status < 200 || status > 299) return {std::nullopt, "Version server returned HTTP " + platform::http_status_text(status)};
    std::string body;
    if (auto failure = got.response->read_text(body)) return {std::nullopt, "Failed to read version info: " + *failure};
    const auto choice = pick_from_manifest(platform::narrow(platform::widen(body)));
    if (!choice) return {std::nullopt, "Vorlent version info not found"};
    return {app_update_info(*choice, base), {}};
}

// Success means that the installer was started, not that it has finished. The steps depend on
// their order: address, download, lock, signature, publisher, start.
std::optional<std::string> install_app_update_package(const std::string& download_url) {
    const auto name = accepted_installer_name(download_url, update_base_url());
    if (!name) return "Failed to download update: the address is not one of this program's update installers";

    platform::HttpSettings settings;
    // Far longer than the 30 seconds of the version check, as a whole installer is transferred
    // here.
    settings.headers_timeout = std::chrono::seconds(600);
    settings.body_timeout = std::chrono::seconds(600);
    settings.max_redirects = 0;  // the installer comes from the address that was checked, nowhere else
    auto got = platform::http_get(download_url, settings);
    if (!got.response) return "Failed to download update: " + got.failure;
    const unsigned status = got.response->status();
    if (status < 200 || status > 299) return "Download failed with HTTP " + platform::http_status_text(status);

    // Asked once, so that the choice of folder and the checks made on it rest on the same answer.
    const bool elevated = platform::is_elevated();
    const fs::path folder = app_update_download_dir(elevated);
    if (elevated) {
        // Ours in ProgramData first: a folder of someone else's there (or a link) would let them
        // swap the updates folder, and with it the installer, between the check and the start.
        for (const fs::path& machine_folder : {folder.parent_path(), folder})
            if (auto refused = platform::prepare_machine_folder(machine_folder))
                return "Failed to save update package: the folder " + platform::path_to_utf8(machine_folder) + " " +
                       *refused;
    } else {
        // The error code is not read: if the folder is still missing, the delete below fails with
        // a path-not-found error, which is reported.
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    const fs::path path = folder / platform::path_from_utf8(*name);
    // A new file of our own: whatever lay there before is removed, never written through.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return "Failed to save update package: " + platform::last_io_error_text();
    {
        // CREATE_NEW fails if a file has appeared at the path since the delete. The enclosing
        // block closes this handle before the next open, whose sharing mode does not allow a
        // writer to be open.
        platform::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return "Failed to save update package: " + platform::last_io_error_text();
        std::string write_failure;
        auto failure = got.response->read_body(
            [&](std::string_view chunk) {
                DWORD wrote = 0;
                // A short write counts as a failure too, so a truncated file never reaches the
                // signature check.
                if (WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &wrote, nullptr) &&
                    wrote == chunk.size())
                    return true;
                write_failure = platform::last_io_error_text();
                return false;
            },
            [&] { return write_failure; });
        // write_failure is filled only by the chunk callback, so when it is empty the download
        // broke off, and otherwise the disk write did.
        if (failure) return write_failure.empty() ? "Failed to read update package: " + *failure
                                                  : "Failed to save update package: " + *failure;
        // Brings out write errors that were delayed by caching before the file is judged.
        if (!FlushFileBuffers(file.get())) return "Failed to save update package: " + platform::last_io_error_text();
    }

    // Held without write or delete sharing from the check until the installer has started: no
    // one can change, replace or rename it, and no one but administrators can touch the judged
    // folders on its path, so the path names the bytes that were checked.
    platform::UniqueHandle held(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) return "Failed to start installer: " + platform::last_io_error_text();
    const auto signature = platform::verify_authenticode(path, held.get());
    if (!signature.trusted) return "Failed to start installer: " + signature.failure;
    // A valid signature alone says only that some certificate holder signed the file; both names
    // must also equal the expected publisher.
    if (!is_update_publisher(signature.signer_common_name, signature.signer_organization, update_publisher()))
        return "Failed to start installer: the installer is signed by \"" + signature.signer_common_name +
               "\" (organisation \"" + signature.signer_organization + "\"), not by \"" + update_publisher() + "\"";
    try {
        // Runs unattended and may close running applications, this one included. The held handle
        // is still open at this point and is released when the function returns.
        platform::start_detached(path, {L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART", L"/CLOSEAPPLICATIONS"});
    } catch (const platform::OsError& e) {
        return "Failed to start installer: " + platform::io_error_text(e.code());
    }
    log::info(log_target, "Started the update installer " + platform::path_to_utf8(path));
    return std::nullopt;
}

}  // namespace vorlent::software
