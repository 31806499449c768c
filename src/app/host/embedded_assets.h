#pragma once
// The front end built into the program. The table is generated when the program is built
// (desktop/embed-assets.cmake) from ui/dist; it is empty when the front end was not built.

#include "app/host/assets.h"

namespace vorlent::app::host {

AssetTable embedded_asset_table();

}  // namespace vorlent::app::host
