#pragma once
// The two connection status words the UI shows: the signaling connection's
// and the LAN service's. Plain values; `name` gives the word the UI reads.
#include <cstdint>
#include <string_view>

namespace kovalin::model {

enum class SignalingStatus : std::uint8_t { offline, connecting, online, off };
enum class LanStatus : std::uint8_t { off, on, error };

constexpr std::string_view name(SignalingStatus s) {
  switch (s) {
    case SignalingStatus::offline: return "offline";
    case SignalingStatus::connecting: return "connecting";
    case SignalingStatus::online: return "online";
    case SignalingStatus::off: return "off";
  }
  return "offline";
}

constexpr std::string_view name(LanStatus s) {
  switch (s) {
    case LanStatus::off: return "off";
    case LanStatus::on: return "on";
    case LanStatus::error: return "error";
  }
  return "off";
}

}  // namespace kovalin::model
