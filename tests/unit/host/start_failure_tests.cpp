// What a failed start says: the step, the system's reason or a sentence for its absence, in
// the chosen language; and which failures carry which.

#include "app/host/start_failure.h"

#include "platform/error_text.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace vorlent::app::host {
namespace {

// Checks how a failed start turns into one message for the user. start_failure_from_win32 makes a
// StartFailure from a step and an error code, in_start_step makes one from an exception and throws
// it on as a StartError, and start_failure_text puts it into words in the chosen language. The
// list of steps is kept by hand: a step missing from it is not covered by the test that asks for
// separate texts in both languages.
constexpr StartStep kAllSteps[] = {StartStep::SingleInstanceGuard, StartStep::WindowClass, StartStep::HiddenWindow,
                                   StartStep::ChannelSecret,       StartStep::PageServer,  StartStep::Building};

TEST(StartFailure, NamesTheStepAndTheReasonOrWhyThereIsNone) {
    // A failure holds the step, the reason and whether no display was found. A reason is added as
    // it stands, untranslated even in the Chinese text and with no full stop after it. An empty
    // reason gives a sentence about the display or, without that flag, one saying that the system
    // gave none.
    const struct {
        StartFailure failure;
        UiLanguage language;
        const char* text;
    } cases[] = {
        {{StartStep::HiddenWindow, "Access is denied. (0x80070005)", false}, UiLanguage::English,
         "error while building vorlent: opening its hidden window failed: Access is denied. (0x80070005)"},
        {{StartStep::HiddenWindow, "Access is denied. (0x80070005)", false}, UiLanguage::Chinese,
         "构建 vorlent 时出错：打开隐藏窗口失败：Access is denied. (0x80070005)"},
        {{StartStep::HiddenWindow, "", true}, UiLanguage::English,
         "error while building vorlent: opening its hidden window failed: no display is reachable (Wine needs "
         "DISPLAY to name a running X server)."},
        {{StartStep::HiddenWindow, "", true}, UiLanguage::Chinese,
         "构建 vorlent 时出错：打开隐藏窗口失败：无法连接到显示（Wine 需要 DISPLAY 指向一个正在运行的 X 服务器）。"},
        {{StartStep::SingleInstanceGuard, "", false}, UiLanguage::English,
         "error while building vorlent: creating its single-instance lock failed, and the system gave no reason."},
        {{StartStep::SingleInstanceGuard, "", false}, UiLanguage::Chinese,
         "构建 vorlent 时出错：创建单实例锁失败，系统未给出原因。"},
        {{StartStep::PageServer, "cannot listen on 127.0.0.1: Address in use", false}, UiLanguage::English,
         "error while building vorlent: opening its page's port failed: cannot listen on 127.0.0.1: Address in use"},
    };
    for (const auto& c : cases) EXPECT_EQ(start_failure_text(c.failure, c.language), c.text);
}

TEST(StartFailure, EveryStepHasItsOwnTextInBothLanguages) {
    std::set<std::string> texts;
    for (StartStep step : kAllSteps) {
        for (UiLanguage language : {UiLanguage::English, UiLanguage::Chinese}) {
            const std::string text = start_failure_text({step, "", false}, language);
            // With no reason given, the message must end in its own short wording and not carry
            // this longer sentence.
            EXPECT_EQ(text.find("The system gave no reason for the failure"), std::string::npos) << text;
            texts.insert(text);
        }
    }
    // Six steps in two languages make 12 texts. A step without wording of its own, or one left in
    // English for Chinese, would repeat a text and lower the count.
    EXPECT_EQ(texts.size(), std::size(kAllSteps) * 2);
}

TEST(StartFailure, FromAWindowsCallTheCodeGivesTheReasonAndOnlyAWindowWithoutOneUnderWineMeansNoDisplay) {
    // Code 0 means the system named no error, so the reason stays empty. It takes all three, the
    // hidden window, code 0 and Wine, to set no_display: ERROR_ACCESS_DENIED under Wine gives a
    // reason instead, and code 0 for the window class gives neither.
    const struct {
        StartStep step;
        DWORD code;
        bool under_wine;
        bool has_reason;
        bool no_display;
    } cases[] = {
        {StartStep::HiddenWindow, 0, true, false, true},
        {StartStep::HiddenWindow, 0, false, false, false},
        {StartStep::HiddenWindow, ERROR_ACCESS_DENIED, true, true, false},
        {StartStep::WindowClass, 0, true, false, false},
        {StartStep::SingleInstanceGuard, 0, true, false, false},
        {StartStep::SingleInstanceGuard, ERROR_INVALID_HANDLE, false, true, false},
    };
    for (const auto& c : cases) {
        const StartFailure failure = start_failure_from_win32(c.step, c.code, c.under_wine);
        const std::string name = std::to_string(static_cast<int>(c.step)) + "/" + std::to_string(c.code) + "/" +
                                 std::to_string(c.under_wine);
        EXPECT_EQ(failure.step, c.step) << name;
        EXPECT_EQ(!failure.reason.empty(), c.has_reason) << name;
        EXPECT_EQ(failure.no_display, c.no_display) << name;
    }
    // Compared with the platform's own function and not with a literal, since the system's error
    // text depends on its language.
    EXPECT_EQ(start_failure_from_win32(StartStep::HiddenWindow, ERROR_ACCESS_DENIED, false).reason,
              platform::windows_error_text_from_win32(ERROR_ACCESS_DENIED));
}

TEST(StartFailure, AStepTakesAFailureThatNamesNoStepAndKeepsOneThatDoes) {
    try {
        // A plain exception knows no step, so the wrapper supplies the one it was called with and
        // takes what() as the reason.
        in_start_step(StartStep::PageServer, []() -> int { throw std::runtime_error("cannot listen"); });
        // Reached only if nothing was thrown; without it a wrapper that swallows the exception
        // would pass.
        ADD_FAILURE() << "no failure";
    } catch (const StartError& e) {
        EXPECT_EQ(e.failure().step, StartStep::PageServer);
        EXPECT_EQ(e.failure().reason, "cannot listen");
        // what() carries the complete English message, not just the reason.
        EXPECT_STREQ(e.what(), "error while building vorlent: opening its page's port failed: cannot listen");
    }
    try {
        // The inner error already names the hidden window. The outer Building step must not
        // replace it or drop no_display, so steps can be nested and the innermost one is reported.
        in_start_step(StartStep::Building, []() -> int { throw StartError({StartStep::HiddenWindow, "", true}); });
        ADD_FAILURE() << "no failure";
    } catch (const StartError& e) {
        EXPECT_EQ(e.failure().step, StartStep::HiddenWindow);
        EXPECT_TRUE(e.failure().no_display);
    }
    // Without a failure the wrapper hands back the callable's own result.
    EXPECT_EQ(in_start_step(StartStep::Building, [] { return 7; }), 7);
}

}  // namespace
}  // namespace vorlent::app::host
