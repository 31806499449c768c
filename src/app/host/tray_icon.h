#pragma once
// The one icon of the program in the notification area (id `main-tray`), its tooltip and
// its two-item menu, with Shell_NotifyIconW.

#include "app/host/lifecycle.h"
#include "app/host/window_handles.h"

#include <shellapi.h>

#include <optional>
#include <string_view>

namespace vorlent::app::host {

// The mouse message of a tray callback (classic notification, lParam = the message).
TrayIconEvent tray_icon_event_of(LPARAM callback_lparam);

class TrayIcon {
public:
    // Owner: the host window that gets `callback_message` for the icon's events.
    TrayIcon(HWND owner, UINT callback_message);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Builds the menu and adds the icon. Throws std::runtime_error with the reason.
    void create(std::string_view ui_language);
    // Replaces the menu whole; the old one is kept when the new one cannot be built (throws).
    void set_menu_language(std::string_view ui_language);
    // Adds the icon again after Explorer restarted.
    void restore();
    void remove();
    bool exists() const { return added_; }

    // Pops the menu up at the pointer and waits (modal); the id of the chosen item, if any.
    std::optional<std::string_view> pop_up_menu();

private:
    NOTIFYICONDATAW describe() const;

    HWND owner_;
    UINT callback_message_;
    UniqueIcon icon_;
    UniqueMenu menu_;
    bool added_ = false;
};

}  // namespace vorlent::app::host
