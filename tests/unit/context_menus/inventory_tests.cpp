/*
 * Builds small registry trees in a sandbox, lists the context menu entries found there and checks
 * what each key layout turns into. Entries are looked up by id: a verb's id holds its hive and key
 * path, while a shell extension's id holds only its CLSID, because its registrations are merged
 * into one. The last test needs no registry and checks the naming and scope rules by themselves.
 */
#include "shell/context_menu_inventory.h"

#include "menu_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlent::shell {
namespace {

using testing::blocked_key;
using testing::MenuSandbox;

// Returns a pointer into the given vector, or null when the id is absent. The vector must be kept
// in a variable for as long as the pointer is used.
const ContextMenuItem* find_by_id(const std::vector<ContextMenuItem>& items, const std::string& id) {
    auto found = std::find_if(items.begin(), items.end(), [&](const ContextMenuItem& item) { return item.id == id; });
    return found == items.end() ? nullptr : &*found;
}

const std::string files_verbs = "Software\\Classes\\*\\shell";

TEST(ContextMenuInventory, NoKeysAtAllGiveAnEmptyList) {
    MenuSandbox sandbox;
    EXPECT_TRUE(list_context_menu_items(sandbox.roots()).empty());
    // Roots left at their defaults hold no keys to list and must give an empty result, not an
    // error.
    EXPECT_TRUE(list_context_menu_items(MenuRoots{}).empty());
}

// Each key shows one step in choosing a name, and the expected names are listed together further
// down.
TEST(ContextMenuInventory, VerbNamesAndWhetherTheyAreListed) {
    MenuSandbox sandbox;
    sandbox.key("HKCU", files_verbs + "\\Bare");                            // nothing: not listed
    sandbox.key("HKCU", files_verbs + "\\OnlyCommand\\command");            // listed by its key name
    // A MUIVerb starting with @ refers to a resource, so it is not shown as text; the key name is
    // used instead.
    sandbox.key("HKCU", files_verbs + "\\Indirect", "MUIVerb", "@shell32.dll,-8506");
    sandbox.key("HKCU", files_verbs + "\\Indirect\\command");
    // The leading Windows. is dropped from the shown name, though the id and key path keep it.
    sandbox.key("HKCU", files_verbs + "\\Windows.ModernShare\\command");
    // Spaces around the name are trimmed. This key has no command below it, so a name alone is
    // enough to be listed.
    sandbox.key("HKCU", files_verbs + "\\Friendly", "FriendlyAppName", "  Open with Friend  ");
    sandbox.key("HKCU", files_verbs + "\\Muis", "MUIVerb", "Edit in Muis");
    // MUIVerb wins over the default value when both are set.
    sandbox.key("HKCU", files_verbs + "\\Muis", "", "Default text");
    // A verb whose key name is a CLSID gets its name through the class registered in the other
    // hive, whose text Taskband Pin is shown as Pin to Taskbar.
    const std::string pin = "{11111111-2222-3333-4444-555555555555}";
    sandbox.key("HKLM", "Software\\Classes\\CLSID\\" + pin, "", "Taskband Pin");
    sandbox.key("HKCU", files_verbs + "\\" + pin + "\\command");

    const auto items = list_context_menu_items(sandbox.roots());
    const std::pair<std::string, const char*> names[] = {
        {"OnlyCommand", "OnlyCommand"}, {"Indirect", "Indirect"},   {"Windows.ModernShare", "ModernShare"},
        {"Friendly", "Open with Friend"}, {"Muis", "Edit in Muis"}, {pin, "Pin to Taskbar"},
    };
    // The count also catches an entry that should not be listed, such as Bare.
    EXPECT_EQ(items.size(), std::size(names));
    for (const auto& [key, name] : names) {
        const auto* item = find_by_id(items, "verb|HKCU|" + files_verbs + "\\" + key);
        ASSERT_NE(item, nullptr) << key;
        EXPECT_EQ(item->name, name) << key;
        EXPECT_EQ(item->kind, "command");
        EXPECT_EQ(item->location, "Files");
        EXPECT_EQ(item->scope, "file");
        EXPECT_EQ(item->keyPath, files_verbs + "\\" + key);
    }
    const auto* pinned = find_by_id(items, "verb|HKCU|" + files_verbs + "\\" + pin);
    // The loop has already stopped the test if this entry is missing. Its key name doubles as the
    // CLSID.
    EXPECT_EQ(pinned->clsid, pin);
    EXPECT_EQ(pinned->source, "system");
    EXPECT_EQ(find_by_id(items, "verb|HKCU|" + files_verbs + "\\Bare"), nullptr);
}

TEST(ContextMenuInventory, VerbSources) {
    MenuSandbox sandbox;
    // In the user's hive the source depends on the key name: the first three are known system
    // names, and MyTool is not.
    for (const char* key : {"cmd", "PowerShell", "PinToHome", "MyTool"}) sandbox.key("HKCU", files_verbs + "\\" + key + "\\command");
    // In the machine hive even an unknown name counts as system.
    sandbox.key("HKLM", "Software\\Classes\\Drive\\shell\\ThirdParty\\command");
    const auto items = list_context_menu_items(sandbox.roots());
    const std::pair<std::string, const char*> sources[] = {
        {"verb|HKCU|" + files_verbs + "\\cmd", "system"},
        {"verb|HKCU|" + files_verbs + "\\PowerShell", "system"},
        {"verb|HKCU|" + files_verbs + "\\PinToHome", "system"},
        {"verb|HKCU|" + files_verbs + "\\MyTool", "user"},
        {"verb|HKLM|Software\\Classes\\Drive\\shell\\ThirdParty", "system"},
    };
    for (const auto& [id, source] : sources) {
        const auto* item = find_by_id(items, id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_EQ(item->source, source) << id;
    }
}

TEST(ContextMenuInventory, AVerbInBothHivesIsOneItemOffWhenEitherIsOff) {
    // The empty text stands for the run in which neither hive turns the verb off. Each run gets
    // its own sandbox, so no value carries over.
    for (const std::string off_in : {"", "HKCU", "HKLM"}) {
        MenuSandbox sandbox;
        sandbox.key("HKCU", files_verbs + "\\Both\\command");
        sandbox.key("HKLM", files_verbs + "\\Both\\command");
        // The value is written with empty data: its presence is what turns the verb off.
        if (!off_in.empty()) sandbox.key(off_in, files_verbs + "\\Both", "LegacyDisable", "");
        const auto items = list_context_menu_items(sandbox.roots());
        ASSERT_EQ(items.size(), 1u) << off_in;
        // The merged item takes its id and hive from the user's key, even when only the machine's
        // key is disabled.
        EXPECT_EQ(items[0].id, "verb|HKCU|" + files_verbs + "\\Both");
        EXPECT_EQ(items[0].hive, "HKCU");
        EXPECT_EQ(items[0].enabled, off_in.empty()) << off_in;
    }
}

TEST(ContextMenuInventory, ExtensionsMergeAcrossClassesAndHives) {
    MenuSandbox sandbox;
    const std::string clsid = "{ABCDEF01-2345-4678-9ABC-DEF012345678}";
    const auto handlers = [](const std::string& cls) { return "Software\\Classes\\" + cls + "\\shellex\\ContextMenuHandlers"; };
    sandbox.key("HKCU", handlers("*") + "\\MyExt", "", clsid);
    sandbox.key("HKCU", handlers("Directory") + "\\MyExt", "", clsid);
    // The same CLSID in other letters is the same extension.
    std::string lower_clsid = clsid;
    std::transform(lower_clsid.begin(), lower_clsid.end(), lower_clsid.begin(), [](char c) { return char(std::tolower(c)); });
    // There is no default value here, so the key's own name supplies the CLSID.
    sandbox.key("HKLM", handlers("Folder") + "\\" + lower_clsid);
    // Quotes are removed and braces added, so this becomes {ABC}.
    sandbox.key("HKCU", handlers("Drive") + "\\Unbraced", "", "\"ABC\"");
    // Neither the empty value nor the key name gives a CLSID, so this handler is left out.
    sandbox.key("HKCU", handlers("Drive") + "\\NoClsid", "", "");
    sandbox.key("HKCU", handlers("Directory\\Background") + "\\UserOnly", "", "{0000AAAA-1111-2222-3333-444455556666}");

    const auto items = list_context_menu_items(sandbox.roots());
    // Six handler keys give three items: three of them share one CLSID, two stand alone and one is
    // skipped.
    ASSERT_EQ(items.size(), 3u);
    const auto* merged = find_by_id(items, "ext|merged|" + clsid);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->name, "MyExt");
    // One label for each class the extension is registered under, joined into one text.
    EXPECT_EQ(merged->location, "Files, Folder items, Folders");
    EXPECT_EQ(merged->scope, "file");
    // A single registration in the machine hive makes the merged item System with source app,
    // although the other two are in the user's hive.
    EXPECT_EQ(merged->hive, "System");
    EXPECT_EQ(merged->source, "app");
    EXPECT_EQ(merged->keyPath, handlers("*") + "\\MyExt");
    EXPECT_EQ(merged->kind, "extension");
    EXPECT_TRUE(merged->enabled);

    const auto* unbraced = find_by_id(items, "ext|merged|{ABC}");
    ASSERT_NE(unbraced, nullptr);
    EXPECT_EQ(unbraced->clsid, "{ABC}");
    const auto* user_only = find_by_id(items, "ext|merged|{0000AAAA-1111-2222-3333-444455556666}");
    ASSERT_NE(user_only, nullptr);
    EXPECT_EQ(user_only->hive, "User");
    EXPECT_EQ(user_only->source, "user");
    // An extension found only on the folder background belongs to the desktop scope.
    EXPECT_EQ(user_only->scope, "desktop");
}

TEST(ContextMenuInventory, BlockedExtensionsAreOffInAnyHiveAndCase) {
    const std::string clsid = "{AbCdEf01-2345-4678-9ABC-DEF012345678}";
    const std::string upper = "{ABCDEF01-2345-4678-9ABC-DEF012345678}";
    const std::string lower = "{abcdef01-2345-4678-9abc-def012345678}";
    // The first row sets no block and is the control. The others vary the hive and the letter case
    // of the CLSID, which is stored as the value's name with empty data.
    const std::pair<std::string, std::string> blocks[] = {{"", ""}, {"HKCU", clsid}, {"HKLM", clsid}, {"HKCU", upper}, {"HKLM", lower}};
    for (const auto& [hive, value] : blocks) {
        MenuSandbox sandbox;
        sandbox.key("HKLM", "Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Ext", "", clsid);
        if (!hive.empty()) sandbox.key(hive, blocked_key, value, "");
        const auto items = list_context_menu_items(sandbox.roots());
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].enabled, hive.empty()) << hive << " " << value;
        // The direct query must agree with the enabled flag in the list.
        EXPECT_EQ(is_shell_ext_blocked(sandbox.roots(), clsid), !hive.empty());
    }
}

TEST(ContextMenuInventory, SortedByLowerCasedNameThenId) {
    MenuSandbox sandbox;
    // Comparing raw bytes would put Banana before apple, since capitals sort first.
    sandbox.key("HKCU", files_verbs + "\\b", "MUIVerb", "Banana");
    sandbox.key("HKCU", files_verbs + "\\a", "MUIVerb", "apple");
    sandbox.key("HKCU", "Software\\Classes\\Drive\\shell\\z", "MUIVerb", "Same");
    // Same and SAME are equal once lower-cased, so the id decides, and Directory comes before
    // Drive.
    sandbox.key("HKCU", "Software\\Classes\\Directory\\shell\\y", "MUIVerb", "SAME");
    std::vector<std::string> order;
    for (const auto& item : list_context_menu_items(sandbox.roots())) order.push_back(item.id);
    EXPECT_EQ(order, (std::vector<std::string>{"verb|HKCU|" + files_verbs + "\\a", "verb|HKCU|" + files_verbs + "\\b",
                                               "verb|HKCU|Software\\Classes\\Directory\\shell\\y",
                                               "verb|HKCU|Software\\Classes\\Drive\\shell\\z"}));
}

TEST(ContextMenuRules, ScopeKnownNamesAndGuidLikeTexts) {
    // Desktop and Background count as desktop, and a mix with Drives gives both. Library does not
    // change the result when it stands beside Background.
    const std::pair<std::vector<std::string>, const char*> scopes[] = {
        {{"Files"}, "file"}, {{"Desktop"}, "desktop"}, {{"Library", "Background"}, "desktop"},
        {{"Drives", "Desktop"}, "both"}, {{"All items", "Folder items", "Folders"}, "file"},
    };
    for (const auto& [labels, scope] : scopes) EXPECT_EQ(context_menu_scope(labels), scope);

    EXPECT_EQ(known_shell_extension_name("{7ba4c740-9e81-11cf-99d3-00aa10c205a9}"), "New");
    EXPECT_EQ(known_shell_extension_name("{474C98EE-CFB5-464A-A8C7-5F8C4A3C3B2E}"), "Cast to Device");
    // CLSIDs are found in lower or upper case, but the text is not trimmed: one leading space
    // prevents the match.
    EXPECT_EQ(known_shell_extension_name(" {474C98EE-CFB5-464A-A8C7-5F8C4A3C3B2E}"), std::nullopt);

    // Braces around a text with a hyphen are enough, even with spaces outside them. Without
    // braces, the accepted text has 32 characters including a hyphen; the similar one below
    // contains a space and is refused.
    for (const char* guid_like : {"{a-b}", "  {x-y}  ", "0123456789012345678901234567-890"}) EXPECT_TRUE(is_guid_like_text(guid_like));
    for (const char* name : {"", "{ab}", "Open with Code", "0123456789012345678901234567 -890"}) EXPECT_FALSE(is_guid_like_text(name));
}

}  // namespace
}  // namespace vorlent::shell
