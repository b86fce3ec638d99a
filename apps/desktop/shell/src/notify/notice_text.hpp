#pragma once
// What a notice of the engine's bus becomes on the desktop: whether the
// user's notification flags let it through, its title and body in the
// settings language (Indonesian exactly for "id", English otherwise), and
// the sound the UI is asked to play. Pure functions.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/settings.hpp"

namespace kovalin::notify {

struct NoticeText {
  std::string title;
  std::string body;
  // The payload of the UI event "sound"; nothing: no sound event.
  std::optional<bool> sound;
};

// True when the flag that gates `kind` is on ("failed" gates every kind
// without a flag of its own).
bool notice_allowed(const protocol::Notify& flags, std::string_view kind);

// Nothing when the notice is gated off or its kind has no text. `sound` is
// set only when the sound flag is on and the kind has a sound.
std::optional<NoticeText> compose_notice(const protocol::Settings& settings, std::string_view kind,
                                         std::string_view title, std::string_view detail);

}  // namespace kovalin::notify
