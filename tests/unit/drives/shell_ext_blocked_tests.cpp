/*
 * Tests the list of blocked shell extensions, from tidying up a class id to the value stored under
 * HKEY_LOCAL_MACHINE. The service function returns an empty optional on success and a message on
 * refusal. Results are read back with direct registry calls, so a mistake in the product's own key
 * helpers can't hide itself. The fixture removes its test value after each test, because the
 * registry outlives the test object.
 */
#include "platform/compiler_warnings.h"
#include "shell/shell_ext_blocked.h"

#include "platform/text.h"

#include <gtest/gtest.h>

namespace vorlent::shell {
namespace {

// Outer spaces and quotes are removed, then spaces inside the quotes, and braces are added where
// they are missing. An id that is empty after this stays empty and does not become "{}".
TEST(BlockedShellExtensions, ClassIdIsBraced) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABC", "{ABC}"},
        {"  \"ABC\"  ", "{ABC}"},
        {"\" {ABC} \"", "{ABC}"},
        {"{0AC0837C-BBF8-452A-850D-79D08E667CA7}", "{0AC0837C-BBF8-452A-850D-79D08E667CA7}"},
        {"", ""},
        {" \"\" ", ""},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(braced_clsid(given), expected) << given;
}

// The machine-wide list in the test prefix's registry.
class MachineWideBlockedList : public ::testing::Test {
protected:
    // The hex letters must be upper case, or the lower-case step in the unblocking test would
    // change nothing.
    static constexpr const char* clsid = "{5E2A1F10-0B7C-4C53-9D41-7A0F3E55C0DE}";

    // Runs after a failed assertion too, so a value left behind can't affect the next test.
    void TearDown() override {
        if (auto key = open_blocked_key(HKEY_LOCAL_MACHINE)) delete_blocked_value(key->get(), clsid);
    }

    // Returns an empty optional if the key or value can't be read, and a marker text for a wrong
    // type, so a wrong type is not mistaken for absence.
    static std::optional<std::wstring> blocked_value(const std::string& name) {
        platform::UniqueRegKey key;
        const std::wstring path(blocked_extensions_key);
        // Asks for the 64-bit view, since a 32-bit process would otherwise be redirected to a
        // different key.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
            return std::nullopt;
        wchar_t data[64] = {};
        // The size is counted in bytes, not characters. The zeroed buffer ends shorter text even
        // if it was stored without a terminator.
        DWORD size = sizeof data;
        DWORD type = 0;
        const std::wstring wide = platform::widen(name);
        if (RegQueryValueExW(key.get(), wide.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
            return std::nullopt;
        if (type != REG_SZ) return L"<not REG_SZ>";
        return std::wstring(data);
    }
};

// The first call passes the 36 characters between the braces, wrapped in quotes and spaces. The
// second passes the braced form, so both must reach the same value and blocking again must
// succeed.
TEST_F(MachineWideBlockedList, BlocksTwiceAndUnblocksInAnyCase) {
    // A long text goes to the new string's own allocation; GCC takes it for the inline buffer.
    VORLENT_GCC_FALSE_BOUNDS_BEGIN
    const std::string bare = std::string("  \"") + std::string(clsid).substr(1, 36) + "\" ";
    VORLENT_GCC_FALSE_BOUNDS_END
    EXPECT_EQ(set_shell_ext_blocked_service(bare, true), std::nullopt);
    EXPECT_EQ(set_shell_ext_blocked_service(clsid, true), std::nullopt);
    // The value exists with empty text, which is different from the empty optional that means it
    // is absent.
    EXPECT_EQ(blocked_value(clsid), L"");

    // Unblocking by the lower-case id removes the value written in upper case.
    std::string lower = clsid;
    // The cast to unsigned char is needed because tolower is undefined for negative char values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(set_shell_ext_blocked_service(lower, false), std::nullopt);
    EXPECT_EQ(blocked_value(clsid), std::nullopt);

    // Unblocking what is not on the list succeeds and changes nothing.
    EXPECT_EQ(set_shell_ext_blocked_service(clsid, false), std::nullopt);
}

TEST_F(MachineWideBlockedList, EmptyIdIsRefusedWithoutTouchingTheRegistry) {
    EXPECT_EQ(set_shell_ext_blocked_service("", true), "Invalid context menu item.");
    EXPECT_EQ(set_shell_ext_blocked_service("  \"\"  ", true), "Invalid context menu item.");
    // Had the empty id been wrapped in braces and written, it would appear under this name.
    EXPECT_EQ(blocked_value("{}"), std::nullopt);
}

}  // namespace
}  // namespace vorlent::shell
