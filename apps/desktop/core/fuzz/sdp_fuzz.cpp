// SDP and candidate parsers: never crash, and whatever parse_sdp accepts survives our writer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtc/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kovalin::rtc::check_candidate(text);  // trickled candidates arrive alone
  auto parsed = kovalin::rtc::parse_sdp(text);
  if (!parsed) return 0;
  for (const auto& c : parsed->candidates) (void)kovalin::rtc::check_candidate(c);
  // Values that cannot be written back as one SDP line are the parser's to refuse.
  auto again = kovalin::rtc::parse_sdp(kovalin::rtc::write_sdp(*parsed, 1));
  if (!again || again->ice_ufrag != parsed->ice_ufrag || again->ice_pwd != parsed->ice_pwd ||
      again->fingerprints != parsed->fingerprints || again->setup != parsed->setup ||
      again->sctp_port != parsed->sctp_port || again->candidates != parsed->candidates)
    std::abort();
  return 0;
}
