/*
 * Checks the lookup of one variable in a hand-built environment block: names match whole and
 * without regard to case, references in a value are expanded, and an empty value counts as none.
 */
#include "platform/token_folders.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vorlent::platform {
namespace {

TEST(TokenFolders, VariablesOfAUsersEnvironmentBlock) {
    // The block's temp value refers to this variable, so it must be set before the lookups.
    SetEnvironmentVariableW(L"VORLENT_TEST_ROOT", L"C:\\Users\\u");
    // name=value strings, each ended by a NUL, the block by an empty one
    const std::wstring block = std::wstring(L"=C:=C:\\\0", 8) + std::wstring(L"Path=C:\\Windows\0", 16) +
                               std::wstring(L"temp=%VORLENT_TEST_ROOT%\\AppData\\Local\\Temp\0", 44) +
                               std::wstring(L"TMP=\0", 5) + std::wstring(L"TEMPER=C:\\x\0", 12) + std::wstring(L"\0", 1);
    struct Case {
        const wchar_t* name;
        std::optional<std::filesystem::path> value;
    };
    // TEMP must find "temp" but not "TEMPER", and TEM must match neither.
    const Case cases[] = {
        {L"TEMP", std::filesystem::path(L"C:\\Users\\u\\AppData\\Local\\Temp")},
        {L"PATH", std::filesystem::path(L"C:\\Windows")},
        {L"TMP", std::nullopt},  // empty
        {L"TEM", std::nullopt},
        {L"USERPROFILE", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(environment_block_variable(block.c_str(), c.name), c.value) << c.name;
    // A null value deletes the variable, so later tests in this process don't inherit it.
    SetEnvironmentVariableW(L"VORLENT_TEST_ROOT", nullptr);
}

}  // namespace
}  // namespace vorlent::platform
