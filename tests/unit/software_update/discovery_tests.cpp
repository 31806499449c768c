// Update discovery: which installed programs are looked at, the catalog's updates, and the
// merge with winget's upgrades.

#include "software/update_discovery.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

// A small catalog with one special case in each row: a complete package, unknown latest versions
// written as "0", a version with spaces around it beside an address of spaces only, and a package
// without a name.
SoftwareCatalog catalog() {
    SoftwareCatalog c;
    c.packages.push_back({"7zip", "7-Zip", {"igor"}, {"7-zip"}, {}, "25.00", "https://x/7z.exe", "/S", "", "", "7zip.7zip", {"Igor"}});
    c.packages.push_back({"zero", "Zero", {"z"}, {"zero"}, {}, "0", "", "", "", "", "Zero.Zero", {}});
    c.packages.push_back({"blank", "Blank Url", {"b"}, {"blank url"}, {}, " 3.0 ", "   ", "", "", "", "Blank.Url", {}});
    c.packages.push_back({"named", "", {"n"}, {"named tool"}, {}, "2", "", "", "", "", "Named.Tool", {}});
    c.packages.push_back({"quiet", "Quiet", {"q"}, {"quiet app"}, {}, "0", "", "", "", "", "Quiet.App", {}});
    return c;
}

TEST(UpdateDiscovery, UpdatesAndHotfixesAreNotLookedAt) {
    struct Case {
        const char* name;
        const char* publisher;
        bool excluded;
    };
    // The words are not matched as bare fragments: "Updater Tool" begins with "Update" and is
    // still checked. The publisher alone does not exclude a program either, since Edge is checked
    // while the Update Health Tools are not.
    const Case cases[] = {
        {"Security Update for Windows (KB123)", "", true},
        {"KB5005463", "", true},
        {"Update for Office", "", true},
        {"Some Hotfix", "", true},
        {"Microsoft Visual C++ 2015 Redistributable (x64)", "Microsoft Corporation", true},
        {"Microsoft .NET Framework 4.8", "", true},
        {"Windows Service Pack 1", "", true},
        {"Microsoft Update Health Tools", "Microsoft Corporation", true},
        {"Microsoft Edge", "Microsoft Corporation", false},
        {"Updater Tool", "Someone", false},
        {"7-Zip 24.09", "Igor Pavlov", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded_from_update_check(c.name, c.publisher), c.excluded) << c.name;

    // Names that differ only in case count as one program, and the first entry stays even though
    // the second has the higher version. The rest is sorted by name, so b, A, a, c becomes A, b,
    // c.
    const auto ordered = order_installed_for_updates({{"b", "1", ""}, {"A", "1", "first"}, {"a", "2", "second"}, {"c", "1", ""}});
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].publisher, "first");
    EXPECT_EQ(ordered[1].name, "b");
}

TEST(UpdateDiscovery, CatalogUpdatesFollowTheLatestVersionsAndTheSkipList) {
    const std::vector<UpdateCheckProgram> programs{
        {"7-Zip 24.09 (x64)", "24.09", "Igor Pavlov"}, {"7-Zip 25.00", "25.00", "Igor Pavlov"}, {"Zero", "1", "z"},
        {"Blank Url", "", "b"},                        {"Named Tool 1", "1", "n"},               {"7-Zip old", "-", "Igor"},
    };
    // The skip list takes an id with or without the "catalog:" prefix, and a skipped update is
    // marked, not removed. Of the six programs two give no update: 25.00 is already the latest,
    // and the latest version of Zero is unknown. The others keep the order of the programs.
    const auto updates = catalog_updates(catalog(), programs, {"blank", "catalog:named"});
    ASSERT_EQ(updates.size(), 4u);
    // Comparing the whole text fixes the key order as well as the values. The name is the
    // catalog's "7-Zip", not the longer installed one.
    EXPECT_EQ(to_json(updates[0]).dump(),
              R"({"id":"catalog:7zip","name":"7-Zip","version":"24.09","availableVersion":"25.00","source":"vorlent-catalog","channel":"catalog","publisher":"Igor Pavlov","skipped":false,"canDirectInstall":true})");
    EXPECT_EQ(updates[1].id, "catalog:blank");
    // An installed version that is empty or "-" still counts as outdated. The catalog's " 3.0 " is
    // trimmed before it is shown.
    EXPECT_EQ(updates[1].version, "");
    EXPECT_EQ(updates[1].available_version, "3.0");
    // An address made only of spaces counts as none, so the update is listed but cannot be
    // installed directly.
    EXPECT_FALSE(updates[1].can_direct_install);
    EXPECT_TRUE(updates[1].skipped);
    // The package has no name of its own, so the installed program's name is used.
    EXPECT_EQ(updates[2].name, "Named Tool 1");
    EXPECT_TRUE(updates[2].skipped);
    EXPECT_EQ(updates[3].version, "-");
}

TEST(UpdateDiscovery, MergeDropsWingetDuplicatesAndNamesCatalogSources) {
    auto winget = [](std::string id, std::string name) {
        return UpdatablePackage{std::move(id), std::move(name), "1", "2", "winget", "winget", "", false, false};
    };
    const auto catalog_list = catalog_updates(catalog(), {{"7-Zip 24.09", "24.09", "Igor"}}, {});
    // Two of the five winget rows go: one has the winget id of the catalog update, the other has
    // its name in different case. "Quiet.App" stays because its package has no catalog update, and
    // the package only adds its id to the source. The skip entry "Quiet" has no effect, since it
    // has to equal the winget id and not the name. The result is in alphabetical order, not in the
    // order given.
    const auto merged = merge_update_lists(catalog_list,
                                           {winget("7zip.7zip", "7-Zip W"), winget("Other.X", "7-ZIP"), winget("Quiet.App", "Quiet"),
                                            winget("Skip.Me", "Skip"), winget("Free.Tool", "Free")},
                                           catalog(), {"Skip.Me", "Quiet"});
    std::vector<std::string> ids;
    for (const auto& m : merged) ids.push_back(m.id + "|" + m.source + "|" + (m.skipped ? "s" : "-"));
    EXPECT_EQ(ids, (std::vector<std::string>{"catalog:7zip|vorlent-catalog|-", "Free.Tool|winget|-",
                                             "Quiet.App|winget+quiet|-", "Skip.Me|winget|s"}));
    // Without catalog updates nothing is a duplicate.
    EXPECT_EQ(merge_update_lists({}, {winget("7zip.7zip", "7-Zip")}, catalog(), {}).front().source, "winget+7zip");
}

}  // namespace
}  // namespace vorlent::software
