/*
 * Checks the cleaner catalogue as data: that the keys used elsewhere resolve, that flags agree
 * with the kind of option, and that each entry can do something. A key is a cleaner id and an
 * option id joined by a dot, and find_option returns a null option for a key it doesn't know. The
 * key lists in the .inc file are included inside the unnamed namespace, so they are private to
 * these tests. Loops print the key on failure, since the line alone would not tell which entry
 * broke.
 */
#include "engine/catalog.h"
#include "engine/engine_cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorlent::engine {
namespace {

#include "page_option_lists.inc"

const char* const system_option_keys[] = {"system.tmp",      "system.recycle_bin", "system.prefetch",   "system.updates",
                                          "system.user_caches", "system.logs",      "system.memory_dump"};

// Merges the system keys above with the three included lists. A key renamed in the catalogue but
// not in those lists fails here.
TEST(Catalog, KnowsEveryOptionKeyThePageSends) {
    std::vector<std::string> keys(std::begin(system_option_keys), std::end(system_option_keys));
    keys.insert(keys.end(), std::begin(destructive_option_keys), std::end(destructive_option_keys));
    keys.insert(keys.end(), std::begin(ai_temp_scope_keys), std::end(ai_temp_scope_keys));
    keys.insert(keys.end(), std::begin(clean_warning_keys), std::end(clean_warning_keys));
    for (const auto& key : keys) EXPECT_NE(find_option(key).option, nullptr) << key;
}

// A destructive option must also stay out of the health scan.
TEST(Catalog, DestructiveKeysAreMarkedSoAndOnlyWholeUserFoldersMayTakeAFolderWhole) {
    for (const char* key : destructive_option_keys) {
        const auto ref = find_option(key);
        // Asserts instead of expecting, because the next lines dereference the option.
        ASSERT_NE(ref.option, nullptr) << key;
        EXPECT_TRUE(ref.option->destructive) << key;
        EXPECT_FALSE(ref.option->in_health_scan) << key;
    }
    // The equality works both ways: every option of user_data_files must carry the flag, and no
    // option of another cleaner may.
    for (const auto& cleaner : catalog())
        for (const auto& option : cleaner.options)
            EXPECT_EQ(option.whole_user_folder, cleaner.id == "user_data_files") << cleaner.id << "." << option.id;
}

// A cleaner added to the catalogue must also be put in a category, or this test fails.
TEST(Catalog, EveryCleanerBelongsToACategoryOfTheCleanTab) {
    std::set<std::string> listed;
    for (const auto& [category, cleaners] : cleaner_categories) listed.insert(cleaners.begin(), cleaners.end());
    for (const auto& cleaner : catalog()) EXPECT_TRUE(listed.count(cleaner.id)) << cleaner.id;
}

TEST(Catalog, CommonBrowsersOfferCacheCookiesAndHistory) {
    for (const char* browser : {"google_chrome", "microsoft_edge", "chromium", "brave", "vivaldi", "opera", "firefox",
                                "librewolf", "waterfox", "internet_explorer"})
        for (const char* option : {"cache", "cookies", "history"})
            EXPECT_NE(find_option(std::string(browser) + "." + option).option, nullptr) << browser << "." << option;
}

// The list holds two Chrome options and two for WeChat, which share a program, and one for
// Firefox, which is not running.
TEST(Catalog, RunningProgramsAreNamedOncePerProgram) {
    const std::vector<OptionRef> options{find_option("google_chrome.cache"), find_option("google_chrome.cookies"),
                                         find_option("firefox.cache"), find_option("app_temp_files.wechat_images"),
                                         find_option("app_temp_files.wechat")};
    // Each running program is reported with the first of its options in the given order, so
    // google_chrome.cookies and app_temp_files.wechat don't appear. The svchost.exe process
    // matches none of the options.
    EXPECT_EQ(running_programs(options, {L"chrome.exe", L"weixin.exe", L"svchost.exe"}),
              (std::vector<std::pair<std::string, std::string>>{{"google_chrome.cache", "Google Chrome"},
                                                                {"app_temp_files.wechat_images", "WeChat"}}));
    // The program name belongs to the option and not to the cleaner: two options of app_temp_files
    // name different programs.
    EXPECT_EQ(find_option("app_temp_files.google_data").option->program, "Google Chrome");
    EXPECT_EQ(find_option("app_temp_files.steam_data").option->program, "Steam");
    EXPECT_TRUE(running_programs(options, {}).empty());
}

TEST(Catalog, IdsAreUniqueAndWellFormed) {
    std::set<std::string> seen;
    for (const auto& cleaner : catalog()) {
        for (const auto& option : cleaner.options) {
            const std::string key = cleaner.id + "." + option.id;
            // insert reports false in second when the key was already there, which exposes a
            // duplicate.
            EXPECT_TRUE(seen.insert(key).second) << key;
            // A dot inside an option id would blur where the cleaner id ends in the joined key.
            EXPECT_EQ(option.id.find('.'), std::string::npos) << key;
            EXPECT_FALSE(option.name.empty()) << key;
            // An option without targets passes just as the recycle bin special, or as the registry
            // special with at least one key. Anything else would be an entry that cleans nothing.
            const bool has_work = !option.targets.empty() || option.special == Special::RecycleBin ||
                                  (option.special == Special::Registry && !option.registry_keys.empty());
            EXPECT_TRUE(has_work) << key;
        }
    }
    EXPECT_EQ(find_option("nope.none").option, nullptr);
    // A cleaner id alone, without an option part, must not resolve.
    EXPECT_EQ(find_option("system").option, nullptr);
}

}  // namespace
}  // namespace vorlent::engine
