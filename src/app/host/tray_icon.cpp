/*
 * Keeps one notification-area icon and its menu in step with a taskbar that can be missing or
 * restart. `wanted_` records that the program asked for the icon, `added_` that the notification
 * area took it. create() sets the first and tries at once; each later taskbar_created() tries
 * again until remove() clears both. Menu and image are built on the first try that gets that far
 * and kept, so a repeat mostly sends the notification again. Calls to the notification area go
 * through `notify_`.
 */
#include "app/host/tray_icon.h"

#include "app/host/app_icon.h"
#include "app/logging.h"
#include "platform/error_text.h"
#include "platform/text.h"

#include <shellapi.h>

#include <cstring>
#include <stdexcept>

namespace vorlent::app::host {

namespace {

constexpr std::string_view kLogTarget = "vorlent_lib::tray";
constexpr UINT kTrayUid = 1;
// Command ids start at 1 because TrackPopupMenu returns 0 when nothing was chosen.
constexpr UINT kShowCommand = 1;
constexpr UINT kQuitCommand = 2;

[[noreturn]] void throw_last_error(std::string_view what) {
    throw std::runtime_error(std::string(what) + ": " + platform::windows_error_text_from_win32(GetLastError()));
}

// Copies the RGBA pixels into a 32-bit bitmap that Windows reads as B, G, R, A: a pixel 10, 20,
// 30, 255 is stored as 30, 20, 10, 255. Rows of 32-bit pixels have no padding, so one loop runs
// through the whole image. `pixels` must hold exactly width * height * 4 bytes, as the loop is
// bounded by its size and not by the bitmap's.
UniqueIcon make_icon(const RgbaImage& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    UniqueGdiObject color(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                           nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!color || !bits) throw_last_error("cannot create the tray image");
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        out[i + 0] = image.pixels[i + 2];  // B
        out[i + 1] = image.pixels[i + 1];  // G
        out[i + 2] = image.pixels[i + 0];  // R
        out[i + 3] = image.pixels[i + 3];  // A
    }
    // CreateIconIndirect requires a mask bitmap even when the colour bitmap carries alpha.
    UniqueGdiObject mask(CreateBitmap(image.width, image.height, 1, 1, nullptr));
    if (!mask) throw_last_error("cannot create the tray image");
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = static_cast<HBITMAP>(color.get());
    info.hbmMask = static_cast<HBITMAP>(mask.get());
    // The icon gets its own copies of both bitmaps, so `color` and `mask` may be released on
    // return.
    UniqueIcon icon(CreateIconIndirect(&info));
    if (!icon) throw_last_error("cannot create the tray image");
    return icon;
}

UniqueMenu build_menu(std::string_view ui_language) {
    const TrayMenuLabels labels = tray_menu_labels(ui_language);
    UniqueMenu menu(CreatePopupMenu());
    if (!menu) throw_last_error("cannot create the tray menu");
    if (!AppendMenuW(menu.get(), MF_STRING, kShowCommand, platform::widen(labels.show).c_str())) {
        throw_last_error("cannot create the tray menu item tray_show");
    }
    if (!AppendMenuW(menu.get(), MF_STRING, kQuitCommand, platform::widen(labels.quit).c_str())) {
        throw_last_error("cannot create the tray menu item tray_quit");
    }
    return menu;
}

}  // namespace

TrayIconEvent tray_icon_event_of(LPARAM callback_lparam) {
    switch (LOWORD(callback_lparam)) {
        case WM_LBUTTONDOWN: return TrayIconEvent::LeftButtonDown;
        case WM_LBUTTONUP: return TrayIconEvent::LeftButtonUp;
        case WM_LBUTTONDBLCLK: return TrayIconEvent::LeftDoubleClick;
        case WM_RBUTTONDOWN: return TrayIconEvent::RightButtonDown;
        case WM_RBUTTONUP: return TrayIconEvent::RightButtonUp;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK: return TrayIconEvent::MiddleButton;
        case WM_MOUSEMOVE: return TrayIconEvent::PointerMove;
        default: return TrayIconEvent::Other;
    }
}

TrayIcon::TrayIcon(HWND owner, UINT callback_message, Notifier notify)
    : owner_(owner), callback_message_(callback_message), notify_(notify) {}

TrayIcon::~TrayIcon() { remove(); }

// Window and uID together identify the icon, so remove() has to name the same pair. The handle in
// hIcon still belongs to icon_, which add() therefore builds first.
NOTIFYICONDATAW TrayIcon::describe() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner_;
    data.uID = kTrayUid;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = callback_message_;
    data.hIcon = icon_.get();
    const std::wstring tip = platform::widen(kTrayTooltip);
    // Copies at most one character less than the field holds; the struct starts zeroed, so a
    // longer tooltip is cut and still ends in a null.
    wcsncpy(data.szTip, tip.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
    return data;
}

void TrayIcon::add() {
    if (!menu_) menu_ = build_menu(ui_language_);
    if (!icon_) {
        // Falls back to 16 pixels when the system reports no small icon size.
        const int side = GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16;
        icon_ = make_icon(scale_image(app_icon_image(), side, side));
    }
    NOTIFYICONDATAW data = describe();
    // On a throw the menu and image built above stay, ready for the next try. NIM_MODIFY is tried
    // only if the icon was added before.
    if (!notify_(NIM_ADD, &data)) {
        // After an Explorer restart the icon may still be known: a change then succeeds.
        if (!added_ || !notify_(NIM_MODIFY, &data)) throw std::runtime_error("the notification area did not take the icon");
    }
    added_ = true;
}

void TrayIcon::create(std::string_view ui_language) {
    ui_language_ = std::string(ui_language);
    // Set before the try, so that a failed one is made up for by taskbar_created().
    wanted_ = true;
    try {
        add();
    } catch (const std::exception& e) {
        log::warn(kLogTarget, std::string("no tray icon yet (") + e.what() +
                                  "); it is added when the taskbar appears");
    }
}

void TrayIcon::set_menu_language(std::string_view ui_language) {
    // Built before anything is stored, so a throw leaves the language unchanged too. If no menu
    // exists yet, this one is discarded and add() builds it later from ui_language_.
    UniqueMenu menu = build_menu(ui_language);
    ui_language_ = std::string(ui_language);
    if (!menu_) return;  // built with the icon, in the language then current
    menu_ = std::move(menu);
}

void TrayIcon::taskbar_created() {
    if (!wanted_) return;
    try {
        add();
        log::info(kLogTarget, "tray icon main-tray added to the notification area");
    } catch (const std::exception& e) {
        log::warn(kLogTarget, std::string("cannot add the tray icon main-tray: ") + e.what());
    }
}

void TrayIcon::remove() {
    // Cleared even if the icon was never added; otherwise the next taskbar announcement would add
    // it after all.
    wanted_ = false;
    if (!added_) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner_;
    data.uID = kTrayUid;
    notify_(NIM_DELETE, &data);
    // Cleared whatever the notification area answered, so a second call, or the destructor after
    // it, sends nothing.
    added_ = false;
}

std::optional<std::string_view> TrayIcon::pop_up_menu() {
    if (!added_ || !menu_) return std::nullopt;
    POINT at{};
    GetCursorPos(&at);
    // The menu closes on a click elsewhere only while its owner is the foreground window.
    SetForegroundWindow(owner_);
    // TPM_RETURNCMD hands the chosen id back here instead of sending WM_COMMAND to the owner. The
    // call runs its own message loop, so the owner's handlers can run before it returns.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu_.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, owner_, nullptr));
    // An empty message makes the owner's thread go through its queue once more, without which a
    // menu opened next may close at once.
    PostMessageW(owner_, WM_NULL, 0, 0);
    if (chosen == kShowCommand) return kTrayShowItem;
    if (chosen == kQuitCommand) return kTrayQuitItem;
    return std::nullopt;
}

}  // namespace vorlent::app::host
