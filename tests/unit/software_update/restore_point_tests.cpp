// The local restore point: the description reaches PowerShell only through the environment,
// and PowerShell's answers (English, Chinese in code page 936) are judged.

#include "performance/restore_point.h"

#include "platform/console_text.h"
#include "standin.h"

#include <gtest/gtest.h>

namespace vorlent::performance {
namespace {

// The judge takes the exit code, standard output and standard error, in that order. Exit code 0
// ends the matter, so the error text "ignored" has no effect. A non-zero code still counts as
// success when the output says that a restore point already exists.
TEST(RestorePoint, AnswersOfPowerShell) {
    EXPECT_EQ(judge_restore_point_run(0, "", "ignored"), std::nullopt);
    EXPECT_EQ(judge_restore_point_run(1, "A new system restore point cannot be created because one has already created a restore point", ""),
              std::nullopt);
    EXPECT_EQ(judge_restore_point_run(1, "", "ALREADY CREATED A RESTORE POINT"), "ALREADY CREATED A RESTORE POINT");
    // With nothing but white space in both streams there is no message to pass on, so a fixed text
    // stands in for it.
    EXPECT_EQ(judge_restore_point_run(1, "  ", " \r\n"), "Failed to create restore point (System Restore may be disabled)");
    // When both streams hold text, standard error wins.
    EXPECT_EQ(judge_restore_point_run(1, "out", "err"), "err");
    // The judge compares decoded text, so raw code page 936 bytes must go through
    // decode_console_output first.
    const std::string chinese_done = platform::decode_console_output("\xd2\xd1\xb4\xb4\xbd\xa8\xbb\xb9\xd4\xad\xb5\xe3", 936, 936);
    EXPECT_EQ(judge_restore_point_run(5, "", chinese_done), std::nullopt);
    const std::string chinese_error = platform::decode_console_output(
        "\xce\xde\xb7\xa8\xb4\xb4\xbd\xa8\xbb\xb9\xd4\xad\xb5\xe3\x3a\x20\xcf\xb5\xcd\xb3\xbb\xb9\xd4\xad\xd2\xd1\xb9\xd8\xb1\xd5\xa1\xa3",
        936, 936);
    EXPECT_EQ(judge_restore_point_run(5, "", chinese_error), "无法创建还原点: 系统还原已关闭。");
}

// The description mixes the quotes, `$(...)` and backtick that PowerShell would interpret. The
// argument list is compared whole, so it must stay the same fixed command whatever the description
// holds.
TEST(RestorePoint, TheDescriptionNeverBecomesScript) {
    testing::StandinScript tools;
    tools.record_env(std::string(restore_point_description_variable));
    tools.answer("powershell", {{"exitCode", 0}});
    const std::string description = "It's ‘quoted’ ‚x‛ $(Remove-Item C:\\x) `n \"q\"";
    EXPECT_EQ(create_restore_point_local(description), std::nullopt);

    const auto calls = tools.calls("powershell");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], nlohmann::ordered_json({"-NoProfile", "-NonInteractive", "-Command",
                                                "Checkpoint-Computer -Description $env:VORLENT_RESTORE_POINT_DESCRIPTION "
                                                "-RestorePointType 'MODIFY_SETTINGS'"}));
    EXPECT_EQ(calls[0]["env"][std::string(restore_point_description_variable)], description);
}

// The trailing line break of standard error is trimmed before the text is returned.
TEST(RestorePoint, FailuresOfTheRunReachTheCaller) {
    testing::StandinScript tools;
    tools.answer("powershell", {{"stderr", "Checkpoint-Computer : Access is denied\r\n"}, {"exitCode", 1}});
    EXPECT_EQ(create_restore_point_local("Vorlent software updates"), "Checkpoint-Computer : Access is denied");
}

}  // namespace
}  // namespace vorlent::performance
