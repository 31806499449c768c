#pragma once
// Owners for the user-interface handles of the host (windows, menus, icons, GDI bitmaps).

#include "platform/handles.h"

namespace vorlent::app::host {

using WindowTraits = platform::NullableHandleTraits<HWND, &DestroyWindow>;
using MenuTraits = platform::NullableHandleTraits<HMENU, &DestroyMenu>;
using IconTraits = platform::NullableHandleTraits<HICON, &DestroyIcon>;
using GdiObjectTraits = platform::NullableHandleTraits<HGDIOBJ, &DeleteObject>;

using UniqueWindow = platform::UniqueHandleOf<WindowTraits>;
using UniqueMenu = platform::UniqueHandleOf<MenuTraits>;
using UniqueIcon = platform::UniqueHandleOf<IconTraits>;
using UniqueGdiObject = platform::UniqueHandleOf<GdiObjectTraits>;

}  // namespace vorlent::app::host
