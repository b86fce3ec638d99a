/*
 * Turns DCEP open and ack messages into bytes and back. An open is a 12-byte header with
 * big-endian numbers, followed by the label and protocol text without a separator; the two lengths
 * in the header tell where they split. The encoder cuts over-long texts, while the parser rejects
 * a size that does not add up.
 */
#include "rtc/dcep.hpp"

namespace kovalin::rtc {
namespace {
constexpr std::uint8_t kOpen = 0x03;
constexpr std::uint8_t kAck = 0x02;

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// parse_dcep() casts the byte to ChannelType after this check, so a new enum value must be listed
// here too.
bool known_type(std::uint8_t t) {
  switch (t) {
    case 0x00: case 0x01: case 0x02: case 0x80: case 0x81: case 0x82: return true;
    default: return false;
  }
}
}  // namespace

std::vector<std::uint8_t> encode_dcep(const DcepMessage& m) {
  std::vector<std::uint8_t> b;
  if (std::holds_alternative<DcepAck>(m)) {
    b.push_back(kAck);
    return b;
  }
  const auto& o = std::get<DcepOpen>(m);
  // The length fields have 16 bits, so a 70000-byte label is cut to 65535. Header and copy use the
  // same capped value.
  auto label_len = static_cast<std::uint16_t>(std::min<std::size_t>(o.label.size(), 0xffff));
  auto proto_len = static_cast<std::uint16_t>(std::min<std::size_t>(o.protocol.size(), 0xffff));
  b.reserve(12 + label_len + proto_len);
  b.push_back(kOpen);
  b.push_back(static_cast<std::uint8_t>(o.channel_type));
  put16(b, o.priority);
  put16(b, static_cast<std::uint16_t>(o.reliability >> 16));
  put16(b, static_cast<std::uint16_t>(o.reliability));
  put16(b, label_len);
  put16(b, proto_len);
  b.insert(b.end(), o.label.begin(), o.label.begin() + label_len);
  b.insert(b.end(), o.protocol.begin(), o.protocol.begin() + proto_len);
  return b;
}

Result<DcepMessage> parse_dcep(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail(Error::message("dcep", "empty message"));
  if (bytes[0] == kAck) {
    if (bytes.size() != 1) return fail(Error::message("dcep", "bad ack length"));
    return DcepAck{};
  }
  if (bytes[0] != kOpen) return fail(Error::message("dcep", "unknown message type"));
  if (bytes.size() < 12) return fail(Error::message("dcep", "short open"));
  const std::uint8_t* p = bytes.data();
  if (!known_type(p[1])) return fail(Error::message("dcep", "unknown channel type"));
  std::size_t label_len = get16(p + 8), proto_len = get16(p + 10);
  // An exact match keeps both reads below inside the span and refuses trailing bytes: label "chat"
  // without a protocol needs 12 + 4 + 0 = 16.
  if (bytes.size() != 12 + label_len + proto_len) return fail(Error::message("dcep", "bad open length"));
  DcepOpen o;
  o.channel_type = static_cast<ChannelType>(p[1]);
  o.priority = get16(p + 2);
  o.reliability = static_cast<std::uint32_t>(get16(p + 4)) << 16 | get16(p + 6);
  o.label.assign(reinterpret_cast<const char*>(p + 12), label_len);
  o.protocol.assign(reinterpret_cast<const char*>(p + 12 + label_len), proto_len);
  return o;
}

}  // namespace kovalin::rtc
