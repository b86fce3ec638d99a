// Any request path: serve_asset answers 200 with a table entry, never
// anything else, since the fixture table holds its page.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/serve.hpp"

namespace kovalin::assets::testing {
const EmbeddedAssetSet& fixture_assets();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto r = kovalin::assets::serve_asset(kovalin::assets::testing::fixture_assets(), path);
  if (r.status != 200 || r.body.empty()) std::abort();
  if (r.content_type == "text/html" && r.header("Content-Security-Policy").empty()) std::abort();
  return 0;
}
