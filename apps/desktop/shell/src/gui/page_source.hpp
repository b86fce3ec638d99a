#pragma once
// What the `kovalin://app/` scheme answers for a path: the embedded UI's
// response, as the assets module serves it.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovalin::gui {

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using PageSource = std::function<PageResponse(std::string_view path)>;

PageSource embedded_pages();

}  // namespace kovalin::gui
