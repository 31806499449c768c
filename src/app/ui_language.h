#pragma once
// The language of the program's own lines outside the page (tray menu, a second start's line,
// a failed start), from the stored preference ui_language.

#include <optional>
#include <string_view>

namespace vorlent::app {

enum class UiLanguage { English, Chinese };

// Chinese only for exactly "zh"; every other value (zh-CN, ZH, fr, "") gives English.
UiLanguage ui_language_of(std::string_view ui_language);

// The language stored in the text of preferences.json (nullopt: no file, or one that cannot be
// read); English when the text is no valid record, as load_preferences then uses the defaults.
UiLanguage stored_ui_language(std::optional<std::string_view> file_text);

// For the lines a process prints before or without load_preferences (a second start, a start
// that fails): reads preferences.json, and never writes it or logs.
UiLanguage read_stored_ui_language();

// One line of the program's in both languages.
struct LanguageText {
    std::string_view english;
    std::string_view chinese;

    constexpr std::string_view in(UiLanguage language) const {
        return language == UiLanguage::Chinese ? chinese : english;
    }
};

}  // namespace vorlent::app
