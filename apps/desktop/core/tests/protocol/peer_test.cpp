/*
 * Checks how peer descriptions and ICE candidates are written as JSON values and read back, and
 * how a list of ICE servers is picked out of a welcome message. Table rows hold JSON texts, which
 * go through parse and then into the reader under test; check_reader compares either the value
 * read or the kind of refusal. Written values are dumped with write_generic and compared as exact
 * text, so a change in key order, escaping or null handling fails here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/peer.hpp"

namespace kovalin::protocol {
namespace {

using json = nlohmann::json;

// A text that does not parse is recorded as a failure without ending the test, since a fatal
// ASSERT cannot be used in a function that returns a value. The caller then gets a null value,
// which the peer and candidate readers refuse with invalid_type.
json parse(std::string_view text) {
  auto v = parse_generic(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json();
}

// One row of a reader table: the text and what reading its value gives.
template <class T>
struct ReaderCase {
  const char* name;
  std::string text;
  std::optional<T> expected;  // nullopt: refused
  // Compared only for refused rows; a row with an expected value leaves it at the default.
  JsonErrorKind kind = JsonErrorKind::syntax;
};

// A failed ASSERT returns from this helper and so skips the rows after it, while a failed EXPECT
// lets the next row run. The reader's result has to test as a bool, give its value by dereference,
// and carry a kind and a detail in its error.
template <class T, class Read>
void check_reader(const std::vector<ReaderCase<T>>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(parse(c.text));
    if (!c.expected) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, c.kind) << r.error().detail;
      continue;
    }
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(*r, *c.expected);
  }
}

// The name holds a quote and a non-ASCII letter, so one record exercises both escaping and the
// passing through of UTF-8.
const PeerInfo kPeer{"0123456789abcdef0123456789abcdef", "BPk", "Lap\"top \u00E9", "desktop", "Linux"};

TEST(PeerInfo, WritesSortedKeysAndRoundTrips) {
  const json v = write_peer_info(kPeer);
  EXPECT_EQ(write_generic(v),
            R"({"deviceId":"0123456789abcdef0123456789abcdef","name":"Lap\"top )"
            "\u00E9"
            R"(","os":"Linux","publicKey":"BPk","type":"desktop"})");
  auto back = peer_info_from_value(v);
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, kPeer);

  PeerInfo bad = kPeer;
  // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte. The writer has to put
  // U+FFFD in its place, so the raw byte must not be found before the closing quote, and the name
  // reads back as x followed by that mark.
  bad.name = "x\xC3";
  EXPECT_EQ(write_generic(write_peer_info(bad)).find("\xC3\""), std::string::npos);
  EXPECT_EQ(peer_info_from_value(write_peer_info(bad))->name, "x\uFFFD");
}

TEST(PeerInfo, ReadsObjectAndArrayForms) {
  // Each field has its own letter, so a reader that swapped two positions or two keys would give a
  // different record.
  const PeerInfo positional{"a", "b", "c", "d", "e"};
  const std::vector<ReaderCase<PeerInfo>> cases = {
      {"any key order, extra key",
       R"({"os":"e","type":"d","x":{"deviceId":1},"name":"c","publicKey":"b","deviceId":"a"})", positional},
      {"array of five", R"(["a","b","c","d","e"])", positional},
      {"empty texts are texts", R"({"deviceId":"","publicKey":"","name":"","type":"","os":""})",
       PeerInfo{}},
      {"missing os", R"({"deviceId":"a","publicKey":"b","name":"c","type":"d"})", std::nullopt,
       JsonErrorKind::missing_field},
      {"os null", R"({"deviceId":"a","publicKey":"b","name":"c","type":"d","os":null})", std::nullopt,
       JsonErrorKind::invalid_type},
      {"name a number", R"({"deviceId":"a","publicKey":"b","name":7,"type":"d","os":"e"})", std::nullopt,
       JsonErrorKind::invalid_type},
      {"array of four", R"(["a","b","c","d"])", std::nullopt, JsonErrorKind::invalid_length},
      {"array of six", R"(["a","b","c","d","e","f"])", std::nullopt, JsonErrorKind::invalid_length},
      {"array with a number", R"(["a","b",3,"d","e"])", std::nullopt, JsonErrorKind::invalid_type},
      {"a string", R"("peer")", std::nullopt, JsonErrorKind::invalid_type},
      {"null", "null", std::nullopt, JsonErrorKind::invalid_type},
  };
  check_reader(cases, peer_info_from_value);
}

TEST(IceCandidate, AbsentOptionalsAreWrittenAsNull) {
  auto only = ice_candidate_from_value(parse(R"({"candidate":"candidate:1 1 udp 2 10.0.0.1 5000 typ host"})"));
  ASSERT_TRUE(only) << only.error().detail;
  EXPECT_EQ(only->sdpMid, std::nullopt);
  EXPECT_EQ(only->sdpMLineIndex, std::nullopt);
  EXPECT_EQ(only->usernameFragment, std::nullopt);
  // Absent members are still written, as null, so the object has the same four keys whatever is
  // set. sdpMLineIndex comes before sdpMid because the upper case L sorts below the lower case i.
  EXPECT_EQ(write_generic(write_ice_candidate(*only)),
            R"({"candidate":"candidate:1 1 udp 2 10.0.0.1 5000 typ host","sdpMLineIndex":null,)"
            R"("sdpMid":null,"usernameFragment":null})");

  // 65535 is the largest index the reader takes; the table below refuses 65536.
  const RTCIceCandidateInit full{"c", "0", 65535, "uf"};
  EXPECT_EQ(write_generic(write_ice_candidate(full)),
            R"({"candidate":"c","sdpMLineIndex":65535,"sdpMid":"0","usernameFragment":"uf"})");
  auto back = ice_candidate_from_value(write_ice_candidate(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

TEST(IceCandidate, ReaderTable) {
  // Refused indexes fall into two kinds. An integer outside 0 to 65535, such as -1 or 65536, is
  // invalid_value; anything that is not an integer is invalid_type, which covers "0", 1.0 and also
  // -0, since that parses as a floating-point number.
  const std::vector<ReaderCase<RTCIceCandidateInit>> cases = {
      {"nulls are absent", R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})",
       RTCIceCandidateInit{"c", {}, {}, {}}},
      {"index 0 and extra key", R"({"x":[1],"sdpMLineIndex":0,"candidate":"c"})", RTCIceCandidateInit{"c", {}, 0, {}}},
      {"array of four", R"(["c","m",1,"u"])", RTCIceCandidateInit{"c", "m", 1, "u"}},
      {"array with nulls", R"(["c",null,null,null])", RTCIceCandidateInit{"c", {}, {}, {}}},
      {"empty candidate text", R"({"candidate":""})", RTCIceCandidateInit{}},
      {"no candidate", R"({"sdpMid":"0"})", std::nullopt, JsonErrorKind::missing_field},
      {"candidate null", R"({"candidate":null})", std::nullopt, JsonErrorKind::invalid_type},
      {"index 65536", R"({"candidate":"c","sdpMLineIndex":65536})", std::nullopt, JsonErrorKind::invalid_value},
      {"index 70000", R"({"candidate":"c","sdpMLineIndex":70000})", std::nullopt, JsonErrorKind::invalid_value},
      {"index -1", R"({"candidate":"c","sdpMLineIndex":-1})", std::nullopt, JsonErrorKind::invalid_value},
      {"index as string", R"({"candidate":"c","sdpMLineIndex":"0"})", std::nullopt, JsonErrorKind::invalid_type},
      {"index 1.0", R"({"candidate":"c","sdpMLineIndex":1.0})", std::nullopt, JsonErrorKind::invalid_type},
      {"index -0", R"({"candidate":"c","sdpMLineIndex":-0})", std::nullopt, JsonErrorKind::invalid_type},
      {"sdpMid a number", R"({"candidate":"c","sdpMid":0})", std::nullopt, JsonErrorKind::invalid_type},
      {"ufrag a bool", R"({"candidate":"c","usernameFragment":true})", std::nullopt, JsonErrorKind::invalid_type},
      {"array of three", R"(["c","m",1])", std::nullopt, JsonErrorKind::invalid_length},
      {"array of five", R"(["c","m",1,"u","x"])", std::nullopt, JsonErrorKind::invalid_length},
      {"a number", "5", std::nullopt, JsonErrorKind::invalid_type},
  };
  check_reader(cases, ice_candidate_from_value);
}

TEST(IceCandidate, ValuesBuiltInCodeReadLikeParsedOnes) {
  // A signed integer member, as nlohmann stores a value assigned from int.
  json v = {{"candidate", "c"}, {"sdpMLineIndex", 3}};
  // A parsed 3 is stored as unsigned and an assigned int as signed, so the reader has to accept
  // both forms of the same index.
  EXPECT_EQ(ice_candidate_from_value(v)->sdpMLineIndex, 3);
  // A whole number held as a double is still refused, just as the text 1.0 is.
  v["sdpMLineIndex"] = 3.0;
  EXPECT_FALSE(ice_candidate_from_value(v));
}

TEST(CollectIceServers, WalksTheArrayInOrder) {
  // A stand-in per-element builder: strings become servers, "skip" gives none.
  auto build = [](const json& e) -> std::optional<std::string> {
    // The number 1 in the first row takes the first test and "skip" the second, so both ways of
    // giving no server are covered.
    if (!e.is_string() || e == "skip") return std::nullopt;
    return e.get<std::string>();
  };
  struct Case {
    const char* name;
    std::string welcome;
    std::vector<std::string> servers;
  } cases[] = {
      {"in order, skipped elements dropped", R"({"t":"welcome","iceServers":["a","skip",1,"b"]})", {"a", "b"}},
      {"missing", R"({"t":"welcome"})", {}},
      {"an object", R"({"iceServers":{"urls":"stun:x"}})", {}},
      {"a string", R"({"iceServers":"stun:x"})", {}},
      {"null", R"({"iceServers":null})", {}},
      {"welcome not an object", R"(["iceServers"])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Anything but an object with an array under iceServers yields an empty list, not an error,
    // and one element without a server does not stop the walk: "a", "skip", 1, "b" gives a and b.
    EXPECT_EQ(collect_ice_servers(parse(c.welcome), build), c.servers);
  }
}

}  // namespace
}  // namespace kovalin::protocol
