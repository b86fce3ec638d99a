#pragma once
// Data-channel establishment protocol (RFC 8832) messages, and the payload
// protocol identifiers that SCTP carries them and user data under.
// Pure functions; parsing fails with a message on any malformed input.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace kovalin::rtc {

enum Ppid : std::uint32_t {
  PpidDcep = 50,
  PpidString = 51,
  PpidBinaryPartial = 52,  // deprecated, still accepted
  PpidBinary = 53,
  PpidStringPartial = 54,  // deprecated, still accepted
  PpidStringEmpty = 56,
  PpidBinaryEmpty = 57,
};

enum class ChannelType : std::uint8_t {
  Reliable = 0x00,
  PartialReliableRexmit = 0x01,
  PartialReliableTimed = 0x02,
  ReliableUnordered = 0x80,
  PartialReliableRexmitUnordered = 0x81,
  PartialReliableTimedUnordered = 0x82,
};

struct DcepOpen {
  ChannelType channel_type = ChannelType::Reliable;
  std::uint16_t priority = 0;
  std::uint32_t reliability = 0;
  std::string label;
  std::string protocol;
  bool operator==(const DcepOpen&) const = default;
};
struct DcepAck {
  bool operator==(const DcepAck&) const = default;
};
using DcepMessage = std::variant<DcepOpen, DcepAck>;

std::vector<std::uint8_t> encode_dcep(const DcepMessage& m);
Result<DcepMessage> parse_dcep(std::span<const std::uint8_t> bytes);

}  // namespace kovalin::rtc
