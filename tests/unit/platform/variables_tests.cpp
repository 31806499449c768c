// %NAME% expansion as Windows reads it, and the machine's own variables, which no variable of
// the user's changes.

#include "platform/variables.h"

#include "../app/app_test_support.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vorlent::platform {
namespace {

TEST(Variables, ExpandAsWindowsReadsReferences) {
    VariableTable table;
    table.set("Root", "C:\\Real");
    table.set("Loop", "%Root%");
    table.set("Blank", "");
    const std::pair<const char*, const char*> cases[] = {
        {"%Root%\\unins.exe", "C:\\Real\\unins.exe"},
        {"%ROOT%\\%root%", "C:\\Real\\C:\\Real"},        // names compare without regard to case
        {"%Gone%\\unins.exe", "%Gone%\\unins.exe"},      // unknown: as written
        {"%Gone%Root%", "%GoneC:\\Real"},                // its closing "%" opens the next reference
        {"100% sure", "100% sure"},
        {"%%Root%", "%C:\\Real"},
        {"%Root", "%Root"},
        {"%Loop%", "%Root%"},                            // a value is not expanded again
        {"a%Blank%b", "ab"},
        {"", ""},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(expand_variables(text, table), expanded) << text;
}

TEST(Variables, AnEnvironmentBlockBecomesATable) {
    const wchar_t block[] = L"=C:=C:\\Work\0Path=C:\\a;C:\\b\0Odd=x=y\0Empty=\0NoEquals\0\0";
    const VariableTable table = environment_block_table(block);
    EXPECT_EQ(table.find("=C:"), nullptr);
    ASSERT_NE(table.find("PATH"), nullptr);
    EXPECT_EQ(*table.find("PATH"), "C:\\a;C:\\b");
    ASSERT_NE(table.find("odd"), nullptr);
    EXPECT_EQ(*table.find("odd"), "x=y");
    ASSERT_NE(table.find("Empty"), nullptr);
    EXPECT_EQ(*table.find("Empty"), "");
    EXPECT_EQ(table.find("NoEquals"), nullptr);
}

// A value of Session Manager's environment for one test.
class MachineValue {
public:
    MachineValue(std::wstring name, const std::wstring& value, DWORD type) : name_(std::move(name)) {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key_.put(), nullptr);
        RegSetValueExW(key_.get(), name_.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~MachineValue() { RegDeleteValueW(key_.get(), name_.c_str()); }
    MachineValue(const MachineValue&) = delete;
    MachineValue& operator=(const MachineValue&) = delete;

private:
    static constexpr const wchar_t* kKey = LR"(System\CurrentControlSet\Control\Session Manager\Environment)";
    UniqueRegKey key_;
    std::wstring name_;
};

// What this process's user sets (in its environment, as HKCU\Environment gives it) never
// reaches the machine's table: neither a variable of the machine's name nor the system's own.
TEST(Variables, TheMachinesOwnAreNoneOfTheUsers) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::wstring plain = L"VorlentMachinePlain" + tag;
    const std::wstring expanded = L"VorlentMachineExpanded" + tag;
    const std::wstring user_only = L"VorlentUserOnly" + tag;
    const MachineValue plain_value(plain, L"C:\\Real", REG_SZ);
    const MachineValue expanded_value(expanded, L"%SystemRoot%\\Tools;%" + plain + L"%", REG_EXPAND_SZ);
    // The system's folders are known to every value of the list, as PSModulePath names them.
    const std::wstring modules = L"VorlentMachineModules" + tag;
    const MachineValue modules_value(modules, L"%ProgramFiles%\\WindowsPowerShell\\Modules;%ProgramData%\\Modules",
                                     REG_EXPAND_SZ);
    const testing::EnvOverride users_plain(plain, L"C:\\Evil");
    const testing::EnvOverride users_own(user_only, L"C:\\Evil");
    const testing::EnvOverride users_root(L"SystemRoot", L"C:\\Evil");
    const testing::EnvOverride users_windir(L"windir", L"C:\\Evil");
    const testing::EnvOverride users_data(L"ProgramData", L"C:\\Evil");

    wchar_t windows[MAX_PATH];
    const std::string system_root = narrow(std::wstring_view(windows, GetSystemWindowsDirectoryW(windows, MAX_PATH)));
    const auto machine = machine_variables();
    ASSERT_TRUE(machine);
    const auto value_of = [&](const std::wstring& name) {
        const std::string* value = machine->find(narrow(name));
        return value ? *value : std::string("(none)");
    };
    EXPECT_EQ(value_of(plain), "C:\\Real");
    EXPECT_EQ(value_of(expanded), system_root + "\\Tools;C:\\Real");
    EXPECT_EQ(value_of(user_only), "(none)");
    EXPECT_EQ(value_of(L"SystemRoot"), system_root);
    EXPECT_EQ(value_of(L"windir"), system_root);
    EXPECT_EQ(value_of(L"SystemDrive"), system_root.substr(0, 2));
    // From the profile list, where the system keeps it (C:\ProgramData), as Windows gives it.
    EXPECT_EQ(platform::ascii_lower(value_of(L"ProgramData")), platform::ascii_lower(system_root.substr(0, 2) + "\\ProgramData"));
    EXPECT_EQ(value_of(L"ALLUSERSPROFILE"), value_of(L"ProgramData"));
    EXPECT_NE(value_of(L"ProgramFiles").find("Program Files"), std::string::npos) << value_of(L"ProgramFiles");
    EXPECT_EQ(value_of(modules),
              value_of(L"ProgramFiles") + "\\WindowsPowerShell\\Modules;" + value_of(L"ProgramData") + "\\Modules");

    // The process's own table is the user's.
    EXPECT_EQ(*process_variables().find(narrow(user_only)), "C:\\Evil");
}

}  // namespace
}  // namespace vorlent::platform
