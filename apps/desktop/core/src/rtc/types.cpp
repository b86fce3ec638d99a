/*
 * Maps connection states and candidate types to fixed lower-case words. The returned views point
 * at string literals, so they stay valid for the whole run.
 */
#include "rtc/types.hpp"

namespace kovalin::rtc {

std::string_view to_string(PeerConnectionState s) {
  switch (s) {
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "unknown";
}

std::string_view to_string(CandidateType t) {
  switch (t) {
    case CandidateType::Host: return "host";
    case CandidateType::ServerReflexive: return "srflx";
    case CandidateType::PeerReflexive: return "prflx";
    case CandidateType::Relay: return "relay";
  }
  return "unknown";
}

}  // namespace kovalin::rtc
