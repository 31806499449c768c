/*
 * Turns a failed step of the start into one sentence in the chosen language. The error code is
 * read at the throw, becomes a StartFailure, and travels in a StartError. That keeps the failure
 * itself beside its English text, so whoever catches it can word it again in another language.
 */
#include "app/host/start_failure.h"

#include "platform/error_text.h"
#include "platform/environment.h"

#include <array>
#include <string_view>

namespace vorlent::app::host {

namespace {

// Indexed by StartStep.
constexpr std::array<LanguageText, 6> kSteps{{
    {"creating its single-instance lock", "创建单实例锁"},
    {"registering its window class", "注册窗口类"},
    {"opening its hidden window", "打开隐藏窗口"},
    {"drawing the secret of its page's channel", "生成页面通道的密钥"},
    {"opening its page's port", "打开页面端口"},
    {"setting up the program", "初始化程序"},
}};

constexpr LanguageText kLead{"error while building vorlent: ", "构建 vorlent 时出错："};
constexpr LanguageText kFailedWith{" failed: ", "失败："};
constexpr LanguageText kNoReason{" failed, and the system gave no reason.", "失败，系统未给出原因。"};
constexpr LanguageText kNoDisplay{" failed: no display is reachable (Wine needs DISPLAY to name a running X server).",
                           "失败：无法连接到显示（Wine 需要 DISPLAY 指向一个正在运行的 X 服务器）。"};

}  // namespace

StartFailure start_failure_from_win32(StartStep step, DWORD code, bool under_wine) {
    StartFailure failure{step, {}, false};
    if (code != ERROR_SUCCESS) {
        failure.reason = platform::windows_error_text_from_win32(code);
    } else {
        // Without a code outside Wine, or at another step, the reason stays empty and the text
        // says that the system gave none.
        failure.no_display = under_wine && step == StartStep::HiddenWindow;
    }
    return failure;
}

std::string start_failure_text(const StartFailure& failure, UiLanguage language) {
    std::string text(kLead.in(language));
    // The index is not checked: a step added to the enum needs its text at the same position in
    // kSteps.
    text += kSteps[static_cast<std::size_t>(failure.step)].in(language);
    if (failure.no_display) {
        text += kNoDisplay.in(language);
    } else if (failure.reason.empty()) {
        text += kNoReason.in(language);
    } else {
        text += kFailedWith.in(language);
        text += failure.reason;
    }
    return text;
}

// The base class is built before failure_, so the text is made while `failure` is still whole; the
// move comes after.
StartError::StartError(StartFailure failure)
    : std::runtime_error(start_failure_text(failure, UiLanguage::English)), failure_(std::move(failure)) {}

void throw_start_failure(StartStep step) {
    // Read before anything else, because running_under_wine() may make calls that replace the last
    // error.
    const DWORD code = GetLastError();
    throw StartError(start_failure_from_win32(step, code, platform::running_under_wine()));
}

}  // namespace vorlent::app::host
