#pragma once
// The share's routes, from a raw request target: the path (the query is
// ignored) split on "/" first, then each parameter percent-decoded, so an
// encoded "/" stays inside its segment. Literal segments match as sent.
// Pure; no locks.
//
//   /{t}/          page         /{t}/f/{i}     file (i: unsigned decimal)
//   /{t}/all.zip   zip          /{t}/up/{name} upload
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovalin::share {

enum class RouteKind { none, page, file, zip, upload };

struct Route {
  RouteKind kind = RouteKind::none;
  std::string token;
  std::string name;         // upload: decoded bytes, checked by the handler
  std::uint64_t index = 0;  // file
  // A route matched but a parameter is unusable: answer 400 with this text.
  std::optional<std::string> bad_request;
};

Route match_route(std::string_view target);

// Percent-decoding of one segment; none for a "%" not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view segment);

// "GET, HEAD" or "PUT": what the route's path accepts.
std::string_view allowed_methods(RouteKind kind);

}  // namespace kovalin::share
