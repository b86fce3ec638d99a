/*
 * Checks the DCEP codec against bytes laid out by hand. Each valid message must encode to the
 * expected bytes and parse back to an equal value, and damaged variants of a valid message must be
 * refused with an error that starts with "dcep: ". The expected bytes come from a separate helper,
 * so a mistake shared by encoder and parser still shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/dcep.hpp"

namespace kovalin::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a 12-byte header with its numbers in big-endian order, followed by the label and protocol
// text without terminators. A priority of 256 becomes the bytes 0x01, 0x00.
Bytes open_bytes(std::uint8_t type, std::uint16_t priority, std::uint32_t reliability, std::string label,
                 std::string protocol) {
  Bytes b = {0x03, type, static_cast<std::uint8_t>(priority >> 8), static_cast<std::uint8_t>(priority),
             static_cast<std::uint8_t>(reliability >> 24), static_cast<std::uint8_t>(reliability >> 16),
             static_cast<std::uint8_t>(reliability >> 8), static_cast<std::uint8_t>(reliability),
             static_cast<std::uint8_t>(label.size() >> 8), static_cast<std::uint8_t>(label.size()),
             static_cast<std::uint8_t>(protocol.size() >> 8), static_cast<std::uint8_t>(protocol.size())};
  for (const std::string* text : {&label, &protocol}) {
    for (char c : *text) b.push_back(static_cast<std::uint8_t>(c));
  }
  return b;
}

TEST(Dcep, EncodesAndParsesTheWireForm) {
  const struct {
    const char* name;
    DcepMessage message;
    Bytes wire;
  } cases[] = {
      {"ack", DcepAck{}, {0x02}},
      {"reliable ordered", DcepOpen{ChannelType::Reliable, 0, 0, "kovalin/1", ""},
       open_bytes(0x00, 0, 0, "kovalin/1", "")},
      {"with protocol and priority", DcepOpen{ChannelType::Reliable, 256, 0, "chat", "json"},
       open_bytes(0x00, 256, 0, "chat", "json")},
      {"unordered rexmit", DcepOpen{ChannelType::PartialReliableRexmitUnordered, 512, 3, "", ""},
       open_bytes(0x81, 512, 3, "", "")},
      {"timed, large value", DcepOpen{ChannelType::PartialReliableTimed, 0xffff, 0x01020304, "t", "p"},
       open_bytes(0x02, 0xffff, 0x01020304, "t", "p")},
      {"utf-8 label", DcepOpen{ChannelType::ReliableUnordered, 0, 0, "\xc3\xa9t\xc3\xa9", ""},
       open_bytes(0x80, 0, 0, "\xc3\xa9t\xc3\xa9", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_dcep(c.message), c.wire);
    // Parses the table's bytes and not the encoder's output, which keeps the two directions
    // independent.
    auto parsed = parse_dcep(c.wire);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, c.message);
  }
}

TEST(Dcep, RefusesMalformedMessages) {
  // This is 12 + 3 + 2 = 17 bytes, with the label length at offsets 8 and 9 and the protocol
  // length at 10 and 11. Setting offset 9 to 0x10 claims a 16-byte label where 5 bytes remain, and
  // setting offset 8 to 0xff claims 0xff03 = 65283.
  Bytes good = open_bytes(0x00, 0, 0, "abc", "xy");
  auto with = [&](std::size_t i, std::uint8_t v) {
    Bytes b = good;
    b[i] = v;
    return b;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  const struct {
    const char* name;
    Bytes wire;
  } cases[] = {
      {"empty", {}},
      {"unknown message type", {0x04}},
      {"ack with payload", {0x02, 0x00}},
      {"open header only part", {0x03, 0x00, 0x00}},
      {"open one byte short of header", Bytes(good.begin(), good.begin() + 11)},
      {"unknown channel type", with(1, 0x03)},
      {"unknown unordered channel type", with(1, 0x83)},
      {"label longer than message", with(9, 0x10)},
      {"protocol longer than message", with(11, 0x05)},
      {"payload cut short", Bytes(good.begin(), good.end() - 1)},
      {"trailing byte", trailing},
      {"lengths overflow", with(8, 0xff)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_dcep(c.wire);
    EXPECT_FALSE(parsed);
    // EXPECT_FALSE does not stop the test, and a successful result has no error to read.
    if (!parsed) {
      EXPECT_TRUE(parsed.error().text().starts_with("dcep: ")) << parsed.error().text();
    }
  }
}

}  // namespace
}  // namespace kovalin::rtc
