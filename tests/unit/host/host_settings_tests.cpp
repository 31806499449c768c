// The host's small decisions: the page port setting, the browser of the window and its
// profile folder, when the window is launched, the application context, the shell's address
// rule and the tray image.

#include "app/host/app_context.h"
#include "app/host/app_icon.h"
#include "app/host/browser_window.h"
#include "app/host/desktop_host.h"
#include "app/host/page_window.h"
#include "host_links.h"
#include "platform/known_folders.h"
#include "platform/machine_folder.h"
#include "platform/text.h"
#include "platform/token_folders.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <algorithm>
#include <fstream>
#include <iterator>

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
    const BrowserProfile profile{L"C:\\Users\\u\\AppData\\Local\\vorlent\\browser", {}};
    const std::string url = "http://127.0.0.1:47213/#code=abc";

    BrowserLaunch fallback = choose_browser_launch(settings, profile, url);
    EXPECT_EQ(fallback.route, BrowserRoute::DefaultBrowser);

    settings.edge = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
    BrowserLaunch edge = choose_browser_launch(settings, profile, url);
    EXPECT_EQ(edge.route, BrowserRoute::Program);
    EXPECT_EQ(edge.program, *settings.edge);
    EXPECT_EQ(edge.arguments,
              (std::vector<std::wstring>{L"--app=http://127.0.0.1:47213/#code=abc",
                                         L"--user-data-dir=C:\\Users\\u\\AppData\\Local\\vorlent\\browser",
                                         L"--window-size=1100,720", L"--no-first-run", L"--no-default-browser-check",
                                         L"--disable-extensions"}));

    settings.configured_browser = L"Z:\\usr\\bin\\chromium";
    BrowserLaunch configured = choose_browser_launch(settings, profile, url);
    EXPECT_EQ(configured.program, *settings.configured_browser);
    EXPECT_EQ(configured.arguments.front(), L"--app=http://127.0.0.1:47213/#code=abc");
}

// An elevated program hands its page to no browser that runs below its own level, and to none
// without a profile folder of its own: it opens no window and says why.
TEST(BrowserLaunch, AnElevatedProgramOpensNoLowerBrowser) {
    const std::filesystem::path edge = L"C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
    const std::filesystem::path chromium = L"Z:\\usr\\bin\\chromium";
    const BrowserProfile own{L"C:\\ProgramData\\Vorlent\\browser\\S-1-5-21-1-2-3-1001", {}};
    const BrowserProfile none{std::nullopt, "Vorlent runs as administrator and will not use the folder ..."};
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> configured, edge;
        const BrowserProfile& profile;
        BrowserRoute route;
        bool do_not_de_elevate;
        std::string refusal_start;
    } cases[] = {
        {"no Edge", std::nullopt, std::nullopt, own, BrowserRoute::NoWindow, false,
         "Vorlent runs as administrator and found no Microsoft Edge installed for all users"},
        {"Edge", std::nullopt, edge, own, BrowserRoute::Program, true, ""},
        {"Edge without a profile", std::nullopt, edge, none, BrowserRoute::NoWindow, false, none.refusal},
        {"the development setting", chromium, std::nullopt, own, BrowserRoute::Program, false, ""},
        {"the development setting without a profile", chromium, edge, none, BrowserRoute::NoWindow, false, none.refusal},
    };
    for (const Case& c : cases) {
        BrowserSettings settings;
        settings.elevated = true;
        settings.configured_browser = c.configured;
        settings.edge = c.edge;
        settings.profile_dir = L"C:\\Users\\u\\AppData\\Local\\vorlent\\browser";
        const BrowserLaunch launch = choose_browser_launch(settings, c.profile, "http://127.0.0.1:47213/#code=abc");
        EXPECT_EQ(launch.route, c.route) << c.name;
        if (c.route == BrowserRoute::NoWindow) {
            EXPECT_EQ(launch.refusal.rfind(c.refusal_start, 0), 0u) << c.name << ": " << launch.refusal;
            EXPECT_TRUE(launch.arguments.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(launch.program, c.configured ? *c.configured : *c.edge) << c.name;
        EXPECT_EQ(launch.arguments[1], L"--user-data-dir=" + own.folder->wstring()) << c.name;
        const bool has_flag = std::ranges::find(launch.arguments, L"--do-not-de-elevate") != launch.arguments.end();
        EXPECT_EQ(has_flag, c.do_not_de_elevate) << c.name;
        // The user's unelevated programs can register extensions that the browser would load.
        EXPECT_NE(std::ranges::find(launch.arguments, L"--disable-extensions"), launch.arguments.end()) << c.name;
    }
    // The tell-tale of the removed route: the address is handed to nobody.
    BrowserSettings settings;
    settings.elevated = true;
    EXPECT_EQ(choose_browser_launch(settings, own, "http://127.0.0.1:1/#code=c").program, std::filesystem::path());
}

// Elevated, the window's profile is a folder of the machine's that only SYSTEM and
// Administrators may use, never the unelevated runs' folder in the user's profile.
TEST(BrowserProfileFolder, AnElevatedRunsProfileIsItsOwnMachineFolder) {
    testing::TempDir dir;
    const testing::KnownFolderOverride program_data(platform::KnownFolder::ProgramData, dir / "ProgramData");
    const testing::KnownFolderOverride local(platform::KnownFolder::LocalAppData, dir / "Local");
    const std::filesystem::path user_folder = dir / "ProgramData" / "Vorlent" / "browser" / platform::own_user_sid();
    {
        const testing::ElevationOverride unelevated(false);
        const BrowserProfile profile = window_profile(browser_settings_from_system(1100, 720));
        EXPECT_EQ(profile.folder, dir / "Local" / "vorlent" / "browser");
        EXPECT_FALSE(std::filesystem::exists(dir / "ProgramData" / "Vorlent"));
    }
    const testing::ElevationOverride elevated(true);
    const BrowserProfile profile = window_profile(browser_settings_from_system(1100, 720));
    ASSERT_TRUE(profile.folder) << profile.refusal;
    // Inside the user's admin-only folder, under a random name kept there: no program below
    // this one can know the profile's path, for which the browser's own window is titled.
    EXPECT_EQ(profile.folder->parent_path(), user_folder);
    const std::string name = platform::path_to_utf8(profile.folder->filename());
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    std::ifstream kept(user_folder / kProfileNameFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), name);
    const std::filesystem::path expected = *profile.folder;
    ASSERT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_EQ(platform::machine_folder_refusal(user_folder), std::nullopt);
    EXPECT_EQ(platform::machine_folder_refusal(expected), std::nullopt);

    // Made with an access list of its own (Wine keeps none, so its text is read here): SYSTEM
    // and Administrators, nothing inherited.
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kElevatedProfileSddl.data(), SDDL_REVISION_1,
                                                                     &raw, nullptr));
    const platform::UniqueLocalMemory descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    std::vector<std::pair<std::wstring, ACCESS_MASK>> grants;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* sid = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid));
        grants.emplace_back(sid, static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask);
        LocalFree(sid);
    }
    EXPECT_EQ(grants, (std::vector<std::pair<std::wstring, ACCESS_MASK>>{{L"S-1-5-18", FILE_ALL_ACCESS},
                                                                          {L"S-1-5-32-544", FILE_ALL_ACCESS}}));

    // Asked again, the same folder serves; in another user folder, another name is drawn.
    EXPECT_EQ(window_profile(browser_settings_from_system(1100, 720)).folder, expected);
    testing::TempDir other;
    const testing::KnownFolderOverride other_data(platform::KnownFolder::ProgramData, other / "ProgramData");
    const BrowserProfile elsewhere = elevated_browser_profile();
    ASSERT_TRUE(elsewhere.folder) << elsewhere.refusal;
    EXPECT_NE(elsewhere.folder->filename(), expected.filename());
}

// A launch that opened no page of this run may have been taken by a window titled with the
// profile's path: it is made once more with a profile of a newly drawn name, which starts with
// the old profile's local storage, where the page keeps its theme. The old folder stays.
TEST(BrowserProfileFolder, ANewlyDrawnNameKeepsThePagesLocalStorage) {
    testing::TempDir dir;
    const testing::KnownFolderOverride program_data(platform::KnownFolder::ProgramData, dir / "ProgramData");
    const BrowserProfile first = elevated_browser_profile();
    ASSERT_TRUE(first.folder) << first.refusal;
    const std::filesystem::path storage = *first.folder / kLocalStorageFolder;
    const std::string log_bytes = std::string("\x01vorlent-theme") + '\0' + "light";
    const std::vector<std::pair<std::string, std::string>> kept{
        {"leveldb/000003.log", log_bytes}, {"leveldb/CURRENT", "MANIFEST-000001\n"}, {"leveldb/MANIFEST-000001", "m"}};
    for (const auto& [name, bytes] : kept) testing::write_file(storage / name, bytes);
    testing::write_file(storage / "leveldb/LOCK", "");
    testing::write_file(*first.folder / "Default/Preferences", "{}");

    const BrowserProfile redrawn = elevated_browser_profile(ProfileName::DrawnAnew);
    ASSERT_TRUE(redrawn.folder) << redrawn.refusal;
    EXPECT_EQ(redrawn.folder->parent_path(), first.folder->parent_path());
    EXPECT_NE(redrawn.folder->filename(), first.folder->filename());
    const std::string name = platform::path_to_utf8(redrawn.folder->filename());
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(testing::read_file(first.folder->parent_path() / kProfileNameFile), name);
    EXPECT_EQ(platform::machine_folder_refusal(*redrawn.folder), std::nullopt);

    const std::filesystem::path carried = *redrawn.folder / kLocalStorageFolder;
    for (const auto& [file, bytes] : kept) EXPECT_EQ(testing::read_file(carried / file), bytes) << file;
    EXPECT_FALSE(std::filesystem::exists(carried / "leveldb/LOCK")) << "the old browser's lock";
    EXPECT_FALSE(std::filesystem::exists(*redrawn.folder / "Default/Preferences")) << "only the local storage";
    EXPECT_TRUE(std::filesystem::exists(storage / "leveldb/000003.log")) << "the old profile stays as it was";

    // The new name is kept from now on; drawn again, the page's storage comes along again.
    EXPECT_EQ(elevated_browser_profile().folder, redrawn.folder);
    const BrowserProfile again = elevated_browser_profile(ProfileName::DrawnAnew);
    ASSERT_TRUE(again.folder) << again.refusal;
    EXPECT_NE(again.folder, redrawn.folder);
    EXPECT_EQ(testing::read_file(*again.folder / kLocalStorageFolder / "leveldb/000003.log"), log_bytes);
}

// A profile folder others may write in (a planted one, or one opened up later) is not used:
// the elevated program opens no window and tells why.
TEST(BrowserProfileFolder, AFolderOthersMayWriteInIsRefused) {
    testing::TempDir dir;
    const testing::KnownFolderOverride program_data(platform::KnownFolder::ProgramData, dir / "ProgramData");
    const BrowserProfile made = elevated_browser_profile();
    ASSERT_TRUE(made.folder) << made.refusal;
    if (!testing::open_to_everyone_on_host(*made.folder)) GTEST_SKIP() << "the folder is opened to others from the host";
    const BrowserProfile refused = elevated_browser_profile();
    EXPECT_EQ(refused.folder, std::nullopt);
    EXPECT_EQ(refused.refusal, "Vorlent runs as administrator and will not use the folder for its window's browser "
                               "profile, " + platform::path_to_utf8(*made.folder) +
                                   ": it can be written or re-permissioned by S-1-1-0. Start Vorlent without "
                                   "administrator rights, or have an administrator remove that folder and start "
                                   "Vorlent again.");
    BrowserSettings settings;
    settings.elevated = true;
    settings.edge = L"C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
    EXPECT_EQ(choose_browser_launch(settings, refused, "http://127.0.0.1:1/#code=c").route, BrowserRoute::NoWindow);
}

// When the host starts the browser: on a show, on a reloaded page's request, and when no page
// has been connected for the window-gone grace. A request to be opened again counts only
// shortly after the page's channel closed, and once for it (the host forgets the close at a
// launch).
TEST(PageWindow, LaunchesAsATable) {
    using A = std::optional<unsigned long long>;
    struct Case {
        const char* name;
        PageWindowFacts facts;
        ShowAction show;
        ReopenAction reopen;
        WindowGoneAction gone;
    } cases[] = {
        {"a page connected", {true, 1, A(), A()}, ShowAction::Focus, ReopenAction::Ignore, WindowGoneAction::Nothing},
        {"a page connected, a launch unanswered", {true, 2, A(100), A()}, ShowAction::Focus, ReopenAction::Ignore,
         WindowGoneAction::Nothing},
        {"none connected, no channel closed", {true, 0, A(), A()}, ShowAction::Launch, ReopenAction::Ignore,
         WindowGoneAction::CloseRequested},
        {"the channel just closed", {true, 0, A(), A(200)}, ShowAction::Launch, ReopenAction::Launch,
         WindowGoneAction::CloseRequested},
        {"the channel closed near the end of the grace", {true, 0, A(), A(kReopenGraceMs - 1)}, ShowAction::Launch,
         ReopenAction::Launch, WindowGoneAction::CloseRequested},
        {"the channel closed past the grace", {true, 0, A(), A(kReopenGraceMs)}, ShowAction::Launch,
         ReopenAction::Ignore, WindowGoneAction::CloseRequested},
        {"a launch just made", {true, 0, A(500), A()}, ShowAction::AwaitLaunch, ReopenAction::Ignore,
         WindowGoneAction::WaitLonger},
        {"a launch unanswered for long", {true, 0, A(kLaunchPatienceMs - 1), A()}, ShowAction::AwaitLaunch,
         ReopenAction::Ignore, WindowGoneAction::WaitLonger},
        {"a launch past its patience", {true, 0, A(kLaunchPatienceMs), A()}, ShowAction::Launch, ReopenAction::Ignore,
         WindowGoneAction::CloseRequested},
        {"hidden", {false, 0, A(), A()}, ShowAction::Launch, ReopenAction::Ignore, WindowGoneAction::Nothing},
        {"hidden just after the channel closed", {false, 0, A(), A(100)}, ShowAction::Launch, ReopenAction::Ignore,
         WindowGoneAction::Nothing},
        {"hidden, a stale page connected", {false, 1, A(), A()}, ShowAction::Focus, ReopenAction::Ignore,
         WindowGoneAction::Nothing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show_action(c.facts), c.show) << c.name;
        EXPECT_EQ(reopen_action(c.facts), c.reopen) << c.name;
        EXPECT_EQ(window_gone_action(c.facts), c.gone) << c.name;
    }
}

// A launch that may open no window tells the user once per run and lets the window count as
// closed, however often it is asked for again.
TEST(PageWindow, ALaunchWithoutAWindowTellsOnceAndCountsAsClosed) {
    struct Case {
        WindowLaunch launch;
        bool told_before;
        bool tell_user;
        bool count_closed;
    } cases[] = {
        {WindowLaunch::Started, false, false, false},  {WindowLaunch::Failed, false, false, false},
        {WindowLaunch::NoWindow, false, true, true},   {WindowLaunch::NoWindow, true, false, true},
    };
    for (const Case& c : cases) {
        const LaunchFollowUp follow_up = launch_follow_up(c.launch, c.told_before);
        EXPECT_EQ(follow_up.tell_user, c.tell_user) << static_cast<int>(c.launch) << c.told_before;
        EXPECT_EQ(follow_up.count_closed, c.count_closed) << static_cast<int>(c.launch) << c.told_before;
    }
}

// An elevated launch that no page answers (its browser ended at once with nothing of it left,
// or no page came within the patience) was taken by something else: it is made once more with
// a profile of a new name, and when that one is lost too, given up. Where a new name mends
// nothing (a name not drawn, or any process may take the code), the launch is left as it is.
TEST(PageWindow, AnUnansweredLaunchIsMadeOnceMoreWithANewProfileThenGivenUp) {
    using Action = UnansweredLaunchAction;
    struct Case {
        const char* name;
        UnansweredLaunchFacts facts;
        Action action;
    } cases[] = {
        {"just made", {100, false, true, false}, Action::Wait},
        {"near the end of the patience", {kLaunchPatienceMs - 1, false, true, false}, Action::Wait},
        {"past its patience", {kLaunchPatienceMs, false, true, false}, Action::RelaunchWithNewProfile},
        {"its browser ended at once", {100, true, true, false}, Action::RelaunchWithNewProfile},
        {"once more, just made", {100, false, true, true}, Action::Wait},
        {"once more, near the end of the patience", {kLaunchPatienceMs - 1, false, true, true}, Action::Wait},
        {"once more, past its patience", {kLaunchPatienceMs, false, true, true}, Action::GiveUp},
        {"once more, its browser ended at once", {100, true, true, true}, Action::GiveUp},
        {"a name not drawn, just made", {100, false, false, false}, Action::StopWatching},
        {"a name not drawn, past its patience", {kLaunchPatienceMs, false, false, false}, Action::StopWatching},
        {"a name not drawn, its browser ended at once", {100, true, false, false}, Action::StopWatching},
    };
    for (const Case& c : cases) EXPECT_EQ(unanswered_launch_action(c.facts), c.action) << c.name;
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
