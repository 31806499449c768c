/*
 * Checks the wording of failure texts: the system's message followed by a decimal or hexadecimal
 * code, a fixed sentence where there is no error code, and a parser's message with its position.
 * The last test covers the conversion between UTF-8 and UTF-16, the UTF-8 check and ASCII
 * lower-casing.
 */
#include "platform/error_text.h"
#include "platform/text.h"

#include <gtest/gtest.h>

namespace vorlent::platform {
namespace {

TEST(ErrorText, IoFormAddsTheDecimalCode) {
    EXPECT_EQ(io_error_text(ERROR_ACCESS_DENIED), system_message(ERROR_ACCESS_DENIED) + " (os error 5)");
    EXPECT_FALSE(system_message(ERROR_ACCESS_DENIED).empty());
    EXPECT_NE(system_message(ERROR_ACCESS_DENIED).back(), '\n');
}

TEST(ErrorText, WindowsFormShowsTheHresultInUpperCaseHex) {
    // Win32 error 5 becomes an HRESULT as 0x80070000 | 5: the failure bit, facility 7 and the code
    // itself.
    EXPECT_EQ(windows_error_text_from_win32(ERROR_ACCESS_DENIED),
              system_message(ERROR_ACCESS_DENIED) + " (0x80070005)");
    // A code the system has no message for is shown alone.
    EXPECT_EQ(windows_error_text(static_cast<HRESULT>(0xA0DEBEEFu)), "0xA0DEBEEF");
}

TEST(ErrorText, AFailureWithoutACodeNeverReadsAsSuccess) {
    for (const std::string& text : {io_error_text(ERROR_SUCCESS), windows_error_text(S_OK), windows_error_text_from_win32(0)}) {
        EXPECT_EQ(text, "The system gave no reason for the failure");
        // An empty search text is found at position 0 of every string, so an empty system message
        // is replaced by a word that can really be absent.
        EXPECT_EQ(text.find(system_message(ERROR_SUCCESS).empty() ? "Success" : system_message(ERROR_SUCCESS)), std::string::npos);
    }
}

TEST(ErrorText, JsonFormNamesLineAndColumnWhenKnown) {
    EXPECT_EQ(json_error_text("expected value", 3, 7), "expected value at line 3 column 7");
    EXPECT_EQ(json_error_text("EOF while parsing", std::nullopt, std::nullopt), "EOF while parsing");
}

TEST(Text, Utf8RoundTripsThroughUtf16) {
    // The emoji is U+1F600, beyond 16 bits, so it takes a surrogate pair in UTF-16.
    const std::string samples[] = {"", "plain", "C:\\Users\\李雷\\桌面", "emoji \xF0\x9F\x98\x80"};
    for (const auto& sample : samples) EXPECT_EQ(narrow(widen(sample)), sample);
    EXPECT_TRUE(is_valid_utf8("清理"));
    EXPECT_FALSE(is_valid_utf8("\xC4\xE3\xBA\xC3"));  // GBK bytes
    EXPECT_EQ(ascii_lower("VorLent.EXE"), "vorlent.exe");
}

}  // namespace
}  // namespace vorlent::platform
