/*
 * Sends context menu changes through the privileged client calls to a server running inside the
 * test process, then reads the machine-wide registry to see what arrived. The fixture registers
 * the shell operations, starts the server and owns one verb path under HKLM. Success comes back as
 * an empty optional and a refusal as its error text, so the tests check both the reply and the
 * registry.
 */
#include "ipc/privileged.h"
#include "shell/shell_commands.h"
#include "shell/shell_ext_blocked.h"
#include "test_seams.h"

#include "../ipc/in_process_server.h"
#include "menu_sandbox.h"

#include <gtest/gtest.h>

namespace vorlent::shell {
namespace {

using testing::ClientRightsOverride;

class ShellServiceSlots : public ipc::InProcessServer {
protected:
    void SetUp() override {
        // The operations are registered before the base SetUp runs. The status cache is dropped
        // last, so that a status remembered from an earlier test is not used for this server.
        register_shell_service_operations(operations_);
        ipc::InProcessServer::SetUp();
        ipc::invalidate_service_status_cache();
    }
    void TearDown() override {
        // Results are ignored because the refusal tests do not create the key, and then there is
        // nothing to delete.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::widen(verb_).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, platform::widen(verb_).c_str());
        ipc::InProcessServer::TearDown();
    }
    bool machine_verb_off() const {
        platform::UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::widen(verb_).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
            ERROR_SUCCESS)
            return false;
        // Only the presence of the value counts, not its data. A missing key also reads as not
        // off.
        return RegQueryValueExW(key.get(), L"LegacyDisable", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

    // A verb of this test's own in the prefix's machine-wide classes.
    const std::string verb_ = "Software\\Classes\\*\\shell\\VorlentTestVerb" + std::to_string(GetCurrentProcessId());
};

TEST_F(ShellServiceSlots, MachineVerbSwitchedByTheService) {
    platform::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::widen(verb_).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(ipc::privileged_set_context_menu_verb("HKLM", verb_, false), std::nullopt);
    EXPECT_TRUE(machine_verb_off());
    EXPECT_EQ(ipc::privileged_set_context_menu_verb("HKLM", verb_, true), std::nullopt);
    EXPECT_FALSE(machine_verb_off());
}

TEST_F(ShellServiceSlots, ServiceTakesOnlyMachineWideShellVerbs) {
    // In order: the user's hive, a hive name in the wrong case, a path without its
    // Software\Classes prefix, a verb of a file type, and a path outside the classes.
    const std::pair<std::string, std::string> refused[] = {
        {"HKCU", verb_},
        {"hklm", verb_},
        {"HKLM", "*\\shell\\VorlentTestVerb"},
        {"HKLM", "Software\\Classes\\exefile\\shell\\open"},
        {"HKLM", "SYSTEM\\CurrentControlSet\\Services\\x\\shell\\y"},
    };
    for (const auto& [hive, path] : refused)
        EXPECT_EQ(ipc::privileged_set_context_menu_verb(hive, path, false), "CONTEXT_MENU: Invalid context menu item.")
            << hive << " " << path;
}

TEST_F(ShellServiceSlots, ShellExtensionBlockGoesToTheMachineWideList) {
    const std::string clsid = "{7B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D}";
    // Only the machine root is set, so a block in the user's hive could not satisfy the checks
    // below.
    const MenuRoots machine_only{nullptr, HKEY_LOCAL_MACHINE, nullptr};
    EXPECT_EQ(ipc::privileged_set_shell_ext_blocked(clsid, true), std::nullopt);
    EXPECT_TRUE(is_shell_ext_blocked(machine_only, clsid));
    EXPECT_EQ(ipc::privileged_set_shell_ext_blocked(clsid, false), std::nullopt);
    EXPECT_FALSE(is_shell_ext_blocked(machine_only, clsid));
    EXPECT_EQ(ipc::privileged_set_shell_ext_blocked("  \"\" ", true), "CONTEXT_MENU: Invalid context menu item.");
}

TEST_F(ShellServiceSlots, AStandardUserClientIsRefused) {
    ClientRightsOverride standard_user(false);
    EXPECT_EQ(ipc::privileged_set_context_menu_verb("HKLM", verb_, false),
              "CONTEXT_MENU: This change needs administrator rights.");
    EXPECT_EQ(ipc::privileged_set_shell_ext_blocked("{7B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D}", true),
              "CONTEXT_MENU: This change needs administrator rights.");
    // The refusal must also leave no trace in the registry.
    EXPECT_FALSE(machine_verb_off());
}

}  // namespace
}  // namespace vorlent::shell
