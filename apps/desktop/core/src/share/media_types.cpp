/*
 * Finds a content type by isolating the last path component, lowering its extension and looking
 * that up, with a generic type as the fallback.
 */
#include "share/media_types.hpp"

#include <string>

namespace kovalin::share {

std::string_view share_content_type(std::string_view name) {
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name == "..") return kOctetStream;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return kOctetStream;
  // Just the last extension counts: `a/Photo.tar.GZ` looks up `gz`.
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return media_type_for_extension(ext).value_or(kOctetStream);
}

}  // namespace kovalin::share
