#pragma once
// The one icon of the program in the notification area (id `main-tray`), its tooltip and
// its two-item menu, with Shell_NotifyIconW.

#include "app/host/lifecycle.h"
#include "app/host/window_handles.h"

#include <shellapi.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::app::host {

// The mouse message of a tray callback (classic notification, lParam = the message).
TrayIconEvent tray_icon_event_of(LPARAM callback_lparam);

// The program runs on without its icon while the notification area is not there (started at
// logon before the taskbar, or while Explorer restarts): the icon is added when the taskbar
// announces itself ("TaskbarCreated"), which also comes after every Explorer restart.
class TrayIcon {
public:
    using Notifier = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);

    // Owner: the host window that gets `callback_message` for the icon's events. `notify`
    // talks to the notification area (tests pass one of their own).
    TrayIcon(HWND owner, UINT callback_message, Notifier notify = &Shell_NotifyIconW);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Builds the menu and adds the icon; when that cannot be done now, says why in the log
    // and leaves the icon to taskbar_created().
    void create(std::string_view ui_language);
    // Replaces the menu whole; the old one is kept when the new one cannot be built (throws).
    void set_menu_language(std::string_view ui_language);
    // The taskbar (re)appeared: adds the icon, once wanted and not removed since.
    void taskbar_created();
    void remove();
    bool exists() const { return added_; }

    // Pops the menu up at the pointer and waits (modal); the id of the chosen item, if any.
    std::optional<std::string_view> pop_up_menu();

private:
    NOTIFYICONDATAW describe() const;
    // Builds what is missing and adds the icon; throws std::runtime_error with the reason.
    void add();

    HWND owner_;
    UINT callback_message_;
    Notifier notify_;
    std::string ui_language_;
    UniqueIcon icon_;
    UniqueMenu menu_;
    bool wanted_ = false;
    bool added_ = false;
};

}  // namespace vorlent::app::host
