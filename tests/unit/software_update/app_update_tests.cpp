// The program's own updates: versions, installer names, manifests and the update addresses
// that are accepted.

#include "software/app_update.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

TEST(AppUpdate, VersionsAndInstallerNames) {
    struct Case {
        const char* text;
        std::optional<AppVersion> version;
    };
    // One leading plus sign is tolerated, but a letter, a space, a minus or an empty component
    // refuses the whole text. The last two rows sit on the 32-bit limit: 4294967295 still fits,
    // while 4294967296 must be refused and not wrap round to 0.
    const Case cases[] = {
        {"1.2", AppVersion{1, 2, 0}},   {"1.2.3.4", AppVersion{1, 2, 3}}, {"+1.2.3", AppVersion{1, 2, 3}},
        {"1", std::nullopt},            {"1..2", std::nullopt},           {"1.2.", std::nullopt},
        {"v1.2", std::nullopt},         {" 1.2", std::nullopt},           {"1.-2", std::nullopt},
        {"4294967295.0", AppVersion{4294967295u, 0, 0}},                  {"4294967296.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_app_version(c.text), c.version) << c.text;
    EXPECT_EQ(parse_installer_version("Vorlent_Setup_1.3.0.exe"), "1.3.0");
    EXPECT_EQ(parse_installer_version("VORLENT_SETUP_1.4.EXE"), "1.4");
    EXPECT_EQ(parse_installer_version("vorlent_setup_1.3.0.1.exe"), "1.3.0.1");
    // A suffix after the digits rejects the whole name; cutting it off would pass a beta off as
    // 1.3.0.
    EXPECT_EQ(parse_installer_version("vorlent_setup_1.3.0-beta.exe"), std::nullopt);
    EXPECT_EQ(parse_installer_version("Other_Setup_1.3.0.exe"), std::nullopt);
}

TEST(AppUpdate, ManifestForms) {
    struct Case {
        const char* body;
        std::optional<std::string> name;
        std::optional<std::string> version;
    };
    // A manifest may be a JSON array, a JSON object or plain lines. Versions compare as numbers,
    // so 1.10.0 beats 1.9.5, which a text comparison would rank higher. A bare "1.3" is built into
    // an installer name, but the JSON number 1.3 is not taken. Text that fails as JSON, such as
    // the "[broken" row, is still read line by line, and the unusable line is passed over.
    const Case cases[] = {
        {R"(["Vorlent_Setup_1.2.0.exe"])", "Vorlent_Setup_1.2.0.exe", "1.2.0"},
        {"Vorlent_Setup_1.10.0.exe\r\nVorlent_Setup_1.9.5.exe\n", "Vorlent_Setup_1.10.0.exe", "1.10.0"},
        {R"({"Vorlent":"1.3"})", "Vorlent_Setup_1.3.exe", "1.3"},
        {R"({"Vorlent":1.3})", std::nullopt, std::nullopt},
        {R"({"Vorlent":"nope","vorlent":"Vorlent_Setup_2.0.0.exe"})", "Vorlent_Setup_2.0.0.exe", "2.0.0"},
        {R"(["vorlent_setup_1.3.0.exe","VORLENT_SETUP_1.3.0.EXE"])", "VORLENT_SETUP_1.3.0.EXE", "1.3.0"},
        {"   \n ", std::nullopt, std::nullopt},
        {"[broken\nVorlent_Setup_1.5.0.exe", "Vorlent_Setup_1.5.0.exe", "1.5.0"},
    };
    for (const auto& c : cases) {
        const auto choice = pick_from_manifest(c.body);
        EXPECT_EQ(choice.has_value(), c.name.has_value()) << c.body;
        // Presence is compared first, and the fields are read only when both sides have a value,
        // so a wrong row fails without touching an empty optional. Only the name is tested before
        // the version is read too, so a row must give both or neither.
        if (choice && c.name) {
            EXPECT_EQ(choice->installer_name, *c.name) << c.body;
            EXPECT_EQ(choice->version, *c.version) << c.body;
        }
    }
    // The expected current version is the program's own, so raising it means changing these lines.
    // 1.3 counts as newer than 1.2.0, while an equal version offers no update.
    const auto info = app_update_info({"Vorlent_Setup_1.3.exe", "1.3"}, "https://localhost:8443");
    EXPECT_EQ(info.current_version, "1.2.0");
    EXPECT_TRUE(info.update_available);
    EXPECT_EQ(info.download_url, "https://localhost:8443/products/Vorlent_Setup_1.3.exe");
    EXPECT_FALSE(app_update_info({"Vorlent_Setup_1.2.0.exe", "1.2.0"}, "https://h").update_available);
}

TEST(AppUpdate, TheSignerMustBeTheMakerByNameAndOrganisation) {
    // Both names must equal the maker exactly, letter case included. One right name beside a wrong
    // or empty one is not enough.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"Mabrix", "Mabrix", true},
        {"Mabrix", "Impostor Ltd", false},
        {"Mabrix", "", false},
        {"Other Ltd", "Mabrix", false},
        {"mabrix", "Mabrix", false},
    };
    for (const auto& [common_name, organization, accepted] : cases)
        EXPECT_EQ(is_update_publisher(common_name, organization, "Mabrix"), accepted) << common_name << " / " << organization;
    // Three empty strings equal each other, so a plain comparison would accept a file without
    // signer names; an empty maker has to be refused explicitly.
    EXPECT_FALSE(is_update_publisher("", "", ""));
}

TEST(AppUpdate, OnlyTheMakersInstallerAddressesAreAccepted) {
    const std::string base = "https://updates.example";
    EXPECT_EQ(accepted_installer_name(base + "/products/Vorlent_Setup_1.3.0.exe", base), "Vorlent_Setup_1.3.0.exe");
    // Each address departs from the accepted form in its own way: folder steps, a query, another
    // file name, no name, another folder, plain http, another host, or encoded and backslash
    // characters. The host that merely continues the base text shows why a prefix check must
    // include the slash after the base.
    for (const std::string& url : std::vector<std::string>{base + "/products/Vorlent_Setup_1.3.0.x/../../y.exe", base + "/products/../Vorlent_Setup_1.3.0.exe",
                                  base + "/products/Vorlent_Setup_1.3.0.exe?x=1", base + "/products/evil.exe",
                                  base + "/products/", base + "/other/Vorlent_Setup_1.3.0.exe",
                                  "http://updates.example/products/Vorlent_Setup_1.3.0.exe",
                                  "https://evil.example/products/Vorlent_Setup_1.3.0.exe",
                                  base + ".evil.example/products/Vorlent_Setup_1.3.0.exe",
                                  base + "/products/Vorlent_Setup_1.3.0.exe%00.txt",
                                  base + "/products/Vorlent_Setup_1.3.0.exe\\..\\x.exe"})
        EXPECT_FALSE(accepted_installer_name(url, base)) << url;
}

}  // namespace
}  // namespace vorlent::software
