/*
 * Narrows the preferences file to one of two languages in steps, from file to text to record to
 * enum, and a failure at any step ends as English.
 */
#include "app/ui_language.h"

#include "app/preferences.h"
#include "platform/stored_file.h"
#include "platform/text.h"

namespace vorlent::app {

UiLanguage ui_language_of(std::string_view ui_language) {
    return ui_language == "zh" ? UiLanguage::Chinese : UiLanguage::English;
}

UiLanguage stored_ui_language(std::optional<std::string_view> file_text) {
    if (!file_text || !platform::is_valid_utf8(*file_text)) return UiLanguage::English;
    const std::optional<AppPreferences> prefs = parse_preferences(*file_text);
    return prefs ? ui_language_of(prefs->ui_language) : UiLanguage::English;
}

UiLanguage read_stored_ui_language() {
    const platform::FileRead read = platform::read_whole_file(preferences_path());
    // The view points into `read`, which therefore has to outlive this call.
    return stored_ui_language(read.bytes ? std::optional<std::string_view>(*read.bytes) : std::nullopt);
}

}  // namespace vorlent::app
