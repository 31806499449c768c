// The tray icon when the notification area is not there at start (logon before the taskbar,
// Explorer restarting): the program runs on, and the icon comes with the taskbar.

#include "app/host/main_loop.h"
#include "app/host/tray_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlent::app::host {
namespace {

// The notification area as the test plays it: present or not, and what it was asked.
struct NotificationArea {
    static inline bool present = false;
    static inline bool holds_icon = false;
    static inline std::vector<DWORD> calls;

    static BOOL WINAPI notify(DWORD message, PNOTIFYICONDATAW) {
        calls.push_back(message);
        if (!present) return FALSE;
        if (message == NIM_ADD) {
            if (holds_icon) return FALSE;
            holds_icon = true;
        } else if (message == NIM_DELETE) {
            holds_icon = false;
        }
        return TRUE;
    }
};

class TrayWithoutTaskbar : public ::testing::Test {
protected:
    void SetUp() override {
        NotificationArea::present = false;
        NotificationArea::holds_icon = false;
        NotificationArea::calls.clear();
    }
    // What Explorer broadcasts when its taskbar appears.
    void taskbar_appears() {
        NotificationArea::present = true;
        SendMessageW(loop.window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    }

    MainLoop loop{L"Vorlent.Tests.Tray"};
    TrayIcon tray{loop.window(), MainLoop::kTrayCallbackMessage, &NotificationArea::notify};
};

TEST_F(TrayWithoutTaskbar, StartsWithoutTheIconAndAddsItWhenTheTaskbarAppears) {
    loop.on_taskbar_created = [&] { tray.taskbar_created(); };
    EXPECT_NO_THROW(tray.create("en"));
    EXPECT_FALSE(tray.exists());
    EXPECT_FALSE(tray.pop_up_menu());  // nothing to click yet

    taskbar_appears();
    EXPECT_TRUE(tray.exists());
    EXPECT_TRUE(NotificationArea::holds_icon);

    // Explorer restarted: its new taskbar gets the icon again.
    NotificationArea::holds_icon = false;
    taskbar_appears();
    EXPECT_TRUE(NotificationArea::holds_icon);
}

TEST_F(TrayWithoutTaskbar, ARemovedIconStaysAwayWhenTheTaskbarComesLater) {
    loop.on_taskbar_created = [&] { tray.taskbar_created(); };
    tray.create("zh");
    tray.remove();  // the tray's quit, before any taskbar came
    taskbar_appears();
    EXPECT_FALSE(tray.exists());
    EXPECT_FALSE(NotificationArea::holds_icon);
}

TEST_F(TrayWithoutTaskbar, AnIconStillKnownAfterARestartIsUpdatedInstead) {
    NotificationArea::present = true;
    tray.create("en");
    ASSERT_TRUE(tray.exists());
    NotificationArea::calls.clear();
    tray.taskbar_created();  // the icon is still held: NIM_ADD is refused, NIM_MODIFY serves
    EXPECT_EQ(NotificationArea::calls, (std::vector<DWORD>{NIM_ADD, NIM_MODIFY}));
    EXPECT_TRUE(tray.exists());
}

}  // namespace
}  // namespace vorlent::app::host
