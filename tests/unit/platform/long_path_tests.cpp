#include "platform/long_path.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace vorlent::platform {
namespace {

TEST(LongPath, NamesStayAsWrittenAndTheRestIsResolvedByName) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\x", L"\\\\?\\C:\\x"},
        {L"C:\\dir.\\name. ", L"\\\\?\\C:\\dir.\\name. "},  // trailing dots and blanks kept
        {L"C:/a//b/", L"\\\\?\\C:\\a\\b"},
        {L"C:\\a\\.\\b\\..\\c.", L"\\\\?\\C:\\a\\c."},
        {L"C:\\..\\a", L"\\\\?\\C:\\a"},  // ".." stops at the root
        {L"c:\\", L"\\\\?\\c:\\"},
        {L"\\\\server\\share\\dir\\f ", L"\\\\?\\UNC\\server\\share\\dir\\f "},
        {L"//server/share", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\C:\\already.", L"\\\\?\\C:\\already."},
        {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(long_path(path), expected) << path;
}

TEST(LongPath, ARelativePathStartsAtTheCurrentFolder) {
    wchar_t current[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_GT(length, 0u);
    // With too small a buffer the call returns the size it needs instead of the length written, so
    // a value of MAX_PATH or more means there is no path to use.
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    std::wstring base = long_path(std::wstring(current, length));
    // If the current folder is a drive's root, its long form already ends in a backslash.
    if (!base.ends_with(L'\\')) base += L'\\';
    EXPECT_EQ(long_path(L"sub\\name."), base + L"sub\\name.");
    EXPECT_EQ(long_path(L".\\name "), base + L"name ");
}

TEST(LongPath, PrefixRemoved) {
    EXPECT_EQ(without_long_path_prefix(L"\\\\?\\C:\\x."), L"C:\\x.");
    EXPECT_EQ(without_long_path_prefix(L"\\\\?\\UNC\\server\\share\\x"), L"\\\\server\\share\\x");
    EXPECT_EQ(without_long_path_prefix(L"C:\\x"), L"C:\\x");
}

}  // namespace
}  // namespace vorlent::platform
