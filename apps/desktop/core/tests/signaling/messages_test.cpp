// The signaling records: how server messages read (a hostile server's table
// among them) and how client messages are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/labelled_text.hpp"
#include "identity/p256.hpp"
#include "protocol/ice_server.hpp"
#include "signaling/messages.hpp"

namespace kovalin::signaling {
namespace {

using json = nlohmann::json;
using protocol::IceServer;

// The expected value is a whole variant, so a case passes only when both the message kind and its
// fields match.
struct DecodeCase {
  const char* name;
  std::string text;
  ServerMessage expected;
};

std::vector<DecodeCase> decode_cases() {
  // One byte past the limit and exactly at it, to pin the comparison: the edge payload is
  // delivered, the longer one turns the message into Ignored.
  const std::string big(kMaxSignalPayload + 1, 'x');
  const std::string edge(kMaxSignalPayload, 'x');
  // Valid JSON of the wrong shape is no decoding error: a field of the wrong type reads as empty
  // or false, and an unusable t gives Ignored. In "mixed urls" the first entry keeps stun:a and
  // turn:c, losing the number, the object and the TCP transport URL. The bare string is no entry,
  // turns:d leaves its entry without a URL so the entry goes, and the last one stays with its
  // numeric username read as empty.
  return {
      {"challenge", R"({"t":"challenge","nonce":"n-1"})", Challenge{"n-1"}},
      {"keys in any order", R"({"nonce":"n","x":[1],"t":"challenge"})", Challenge{"n"}},
      {"numeric nonce", R"({"t":"challenge","nonce":12})", Challenge{""}},
      {"missing nonce", R"({"t":"challenge"})", Challenge{""}},
      {"welcome without servers", R"({"t":"welcome"})", Welcome{}},
      {"object iceServers", R"({"t":"welcome","iceServers":{"urls":"stun:a"}})", Welcome{}},
      {"mixed urls",
       R"({"t":"welcome","iceServers":[{"urls":["stun:a",5,{"u":1},"turn:b?transport=tcp","turn:c"],
           "username":"u","credential":"c"},"text",{"urls":"turns:d"},{"urls":"stun:e","username":7}]})",
       Welcome{{IceServer{{"stun:a", "turn:c"}, "u", "c"}, IceServer{{"stun:e"}, "", ""}}}},
      {"error with a text code", R"({"t":"error","code":"nope"})",
       ServerError{"nope", json::parse(R"({"t":"error","code":"nope"})")}},
      {"error with an object code", R"({"t":"error","code":{"a":1}})",
       ServerError{json::parse(R"({"a":1})"), json::parse(R"({"t":"error","code":{"a":1}})")}},
      {"error without code", R"({"t":"error"})", ServerError{nullptr, json::parse(R"({"t":"error"})")}},
      {"peer online", R"({"t":"peer","id":"abc","online":true})", PeerPresence{"abc", true}},
      {"numeric id", R"({"t":"peer","id":7,"online":true})", PeerPresence{"", true}},
      {"online as text", R"({"t":"peer","id":"abc","online":"true"})", PeerPresence{"abc", false}},
      {"online missing", R"({"t":"peer","id":"abc"})", PeerPresence{"abc", false}},
      {"signal", R"({"t":"signal","payload":"{\"v\":1}"})", RelayedSignal{R"({"v":1})"}},
      {"numeric payload", R"({"t":"signal","payload":5})", RelayedSignal{""}},
      {"payload at the limit", R"({"t":"signal","payload":")" + edge + "\"}", RelayedSignal{edge}},
      {"payload over the limit", R"({"t":"signal","payload":")" + big + "\"}", Ignored{"signal"}},
      {"pong", R"({"t":"pong"})", Pong{}},
      {"pairing with an object code", R"({"t":"pair-code","code":{}})",
       PairingTraffic{json::parse(R"({"t":"pair-code","code":{}})")}},
      {"pairing relay", R"({"t":"pair-msg","from":"a","data":{"k":"miss"}})",
       PairingTraffic{json::parse(R"({"t":"pair-msg","from":"a","data":{"k":"miss"}})")}},
      {"unknown t", R"({"t":"hello"})", Ignored{"hello"}},
      {"t differs in case", R"({"t":"Challenge","nonce":"n"})", Ignored{"Challenge"}},
      {"numeric t", R"({"t":5,"nonce":"n"})", Ignored{""}},
      {"missing t", R"({"nonce":"n"})", Ignored{""}},
      {"array", R"(["challenge"])", Ignored{""}},
      {"bare string", R"("challenge")", Ignored{""}},
  };
}

TEST(DecodeServerMessage, ReadsEachMessageByItsType) {
  for (const DecodeCase& c : decode_cases()) {
    auto decoded = decode_server_message(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().detail;
    EXPECT_EQ(*decoded, c.expected) << c.name;
  }
}

TEST(DecodeServerMessage, RefusesWhatIsNotJsonOrNotStrictJson) {
  // These give an error instead of Ignored. The duplicate key case would read as a challenge if
  // the last key simply won, the byte 0xff cannot occur in UTF-8, and the 200 nested arrays are
  // balanced, so only a depth limit can refuse them.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "hello there"},
      {"empty", ""},
      {"truncated", R"({"t":"challenge")"},
      {"duplicate key", R"({"t":"welcome","t":"challenge","nonce":"n"})"},
      {"ill-formed UTF-8", "{\"t\":\"challenge\",\"nonce\":\"\xff\"}"},
      {"two values", R"({"t":"pong"} {"t":"pong"})"},
      {"too deep", std::string(200, '[') + std::string(200, ']')},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(decode_server_message(text).has_value()) << name;
}

TEST(ServerError, RefusalReasonIsTheCodesJsonText) {
  // A missing code reads the same as an explicit null. Text keeps its JSON quotes, and object keys
  // come out sorted, so b before a in the input becomes a before b in the reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"t":"error","code":"x"})", R"(refused: "x")"},
      {R"({"t":"error","code":null})", "refused: null"},
      {R"({"t":"error"})", "refused: null"},
      {R"({"t":"error","code":{"b":1,"a":[2]}})", R"(refused: {"a":[2],"b":1})"},
      {R"({"t":"error","code":429})", "refused: 429"},
  };
  for (const auto& [text, reason] : cases) {
    auto decoded = decode_server_message(text);
    // The kind is checked first because std::get throws on any other alternative, which would end
    // the test without naming the case.
    ASSERT_TRUE(decoded && std::holds_alternative<ServerError>(*decoded)) << text;
    EXPECT_EQ(std::get<ServerError>(*decoded).refusal_reason(), reason) << text;
  }
}

TEST(ServerError, OnlyTheTextReplacedMeansReplaced) {
  // The match is exact: a capital letter or an array holding the right word does not count, and
  // neither does an error with no code.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"t":"error","code":"replaced"})", true},
      {R"({"t":"error","code":"Replaced"})", false},
      {R"({"t":"error","code":["replaced"]})", false},
      {R"({"t":"error"})", false},
  };
  for (const auto& [text, replaced] : cases) {
    auto decoded = decode_server_message(text);
    ASSERT_TRUE(decoded && std::holds_alternative<ServerError>(*decoded)) << text;
    EXPECT_EQ(std::get<ServerError>(*decoded).replaced(), replaced) << text;
  }
}

TEST(WriteClientMessage, WritesCompactJsonWithKeysInByteOrder) {
  // Keys are sorted at each level, so info holds name, os, type although Hello lists name, type,
  // os. A signal payload is itself a string and gets its quotes escaped once more. An empty
  // Presence still writes its ids array. In the last case the stray byte 0xff becomes EF BF BD,
  // the UTF-8 form of the replacement character, rather than making the write fail.
  const std::vector<std::pair<ClientMessage, std::string>> cases = {
      {Hello{"id1", "pk", "sg", "Desk \"A\"", "desktop", "Linux"},
       R"({"deviceId":"id1","info":{"name":"Desk \"A\"","os":"Linux","type":"desktop"},"publicKey":"pk","sig":"sg","t":"hello","v":1})"},
      {Presence{}, R"({"ids":[],"t":"presence"})"},
      {Presence{{"b", "a"}}, R"({"ids":["b","a"],"t":"presence"})"},
      {SignalOut{"peer", R"({"sig":"x"})"}, R"({"payload":"{\"sig\":\"x\"}","t":"signal","to":"peer"})"},
      {Ping{}, R"({"t":"ping"})"},
      {PairingOut{json{{"t", "pair-msg"}, {"to", "p"}, {"data", {{"k", "miss"}}}}},
       R"({"data":{"k":"miss"},"t":"pair-msg","to":"p"})"},
      {Hello{"id", "pk", "sg", "bad \xff", "desktop", "Linux"},
       "{\"deviceId\":\"id\",\"info\":{\"name\":\"bad \xEF\xBF\xBD\",\"os\":\"Linux\",\"type\":\"desktop\"},"
       "\"publicKey\":\"pk\",\"sig\":\"sg\",\"t\":\"hello\",\"v\":1}"},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(write_client_message(message), text);
}

TEST(AnswerChallenge, SignsTheAuthTextOfTheNonceAsReceived) {
  const auto identity = identity::DeviceIdentity::from_key(identity::SigningKey::generate());
  const protocol::PeerInfo self{identity.id, identity.public_key, "Desk", "desktop", "Linux"};
  // The odd nonces show that the value is neither trimmed nor escaped before signing: the empty
  // one leaves a blank middle line, and the one with a line feed makes the signed text four lines
  // long.
  for (std::string nonce : {"abc", "", "with\nline feed"}) {
    Hello hello = answer_challenge(identity, self, nonce);
    EXPECT_EQ(hello.device_id, identity.id);
    EXPECT_EQ(hello.public_key, identity.public_key);
    EXPECT_EQ((std::vector<std::string>{hello.name, hello.type, hello.os}),
              (std::vector<std::string>{"Desk", "desktop", "Linux"}));
    // Built by hand here instead of through a shared helper, so a change to the signed format in
    // answer_challenge makes this test fail.
    const std::string text = "kovalin-auth-v1\n" + nonce + "\n" + identity.id;
    // The key is new on each run, so the signature is verified rather than compared with a fixed
    // string.
    EXPECT_TRUE(identity::verify_p256_signature(identity.public_key, text, hello.sig)) << nonce;
    // The counterpart with one extra character shows that the verifier does tell texts apart;
    // without it, a verifier that accepted everything would pass.
    EXPECT_FALSE(identity::verify_p256_signature(identity.public_key, text + "x", hello.sig)) << nonce;
  }
}

}  // namespace
}  // namespace kovalin::signaling
