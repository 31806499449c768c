/*
 * Checks the inventory of installed programs from three sides: which uninstall entries are listed,
 * how lists merge, and what is read from real registry keys. The rule tests build their values in
 * memory through a small helper, so they need no registry. The registry tests write entries under
 * a scratch key, read them back through a hive, a path and a label, and look at the resulting
 * records. The last test joins both halves: several roots are read and merged, and the order of
 * the roots decides which of two equal names survives.
 */
#include "software/installed_programs.h"

#include "scratch_registry.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

using testing::ScratchKey;

// The default command is a plain path outside the Windows folder, so a case that passes just a
// name is decided by that name. Cases about commands pass their own text or change the values
// afterwards.
UninstallEntryValues entry(std::string name, std::string command = "C:\\Apps\\Tool\\uninst.exe") {
    UninstallEntryValues values;
    values.display_name = std::move(name);
    values.uninstall_string = StringValue{std::move(command)};
    return values;
}

TEST(InventoryRules, NamesAndCommands) {
    struct Case {
        UninstallEntryValues values;
        bool listed;
    };
    // Takes the entry by value and returns the changed copy, which lets a row alter one field
    // inside the table's initializer.
    auto with = [](UninstallEntryValues v, auto change) {
        change(v);
        return v;
    };
    // Many rows come in near pairs that mark where a rule stops. "KB123" is hidden but "kb12x" is
    // listed; "KB5034441 Cumulative" is hidden but "KB12345 Tool" is listed; a closed brace name
    // is hidden but "{Tool" is listed. A blank parent key name counts as no parent, while a blank
    // command counts as no command. When changing a rule, check both rows of its pair.
    const Case cases[] = {
        {entry("Tool"), true},
        {entry("   "), false},
        {entry("  Tool"), true},
        {with(entry("Tool"), [](auto& v) { v.display_name.reset(); }), false},
        // The quiet command stands in only for a missing UninstallString, never an empty one.
        {with(entry("Tool"), [](auto& v) { v.uninstall_string.reset(), v.quiet_uninstall_string = StringValue{"q.exe /S"}; }), true},
        {with(entry("Tool", ""), [](auto& v) { v.quiet_uninstall_string = StringValue{"q.exe /S"}; }), false},
        {entry("Tool", "   "), false},
        {with(entry("Tool"), [](auto& v) { v.uninstall_string.reset(); }), false},
        {with(entry("Tool"), [](auto& v) { v.system_component = 1; }), false},
        {with(entry("Tool"), [](auto& v) { v.system_component = 0; }), true},
        {with(entry("Tool"), [](auto& v) { v.parent_key_name = "Parent"; }), false},
        {with(entry("Tool"), [](auto& v) { v.parent_key_name = "  "; }), true},
        {entry("{6F1A1C2E-0000-4000-8000-000000000001}"), false},
        {entry("{Tool"), true},
        {entry("Security Update for Office (KB1)"), false},
        {entry("Microsoft Visual C++ Redistributable"), false},
        {entry("Contoso LAN Driver"), false},
        {entry("Board Firmware Tool"), false},
        {entry("kb5034441"), false},
        {entry("KB123"), false},
        {entry("kb"), false},
        {entry("kb12x"), true},
        {entry("kb tools"), true},
        {entry("KB5034441 Cumulative"), false},
        {entry("KB12345 Tool"), true},
        {entry("Kbd Layout"), true},
        {entry("Windows SDK"), false},
        {entry("Office Click-to-Run Extensibility Component"), false},  // dropped before the known-app rule
        {with(entry("Intel Management Engine Components"), [](auto& v) { v.publisher = "Intel Corporation"; }), false},
        {entry("Tool", "C:\\Windows\\System32\\rundll32.exe tool.dll,Remove"), false},
        {entry("Tool", "C:\\WINDOWS\\SysWOW64\\x.exe"), false},
        {entry("Windows Terminal"), true},
        {entry("Windows Helper"), false},
        {entry("Microsoft Windows Helper"), false},
        {entry("Microsoft Edge"), true},
        {with(entry("Intel Graphics Command Center"), [](auto& v) { v.publisher = "Intel Corporation"; }), false},
        {with(entry("Intel Unison"), [](auto& v) { v.publisher = "Intel Corporation"; }), true},
        {with(entry("Graphics Studio"), [](auto& v) { v.publisher = "Contoso"; }), true},
    };
    // Rows that reset the name or the command have no text to print, so the failure message falls
    // back to a placeholder instead of reading an empty optional.
    for (const auto& c : cases)
        EXPECT_EQ(is_listed_entry(c.values), c.listed)
            << c.values.display_name.value_or("<none>") << " / " << c.values.uninstall_string.value_or(StringValue{"<none>"}).text;
}

// Case and word boundaries play no part in the match, so a short pattern also hits inside longer
// words. The last line shows that a name without a known fragment is still rejected.
TEST(InventoryRules, KnownMicrosoftAppsAreSubstringMatches) {
    EXPECT_TRUE(is_known_microsoft_app("Microsoft Teams"));
    EXPECT_TRUE(is_known_microsoft_app("Knowledge Tool"));  // contains "edge"
    EXPECT_TRUE(is_known_microsoft_app("POWERSHELL 7"));
    EXPECT_FALSE(is_known_microsoft_app("Notepad Plus"));
}

TEST(InventoryMerge, SortsByLowerCasedNameAndKeepsTheFirstOfEqualNames) {
    auto program = [](std::string name, std::string label, std::string subkey) {
        InstalledProgram p;
        p.name = std::move(name);
        p.registryKey = std::move(label);
        p.registrySubkey = std::move(subkey);
        return p;
    };
    // Input order is the precedence. "Alpha" and "ALPHA" both become "alpha", so subkey 3 is
    // dropped in favour of the earlier 2. "alph" sorts before "alpha" because it is a prefix of
    // it, and "Édition" comes after "Zed" because its first UTF-8 byte is larger than any ASCII
    // letter.
    const auto merged = merge_installed_programs({program("beta", "HKLM", "1"), program("Alpha", "HKLM", "2"),
                                                  program("ALPHA", "HKCU", "3"), program("alph", "HKCU", "4"),
                                                  program("Édition", "HKCU", "5"), program("Zed", "HKCU", "6")});
    // Subkeys are compared rather than names, since they tell which of two records with an equal
    // name was kept.
    std::vector<std::string> subkeys;
    for (const auto& p : merged) subkeys.push_back(p.registrySubkey);
    EXPECT_EQ(subkeys, (std::vector<std::string>{"4", "2", "1", "6", "5"}));
}

// GoogleTest builds a new fixture object for each test, so the tests below do not share a scratch
// key object.
class InventoryRegistry : public ::testing::Test {
protected:
    ScratchKey scratch;
};

TEST_F(InventoryRegistry, ReadsValuesOfEveryTypeAndNamesTheEntry) {
    // The leading blanks in the name and the REG_EXPAND_SZ version are deliberate: the lookups
    // below expect the name unchanged and the version read like a plain string.
    scratch.writer("Uninstall\\ToolA")
        .text("DisplayName", "  Tool A")
        .text("DisplayVersion", "1.2", REG_EXPAND_SZ)
        .text("Publisher", "Contoso")
        .text("InstallDate", "20240131")
        .dword("EstimatedSize", 2048)
        .text("UninstallString", "\"C:\\Program Files\\Tool A\\uninst.exe\"")
        .text("DisplayIcon", "\"C:\\Program Files\\Tool A\\a.exe\",0")
        .text("InstallLocation", "C:\\Program Files\\Tool A");
    // Covers a command stored as REG_MULTI_SZ, whose line break has to survive into the record,
    // and a size of the wrong type, which ends up as 0.
    scratch.writer("Uninstall\\ToolB")
        .text("DisplayName", "Tool B")
        .text("UninstallString", "b.exe\nline", REG_MULTI_SZ)
        .text("EstimatedSize", "12");  // a string: counts as absent
    // Hidden by a big-endian DWORD 1; a string "1" does not hide.
    scratch.writer("Uninstall\\Hidden").text("DisplayName", "Hidden").text("UninstallString", "h.exe").big_endian_dword(
        "SystemComponent", 1);
    scratch.writer("Uninstall\\Shown").text("DisplayName", "Shown").text("UninstallString", "s.exe").text("SystemComponent", "1");
    scratch.writer("Uninstall\\Quiet").text("DisplayName", "Quiet").text("QuietUninstallString", "q.exe /S").dword(
        "UninstallString", 7);  // not a string: the quiet command stands in

    const std::string root = scratch / "Uninstall";
    const auto programs = read_installed_programs(scratch.hive(), root, "HKCU");
    // Five entries were written and the hidden one drops out, leaving ToolA, ToolB, Shown and
    // Quiet. A wrong count stops the test before the lookups.
    ASSERT_EQ(programs.size(), 4u);
    // Indexing by name keeps the checks independent of the order in which the entries are
    // returned.
    std::map<std::string, InstalledProgram> by_name;
    for (const auto& p : programs) by_name[p.name] = p;

    const InstalledProgram& a = by_name.at("  Tool A");
    EXPECT_EQ(a.version, "1.2");
    EXPECT_EQ(a.publisher, "Contoso");
    EXPECT_EQ(a.installDate, "20240131");
    EXPECT_EQ(a.estimatedSize, 2048u);
    EXPECT_EQ(a.icon, "\"C:\\Program Files\\Tool A\\a.exe\",0");
    // The label passed to the read comes back as the registry key, and the subkey is the full path
    // below the hive rather than the bare entry name.
    EXPECT_EQ(a.registryKey, "HKCU");
    EXPECT_EQ(a.registrySubkey, root + "\\ToolA");
    EXPECT_EQ(a.installLocation, "C:\\Program Files\\Tool A");
    EXPECT_EQ(to_json(a).size(), 9u);  // the page never sees the install location
    EXPECT_FALSE(to_json(a).contains("installLocation"));

    const InstalledProgram& b = by_name.at("Tool B");
    EXPECT_EQ(b.uninstallString, "b.exe\nline");
    EXPECT_EQ(b.estimatedSize, 0u);
    EXPECT_EQ(b.version, "");
    EXPECT_TRUE(by_name.contains("Shown"));
    EXPECT_EQ(by_name.at("Quiet").uninstallString, "q.exe /S");
}

TEST_F(InventoryRegistry, MissingKeysGiveNothingAndRootsMergeInOrder) {
    // A root that does not exist is an ordinary case: it yields an empty list, not a failure.
    EXPECT_TRUE(read_installed_programs(scratch.hive(), scratch / "NoSuchKey", "HKLM").empty());

    scratch.writer("Machine\\Same").text("DisplayName", "Same App").text("UninstallString", "m.exe");
    scratch.writer("User\\Same").text("DisplayName", "same app").text("UninstallString", "u.exe");
    scratch.writer("User\\Other").text("DisplayName", "Another").text("UninstallString", "o.exe");
    // The machine root stands before the user root, so its "Same App" wins over "same app". The
    // missing root between them must not end the enumeration.
    const UninstallRoot roots[] = {{scratch.hive(), scratch / "Machine", "HKLM"},
                                   {scratch.hive(), scratch / "Missing", "HKLM"},
                                   {scratch.hive(), scratch / "User", "HKCU"}};
    const auto programs = enumerate_installed_programs(roots);
    // Guards the indexing below. Three entries are read and two names are equal once lower-cased,
    // which leaves two, with "another" sorting before "same app".
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].name, "Another");
    EXPECT_EQ(programs[1].name, "Same App");
    EXPECT_EQ(programs[1].registryKey, "HKLM");
    EXPECT_EQ(programs[1].uninstallString, "m.exe");
}

}  // namespace
}  // namespace vorlent::software
