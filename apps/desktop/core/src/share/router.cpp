/*
 * Matches a request target in two stages: the raw segments choose the route, then its parameters
 * are decoded and checked. The kind stays `none` when no shape fits. Once one fits, the kind is
 * set before decoding, so a bad parameter leaves both a kind and a `bad_request`; look at the
 * latter before using the token, index or name.
 */
#include "share/router.hpp"

#include <vector>

#include "share/download.hpp"
#include "validation/text.hpp"

namespace kovalin::share {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// At most five segments matter; a longer path matches nothing.
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    if (parts.size() > 5) return std::nullopt;
    auto slash = path.find('/');
    // Without a further slash this takes the whole rest, so `abc/` splits into `abc` and an empty
    // segment.
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    // `%4` ends too early and is refused; `%41` fits exactly and becomes "A".
    if (i + 2 >= segment.size()) return std::nullopt;
    int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string_view allowed_methods(RouteKind kind) { return kind == RouteKind::upload ? "PUT" : "GET, HEAD"; }

Route match_route(std::string_view target) {
  Route r;
  auto path = target.substr(0, target.find('?'));
  if (!path.starts_with('/')) return r;
  auto parts = split_path(path.substr(1));
  if (!parts || parts->empty() || (*parts)[0].empty()) return r;
  const auto& p = *parts;
  RouteKind kind = RouteKind::none;
  std::string_view param;
  // The empty second segment is the trailing slash; a bare `/{t}` has one segment and matches
  // nothing.
  if (p.size() == 2 && p[1].empty()) {
    kind = RouteKind::page;
  } else if (p.size() == 2 && p[1] == "all.zip") {
    kind = RouteKind::zip;
  } else if (p.size() == 3 && p[1] == "f" && !p[2].empty()) {
    kind = RouteKind::file;
    param = p[2];
  } else if (p.size() == 3 && p[1] == "up" && !p[2].empty()) {
    kind = RouteKind::upload;
    param = p[2];
  } else {
    return r;
  }
  r.kind = kind;
  auto token = percent_decode(p[0]);
  // Page and ZIP routes leave `param` empty, which decodes to an empty string and so cannot fail
  // here.
  auto value = percent_decode(param);
  if (!token || !value || !validation::is_valid_utf8(*token)) {
    r.bad_request = "Invalid URL";
    return r;
  }
  r.token = std::move(*token);
  if (kind == RouteKind::file) {
    // Parsed after decoding, so `%31` means 1. Whether such a file exists is not checked here.
    auto i = parse_plus_decimal(*value);
    if (!i || !validation::is_valid_utf8(*value)) {
      r.bad_request = "Invalid URL: Cannot parse `i` as an unsigned 64-bit number";
      return r;
    }
    r.index = *i;
  } else if (kind == RouteKind::upload) {
    r.name = std::move(*value);
  }
  return r;
}

}  // namespace kovalin::share
