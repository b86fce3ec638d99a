/*
 * Makes a page source that looks each path up in the built-in UI assets and copies the body into a
 * response that owns its bytes.
 */
#include "gui/page_source.hpp"

#include "assets/serve.hpp"
#include "assets/ui_assets.hpp"

namespace kovalin::gui {

PageSource embedded_pages() {
  return [](std::string_view path) {
    assets::AssetResponse asset = assets::serve_asset(assets::ui_assets(), path);
    PageResponse page;
    page.status = asset.status;
    page.content_type = std::move(asset.content_type);
    page.headers = std::move(asset.headers);
    page.body.assign(asset.body.begin(), asset.body.end());
    return page;
  };
}

}  // namespace kovalin::gui
