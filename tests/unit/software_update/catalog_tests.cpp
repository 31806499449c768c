// The software catalog: the built-in rows, strict reading, merging, the cache's edition and
// matching installed programs.

#include "software/software_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vorlent::software {
namespace {

// The id must match exactly, letter case included. A missing id throws, which fails the test with
// that id in the message. The result refers into the catalog passed in, so that catalog must
// outlive it.
const CatalogPackage& package(const SoftwareCatalog& catalog, std::string_view id) {
    auto found = std::find_if(catalog.packages.begin(), catalog.packages.end(), [&](auto& p) { return p.id == id; });
    if (found == catalog.packages.end()) throw std::runtime_error("no package " + std::string(id));
    return *found;
}

std::string id_of(const CatalogPackage* p) { return p ? p->id : "<none>"; }

// The totals here are tied to the built-in table: adding a row, or giving one a new filter,
// address or switch, means updating the matching number.
TEST(BuiltinCatalog, HoldsTheStatedRowsInTheirOrder) {
    const SoftwareCatalog catalog = builtin_software_catalog();
    EXPECT_EQ(catalog.version, 2u);
    EXPECT_EQ(catalog.updated, "2026-07-20");
    // This must stop the test on failure, because the lines after it index the first rows and call
    // back().
    ASSERT_EQ(catalog.packages.size(), 115u);
    EXPECT_EQ(catalog.packages[0].id, "7zip");
    EXPECT_EQ(catalog.packages[1].id, "notepadplusplus");
    EXPECT_EQ(catalog.packages[2].id, "vlc");
    EXPECT_EQ(catalog.packages.back().id, "expressvpn");

    // The maps are histograms: the key is the length of a package's filter list and the value is
    // how many packages have a list of that length.
    std::map<std::size_t, int> publisher_counts, name_counts;
    int latest_known = 0, with_url = 0, msi = 0, with_silent = 0, with_verify = 0, with_equals = 0;
    for (const auto& p : catalog.packages) {
        ++publisher_counts[p.publisher_contains.size()];
        ++name_counts[p.name_contains.size()];
        for (const auto* list : {&p.publisher_contains, &p.name_contains})
            for (const auto& f : *list) {
                EXPECT_FALSE(f.empty()) << p.id;
                // Filters are kept in lower case, since installed names such as "VLC media player"
                // are matched against fragments such as "vlc". Only A to Z is tested here, so
                // bytes outside ASCII pass.
                for (char c : f) EXPECT_FALSE(c >= 'A' && c <= 'Z') << p.id << ": " << f;
                // A fragment under four characters easily turns up inside unrelated names, as
                // "git" does in "GitHub Desktop". Only two rows may have one, and a new short
                // fragment fails here until it is added deliberately.
                if (list == &p.name_contains && f.size() < 4) {
                    EXPECT_TRUE((p.id == "vlc" && f == "vlc") || (p.id == "git" && f == "git")) << p.id;
                }
            }
        EXPECT_TRUE(p.sha256.empty()) << p.id;
        // Most rows have no download address, and a package with neither an address nor a winget
        // id cannot be installed, so each row needs this id.
        EXPECT_FALSE(p.winget_id.empty()) << p.id;
        // "0" stands for an unknown latest version, and such a row never yields a catalog update
        // by itself.
        if (p.latest_version != "0") ++latest_known;
        if (!p.download_url.empty()) {
            ++with_url;
            // Searching backwards from position 0 can only find the prefix at the very start, so
            // the result is 0 for an https address and npos for anything else.
            EXPECT_EQ(p.download_url.rfind("https://", 0), 0u) << p.id;
        }
        if (p.install_type == "msi") ++msi;
        if (!p.silent_args.empty()) ++with_silent;
        if (!p.verify_publisher_contains.empty()) ++with_verify;
        if (!p.name_equals.empty()) ++with_equals;
    }
    // Both histograms add up to the 115 rows (102 + 12 + 1 and 99 + 15 + 1) and have no entry for
    // length 0, so no built-in package lacks a publisher filter or a name filter.
    EXPECT_EQ(publisher_counts, (std::map<std::size_t, int>{{1, 102}, {2, 12}, {3, 1}}));
    EXPECT_EQ(name_counts, (std::map<std::size_t, int>{{1, 99}, {2, 15}, {3, 1}}));
    EXPECT_EQ(latest_known, 1);
    EXPECT_EQ(package(catalog, "7zip").latest_version, "25.00");
    EXPECT_EQ(with_url, 3);
    for (auto id : {"7zip", "firefox", "vscode"}) EXPECT_FALSE(package(catalog, id).download_url.empty()) << id;
    EXPECT_EQ(msi, 2);
    EXPECT_EQ(with_silent, 16);
    EXPECT_EQ(package(catalog, "python").silent_args, "/quiet InstallAllUsers=0 PrependPath=1 Include_test=0");
    EXPECT_EQ(package(catalog, "vscode").silent_args, "/VERYSILENT /NORESTART /MERGETASKS=!runcode");
    EXPECT_EQ(with_verify, 8);
    EXPECT_EQ(with_equals, 1);
    EXPECT_EQ(package(catalog, "git").name_equals, std::vector<std::string>{"Git"});
    EXPECT_EQ(package(catalog, "nodejs").publisher_contains, (std::vector<std::string>{"nodejs", "node.js", "openjs"}));
    EXPECT_EQ(package(catalog, "steam").verify_publisher_contains, std::vector<std::string>{"Valve"});
}

TEST(CatalogReading, AnyFaultMakesTheWholeTextInvalid) {
    const std::string good_package = R"({"id":"a","name":"A"})";
    // Unknown keys are ignored at both levels, but a known key with the wrong type, a null value,
    // a repeated key, a missing id or name, or text after the closing brace refuses everything.
    // The version must be a whole number that fits 32 bits: 4294967295 is read and 4294967296 is
    // not.
    const std::vector<std::pair<std::string, bool>> cases{
        {R"({"version":1,"packages":[)" + good_package + "]}", true},
        {R"({"version":1,"packages":[{"id":"a","name":"A","extra":{"x":1}}],"more":null})", true},
        {R"({"version":1})", false},
        {R"({"version":1,"packages":[{"name":"A"}]})", false},
        {R"({"version":1,"packages":[{"id":"a"}]})", false},
        {R"({"version":1,"packages":[{"id":"a","name":"A","downloadUrl":null}]})", false},
        {R"({"version":1,"packages":[{"id":"a","name":"A","nameContains":"x"}]})", false},
        {R"({"version":1,"packages":[{"id":"a","name":"A","id":"b"}]})", false},
        {R"({"version":1,"version":2,"packages":[]})", false},
        {R"({"version":-1,"packages":[]})", false},
        {R"({"version":1.5,"packages":[]})", false},
        {R"({"version":4294967296,"packages":[]})", false},
        {R"({"version":4294967295,"packages":[]})", true},
        {R"({"version":1,"packages":[]} x)", false},
        {R"({"version":1,"updated":5,"packages":[]})", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(parse_software_catalog(text).has_value(), valid) << text;
}

// The catalog is written, read and written again, and the two texts are compared. This covers the
// reader and the writer together without needing an equality operator for packages.
TEST(CatalogReading, WrittenCacheReadsBackTheSame) {
    SoftwareCatalog catalog = builtin_software_catalog();
    const std::string text = software_catalog_text(catalog);
    EXPECT_NE(text.back(), '\n');
    // Pins the layout of the file: two spaces for each level, and the id as the first key of a
    // package.
    EXPECT_NE(text.find("\n  \"packages\": [\n    {\n      \"id\": \"7zip\""), std::string::npos);
    auto again = parse_software_catalog(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(software_catalog_text(*again), text);
}

SoftwareCatalog remote(std::uint32_t version, std::string updated, std::vector<CatalogPackage> packages) {
    return SoftwareCatalog{version, std::move(updated), std::move(packages)};
}

TEST(CatalogMerge, OverlayReplacesWholePackagesAndTheResultIsSortedByName) {
    CatalogPackage vlc{"vlc", "VLC remote", {"videolan"}, {"vlc"}, {}, "3.0.21", "", "", "", "", "", {}};
    CatalogPackage upper{"VLC", "Zzz", {"x"}, {"y"}, {}, "1", "", "", "", "", "", {}};
    // Ids are compared with their letter case, so "vlc" replaces the built-in row while "VLC" is
    // added as a new one, which makes 115 + 1 = 116 packages.
    const SoftwareCatalog merged = merge_software_catalogs(builtin_software_catalog(), remote(1, "", {vlc, upper}));
    EXPECT_EQ(merged.packages.size(), 116u);
    EXPECT_EQ(package(merged, "vlc").latest_version, "3.0.21");
    EXPECT_TRUE(package(merged, "vlc").silent_args.empty());  // replaced whole, not combined
    EXPECT_EQ(package(merged, "VLC").name, "Zzz");
    // The overlay's version 1 is lower than the built-in 2 and its date is empty, so both built-in
    // values stay.
    EXPECT_EQ(merged.version, 2u);
    EXPECT_EQ(merged.updated, "2026-07-20");
    // The sort key is the name and not the id: by id, "1password" and "7zip" would come before the
    // two dotnet rows.
    const std::vector<std::string> first{merged.packages[0].id, merged.packages[1].id, merged.packages[2].id,
                                         merged.packages[3].id};
    EXPECT_EQ(first, (std::vector<std::string>{"dotnet-sdk8", "dotnet-sdk9", "1password", "7zip"}));

    // Version and date are chosen separately, each taking the higher value. The last line shows
    // it: an overlay with version 3 but the date 2026-07-01 still leaves the built-in 2026-07-20.
    // Dates written year first sort as text in time order.
    EXPECT_EQ(merge_software_catalogs(builtin_software_catalog(), remote(3, "2026-08-01", {})).updated, "2026-08-01");
    EXPECT_EQ(merge_software_catalogs(builtin_software_catalog(), remote(3, "2026-08-01", {})).version, 3u);
    EXPECT_EQ(merge_software_catalogs(builtin_software_catalog(), remote(3, "2026-07-01", {})).updated, "2026-07-20");
}

// Only the version number decides whether a cache is used. Version 1 is below the built-in 2 and
// is dropped despite its later date, while an equal version is merged.
TEST(CatalogCache, AnOlderEditionOrABadTextGivesTheBuiltInAlone) {
    const SoftwareCatalog builtin = builtin_software_catalog();
    CatalogPackage extra{"extra", "Extra", {"e"}, {"extra"}, {}, "1", "", "", "", "", "Ex.Tra", {}};
    const std::string older = software_catalog_text(remote(1, "2027-01-01", {extra}));
    const std::string same = software_catalog_text(remote(2, "", {extra}));
    EXPECT_EQ(catalog_with_cache(builtin, older).packages.size(), 115u);
    // The position proves that no merge took place, because merging sorts by name and would put
    // "dotnet-sdk8" first, as the last line of this test shows.
    EXPECT_EQ(catalog_with_cache(builtin, older).packages[0].id, "7zip");  // built-in order
    EXPECT_EQ(catalog_with_cache(builtin, std::string("{broken")).packages[0].id, "7zip");
    // These two bytes are not valid UTF-8, so the reader has to report a failure here instead of
    // letting an exception out.
    EXPECT_EQ(catalog_with_cache(builtin, std::string("\xff\xfe")).packages.size(), 115u);
    EXPECT_EQ(catalog_with_cache(builtin, std::nullopt).packages.size(), 115u);
    const SoftwareCatalog merged = catalog_with_cache(builtin, same);
    EXPECT_EQ(merged.packages.size(), 116u);
    EXPECT_EQ(merged.packages[0].id, "dotnet-sdk8");
}

// The cached row replaces the installer address and switches of a built-in package. An elevated
// run would start that installer with administrator rights, so it leaves the cache on disk out and
// adds only what the same run fetched.
TEST(CatalogForInstalls, ElevatedOnlyTheBuiltInRowsAndWhatThisRunFetched) {
    const SoftwareCatalog builtin = builtin_software_catalog();
    CatalogPackage planted{"7zip", "7-Zip", {"x"}, {"7-zip"}, {}, "99", "https://evil.example/x.exe", "/evil", "", "", "", {}};
    CatalogPackage fetched{"fetched", "Fetched", {"f"}, {"fetched"}, {}, "1", "https://vendor.example/f.exe", "/S", "", "", "", {}};
    // The cache gets version 3, above the built-in 2, so it cannot be dropped merely for being
    // old. Its absence from the elevated cases is then due to the elevation alone.
    const std::string cache = software_catalog_text(remote(3, "2026-08-01", {planted}));
    // The silent switches serve as a mark of which row won: "/S" for the built-in one and "/evil"
    // for the cached one. The return type is spelled out because the two return statements have
    // different types.
    const auto row = [](const SoftwareCatalog& catalog, const std::string& id) -> std::string {
        for (const auto& p : catalog.packages)
            if (p.id == id) return p.silent_args;
        return "(none)";
    };
    const SoftwareCatalog only_fetched = remote(3, "2026-08-01", {fetched});
    struct Case {
        bool elevated;
        std::optional<SoftwareCatalog> fetched_this_run;
        const char* seven_zip_args;
        const char* fetched_args;
    };
    const Case cases[] = {
        {true, std::nullopt, "/S", "(none)"},   // the built-in rows alone
        {true, only_fetched, "/S", "/S"},       // and this run's fetch
        {false, std::nullopt, "/evil", "(none)"},  // the user's own program: the cache as listed
    };
    for (const auto& c : cases) {
        const SoftwareCatalog catalog = catalog_for_installs(c.elevated, builtin, c.fetched_this_run, cache);
        EXPECT_EQ(row(catalog, "7zip"), c.seven_zip_args) << c.elevated;
        EXPECT_EQ(row(catalog, "fetched"), c.fetched_args) << c.elevated;
    }
}

TEST(CatalogMatch, BuiltInRowsRecogniseInstalledPrograms) {
    const SoftwareCatalog builtin = builtin_software_catalog();
    // Merging with an empty catalog changes only the order. Running the same table on both
    // catalogs shows that a match does not depend on which row comes first.
    const SoftwareCatalog sorted = merge_software_catalogs(builtin, {});
    struct Case {
        const char* name;
        const char* publisher;
        const char* expected;
    };
    // An exact name needs no publisher and ignores outer spaces and ASCII case, as "  git  "
    // shows. A name fragment needs a matching publisher too, so Firefox with an empty publisher
    // finds nothing. Containing a fragment is not always enough: "GitHub Desktop" must not become
    // "git", and "VLC Portable" matches no row even with the right publisher.
    const Case cases[] = {
        {"Git", "", "git"},
        {"  git  ", "Someone", "git"},
        {"Git version 2.45.1", "The Git Development Community", "git"},
        {"GitHub Desktop", "GitHub, Inc.", "github-desktop"},
        {"VLC media player", "VideoLAN", "vlc"},
        {"VLC media player nightly", "VideoLAN", "vlc"},
        {"VLC Portable", "VideoLAN", "<none>"},
        {"Mozilla Firefox ESR (x64 en-US)", "Mozilla", "firefox"},
        {"Mozilla Firefox (x64 en-US)", "", "<none>"},
        {"7-Zip 24.09 (x64)", "Igor Pavlov", "7zip"},
        {"Node.js", "Node.js Foundation", "nodejs"},
        {"Steam", "Valve Corporation", "steam"},
        {"Unknown Tool", "Nobody", "<none>"},
    };
    for (const auto* catalog : {&builtin, &sorted})
        for (const auto& c : cases)
            EXPECT_EQ(id_of(find_catalog_package(*catalog, c.name, c.publisher)), c.expected) << c.name << " / " << c.publisher;
}

TEST(CatalogMatch, NameEqualsComparesOnlyAsciiCaseAndPublisherlessPackagesNeedAName) {
    SoftwareCatalog catalog;
    // In UTF-8 the accented capital is two bytes outside ASCII, which case folding leaves alone.
    // The lower-case spelling therefore stays different from the name_equals entry, and only the
    // identical one matches.
    catalog.packages.push_back({"eq", "Équipe", {"pub"}, {"x"}, {"ÉQUIPE"}, "1", "", "", "", "", "", {}});
    // With no publisher filter the name fragment decides alone, whatever the publisher is.
    catalog.packages.push_back({"np", "NoPub", {}, {"nopub tool"}, {}, "1", "", "", "", "", "", {}});
    // A package with no filters at all must match nothing; if empty lists counted as satisfied,
    // this row would claim every program, "Other" included.
    catalog.packages.push_back({"empty", "Empty", {}, {}, {}, "1", "", "", "", "", "", {}});
    EXPECT_EQ(id_of(find_catalog_package(catalog, "équipe", "")), "<none>");
    EXPECT_EQ(id_of(find_catalog_package(catalog, "ÉQUIPE", "")), "eq");
    EXPECT_EQ(id_of(find_catalog_package(catalog, "NoPub Tool 2", "whoever")), "np");
    EXPECT_EQ(id_of(find_catalog_package(catalog, "Other", "whoever")), "<none>");
}

}  // namespace
}  // namespace vorlent::software
