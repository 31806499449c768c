/*
 * Locates winget, runs it and turns what it prints into results and package records. An upgrade or
 * a version install first builds and checks its arguments, then run_winget finds and starts the
 * program, and judge_winget_run decides the outcome; a listing goes from run_winget to
 * parse_winget_listing instead. The parsing and argument functions start no process and work on
 * captured output or plain text. Which places are searched depends on whether this process is
 * elevated. Winget prints localised text, so phrases are matched in English and in Chinese.
 */
#include "software/winget.h"

#include "app/logging.h"
#include "platform/elevation.h"
#include "platform/error_text.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/report_text.h"
#include "software/software_versions.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace vorlent::software {

namespace {

constexpr std::string_view log_target = "vorlent_lib::software_update";
constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // "…": winget cut the column here

std::string decode_utf8(std::string_view bytes) { return platform::narrow(platform::widen(bytes)); }

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// ASCII only, so the bytes of an ellipsis or of a Chinese character end a token.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
           c == '+';
}

// English headings are compared in lower case and need three words, since "name" and "id" alone
// could easily occur in other text.
bool is_header(std::string_view line) {
    const std::string lower = platform::unicode_lower(line);
    return (has(line, "名称") && has(line, "ID")) || (has(lower, "name") && has(lower, "id") && has(lower, "available")) ||
           (has(line, "名称") && has(line, "可用"));
}

// Expects trimmed text: a rule of at least 11 characters made of dashes, with spaces allowed
// between columns.
bool is_separator(std::string_view trimmed) {
    return trimmed.size() >= 11 && trimmed.find_first_not_of("- ") == std::string_view::npos;
}

bool says_nothing_to_upgrade(std::string_view text) {
    const std::string lower = platform::unicode_lower(text);
    return has(lower, "no applicable") || has(lower, "no installed package") || has(lower, "no updates are available") ||
           has(text, "没有可用的升级") || has(text, "找不到可用的升级");
}

// Recognises the closing lines of a listing, such as "3 upgrades available.", which must not be
// taken for package rows. Unlike says_nothing_to_upgrade it also matches that count line, which
// does not mean an empty result.
bool is_summary(std::string_view line, std::string_view trimmed) {
    const std::string lower = platform::unicode_lower(trimmed);
    return has(lower, "upgrades available") || has(lower, "no applicable") || has(lower, "no installed package") ||
           has(lower, "no updates are available") || has(line, "升级可用") || has(line, "没有可用的升级") ||
           has(line, "找不到可用的升级");
}

// Sorts by name without regard to case; being stable, it keeps winget's order among equal names,
// and of neighbours with the same id the first one stays.
void sort_and_dedupe(std::vector<UpdatablePackage>& list) {
    if (list.size() >= 2)
        std::stable_sort(list.begin(), list.end(), [](const UpdatablePackage& a, const UpdatablePackage& b) {
            return platform::unicode_lower(a.name) < platform::unicode_lower(b.name);
        });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const UpdatablePackage& a, const UpdatablePackage& b) { return a.id == b.id; }),
               list.end());
}

UpdatablePackage winget_entry(std::string id, std::string name, std::string version, std::string available,
                              std::string source) {
    UpdatablePackage p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.version = std::move(version);
    p.available_version = std::move(available);
    p.source = std::move(source);
    p.channel = "winget";
    return p;
}

// The value of the first of two keys that the object has; only a string counts, and a
// present first key that is not a string hides the second.
std::optional<std::string> field(const nlohmann::ordered_json& object, const char* first, const char* second) {
    // Called on a value that is not an object, such as a bare string in an array, it gives nothing
    // instead of letting the lookup go wrong.
    if (!object.is_object()) return std::nullopt;
    for (const char* key : {first, second}) {
        if (!key) continue;
        const auto found = object.find(key);
        if (found == object.end()) continue;
        if (!found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    return std::nullopt;
}

// Texts that winget would take as an option rather than as the value they stand for.
bool looks_like_option(std::string_view text) { return !text.empty() && text.front() == '-'; }

}  // namespace

// All three keys are present in the answer; version and path stay null when unknown.
nlohmann::ordered_json to_json(const WingetStatus& status) {
    nlohmann::ordered_json out{{"available", status.available}, {"version", nullptr}, {"path", nullptr}};
    if (status.version) out["version"] = *status.version;
    if (status.path) out["path"] = *status.path;
    return out;
}

// Standard output comes first and error output follows directly, so a phrase is found whichever
// stream winget used.
std::string winget_output_text(const WingetRun& run) {
    return platform::trim_unicode_space(decode_utf8(run.stdout_bytes) + decode_utf8(run.stderr_bytes));
}

// Exit code 0 is success whatever the text says. For any other code the text decides: "No
// applicable upgrade found" counts as success because there was nothing left to do, while text
// without a known phrase is a failure with that text as its message. The exit code is kept in each
// case.
UpgradeResult judge_winget_run(const WingetRun& run) {
    const std::string text = winget_output_text(run);
    UpgradeResult result;
    result.exit_code = run.exit_code;
    if (run.exit_code == 0) {
        result.success = true;
        result.message = text.empty() ? "Update completed." : text;
        return result;
    }
    if (text.empty()) {
        result.message = "Update failed.";
        return result;
    }
    const std::string lower = platform::unicode_lower(text);
    result.success = has(lower, "successfully installed") || has(lower, "successfully upgraded") ||
                     has(lower, "no applicable upgrade found") || has(lower, "no updates are available") ||
                     has(text, "已成功安装") || has(text, "已成功升级") || has(text, "没有可用的升级");
    result.message = text;
    return result;
}

std::optional<IdColumn> find_id_column(std::string_view row) {
    std::optional<IdColumn> best;
    for (std::size_t dot = row.find('.'); dot != std::string_view::npos; dot = row.find('.', dot + 1)) {
        std::size_t begin = dot;
        while (begin > 0 && is_token_char(row[begin - 1])) --begin;
        std::size_t end = dot;
        while (end < row.size() && is_token_char(row[end])) ++end;
        const std::string_view token = row.substr(begin, end - begin);
        // Words such as ".NET" or "Inc." contain a dot but are not ids.
        if (token.size() < 2 || token.front() == '.' || token.back() == '.' || has(token, "..")) continue;
        // This minimum is relied on by parse_winget_listing, which indexes the words after the Id
        // from the end.
        if (platform::split_words(row.substr(end)).size() < 3) continue;
        if (!best || end > best->end) best = IdColumn{begin, end};
    }
    return best;
}

// Adds nothing without an id and an available version, since such a record could not be upgraded.
// With "Id" as the number 5, the entry is dropped even if "PackageIdentifier" holds text. A
// missing name falls back to the id, and a missing version becomes "-", which
// winget_install_version_arguments later refuses.
void parse_winget_package(std::vector<UpdatablePackage>& out, const nlohmann::ordered_json& value) {
    const std::string id = platform::trim_unicode_space(field(value, "Id", "PackageIdentifier").value_or(""));
    if (id.empty()) return;
    const std::string available = platform::trim_unicode_space(field(value, "AvailableVersion", "Available").value_or(""));
    if (available.empty()) return;
    const std::string name = platform::trim_unicode_space(field(value, "Name", "PackageName").value_or(id));
    const std::string version = platform::trim_unicode_space(field(value, "Version", "InstalledVersion").value_or("-"));
    const std::string source = platform::trim_unicode_space(field(value, "Source", nullptr).value_or("winget"));
    out.push_back(winget_entry(id, name, version, available, source));
}

// Tries JSON first and falls back to reading the printed table. In the table, rows count only
// after a header or a dash line, so progress and notices above it are ignored.
WingetListing parse_winget_listing(const WingetRun& run) {
    WingetListing listing;
    const std::string out = decode_utf8(run.stdout_bytes);
    const std::string trimmed = platform::trim_unicode_space(out);
    if (!trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[')) {
        // Parsing without exceptions: text that merely starts like JSON gives a discarded value
        // and goes on to the table reader.
        const auto doc = nlohmann::ordered_json::parse(trimmed, nullptr, false);
        if (!doc.is_discarded()) {
            auto each = [&](const nlohmann::ordered_json& array) {
                if (!array.is_array()) return;
                for (const auto& item : array) parse_winget_package(listing.packages, item);
            };
            if (doc.is_object()) {
                // Both object shapes are read, a list under "Upgrade" and lists of packages under
                // each source; a bare array is taken as the package list itself.
                if (auto up = doc.find("Upgrade"); up != doc.end()) each(*up);
                if (auto sources = doc.find("Sources"); sources != doc.end() && sources->is_array())
                    for (const auto& source : *sources)
                        if (source.is_object())
                            if (auto packages = source.find("Packages"); packages != source.end()) each(*packages);
            }
            if (doc.is_array()) each(doc);
            sort_and_dedupe(listing.packages);
            return listing;
        }
    }

    bool header_seen = false;
    for (const std::string_view line_text : platform::split_lines(out)) {
        const std::string line(line_text);
        const std::string trimmed_line = platform::trim_unicode_space(line);
        if (trimmed_line.empty()) continue;
        if (is_header(line) || is_separator(trimmed_line)) {
            header_seen = true;
            continue;
        }
        if (is_summary(line, trimmed_line) || !header_seen) continue;
        const auto id = find_id_column(line);
        if (!id) continue;
        const std::string_view rest = std::string_view(line).substr(id->end);
        std::string id_text = line.substr(id->begin, id->end - id->begin);
        // The ellipsis is not a token character, so a cut Id ends right before it.
        if (rest.substr(0, ellipsis.size()) == ellipsis) {
            // A cut Id names some other package, or none: never upgrade it.
            log::warn(log_target, "winget listed a cut package id, left out: " + id_text + std::string(ellipsis));
            listing.cut_ids.push_back(std::move(id_text));
            continue;
        }
        auto words = platform::split_words(rest);
        std::string version;
        // The last two words are the available version and the source; everything before them is
        // the installed version, which may contain a space. "< 1.2 1.3 winget" gives version "<
        // 1.2", available "1.3" and source "winget".
        for (std::size_t i = 0; i + 2 < words.size(); ++i) version += (i ? " " : "") + words[i];
        // Cannot run below zero, because find_id_column accepted the row only with at least three
        // words after the Id.
        const std::string& available = words[words.size() - 2];
        if (available == version) continue;
        listing.packages.push_back(winget_entry(std::move(id_text), platform::trim_unicode_space(std::string_view(line).substr(0, id->begin)),
                                                version, available, words.back()));
    }
    for (auto& p : listing.packages)
        if (p.name.empty()) p.name = p.id;

    if (listing.packages.empty()) {
        const std::string text = winget_output_text(run);
        // A nonzero exit is no failure when the text merely says that there is nothing to upgrade.
        // Rows that were left out for a cut id do not count as packages here.
        if (!(run.exit_code == 0 || says_nothing_to_upgrade(text) || text.empty())) listing.failure = text;
        return listing;
    }
    sort_and_dedupe(listing.packages);
    return listing;
}

// Trims before checking, so an id with a space in front of its dash is still refused. A caller
// must look at refusal first, because the argument list is empty when it is set.
WingetArguments winget_upgrade_arguments(std::string_view raw_id) {
    const std::string id = platform::trim_unicode_space(raw_id);
    if (id.empty()) return {{}, upgrade_failure("Package id is required.")};
    if (looks_like_option(id)) return {{}, upgrade_failure("Package id is not valid: " + id)};
    return {{"upgrade", "--id", id, "-e", "--silent", "--disable-interactivity", "--no-progress",
             "--accept-package-agreements", "--accept-source-agreements"},
            std::nullopt};
}

// Takes a version as the history may hold it, including the "<" or ">" that winget prints for an
// approximate one. "< 1.2.3" loses the sign, then the space, and becomes "1.2.3".
WingetArguments winget_install_version_arguments(std::string_view raw_id, std::string_view raw_version) {
    const std::string id = platform::trim_unicode_space(raw_id);
    std::string version = platform::trim_unicode_space(raw_version);
    // The min matters when the text is nothing but signs: find_first_not_of then gives npos, and
    // the whole text is erased and refused below as empty.
    version.erase(0, std::min(version.size(), version.find_first_not_of('<')));
    version.erase(0, std::min(version.size(), version.find_first_not_of('>')));
    version = platform::trim_unicode_space(version);
    // "-" stands for an unknown installed version in parse_winget_package, so there is nothing to
    // go back to.
    if (id.empty() || version.empty() || version == "-")
        return {{}, upgrade_failure("Package id and version are required for rollback.")};
    if (looks_like_option(id)) return {{}, upgrade_failure("Package id is not valid: " + id)};
    if (looks_like_option(version)) return {{}, upgrade_failure("Version is not valid: " + version)};
    return {{"install", "--id", id, "-e", "--version", version, "--silent", "--disable-interactivity", "--no-progress",
             "--force", "--accept-package-agreements", "--accept-source-agreements"},
            std::nullopt};
}

// An elevated process looks only in the installed package under Program Files. The search path and
// the per-user folder can be changed by the user's ordinary programs, which would otherwise choose
// what runs with raised rights.
std::vector<WingetSource> winget_search_order(bool elevated) {
    if (elevated) return {WingetSource::AppInstallerPackage};
    return {WingetSource::WhereOnPath, WingetSource::PerUserFolder};
}

// Returns the version from a package folder name, or nothing if the name has another shape.
// "Microsoft.DesktopAppInstaller_1.21.3482.0_x64__8wekyb3d8bbwe" leaves "1.21.3482.0_x64" in the
// middle and gives "1.21.3482.0".
std::optional<std::string> app_installer_folder_version(std::string_view folder_name) {
    constexpr std::string_view family = "microsoft.desktopappinstaller_";
    constexpr std::string_view publisher = "__8wekyb3d8bbwe";  // Microsoft's publisher id
    const std::string lower = platform::ascii_lower(folder_name);
    if (!lower.starts_with(family) || !lower.ends_with(publisher)) return std::nullopt;
    // <version>_<architecture> between the two.
    const std::string_view middle =
        std::string_view(folder_name).substr(family.size(), folder_name.size() - family.size() - publisher.size());
    // Splits at the first underscore; a further one lands in the architecture and fails the
    // letters-and-digits check below.
    const std::size_t split = middle.find('_');
    if (split == std::string_view::npos || split == 0 || split + 1 == middle.size()) return std::nullopt;
    const std::string_view version = middle.substr(0, split);
    const std::string_view architecture = middle.substr(split + 1);
    if (version.find_first_not_of("0123456789.") != std::string_view::npos || version.front() == '.' ||
        version.back() == '.')
        return std::nullopt;
    for (const char c : architecture)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
    return std::string(version);
}

std::optional<fs::path> per_user_winget(const std::optional<fs::path>& local_app_data) {
    if (!local_app_data || local_app_data->empty()) return std::nullopt;
    return *local_app_data / L"Microsoft" / L"WindowsApps" / L"winget.exe";
}

namespace {

std::optional<fs::path> winget_on_search_path() {
    try {
        platform::RunOptions options;
        // A status command waits on this from the event-loop thread: never for long.
        options.timeout = std::chrono::seconds(10);
        const auto result = platform::run_process(platform::system_tool(L"where.exe"), {L"winget"}, options);
        if (!result.timed_out && result.exit_code == 0) {
            const std::string text = decode_utf8(result.stdout_bytes);
            // where.exe prints one match per line, and the first is taken; without a line break,
            // find gives npos and the whole text is used.
            std::string first = text.substr(0, text.find('\n'));
            if (!first.empty() && first.back() == '\r') first.pop_back();
            first = platform::trim_unicode_space(first);
            std::error_code ec;
            if (!first.empty() && fs::exists(platform::path_from_utf8(first), ec)) return platform::path_from_utf8(first);
        }
    } catch (const std::exception&) {
        // where.exe could not be started: the per-user location is tried next.
    }
    return std::nullopt;
}

// Attributes describe the entry itself, so a junction or symbolic link is refused instead of
// followed. A missing entry, or a file where a folder is asked for, also gives false.
bool is_plain_entry(const fs::path& path, bool folder) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

std::optional<fs::path> winget_in_per_user_folder() {
    const auto candidate = per_user_winget(platform::known_folder(platform::KnownFolder::LocalAppData));
    if (!candidate) return std::nullopt;
    std::error_code ec;
    // Examines the entry without following it, so a symbolic link at this place does not count as
    // a regular file.
    const auto status = fs::symlink_status(*candidate, ec);
    if (!ec && fs::is_regular_file(status)) return candidate;
    return std::nullopt;
}

}  // namespace

// Picks the newest App Installer version that has a winget.exe, as several versions can lie side
// by side. Every level of the path, from Program Files down to the program, must be a plain entry
// and not a link.
std::optional<fs::path> app_installer_winget(const fs::path& program_files) {
    const fs::path store = program_files / L"WindowsApps";
    if (!is_plain_entry(program_files, true) || !is_plain_entry(store, true)) return std::nullopt;
    std::optional<fs::path> newest;
    std::string newest_version;
    WIN32_FIND_DATAW found{};
    platform::UniqueFindHandle listing(
        FindFirstFileExW((store / L"Microsoft.DesktopAppInstaller_*").c_str(), FindExInfoBasic, &found,
                         FindExSearchLimitToDirectories, nullptr, 0));
    if (!listing) return std::nullopt;
    do {
        const auto version = app_installer_folder_version(platform::narrow(found.cFileName));
        if (!version || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const fs::path folder = store / found.cFileName;
        const fs::path winget = folder / L"winget.exe";
        // The search flag for directories is only advisory in Windows, so the folder check is
        // still needed here.
        if (!is_plain_entry(folder, true) || !is_plain_entry(winget, false)) continue;
        if (!newest || is_version_newer(*version, newest_version)) {
            newest = winget;
            newest_version = *version;
        }
    } while (FindNextFileW(listing.get(), &found));
    return newest;
}

// Tries the places in the order given by winget_search_order, and the first hit wins.
std::optional<fs::path> locate_winget() {
    for (const WingetSource source : winget_search_order(platform::is_elevated())) {
        std::optional<fs::path> found;
        switch (source) {
            case WingetSource::WhereOnPath: found = winget_on_search_path(); break;
            case WingetSource::PerUserFolder: found = winget_in_per_user_folder(); break;
            case WingetSource::AppInstallerPackage:
                if (auto program_files = platform::known_folder(platform::KnownFolder::ProgramFiles))
                    found = app_installer_winget(*program_files);
                break;
        }
        if (found) return found;
    }
    return std::nullopt;
}

// A result without a run means that winget was not found, could not be started or ran out of time,
// and failure says which. A nonzero exit code is still a run, left for the caller to judge.
WingetRunResult run_winget(const std::vector<std::string>& arguments, std::optional<std::chrono::milliseconds> timeout) {
    const auto path = locate_winget();
    if (!path)
        return {std::nullopt, std::string(platform::is_elevated() ? winget_refused_elevated : winget_not_found)};
    std::vector<std::wstring> wide;
    for (const auto& a : arguments) wide.push_back(platform::widen(a));
    try {
        platform::RunOptions options;
        options.stdin_bytes = std::string();
        options.timeout = timeout;
        const auto result = platform::run_process(*path, wide, options);
        if (result.timed_out) return {std::nullopt, "winget did not answer in time"};
        return {WingetRun{static_cast<std::int32_t>(result.exit_code), result.stdout_bytes, result.stderr_bytes}, {}};
    } catch (const platform::OsError& e) {
        return {std::nullopt, "Failed to run winget: " + platform::io_error_text(e.code())};
    }
}

UpgradeResult classify_winget_output(const std::vector<std::string>& arguments) {
    auto got = run_winget(arguments);
    if (!got.run) return upgrade_failure(got.failure);
    return judge_winget_run(*got.run);
}

// Finding the program is enough for available; if asking for the version fails or takes longer
// than 10 seconds, only version stays empty.
WingetStatus detect_winget() {
    WingetStatus status;
    const auto path = locate_winget();
    if (!path) return status;
    status.available = true;
    status.path = platform::path_to_utf8(*path);
    auto got = run_winget({"--version"}, std::chrono::seconds(10));
    if (got.run) {
        std::string version = platform::trim_unicode_space(decode_utf8(got.run->stdout_bytes));
        if (!version.empty()) status.version = std::move(version);
    }
    return status;
}

WingetListing list_winget_upgrades() {
    auto got = run_winget({"upgrade", "--include-unknown", "--disable-interactivity", "--accept-source-agreements"});
    if (!got.run) {
        // Hands the reason on in failure, so that a winget that could not run is not mistaken for
        // an empty list of updates.
        WingetListing failed;
        failed.failure = got.failure;
        return failed;
    }
    return parse_winget_listing(*got.run);
}

UpgradeResult winget_upgrade_package(std::string_view id) {
    auto args = winget_upgrade_arguments(id);
    if (args.refusal) return *args.refusal;
    return classify_winget_output(args.arguments);
}

// Used to return to an earlier version; a refused id or version is answered here before any
// process starts.
UpgradeResult winget_install_version(std::string_view id, std::string_view version) {
    auto args = winget_install_version_arguments(id, version);
    if (args.refusal) return *args.refusal;
    return classify_winget_output(args.arguments);
}

}  // namespace vorlent::software
