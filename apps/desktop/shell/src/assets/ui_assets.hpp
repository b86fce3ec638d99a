#pragma once
// The program's web UI, built from apps/desktop/ui and compiled in by
// embed-assets (library kovalin_ui_assets). The window's scheme handler
// answers with `serve_asset(ui_assets(), path)`.
#include "assets/asset_set.hpp"

namespace kovalin::assets {

const EmbeddedAssetSet& ui_assets();

}  // namespace kovalin::assets
