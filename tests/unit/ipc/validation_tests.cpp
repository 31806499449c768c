#include "ipc/validation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlent::ipc {
namespace {

TEST(Validation, DriveLetters) {
    for (auto ok : {"C", "c:", "D:\\", "z:\\"}) EXPECT_TRUE(is_drive_letter(ok)) << ok;
    for (auto bad : {"", "CD", "1:", "C:\\x", "C\\\\", ":", "C:/", "\\\\.\\C:"}) EXPECT_FALSE(is_drive_letter(bad)) << bad;
}

TEST(Validation, RegistryDeletesStayUnderTheUninstallKeys) {
    struct Case {
        const char* hive;
        const char* subkey;
        bool allowed;
    };
    const Case cases[] = {
        {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App", true},
        {"HKEY_LOCAL_MACHINE", "\\software\\wow6432node\\microsoft\\windows\\currentversion\\uninstall\\{X}\\", true},
        {"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App", true},
        {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false},
        {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App\\Child", false},
        {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {"HKLM", "SYSTEM\\CurrentControlSet\\Services\\x", false},
        {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\..\\..\\Run", false},
        {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\\\App", false},
        {"HKCU", "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App", false},
        {"HKU", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_uninstall_registry_key(c.hive, c.subkey), c.allowed) << c.hive << " " << c.subkey;
}

TEST(Validation, MenuVerbsOnlyUnderTheListedShellClasses) {
    for (auto ok : {"Software\\Classes\\*\\shell\\open", "Software\\Classes\\Directory\\Background\\shell\\cmd",
                    "software\\classes\\DRIVE\\shell\\x", "Software\\Classes\\LibraryFolder\\Background\\shell\\x",
                    "Software\\Classes\\Folder\\shell\\pintohome", "Software\\Classes\\AllFilesystemObjects\\shell\\x",
                    "Software\\Classes\\DesktopBackground\\shell\\Display", "Software\\Classes\\Directory\\shell\\{A-B}"})
        EXPECT_TRUE(is_shell_verb_key(ok)) << ok;
    for (auto bad : {"", "*\\shell\\open", "Directory\\Background\\shell\\cmd", "Software\\Classes\\.txt\\shell\\print",
                     "Software\\Classes\\txtfile\\shell\\open", "Software\\Classes\\exefile\\shell\\open",
                     "Software\\Classes\\*\\shell", "Software\\Classes\\*\\shell\\open\\command",
                     "Software\\Classes\\*\\shell\\..", "Software\\Classes\\*\\\\shell\\open",
                     "\\Software\\Classes\\*\\shell\\open", "Software\\Classes\\*\\shell\\open\\",
                     "Software\\Classes\\Directory\\Foreground\\shell\\x", "SYSTEM\\CurrentControlSet\\shell\\x",
                     "Software\\Microsoft\\Windows\\shell\\x"})
        EXPECT_FALSE(is_shell_verb_key(bad)) << bad;
}

TEST(Validation, ServicesClassIdsAndDevices) {
    EXPECT_TRUE(is_service_name("Spooler"));
    EXPECT_FALSE(is_service_name(""));
    EXPECT_FALSE(is_service_name("a\\b"));
    EXPECT_TRUE(is_protected_service("RpcSs"));
    EXPECT_TRUE(is_protected_service("vorlentservice"));
    EXPECT_FALSE(is_protected_service("Spooler"));
    for (auto name : {"Appinfo", "BFE", "wscsvc", "SecurityHealthService", "Sense", "KeyIso"})
        EXPECT_TRUE(is_protected_service(name)) << name;

    EXPECT_TRUE(is_braced_clsid("{0B2C9183-C9FA-4C53-AE21-C900B0C39965}"));
    EXPECT_FALSE(is_braced_clsid("0B2C9183-C9FA-4C53-AE21-C900B0C39965"));
    EXPECT_FALSE(is_braced_clsid("{0B2C9183-C9FA-4C53-AE21-C900B0C3996Z}"));

    for (auto ok : {"USB\\VID_046D&PID_C52B\\5&2a0b4f2c&0&2", "PCI\\VEN_8086&DEV_1234\\3&11583659&0&10",
                    "SWD\\PRINTENUM\\{5C0F4B4A-1234-4F2A-9A0B-0123456789AB}"})
        EXPECT_TRUE(is_device_instance_id(ok)) << ok;
    for (auto bad : {"", "USB", "USB\\x", "USB\\\\x", "US B\\x\\y", "USB\\..\\y", "USB\\x\\y z"})
        EXPECT_FALSE(is_device_instance_id(bad)) << bad;
}

}  // namespace
}  // namespace vorlent::ipc
