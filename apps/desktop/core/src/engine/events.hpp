#pragma once
// The value on the engine's event bus: a toast for the UI or a notice that
// becomes a desktop notification. Plain values; levels and kinds are static
// texts, the rest is copied in.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kovalin::engine {

struct Toast {
  std::string_view level;  // "success", "error", "info"
  std::string code;

  bool operator==(const Toast&) const = default;
};

struct Notice {
  std::string_view kind;  // "newDevice", "pairRequest", "incoming", ...
  std::string title;
  std::string detail;

  bool operator==(const Notice&) const = default;
};

struct EngineEvent {
  std::variant<Toast, Notice> value;

  static EngineEvent toast(std::string_view level, std::string_view code) {
    return {Toast{level, std::string(code)}};
  }
  static EngineEvent notice(std::string_view kind, std::string_view title, std::string_view detail) {
    return {Notice{kind, std::string(title), std::string(detail)}};
  }

  bool operator==(const EngineEvent&) const = default;
};

}  // namespace kovalin::engine
