/*
 * Drives toggle_context_menu_item against sandboxed registry roots and checks who carries out a
 * change: this program, the service, or nobody. An item id such as "verb|HKCU|<path>" or
 * "ext|merged|<class id>" goes in together with a MachineMenuAccess whose callbacks report fixed
 * rights and record requests. Each case then compares the returned error, the sandbox keys and the
 * recorded calls. The recording service does not write to the sandbox, so a change there was made
 * by the program itself.
 */
#include "shell/context_menu_switch.h"

#include "menu_sandbox.h"

#include <gtest/gtest.h>

namespace vorlent::shell {
namespace {

using testing::blocked_key;
using testing::MenuSandbox;

// Contains upper-case letters, so the lower-case copy made in the block removal test is a
// different text.
const std::string clsid = "{ABCDEF01-2345-4678-9ABC-DEF012345678}";
const std::string verb = "Software\\Classes\\*\\shell\\MyVerb";
const std::string machine_verb = "Software\\Classes\\Directory\\Background\\shell\\MachineVerb";

// Who may change the machine in one case, and what reached the service.
struct Rights {
    // Both default to false, so an empty Rights{} stands for a user without elevation and without
    // an elevated service.
    bool program_elevated = false;
    bool service_elevated = false;
};

struct ServiceCalls {
    std::vector<std::string> verbs;   // "<hive>|<path>|on/off"
    std::vector<std::string> blocks;  // "<clsid>|block/unblock"
};

// The rights are copied into the callbacks, but the calls are held by reference, so the
// ServiceCalls object must outlive the returned access. Both recording callbacks return nullopt,
// which the switch reads as success. Switching a machine verb off adds "HKLM|<path>|off" to the
// verbs.
MachineMenuAccess access_for(Rights rights, ServiceCalls& calls) {
    return {[rights] { return rights.program_elevated; },
            [rights] { return rights.service_elevated; },
            [&calls](const std::string& hive, const std::string& path, bool enabled) -> std::optional<std::string> {
                calls.verbs.push_back(hive + "|" + path + "|" + (enabled ? "on" : "off"));
                return std::nullopt;
            },
            [&calls](const std::string& id, bool blocked) -> std::optional<std::string> {
                calls.blocks.push_back(id + "|" + (blocked ? "block" : "unblock"));
                return std::nullopt;
            }};
}

TEST(ContextMenuSwitch, InvalidItemsAreRefusedWithoutTouchingAnything) {
    MenuSandbox sandbox;
    ServiceCalls calls;
    // Each id breaks one rule: a part is missing, the kind is unknown, the class id is empty or
    // malformed, the hive is not exactly HKCU or HKLM, or the path is not a verb directly below an
    // accepted class. A path that continues into "command" or ends in ".." is refused too.
    const std::string ids[] = {
        "verb|HKCU",
        "bogus|HKCU|" + verb,
        "ext|merged|",
        "ext|merged|ABC",
        "verb|HKU|" + verb,
        "verb|hkcu|" + verb,
        "verb|HKEY_CURRENT_USER|" + verb,
        "verb| HKCU|" + verb,
        "verb|HKCU|*\\shell\\MyVerb",
        "verb|HKCU|Software\\Classes\\.txt\\shell\\open",
        "verb|HKCU|Software\\Classes\\txtfile\\shell\\open",
        "verb|HKCU|Software\\Classes\\*\\shell\\MyVerb\\command",
        "verb|HKCU|Software\\Classes\\*\\shell\\..",
        "verb|HKLM|SYSTEM\\CurrentControlSet\\Services\\x",
        "verb|HKLM|Software\\Microsoft\\Windows\\CurrentVersion\\Run\\shell\\x",
    };
    for (const auto& id : ids) {
        // Full rights are granted in both directions, so the refusal can only come from the id and
        // not from missing elevation.
        for (bool enabled : {false, true})
            EXPECT_EQ(toggle_context_menu_item(id, enabled, sandbox.roots(), access_for({true, true}, calls)),
                      "Invalid context menu item.")
                << id;
    }
    EXPECT_TRUE(calls.verbs.empty());
    EXPECT_TRUE(calls.blocks.empty());
    // Even the user's Blocked key must not appear, although a valid extension id would create it.
    EXPECT_FALSE(sandbox.key_exists("HKCU", blocked_key));
    EXPECT_EQ(set_verb_disabled(sandbox.roots(), "hkcu", verb, false), "Invalid context menu item.");
    // The service's own HKCU is not the user's: it takes machine-wide verbs only.
    EXPECT_EQ(set_verb_disabled_service("HKCU", verb, false), "Invalid context menu item.");
}

TEST(ContextMenuSwitch, PerUserVerbOffAndOn) {
    MenuSandbox sandbox;
    ServiceCalls calls;
    // No rights at all: a verb in the user's own hive must switch without elevation and without
    // the service.
    const auto access = access_for({}, calls);
    sandbox.key("HKCU", verb + "\\command");
    const std::string id = "verb|HKCU|" + verb;
    // The second pass switches off a verb that is already off, which must succeed and leave the
    // value in place.
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(toggle_context_menu_item(id, false, sandbox.roots(), access), std::nullopt);
        EXPECT_TRUE(sandbox.value_exists("HKCU", verb, "LegacyDisable"));
    }
    // Switching on has to clear these two values as well as LegacyDisable, since the switch treats
    // each of the three as something that keeps the verb off.
    sandbox.key("HKCU", verb, "ProgrammaticAccessOnly", "");
    sandbox.key("HKCU", verb, "HideBasedOnVelocityId", "");
    EXPECT_EQ(toggle_context_menu_item(id, true, sandbox.roots(), access), std::nullopt);
    for (const char* value : {"LegacyDisable", "ProgrammaticAccessOnly", "HideBasedOnVelocityId"})
        EXPECT_FALSE(sandbox.value_exists("HKCU", verb, value)) << value;
    // On again with nothing to delete.
    EXPECT_EQ(toggle_context_menu_item(id, true, sandbox.roots(), access), std::nullopt);
    EXPECT_TRUE(calls.verbs.empty());
}

TEST(ContextMenuSwitch, AMissingVerbKeyIsNeverCreated) {
    MenuSandbox sandbox;
    ServiceCalls calls;
    // Both directions fail, and the key stays absent. Creating it would leave an empty verb in the
    // user's menu classes.
    for (bool enabled : {false, true})
        EXPECT_EQ(toggle_context_menu_item("verb|HKCU|" + verb, enabled, sandbox.roots(), access_for({}, calls)),
                  "Could not update this context menu item.");
    EXPECT_FALSE(sandbox.key_exists("HKCU", verb));
}

TEST(ContextMenuSwitch, MachineVerbsFollowTheElevationRule) {
    struct Case {
        Rights rights;
        std::optional<std::string> result;
        bool changed_here;
        bool sent;
    };
    // An elevated program writes the value itself and sends nothing. Without elevation the request
    // goes to the service, and with neither the item is refused and the key stays as it was.
    const Case cases[] = {
        {{true, false}, std::nullopt, true, false},
        {{false, true}, std::nullopt, false, true},
        {{false, false}, "This system item needs Vorlent Service or administrator rights.", false, false},
    };
    for (const auto& c : cases) {
        MenuSandbox sandbox;
        ServiceCalls calls;
        sandbox.key("HKLM", machine_verb + "\\command");
        EXPECT_EQ(toggle_context_menu_item("verb|HKLM|" + machine_verb, false, sandbox.roots(), access_for(c.rights, calls)),
                  c.result);
        // In the service case the value stays absent because the fake only records the request.
        EXPECT_EQ(sandbox.value_exists("HKLM", machine_verb, "LegacyDisable"), c.changed_here);
        EXPECT_EQ(calls.verbs, c.sent ? std::vector<std::string>{"HKLM|" + machine_verb + "|off"} : std::vector<std::string>{});
    }
}

TEST(ContextMenuSwitch, SwitchingOnAMergedVerbClearsItsMachineTwin) {
    struct Case {
        Rights rights;
        std::optional<std::string> result;
        bool listed_on;  // afterwards
    };
    // The user's value is removed in all three cases, so the listed state afterwards depends on
    // the machine value alone. With no rights the call reports an error although the user's half
    // has already been changed.
    const Case cases[] = {
        {{true, false}, std::nullopt, true},
        {{false, true}, std::nullopt, false},  // the fake service records, it does not write
        {{false, false}, "This system item needs Vorlent Service or administrator rights.", false},
    };
    for (const auto& c : cases) {
        MenuSandbox sandbox;
        ServiceCalls calls;
        sandbox.key("HKCU", verb, "LegacyDisable", "");
        sandbox.key("HKCU", verb + "\\command");
        sandbox.key("HKLM", verb, "LegacyDisable", "");
        sandbox.key("HKLM", verb + "\\command");
        const auto before = list_context_menu_items(sandbox.roots());
        // The same verb path in both hives is listed as one item, and its id names the user's
        // hive. Switching by that id therefore has to look at the HKLM key too.
        ASSERT_EQ(before.size(), 1u);
        ASSERT_EQ(before[0].id, "verb|HKCU|" + verb);

        EXPECT_EQ(toggle_context_menu_item(before[0].id, true, sandbox.roots(), access_for(c.rights, calls)), c.result);
        EXPECT_FALSE(sandbox.value_exists("HKCU", verb, "LegacyDisable"));  // the user's own key either way
        EXPECT_EQ(list_context_menu_items(sandbox.roots())[0].enabled, c.listed_on);
        // The service is asked only when the program cannot write to HKLM itself, and the request
        // names the machine hive although the id said HKCU.
        EXPECT_EQ(calls.verbs, c.rights.service_elevated && !c.rights.program_elevated
                                   ? std::vector<std::string>{"HKLM|" + verb + "|on"}
                                   : std::vector<std::string>{});
    }
    // A twin that is not switched off needs no rights.
    MenuSandbox sandbox;
    ServiceCalls calls;
    sandbox.key("HKCU", verb, "LegacyDisable", "");
    // The machine key exists but holds no LegacyDisable value, so there is nothing to clear in
    // HKLM.
    sandbox.key("HKLM", verb + "\\command");
    EXPECT_EQ(toggle_context_menu_item("verb|HKCU|" + verb, true, sandbox.roots(), access_for({}, calls)), std::nullopt);
    EXPECT_TRUE(calls.verbs.empty());
}

TEST(ContextMenuSwitch, ExtensionOffBlocksForTheUserOnly) {
    // The second prefix shows that an id of this shape is handled as an extension by its class id,
    // whatever the middle part says.
    for (const std::string prefix : {"ext|merged|", "*|anything|"}) {
        MenuSandbox sandbox;
        ServiceCalls calls;
        sandbox.key("HKLM", "Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Ext", "", clsid);
        ASSERT_EQ(list_context_menu_items(sandbox.roots())[0].hive, "System");
        // The handler is registered machine-wide and full rights are available, yet the block must
        // go to the user's list. Writing it to HKLM would switch the extension off for other
        // users.
        EXPECT_EQ(toggle_context_menu_item(prefix + clsid, false, sandbox.roots(), access_for({true, true}, calls)),
                  std::nullopt);
        EXPECT_TRUE(sandbox.value_exists("HKCU", blocked_key, clsid));
        EXPECT_FALSE(sandbox.key_exists("HKLM", blocked_key));
        EXPECT_TRUE(calls.blocks.empty());
        EXPECT_FALSE(list_context_menu_items(sandbox.roots())[0].enabled);
    }
}

TEST(ContextMenuSwitch, ExtensionOnRemovesUserThenMachineBlocks) {
    struct Case {
        Rights rights;
        std::optional<std::string> result;
        bool machine_block_left;
        bool sent;
    };
    // The user's block goes in each case. The machine block is removed directly by an elevated
    // program or requested from the service. With neither it stays, and the error tells the user
    // that the item is still locked.
    const Case cases[] = {
        {{true, false}, std::nullopt, false, false},
        {{false, true}, std::nullopt, true, true},
        {{false, false}, "This item is locked by the system. Start Vorlent Service or run as administrator.", true, false},
    };
    std::string lower = clsid;
    for (char& ch : lower) ch = char(std::tolower(ch));
    for (const auto& c : cases) {
        MenuSandbox sandbox;
        ServiceCalls calls;
        // The user's block is stored in lower case while the id uses upper case. Registry value
        // names ignore case, so the removal must still find it.
        sandbox.key("HKCU", blocked_key, lower, "");
        sandbox.key("HKLM", blocked_key, clsid, "");
        EXPECT_EQ(toggle_context_menu_item("ext|merged|" + clsid, true, sandbox.roots(), access_for(c.rights, calls)),
                  c.result);
        EXPECT_FALSE(sandbox.value_exists("HKCU", blocked_key, lower));
        EXPECT_EQ(sandbox.value_exists("HKLM", blocked_key, clsid), c.machine_block_left);
        EXPECT_EQ(calls.blocks, c.sent ? std::vector<std::string>{clsid + "|unblock"} : std::vector<std::string>{});
    }
    // Blocked nowhere: succeeds, and only the user's (empty) Blocked key appears.
    MenuSandbox sandbox;
    ServiceCalls calls;
    EXPECT_EQ(toggle_context_menu_item("ext|merged|" + clsid, true, sandbox.roots(), access_for({}, calls)), std::nullopt);
    EXPECT_TRUE(sandbox.key_exists("HKCU", blocked_key));
    EXPECT_FALSE(sandbox.key_exists("HKLM", blocked_key));
}

}  // namespace
}  // namespace vorlent::shell
