#pragma once
// The fixed configuration under which the desktop program opens its window and serves its
// front end: identity, the window `main`, build locations, the address rule of the shell's
// open operation, and the embedded asset table. Built once at start; never changes.

#include "app/host/assets.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorlent::app::host {

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct PackageDescription {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string program_name;
};

struct WindowConfig {
    std::string label;
    std::string content;  // the start page of the asset table
    std::string title;
    bool create_at_start = true;
    bool visible_when_created = false;  // set-up shows it or keeps it hidden
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool private_browsing = false;  // the page keeps its local storage between runs
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageDescription package;
    std::vector<WindowConfig> windows;  // exactly one: `main`
    std::string front_end_dir;          // relative to the build configuration
    std::string dev_server_url;
    std::vector<std::string> installer_icons;
    AssetTable assets;

    const WindowConfig& main_window() const { return windows.front(); }
};

AppContext build_app_context(AssetTable assets);

// The shell's open rule: "mailto:" or "tel:" followed by a word character, or http:// or
// https:// followed by a word character. Everything else is refused.
bool address_open_allowed(std::string_view address);

}  // namespace vorlent::app::host
