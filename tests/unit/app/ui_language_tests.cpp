// The language of the program's own lines outside the page, from the stored preference: the
// value, the file's text, and the file read by a process that must not change it.

#include "app/ui_language.h"

#include "app/data_dirs.h"
#include "app/preferences.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

namespace vorlent::app {
namespace {

TEST(UiLanguage, ChineseOnlyForExactlyZh) {
    const struct {
        const char* value;
        UiLanguage language;
    } cases[] = {
        {"zh", UiLanguage::Chinese}, {"en", UiLanguage::English},    {"fr", UiLanguage::English},
        {"ZH", UiLanguage::English}, {"zh-CN", UiLanguage::English}, {"", UiLanguage::English},
    };
    for (const auto& c : cases) EXPECT_EQ(ui_language_of(c.value), c.language) << '"' << c.value << '"';
}

TEST(UiLanguage, FromThePreferencesFileTextEnglishUnlessItIsAValidRecordSayingZh) {
    AppPreferences chinese;
    chinese.ui_language = "zh";
    const struct {
        const char* name;
        std::optional<std::string> text;
        UiLanguage language;
    } cases[] = {
        {"no file", std::nullopt, UiLanguage::English},
        {"the written record", preferences_to_text(chinese), UiLanguage::Chinese},
        {"only the language", R"({"ui_language": "zh"})", UiLanguage::Chinese},
        {"the defaults", "{}", UiLanguage::English},
        {"another language", R"({"ui_language": "zh-CN"})", UiLanguage::English},
        // load_preferences takes the defaults for these, so the running copy speaks English.
        {"a bad value beside it", R"({"ui_language": "zh", "auto_scan": null})", UiLanguage::English},
        {"cut short", R"({"ui_language": "zh",)", UiLanguage::English},
        {"a byte-order mark", "\xEF\xBB\xBF{\"ui_language\": \"zh\"}", UiLanguage::English},
        {"not UTF-8", "{\"ui_language\": \"zh\", \"x\": \"\xFF\"}", UiLanguage::English},
        {"empty", "", UiLanguage::English},
    };
    for (const auto& c : cases) {
        const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        EXPECT_EQ(stored_ui_language(text), c.language) << c.name;
    }
}

TEST(UiLanguage, TheFileIsReadAndNeverWritten) {
    testing::TempDir dir;
    testing::KnownFolderOverride roaming{platform::KnownFolder::RoamingAppData, dir / "Roaming"};
    // No file: English, and none is made (load_preferences would write the defaults).
    EXPECT_EQ(read_stored_ui_language(), UiLanguage::English);
    EXPECT_FALSE(std::filesystem::exists(app_data_dir()));

    dir.write("Roaming/vorlent/preferences.json", R"({"ui_language": "zh"})");
    EXPECT_EQ(read_stored_ui_language(), UiLanguage::Chinese);
    dir.write("Roaming/vorlent/preferences.json", R"({"ui_language": "zh", "auto_scan": 1})");
    EXPECT_EQ(read_stored_ui_language(), UiLanguage::English);
    // Nor is the invalid file set aside.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_data_dir()), {}), 1);
}

}  // namespace
}  // namespace vorlent::app
