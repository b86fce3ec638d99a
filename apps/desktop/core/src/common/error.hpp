#pragma once
// Error values. Every fallible operation of the core returns
// `Result<T>` = `std::expected<T, Error>`; no exception crosses a module
// boundary. `Error::text` is either a short kebab-case code ("not-found",
// "bad-name") meant for the UI and peers, or a message with context.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kovalin {

struct Error {
  std::string text;

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}

  // A short code: the caller matches it by value.
  static Error code(std::string_view c) { return Error(std::string(c)); }
  // A message with context: "what failed: why".
  static Error message(std::string_view context, std::string_view why) {
    std::string t(context);
    t += ": ";
    t += why;
    return Error(std::move(t));
  }

  bool is(std::string_view c) const { return text == c; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string_view code) { return std::unexpected(Error::code(code)); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace kovalin
