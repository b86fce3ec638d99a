#pragma once
// The DNS message format as mDNS/DNS-SD uses it: a reader that treats every
// datagram as hostile, and a writer with name compression.
//
// Contract
//   - Names are texts of labels joined by "." with a final "."; a "." or
//     "\" inside a label is written "\." or "\\". `same_name` compares them
//     as DNS does (ASCII case ignored).
//   - `parse` accepts one whole message of at most `kMaxMessage` bytes or
//     fails with a short reason. It refuses truncated data, compression
//     pointers that do not point strictly backwards (so no loop can form),
//     more than `kMaxPointers` jumps in a name, labels over 63 bytes, names
//     over 255 bytes on the wire, TXT data over `kMaxTxt` bytes, record
//     data that overruns its length, section counts the remaining bytes
//     could not hold, and trailing bytes after the last record.
//   - A, AAAA, PTR, SRV and TXT record data are decoded; other types keep
//     their raw bytes. The cache-flush bit of a record's class and the
//     unicast-response bit of a question's class are split off.
//   - `encode` never fails for names that `parse` produced or that follow
//     the rules above; a label or name too long for the wire is cut to fit.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "common/error.hpp"

namespace kovalin::lan::dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeNsec = 47;
inline constexpr std::uint16_t kTypeAny = 255;
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kFlagResponse = 0x8400;  // QR and AA

inline constexpr std::size_t kMaxMessage = 9000;
inline constexpr std::size_t kMaxTxt = 4096;
inline constexpr int kMaxPointers = 64;

struct Question {
  std::string name;
  std::uint16_t type = kTypeAny;
  bool unicast_response = false;
};

struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;
  bool operator==(const Srv&) const = default;
};

// The strings of a TXT record, each usually "key=value".
using Txt = std::vector<std::string>;
using Aaaa = std::array<std::uint8_t, 16>;
struct Ptr {
  std::string target;
  bool operator==(const Ptr&) const = default;
};
// Record data of a type not decoded here.
struct Raw {
  std::string bytes;
  bool operator==(const Raw&) const = default;
};

using RecordData = std::variant<Raw, boost::asio::ip::address_v4, Aaaa, Ptr, Srv, Txt>;

struct Record {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t klass = kClassIn;
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  RecordData data;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool is_response() const { return (flags & 0x8000) != 0; }
};

Result<Message> parse(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode(const Message& message);

// DNS name equality: ASCII letters compare without case.
bool same_name(std::string_view a, std::string_view b);
// The name with ASCII letters lowercased, as a map key.
std::string name_key(std::string_view name);
// One label escaped for a name text ("a.b" -> "a\.b").
std::string escape_label(std::string_view label);
// The first label of a name, unescaped ("kovalin-1\.2._x._tcp.local." -> "kovalin-1.2").
std::string first_label(std::string_view name);
// True when record data of two records are the same (for caches and
// known-answer lists).
bool same_data(const RecordData& a, const RecordData& b);

}  // namespace kovalin::lan::dns
