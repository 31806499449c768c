/*
 * Builds the fixed identity, window and package settings around the asset table it is given, and
 * decides which addresses may be opened. One version string feeds both the text field and the
 * parsed number, so the two cannot disagree. The address check uses nothing from the context.
 */
#include "app/host/app_context.h"

#include <cctype>

namespace vorlent::app::host {

namespace {

constexpr std::string_view kVersion = "1.2.0";

// Digits build up the current part and a dot moves to the next: "1.2.0" gives 1, 2 and 0. The text
// must hold digits and dots only.
SemanticVersion parse_version(std::string_view text) {
    SemanticVersion v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t index = 0;
    for (char c : text) {
        if (c == '.') {
            // Stopping at a third dot keeps index inside the three parts.
            if (++index == 3) break;
        } else {
            *parts[index] = *parts[index] * 10 + (c - '0');
        }
    }
    return v;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool starts_with_then_word(std::string_view address, std::string_view prefix) {
    if (address.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(address[i])) != prefix[i]) return false;
    }
    return is_word_char(address[prefix.size()]);
}

}  // namespace

AppContext build_app_context(AssetTable assets) {
    AppContext context;
    context.product_name = "Vorlent";
    context.version = std::string(kVersion);
    context.identifier = "com.mabrix.vorlent";

    WindowConfig main;
    main.label = "main";
    main.content = "index.html";
    main.title = "Vorlent - Mabrix PC Care";
    main.width = 1100;
    main.height = 720;
    main.min_width = 900;
    main.min_height = 600;
    context.windows.push_back(main);

    context.dev_server_url = "http://127.0.0.1:5173/";
    context.front_end_dir = "../ui/dist";
    context.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                               "icons/icon.ico"};
    context.package = PackageDescription{
        "Vorlent",
        parse_version(kVersion),
        "Mabrix <support@mabrix.com>",
        "Vorlent by Mabrix: a system maintenance and cleaning tool for Windows",
        "vorlent",
    };
    context.assets = assets;
    return context;
}

bool address_open_allowed(std::string_view address) {
    return starts_with_then_word(address, "mailto:") || starts_with_then_word(address, "tel:") ||
           starts_with_then_word(address, "http://") || starts_with_then_word(address, "https://");
}

}  // namespace vorlent::app::host
