/*
 * Pins the order in which the bytes a console program printed are read: as UTF-8 if they are valid
 * and hold no replacement character, then in the ANSI page, then in the OEM page, and last as
 * UTF-8 with replacement characters. The table passes both code pages itself instead of taking the
 * machine's; the last test uses the short form, with bytes that UTF-8 already reads whole.
 */
#include "platform/console_text.h"

#include <gtest/gtest.h>

namespace vorlent::platform {
namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    unsigned ansi_code_page;
    unsigned oem_code_page;
    std::string expected;  // UTF-8
};

TEST(DecodeConsoleOutput, PicksTheFirstEncodingThatReadsTheBytesWhole) {
    // 0xE9 is é in page 1252 but Ú in page 850, so that row shows the ANSI page going first. In
    // the cut-off row 0xC4 lacks its second byte and 0xE3 0xBA their third, hence two replacement
    // characters for three bytes.
    const DecodeCase cases[] = {
        {"empty input", "", 936, 437, ""},
        {"plain ASCII", "Optimizing C:\r\n", 1252, 437, "Optimizing C:\r\n"},
        {"UTF-8 Chinese stays as it is", "\xE7\xA3\x81\xE7\x9B\x98\xE4\xBC\x98\xE5\x8C\x96", 936, 936,
         "磁盘优化"},
        {"GBK bytes on a Chinese system", "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7", 936, 936, "你好，世界"},
        {"Western text in the ANSI page", "Caf\xE9 r\xE9sum\xE9", 1252, 850, "Café résumé"},
        {"valid UTF-8 holding a replacement character goes to the ANSI page", "a\xEF\xBF\xBD", 1252, 437,
         "aï¿½"},
        {"invalid in UTF-8 and the ANSI page falls to the OEM page", "\x81", 936, 437, "ü"},
        {"invalid everywhere becomes lossy UTF-8", "ok \x81", 936, 936, "ok \xEF\xBF\xBD"},
        {"a GBK text cut off mid-character falls through", "\xC4\xE3\xBA", 936, 936,
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_console_output(c.bytes, c.ansi_code_page, c.oem_code_page), c.expected) << c.name;
    }
}

TEST(DecodeConsoleOutput, SystemCodePagesReadUtf8AndEmptyInput) {
    EXPECT_EQ(decode_console_output(""), "");
    EXPECT_EQ(decode_console_output("\xE7\xA3\x81\xE7\x9B\x98 C:"), "磁盘 C:");
}

}  // namespace
}  // namespace vorlent::platform
