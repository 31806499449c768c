/*
 * Feeds accepted and refused strings to the checks that stand between a request and a change to
 * drives, restore points, registry keys, services, devices or system tasks. The checks are plain
 * calls that share no state here, so the tests can run in any order. Most go through a list of
 * good values and a list of bad ones and print the value that failed. Uninstall keys get more:
 * besides the yes or no, the tests compare the parsed hive, parent key and entry name, and the
 * identity that tells whether two spellings mean one entry.
 */
#include "ipc/validation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlent::ipc {
namespace {

// Lowers ASCII letters only and leaves other bytes alone, so UTF-8 text stays intact. That is
// enough for the Uninstall paths it is used on, which are plain ASCII.
std::string platform_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

TEST(Validation, DriveLetters) {
    // A bare letter, a letter with a colon, and a letter with a colon and one backslash pass, in
    // either case.
    for (auto ok : {"C", "c:", "D:\\", "z:\\"}) EXPECT_TRUE(is_drive_letter(ok)) << ok;
    // Anything past the root is refused, as are a forward slash, a missing colon before the
    // backslashes and a device path.
    for (auto bad : {"", "CD", "1:", "C:\\x", "C\\\\", ":", "C:/", "\\\\.\\C:"}) EXPECT_FALSE(is_drive_letter(bad)) << bad;
}

TEST(Validation, RestorePointDescriptions) {
    const std::string longest(256, 'x');
    // U+70B9 takes three bytes in UTF-8, so this text is 256 characters but 768 bytes. It must
    // pass, which shows that the limit counts characters, not bytes.
    const std::string longest_chinese = [] {
        std::string text;
        for (int i = 0; i < 256; ++i) text += "\u70b9";
        return text;
    }();
    // Quotes and $(...) are allowed in a description; they are text here, so whoever uses the
    // description has to keep them so.
    for (const std::string& ok : {std::string("Vorlent software updates"), std::string("It's \u2018quoted\u2019 $(calc)"),
                                  longest, longest_chinese})
        EXPECT_TRUE(is_restore_point_description(ok)) << ok;
    // One character over 256 fails for both alphabets. The byte strings are U+0085 (a control
    // character in valid UTF-8), bytes that are not UTF-8, and an overlong encoding of a slash.
    // The last item passes its length because a plain literal would end at the NUL and become the
    // valid "a".
    for (const std::string& bad : {std::string(), longest + "x", longest_chinese + "x", std::string("a\nb"), std::string("a\tb"), std::string("a\x7f"),
                                   std::string("\xC2\x85"), std::string("\xff\xfe"), std::string("\xC0\xAF"),
                                   std::string("a\0b", 3)})
        EXPECT_FALSE(is_restore_point_description(bad)) << bad;
}

TEST(Validation, RegistryDeletesStayUnderTheUninstallKeys) {
    struct Case {
        const char* hive;
        const char* subkey;
        bool allowed;
    };
    // The path is compared without regard to case and may have one backslash at either end, but
    // the hive name must match exactly: "hklm" fails. One component must follow Uninstall, no
    // fewer and no more. The WOW6432Node path is accepted for the machine hive and refused for the
    // user hive.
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
        {"hklm", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_uninstall_registry_key(c.hive, c.subkey), c.allowed) << c.hive << " " << c.subkey;
}

// What is checked is what is deleted: the entry's parent is always the fixed Uninstall key and
// its name the one component the delete will name. A last component of blanks (Unicode ones
// too) must never leave the Uninstall key itself as the thing to delete.
TEST(Validation, UninstallEntriesAreReadOnceAndExactly) {
    const std::string root = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::string root32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::string user_root = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::vector<std::pair<std::pair<std::string, std::string>, std::optional<UninstallEntryKey>>> cases = {
        {{"HKLM", root + "\\App"}, UninstallEntryKey{RegistryHive::Machine, root, "App"}},
        {{" HKEY_LOCAL_MACHINE\u3000", "\u3000\\" + platform_lower(root32) + "\\{A-B}\\"},
         UninstallEntryKey{RegistryHive::Machine, root32, "{A-B}"}},
        {{"HKCU", user_root + "\\Caf\u00e9 2.0"}, UninstallEntryKey{RegistryHive::User, user_root, "Caf\u00e9 2.0"}},
        // The name as sent, blanks and all: "App " is another entry than "App".
        {{"HKLM", root + "\\ App "}, UninstallEntryKey{RegistryHive::Machine, root, " App "}},
        {{"HKLM", root + "\\App\u00a0"}, UninstallEntryKey{RegistryHive::Machine, root, "App\u00a0"}},
        {{"HKLM", root + "\\App \\"}, UninstallEntryKey{RegistryHive::Machine, root, "App "}},
        {{"HKLM", root + "\\App\\ "}, std::nullopt},
        // Names that are no name: blanks, invisible characters, control characters, dots.
        {{"HKLM", root + "\\\u3000"}, std::nullopt},
        {{"HKLM", root32 + "\\\u3000"}, std::nullopt},
        {{"HKLM", root + "\\\u00a0"}, std::nullopt},
        {{"HKLM", root + "\\\u2003\\"}, std::nullopt},
        {{"HKLM", root + "\\\u3000\\\u3000"}, std::nullopt},
        {{"HKLM", root + "\\\u200b"}, std::nullopt},
        {{"HKLM", root + "\\\ufeff\u2060"}, std::nullopt},
        {{"HKLM", root + "\\ \t"}, std::nullopt},
        {{"HKLM", root + "\\a\x01" "b"}, std::nullopt},
        {{"HKLM", root + "\\a\u0085b"}, std::nullopt},
        {{"HKLM", root + "\\a\u2028b"}, std::nullopt},
        {{"HKLM", root + "\\" + std::string("a\0b", 3)}, std::nullopt},
        {{"HKLM", root + "\\."}, std::nullopt},
        {{"HKLM", root + "\\.."}, std::nullopt},
        {{"HKLM", root + "\\\xff"}, std::nullopt},
        {{"HKLM", root}, std::nullopt},
        {{"HKLM", root + "\\"}, std::nullopt},
        {{"HKLM", root + " \\App"}, std::nullopt},
        {{"HKLM", root + "\\\u3000\\App"}, std::nullopt},
        {{"HKCU", root32 + "\\App"}, std::nullopt},
    };
    for (const auto& [args, expected] : cases)
        EXPECT_EQ(uninstall_entry_key(args.first, args.second), expected) << args.first << " | " << args.second;
    // The hive's long name, other letter case and outer backslashes all lead to one identity, so
    // two spellings of one entry can be recognised as the same.
    EXPECT_EQ(uninstall_entry_identity(*uninstall_entry_key("HKEY_LOCAL_MACHINE", "\\" + platform_lower(root) + "\\APP\\")),
              uninstall_entry_identity(*uninstall_entry_key("HKLM", root + "\\app")));
    // A trailing blank is part of a registry key's name, so folding it away here would mix up two
    // different entries.
    EXPECT_NE(uninstall_entry_identity(*uninstall_entry_key("HKLM", root + "\\App ")),
              uninstall_entry_identity(*uninstall_entry_key("HKLM", root + "\\App")));
}

TEST(Validation, MenuVerbsOnlyUnderTheListedShellClasses) {
    // Class names match in any case, as DRIVE shows, and the verb itself may be any single
    // component, braces included.
    for (auto ok : {"Software\\Classes\\*\\shell\\open", "Software\\Classes\\Directory\\Background\\shell\\cmd",
                    "software\\classes\\DRIVE\\shell\\x", "Software\\Classes\\LibraryFolder\\Background\\shell\\x",
                    "Software\\Classes\\Folder\\shell\\pintohome", "Software\\Classes\\AllFilesystemObjects\\shell\\x",
                    "Software\\Classes\\DesktopBackground\\shell\\Display", "Software\\Classes\\Directory\\shell\\{A-B}"})
        EXPECT_TRUE(is_shell_verb_key(ok)) << ok;
    // File types such as .txt and exefile are refused although their paths have the same shape.
    // The verb key must be the last component: its parent "shell" and its child "command" both
    // fail. Unlike the uninstall keys, a backslash at the start or end is not tolerated.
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
    // Protection must hold for an all lower-case spelling too, since Windows treats service names
    // without regard to case.
    EXPECT_TRUE(is_protected_service("vorlentservice"));
    EXPECT_FALSE(is_protected_service("Spooler"));
    for (auto name : {"Appinfo", "BFE", "wscsvc", "SecurityHealthService", "Sense", "KeyIso"})
        EXPECT_TRUE(is_protected_service(name)) << name;

    EXPECT_TRUE(is_braced_clsid("{0B2C9183-C9FA-4C53-AE21-C900B0C39965}"));
    EXPECT_FALSE(is_braced_clsid("0B2C9183-C9FA-4C53-AE21-C900B0C39965"));
    // Has the right length, braces and dashes; only the final Z is no hexadecimal digit, so the
    // digits must be checked as well as the shape.
    EXPECT_FALSE(is_braced_clsid("{0B2C9183-C9FA-4C53-AE21-C900B0C3996Z}"));

    // Three non-empty components are needed, and &, _, - and braces occur in real ids, so they
    // must pass.
    for (auto ok : {"USB\\VID_046D&PID_C52B\\5&2a0b4f2c&0&2", "PCI\\VEN_8086&DEV_1234\\3&11583659&0&10",
                    "SWD\\PRINTENUM\\{5C0F4B4A-1234-4F2A-9A0B-0123456789AB}"})
        EXPECT_TRUE(is_device_instance_id(ok)) << ok;
    // "USB\x" has two components and "USB\\x" an empty one in the middle. Spaces fail in any
    // component, and so does "..".
    for (auto bad : {"", "USB", "USB\\x", "USB\\\\x", "US B\\x\\y", "USB\\..\\y", "USB\\x\\y z",
                     // wildcard patterns, PowerShell's escape and quotes never pass
                     "ROOT\\*XTU*\\0000", "ROOT\\XTU?\\0000", "ROOT\\[a-z]\\0000", "ROOT\\X`TU\\0000",
                     "ROOT\\X\"TU\\0000"})
        EXPECT_FALSE(is_device_instance_id(bad)) << bad;
}

TEST(Validation, SystemTasksByIdOnly) {
    for (auto ok : {"flush_dns", "delivery_optimization", "winsxs_cleanup"}) EXPECT_TRUE(is_system_task_id(ok)) << ok;
    // Ids are matched whole and exactly: upper case, a trailing space or the bare beginning
    // "winsxs" is not enough, and a command line is never taken as a task.
    for (auto bad : {"", "FLUSH_DNS", "flush_dns ", "ipconfig /flushdns", "cmd.exe /c del C:\\x", "winsxs"})
        EXPECT_FALSE(is_system_task_id(bad)) << bad;
}

}  // namespace
}  // namespace vorlent::ipc
