// The host's small decisions: the page port setting, the browser of the window, the
// application context, the shell's address rule and the tray image.

#include "app/host/app_context.h"
#include "app/host/app_icon.h"
#include "app/host/browser_window.h"
#include "app/host/desktop_host.h"
#include "platform/known_folders.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::app::host {
namespace {

TEST(PagePortSetting, DecimalPortOrTheDefault) {
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
    } cases[] = {
        {std::nullopt, kDefaultPagePort}, {"", kDefaultPagePort},      {"8080", 8080},
        {"0", 0},                          {"65535", 65535},           {"65536", kDefaultPagePort},
        {"-1", kDefaultPagePort},          {"80x", kDefaultPagePort},  {" 80", kDefaultPagePort},
    };
    for (const Case& c : cases) EXPECT_EQ(page_port_setting(c.value), c.port) << c.value.value_or("(unset)");
}

TEST(BrowserLaunch, SettingThenEdgeThenTheDefaultBrowser) {
    BrowserSettings settings;
    settings.profile_dir = L"C:\\Users\\u\\AppData\\Local\\vorlent\\browser";
    const std::string url = "http://127.0.0.1:47213/#token=abc";

    BrowserLaunch fallback = choose_browser_launch(settings, url);
    EXPECT_EQ(fallback.route, BrowserRoute::DefaultBrowser);
    // Elevated, the user's default browser is opened by the user's own shell, never by this process.
    settings.elevated = true;
    EXPECT_EQ(choose_browser_launch(settings, url).route, BrowserRoute::UserShell);
    settings.elevated = false;

    settings.edge = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
    BrowserLaunch edge = choose_browser_launch(settings, url);
    EXPECT_EQ(edge.route, BrowserRoute::Program);
    EXPECT_EQ(edge.program, *settings.edge);
    EXPECT_EQ(edge.arguments,
              (std::vector<std::wstring>{L"--app=http://127.0.0.1:47213/#token=abc",
                                         L"--user-data-dir=C:\\Users\\u\\AppData\\Local\\vorlent\\browser",
                                         L"--window-size=1100,720", L"--no-first-run", L"--no-default-browser-check"}));

    settings.configured_browser = L"Z:\\usr\\bin\\chromium";
    BrowserLaunch configured = choose_browser_launch(settings, url);
    EXPECT_EQ(configured.program, *settings.configured_browser);
    EXPECT_EQ(configured.arguments.front(), L"--app=http://127.0.0.1:47213/#token=abc");
}

// Edge named in the user's own App Paths key, which any of the user's programs can write: an
// unelevated program takes it, an elevated one only the machine's places.
TEST(BrowserLaunch, AnElevatedProgramTakesEdgeOnlyFromTheMachinesPlaces) {
    testing::TempDir dir;
    const testing::KnownFolderOverride program_files(platform::KnownFolder::ProgramFiles, dir / "Program Files");
    const testing::KnownFolderOverride program_files_x86(platform::KnownFolder::ProgramFilesX86, dir / "Program Files (x86)");
    const std::filesystem::path planted = dir.write("planted/msedge.exe", "MZ");
    const wchar_t* user_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, user_key, nullptr, REG_SZ, planted.c_str(),
                              static_cast<DWORD>((planted.native().size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    struct KeyRemoval {
        const wchar_t* key;
        ~KeyRemoval() { RegDeleteTreeW(HKEY_CURRENT_USER, key); }
    } remove_key{user_key};

    {
        const testing::ElevationOverride unelevated(false);
        EXPECT_EQ(browser_settings_from_system(1100, 720).edge, planted);
    }
    const testing::ElevationOverride elevated(true);
    const BrowserSettings settings = browser_settings_from_system(1100, 720);
    EXPECT_TRUE(settings.elevated);
    EXPECT_EQ(settings.edge, std::nullopt);
    const std::filesystem::path installed =
        dir.write("Program Files (x86)/Microsoft/Edge/Application/msedge.exe", "MZ");
    EXPECT_EQ(browser_settings_from_system(1100, 720).edge, installed);
}

TEST(AppContext, OneHiddenMainWindowOfTheFixedSize) {
    AppContext context = build_app_context({});
    EXPECT_EQ(context.product_name, "Vorlent");
    EXPECT_EQ(context.version, "1.2.0");
    EXPECT_EQ(context.package.version.major, 1);
    EXPECT_EQ(context.package.version.minor, 2);
    EXPECT_EQ(context.package.version.patch, 0);
    EXPECT_EQ(context.package.program_name, "vorlent");
    ASSERT_EQ(context.windows.size(), 1u);
    const WindowConfig& main = context.main_window();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.content, "index.html");
    EXPECT_FALSE(main.visible_when_created);
    EXPECT_EQ(main.width, 1100);
    EXPECT_EQ(main.height, 720);
    EXPECT_EQ(main.min_width, 900);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_EQ(main.title.rfind("Vorlent - ", 0), 0u);
    EXPECT_EQ(context.identifier.substr(context.identifier.size() - 8), ".vorlent");
}

TEST(ShellAddressRule, WebMailAndPhoneOnly) {
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"https://example.com", true}, {"http://example.com/x", true}, {"HTTPS://EXAMPLE.COM", true},
        {"mailto:a@b.c", true},        {"tel:12345", true},            {"https://", false},
        {"https:///x", false},         {"ftp://example.com", false},   {"file:///C:/Windows", false},
        {"C:\\Windows\\notepad.exe", false}, {"javascript:alert(1)", false}, {"mailto:", false},
        {"tel:+49", false},
    };
    for (const Case& c : cases) EXPECT_EQ(address_open_allowed(c.address), c.allowed) << c.address;
}

TEST(AppIcon, FiveHundredTwelveSquareScaledSmoothly) {
    const RgbaImage& icon = app_icon_image();
    ASSERT_EQ(icon.width, kAppIconSide);
    ASSERT_EQ(icon.height, kAppIconSide);
    ASSERT_EQ(icon.pixels.size(), 512u * 512u * 4u);
    EXPECT_EQ(icon.pixels[3], 0) << "the corner outside the rounded square is transparent";
    const std::size_t centre = (256u * 512u + 256u) * 4u;
    EXPECT_EQ(icon.pixels[centre + 3], 255);

    for (int side : {16, 20, 24, 32, 48}) {
        RgbaImage small = scale_image(icon, side, side);
        ASSERT_EQ(small.pixels.size(), static_cast<std::size_t>(side * side * 4));
        EXPECT_EQ(small.pixels[3], 0) << side;
        const std::size_t mid = ((side / 2) * side + side / 2) * 4u;
        EXPECT_GT(small.pixels[mid + 3], 200) << side;
    }
}

TEST(AppIcon, ScalingAUniformImageKeepsItsColour) {
    RgbaImage uniform{10, 10, {}};
    for (int i = 0; i < 100; ++i) uniform.pixels.insert(uniform.pixels.end(), {10, 200, 30, 255});
    RgbaImage scaled = scale_image(uniform, 3, 3);
    for (std::size_t i = 0; i < scaled.pixels.size(); i += 4) {
        EXPECT_EQ(scaled.pixels[i], 10);
        EXPECT_EQ(scaled.pixels[i + 1], 200);
        EXPECT_EQ(scaled.pixels[i + 2], 30);
        EXPECT_EQ(scaled.pixels[i + 3], 255);
    }
}

}  // namespace
}  // namespace vorlent::app::host
