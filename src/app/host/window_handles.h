#pragma once
// Owners for the user-interface handles of the host (windows, menus, icons, GDI bitmaps).

#include "platform/handles.h"

namespace vorlent::app::host {

struct WindowTraits {
    using handle_type = HWND;
    static HWND empty() noexcept { return nullptr; }
    static bool valid(HWND h) noexcept { return h != nullptr; }
    static void close(HWND h) noexcept { DestroyWindow(h); }
};

struct MenuTraits {
    using handle_type = HMENU;
    static HMENU empty() noexcept { return nullptr; }
    static bool valid(HMENU h) noexcept { return h != nullptr; }
    static void close(HMENU h) noexcept { DestroyMenu(h); }
};

struct IconTraits {
    using handle_type = HICON;
    static HICON empty() noexcept { return nullptr; }
    static bool valid(HICON h) noexcept { return h != nullptr; }
    static void close(HICON h) noexcept { DestroyIcon(h); }
};

struct GdiObjectTraits {
    using handle_type = HGDIOBJ;
    static HGDIOBJ empty() noexcept { return nullptr; }
    static bool valid(HGDIOBJ h) noexcept { return h != nullptr; }
    static void close(HGDIOBJ h) noexcept { DeleteObject(h); }
};

using UniqueWindow = platform::UniqueHandleOf<WindowTraits>;
using UniqueMenu = platform::UniqueHandleOf<MenuTraits>;
using UniqueIcon = platform::UniqueHandleOf<IconTraits>;
using UniqueGdiObject = platform::UniqueHandleOf<GdiObjectTraits>;

}  // namespace vorlent::app::host
