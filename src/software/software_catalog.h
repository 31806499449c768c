#pragma once
// The software catalog: the program's own list of well-known Windows programs, how to
// recognise each among the installed ones, the newest version known, where its installer
// comes from and its winget id. Three sources: the built-in data file, the maker's copy on
// its web host (fetched on request) and the cache file of the last successful fetch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

struct CatalogPackage {
    std::string id;
    std::string name;
    std::vector<std::string> publisher_contains;
    std::vector<std::string> name_contains;
    std::vector<std::string> name_equals;
    std::string latest_version;
    std::string download_url;
    std::string silent_args;
    std::string install_type;
    std::string sha256;
    std::string winget_id;
    std::vector<std::string> verify_publisher_contains;
};

struct SoftwareCatalog {
    std::uint32_t version = 0;
    std::string updated;
    std::vector<CatalogPackage> packages;
};

// A catalog text read strictly: a key twice in one object, a value of the wrong type, a
// missing `packages`, `id` or `name`, or anything after the top-level object gives nullopt.
std::optional<SoftwareCatalog> parse_software_catalog(std::string_view text);
// The cache file's form: pretty JSON, two-space indentation, every key of every package.
std::string software_catalog_text(const SoftwareCatalog& catalog);

// The catalog built into the program (the empty catalog should its text be invalid).
SoftwareCatalog builtin_software_catalog();
std::string_view builtin_software_catalog_text();

// Union keyed by `id` (the overlay wins whole), sorted by lower-cased name; the larger
// version; the overlay's `updated` when it is not older than the base's.
SoftwareCatalog merge_software_catalogs(SoftwareCatalog base, SoftwareCatalog overlay);

// The first package that matches an installed program's display name and publisher.
const CatalogPackage* find_catalog_package(const SoftwareCatalog& catalog, std::string_view display_name,
                                           std::string_view publisher);

// %LOCALAPPDATA%\vorlent\software_catalog.json (relative `vorlent` when unresolvable).
std::filesystem::path software_catalog_path();

// The catalog from the built-in rows merged with the cache file; with `refresh`, first
// fetched from the maker's web host and the cache rewritten. Never fails.
SoftwareCatalog load_software_catalog(bool refresh);

// The merge of the built-in catalog with a cache text (the built-in alone when the text is
// invalid or its edition is older than the built-in one).
SoftwareCatalog catalog_with_cache(const SoftwareCatalog& builtin, std::optional<std::string_view> cache_text);

// The maker's catalog as this process last fetched it over HTTPS (nullopt before any fetch).
std::optional<SoftwareCatalog> catalog_fetched_this_run();

// The catalog an install takes its address, digest, signer fragments and installer arguments
// from. The cache file lies in the user's folder, where any unelevated program of the user can
// rewrite it (a planted row could name any validly signed program with arguments of its own),
// so an elevated program never reads it: it takes the built-in rows merged with the copy it
// fetched itself in this run. An unelevated program, which can only harm its own user, takes
// the catalog as the update list shows it (built-in rows merged with the cache).
SoftwareCatalog catalog_for_installs(bool elevated, const SoftwareCatalog& builtin,
                                     const std::optional<SoftwareCatalog>& fetched_this_run,
                                     std::optional<std::string_view> cache_text);
// The same with this process's facts.
SoftwareCatalog load_install_catalog();

}  // namespace vorlent::software
