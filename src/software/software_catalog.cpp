/*
 * Parses, merges and searches the software catalog. Text from the built-in data, the cache file or
 * the web goes through parse_software_catalog, and merge_software_catalogs lays the cached or
 * fetched rows over the built-in ones by id. A successful refresh leaves the fetched catalog in
 * process memory, behind fetched_lock, and tries to store the merged text on disk, behind that
 * path's file lock. load_install_catalog picks between the two by elevation, so an elevated
 * process gets fetched rows only after load_software_catalog(true) has fetched them in the same
 * run.
 */
#include "software/software_catalog.h"

#include "app/data_dirs.h"
#include "platform/elevation.h"
#include "platform/http_client.h"
#include "platform/stored_file.h"
#include "platform/text.h"
#include "platform/report_text.h"
#include "software/record_reading.h"
#include "software/update_host.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>

namespace vorlent::embedded {
extern const char software_catalog_builtin_text[];
extern const std::size_t software_catalog_builtin_text_size;
}  // namespace vorlent::embedded

namespace vorlent::software {

namespace {

using records::JsonNode;

std::optional<CatalogPackage> read_package(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::Object || records::has_repeated_key(node)) return std::nullopt;
    CatalogPackage p;
    // The chain stops at the first field that fails and leaves p partly filled, so p may be
    // returned only when every read succeeded. The trailing true marks id and name as required.
    const bool ok = records::read_text(node, "id", p.id, true) && records::read_text(node, "name", p.name, true) &&
                    records::read_texts(node, "publisherContains", p.publisher_contains) &&
                    records::read_texts(node, "nameContains", p.name_contains) &&
                    records::read_texts(node, "nameEquals", p.name_equals) &&
                    records::read_text(node, "latestVersion", p.latest_version) &&
                    records::read_text(node, "downloadUrl", p.download_url) &&
                    records::read_text(node, "silentArgs", p.silent_args) &&
                    records::read_text(node, "installType", p.install_type) &&
                    records::read_text(node, "sha256", p.sha256) && records::read_text(node, "wingetId", p.winget_id) &&
                    records::read_texts(node, "verifyPublisherContains", p.verify_publisher_contains);
    if (!ok) return std::nullopt;
    return p;
}

// The sort key of a merged catalog: the Unicode lower case of the name, compared bytewise.
bool name_before(const CatalogPackage& a, const CatalogPackage& b) {
    return platform::unicode_lower(a.name) < platform::unicode_lower(b.name);
}

bool contains(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

// The caller lowers the text once; the fragments are lowered here on each call. An empty list
// gives false, so callers that treat "no fragments" as a match test for that themselves.
bool contains_any(std::string_view lowered_text, const std::vector<std::string>& fragments) {
    for (const auto& fragment : fragments)
        if (contains(lowered_text, platform::unicode_lower(fragment))) return true;
    return false;
}

// Guards the optional behind fetched_catalog(). That function hands out a reference, so the lock
// must be held for as long as the reference is used.
std::mutex fetched_lock;
std::optional<SoftwareCatalog>& fetched_catalog() {
    static std::optional<SoftwareCatalog> catalog;
    return catalog;
}

std::optional<std::string> read_cache_text(const std::filesystem::path& path) {
    // The same per-path lock is taken for the rewrite in load_software_catalog, so a read and a
    // rewrite in this process cannot overlap.
    std::lock_guard lock(platform::stored_file_lock(path));
    return platform::read_whole_file(path).bytes;
}

std::optional<SoftwareCatalog> fetch_remote_catalog() {
    platform::HttpSettings settings;
    settings.headers_timeout = std::chrono::seconds(12);
    settings.body_timeout = std::chrono::seconds(12);
    auto got = platform::http_get(update_base_url() + "/products/software_catalog.json", settings);
    if (!got.response) return std::nullopt;
    // Error replies are dropped before their body is read. Any other status goes on, and the
    // strict parse then decides whether the body is a catalog.
    if (got.response->status() >= 400 && got.response->status() <= 599) return std::nullopt;
    std::string body;
    // read_text reports a failure as a true result, so a body that broke off partway is not
    // parsed.
    if (got.response->read_text(body)) return std::nullopt;
    // Catalog texts are UTF-8; a reply that declares another character set must still be
    // valid UTF-8 to be used.
    if (!platform::is_valid_utf8(body)) return std::nullopt;
    return parse_software_catalog(body);
}

}  // namespace

std::optional<SoftwareCatalog> parse_software_catalog(std::string_view text) {
    auto tree = ipc::parse_json_tree(text);
    if (!tree.value || tree.value->kind != JsonNode::Kind::Object) return std::nullopt;
    const JsonNode& root = *tree.value;
    if (records::has_repeated_key(root)) return std::nullopt;
    SoftwareCatalog catalog;
    const JsonNode* version = records::member(root, "version");
    if (!version) return std::nullopt;
    // The tree keeps unsigned and signed integers as separate kinds, so both are accepted within
    // the range of 32 bits. 4294967296 or -1 rejects the catalog instead of being cut down to some
    // other version, which would upset the comparison in catalog_with_cache.
    if (version->kind == JsonNode::Kind::Unsigned && version->unsigned_integer <= 0xFFFFFFFFull)
        catalog.version = static_cast<std::uint32_t>(version->unsigned_integer);
    else if (version->kind == JsonNode::Kind::Integer && version->integer >= 0 && version->integer <= 0xFFFFFFFFll)
        catalog.version = static_cast<std::uint32_t>(version->integer);
    else
        return std::nullopt;
    if (!records::read_text(root, "updated", catalog.updated)) return std::nullopt;
    const JsonNode* packages = records::member(root, "packages");
    if (!packages || packages->kind != JsonNode::Kind::Array) return std::nullopt;
    for (const auto& item : packages->items) {
        auto package = read_package(item);
        // One bad package rejects the whole catalog, so a caller never works with a partly read
        // list.
        if (!package) return std::nullopt;
        catalog.packages.push_back(std::move(*package));
    }
    return catalog;
}

std::string software_catalog_text(const SoftwareCatalog& catalog) {
    nlohmann::ordered_json packages = nlohmann::ordered_json::array();
    for (const auto& p : catalog.packages)
        packages.push_back(nlohmann::ordered_json{{"id", p.id},
                                                  {"name", p.name},
                                                  {"publisherContains", p.publisher_contains},
                                                  {"nameContains", p.name_contains},
                                                  {"nameEquals", p.name_equals},
                                                  {"latestVersion", p.latest_version},
                                                  {"downloadUrl", p.download_url},
                                                  {"silentArgs", p.silent_args},
                                                  {"installType", p.install_type},
                                                  {"sha256", p.sha256},
                                                  {"wingetId", p.winget_id},
                                                  {"verifyPublisherContains", p.verify_publisher_contains}});
    nlohmann::ordered_json root{{"version", catalog.version}, {"updated", catalog.updated}, {"packages", packages}};
    // The replace handler writes a replacement character for invalid UTF-8, where the default
    // handler would throw.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string_view builtin_software_catalog_text() {
    return {embedded::software_catalog_builtin_text, embedded::software_catalog_builtin_text_size};
}

SoftwareCatalog builtin_software_catalog() {
    // If the parse fails, the fallback has version 0, so catalog_with_cache then accepts a valid
    // cache of any version.
    auto parsed = parse_software_catalog(builtin_software_catalog_text());
    return parsed ? std::move(*parsed) : SoftwareCatalog{};
}

SoftwareCatalog merge_software_catalogs(SoftwareCatalog base, SoftwareCatalog overlay) {
    std::map<std::string, CatalogPackage> by_id;
    // The base goes in first, so an overlay row with the same id replaces it whole, with no mixing
    // of fields. Base rows a and b with overlay rows b and c give a, the overlay's b, and c.
    // Within one list the later duplicate wins.
    for (auto* list : {&base.packages, &overlay.packages})
        for (auto& p : *list) by_id.insert_or_assign(p.id, std::move(p));
    SoftwareCatalog merged;
    for (auto& [id, p] : by_id) merged.packages.push_back(std::move(p));
    // The map yields rows in id order and the sort is stable, so names that differ only in case
    // stay ordered by id and the result is the same on every run.
    std::stable_sort(merged.packages.begin(), merged.packages.end(), name_before);
    merged.version = std::max(base.version, overlay.version);
    // The two texts are compared as plain strings, which follows time only for a form that sorts
    // that way. Equal texts take the overlay's, and an empty overlay text never displaces a filled
    // one. Only the packages were moved out above, so both fields are still intact here.
    merged.updated = !overlay.updated.empty() && (base.updated.empty() || base.updated <= overlay.updated) ? overlay.updated
                                                                                                           : base.updated;
    return merged;
}

// The result points into catalog.packages, so it is valid only while that catalog lives and its
// list is unchanged; null means no match. Packages are tried in catalog order, and a fragment
// match on an early one wins over an exact name on a later one.
const CatalogPackage* find_catalog_package(const SoftwareCatalog& catalog, std::string_view display_name,
                                           std::string_view publisher) {
    const std::string name = platform::unicode_lower(display_name);
    const std::string lowered_publisher = platform::unicode_lower(publisher);
    const std::string trimmed = platform::trim_unicode_space(display_name);
    for (const auto& p : catalog.packages) {
        // A whole-name match settles it without looking at the publisher. It ignores outer blanks
        // and ASCII case only, while the fragments below are compared in Unicode lower case.
        for (const auto& whole : p.name_equals)
            if (platform::iequals_ascii(whole, trimmed)) return &p;
        // Having no name fragments counts as a hit, so a package with publisher fragments alone
        // matches on the publisher. The else branch below then refuses a package that has neither
        // kind, which leaves it reachable only through name_equals.
        const bool name_hit = p.name_contains.empty() || contains_any(name, p.name_contains);
        if (!p.publisher_contains.empty()) {
            if (!contains_any(lowered_publisher, p.publisher_contains) || !name_hit) continue;
        } else if (p.name_contains.empty() || !name_hit) {
            continue;
        }
        // Size is counted in bytes, and one short fragment puts the whole package under the
        // stricter test, even when a longer fragment was the one that matched.
        const bool short_fragment =
            std::any_of(p.name_contains.begin(), p.name_contains.end(), [](const std::string& f) { return f.size() < 4; });
        if (short_fragment) {
            // A fragment as short as "vlc" would match too much; the name must then be the
            // package's own name, or begin with it followed by a blank.
            const std::string own = platform::unicode_lower(p.name);
            // With the package name "vlc", "vlc 3" passes and "vlcplus" does not.
            if (name != own && name.rfind(own + " ", 0) != 0) continue;
        }
        return &p;
    }
    return nullptr;
}

std::filesystem::path software_catalog_path() { return app::local_app_data_dir() / L"software_catalog.json"; }

SoftwareCatalog catalog_with_cache(const SoftwareCatalog& builtin, std::optional<std::string_view> cache_text) {
    if (!cache_text || !platform::is_valid_utf8(*cache_text)) return builtin;
    // With a built-in version of 7, a cache of version 6 is dropped while 7 or 8 is merged. The
    // saved version is the larger of the built-in and fetched ones, so a cache this build wrote
    // passes the test.
    auto cached = parse_software_catalog(*cache_text);
    // A cache written from an older edition would let its stale rows win forever.
    if (!cached || cached->version < builtin.version) return builtin;
    return merge_software_catalogs(builtin, std::move(*cached));
}

SoftwareCatalog load_software_catalog(bool refresh) {
    SoftwareCatalog builtin = builtin_software_catalog();
    const auto path = software_catalog_path();
    if (refresh) {
        // A failed fetch is not reported: control falls through to the cache, and the memory copy
        // of an earlier fetch stays as it was.
        if (auto fetched = fetch_remote_catalog()) {
            {
                std::lock_guard lock(fetched_lock);
                // This must be a copy, because the merge below moves the fetched rows away. The
                // inner scope releases fetched_lock before the file lock is taken, so the two are
                // never held together.
                fetched_catalog() = *fetched;
            }
            // The merge starts from the built-in rows, not the old cache, so a row that only the
            // old cache had disappears with the rewrite. The write's result is ignored: the caller
            // gets the merged catalog even if it could not be saved.
            SoftwareCatalog merged = merge_software_catalogs(builtin, std::move(*fetched));
            std::lock_guard lock(platform::stored_file_lock(path));
            (void)platform::replace_file_contents(path, software_catalog_text(merged));
            return merged;
        }
    }
    const auto cache_text = read_cache_text(path);
    if (!cache_text) return builtin;
    return catalog_with_cache(builtin, *cache_text);
}

std::optional<SoftwareCatalog> catalog_fetched_this_run() {
    // The return value is copied while the lock is held, so a later refresh does not change what
    // the caller has.
    std::lock_guard lock(fetched_lock);
    return fetched_catalog();
}

SoftwareCatalog catalog_for_installs(bool elevated, const SoftwareCatalog& builtin,
                                     const std::optional<SoftwareCatalog>& fetched_this_run,
                                     std::optional<std::string_view> cache_text) {
    // The elevated path never looks at cache_text, even if a caller passes one.
    if (!elevated) return catalog_with_cache(builtin, cache_text);
    if (!fetched_this_run) return builtin;
    return merge_software_catalogs(builtin, *fetched_this_run);
}

SoftwareCatalog load_install_catalog() {
    const bool elevated = platform::is_elevated();
    // When elevated, the file is not even opened. Otherwise this local owns the text that the call
    // below only views, so it has to outlive that call.
    const auto cache_text = elevated ? std::nullopt : read_cache_text(software_catalog_path());
    return catalog_for_installs(elevated, builtin_software_catalog(), catalog_fetched_this_run(), cache_text);
}

}  // namespace vorlent::software
