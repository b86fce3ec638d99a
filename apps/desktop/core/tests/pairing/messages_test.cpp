/*
 * Checks how pairing messages are read and written. parse_pairing_message reads the text of an
 * outer message, read_step reads the step object carried in its data, and the builders' output is
 * compared as exact text. Both readers give nothing for an unknown or ill-typed "k" or "t", but a
 * known kind with a missing or ill-typed text field still comes back with that field empty, so the
 * caller has to check the fields it needs.
 */
#include "pairing/messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "protocol/strict_json.hpp"

namespace kovalin::pairing {
namespace {

using nlohmann::json;

// The five fields of a complete peer. A knock whose peer lacks os is refused below, while an array
// of five texts is accepted in place of the object.
const json kPeer = {{"deviceId", "0123456789abcdef0123456789abcdef"},
                    {"publicKey", "BAAA"},
                    {"name", "Laptop"},
                    {"type", "desktop"},
                    {"os", "Linux"}};

TEST(StepMessages, ReadsEachStepAndIgnoresTheRest) {
  struct Case {
    const char* name;
    json data;
    // Empty when the data is no step at all; a step with bad fields still has a value here.
    std::optional<StepMessage> step;
  };
  // The braces hold kind, nonce, mac and sig in that order. A field of the wrong type counts as
  // missing: a nonce of 5 reads the same as no nonce. A field that does not belong to the kind is
  // dropped, as with the mac of a reveal.
  const Case cases[] = {
      {"nonce", {{"k", "nonce"}, {"nonce", "n"}}, StepMessage{StepKind::nonce, "n", std::nullopt, std::nullopt}},
      {"nonce with mac", {{"k", "nonce"}, {"nonce", "n"}, {"mac", "m"}}, StepMessage{StepKind::nonce, "n", "m", {}}},
      {"nonce not a text", {{"k", "nonce"}, {"nonce", 5}}, StepMessage{StepKind::nonce, {}, {}, {}}},
      {"nonce missing", {{"k", "nonce"}}, StepMessage{StepKind::nonce, {}, {}, {}}},
      {"mac not a text", {{"k", "nonce"}, {"nonce", "n"}, {"mac", json::array()}},
       StepMessage{StepKind::nonce, "n", {}, {}}},
      {"reveal", {{"k", "reveal"}, {"nonce", "c"}}, StepMessage{StepKind::reveal, "c", {}, {}}},
      {"reveal carries no mac", {{"k", "reveal"}, {"nonce", "c"}, {"mac", "m"}},
       StepMessage{StepKind::reveal, "c", {}, {}}},
      {"accept", {{"k", "accept"}, {"sig", "s"}}, StepMessage{StepKind::accept, {}, {}, "s"}},
      {"accept without sig", {{"k", "accept"}}, StepMessage{StepKind::accept, {}, {}, {}}},
      {"reject", {{"k", "reject"}}, StepMessage{StepKind::reject, {}, {}, {}}},
      {"miss", {{"k", "miss"}}, StepMessage{StepKind::miss, {}, {}, {}}},
      {"unknown k", {{"k", "hello"}}, std::nullopt},
      {"k with a line feed", {{"k", "nonce\n"}}, std::nullopt},
      {"k in upper case", {{"k", "Nonce"}}, std::nullopt},
      {"k not a text", {{"k", 1}}, std::nullopt},
      {"no k", {{"nonce", "n"}}, std::nullopt},
      {"not an object", json::array({"nonce", "n"}), std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_step(c.data), c.step);
  }
}

TEST(StepMessages, BuiltStepsReadBackAndKeepKeyOrder) {
  // Keys are written in alphabetical order, so "mac" comes before "nonce" although it is the
  // second argument. The text comparisons here rely on that fixed order.
  EXPECT_EQ(protocol::write_generic(nonce_step("n", "m")), R"({"k":"nonce","mac":"m","nonce":"n"})");
  EXPECT_EQ(protocol::write_generic(nonce_step("n", std::nullopt)), R"({"k":"nonce","nonce":"n"})");
  EXPECT_EQ(protocol::write_generic(reveal_step("c")), R"({"k":"reveal","nonce":"c"})");
  EXPECT_EQ(protocol::write_generic(accept_step("s")), R"({"k":"accept","sig":"s"})");
  EXPECT_EQ(protocol::write_generic(reject_step()), R"({"k":"reject"})");
  EXPECT_EQ(protocol::write_generic(miss_step()), R"({"k":"miss"})");
  EXPECT_EQ(read_step(nonce_step("n", "m")), (StepMessage{StepKind::nonce, "n", "m", {}}));
}

TEST(PairingMessages, WrappersHaveTheirWireForm) {
  // value() throws if kPeer cannot be read, which fails the test here instead of at a later
  // comparison.
  const protocol::PeerInfo self = protocol::peer_info_from_value(kPeer).value();
  EXPECT_EQ(protocol::write_generic(lan_step_message(miss_step())), R"({"data":{"k":"miss"},"t":"pair-msg"})");
  EXPECT_EQ(protocol::write_generic(server_step_message("abc", reject_step())),
            R"({"data":{"k":"reject"},"t":"pair-msg","to":"abc"})");
  const std::string knock = protocol::write_generic(knock_message(self, "123456"));
  // A find result of 0 means the text starts this way; the rest of the peer is left unchecked.
  EXPECT_EQ(knock.find(R"({"code":"123456","peer":{"deviceId")"), 0u) << knock;
  // Without a code the key is left out, not written as null. That absence is what makes a knock a
  // nearby one.
  EXPECT_EQ(knock_message(self, std::nullopt).count("code"), 0u);
  EXPECT_EQ(protocol::write_generic(found_message(self, "cm")).find(R"({"commit":"cm","peer":)"), 0u);

  auto back = parse_pairing_message(protocol::write_generic(found_message(self, "cm")));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, PairingMessageType::found);
  EXPECT_EQ(back->peer, self);
  EXPECT_EQ(back->commit, "cm");
}

TEST(PairingMessages, ReadsLanAndServerMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<PairingMessageType> type;
    // The defaults let a row that gives only a type also demand that no code and no commit were
    // read.
    std::optional<std::string> code = std::nullopt;
    std::string commit = "";
  };
  const std::string peer = kPeer.dump();
  // An ill-typed code has two outcomes: a knock with the number 123456 has no code and so looks
  // like a nearby knock, while a pair-code with 4711 gives an empty text. A doubled key, a missing
  // brace or text after the object refuses the whole message.
  const Case cases[] = {
      {"nearby knock", R"({"t":"pair-knock","peer":)" + peer + "}", PairingMessageType::knock},
      {"code knock", R"({"t":"pair-knock","code":"123456","peer":)" + peer + "}", PairingMessageType::knock,
       "123456"},
      {"knock with a number code", R"({"t":"pair-knock","code":123456,"peer":)" + peer + "}",
       PairingMessageType::knock},
      {"knock without peer", R"({"t":"pair-knock","code":"123456"})", std::nullopt},
      {"knock with a peer lacking os", R"({"t":"pair-knock","peer":{"deviceId":"a","publicKey":"b","name":"c","type":"d"}})",
       std::nullopt},
      {"knock with peer as array", R"({"t":"pair-knock","peer":["a","b","c","d","e"]})", PairingMessageType::knock},
      {"found", R"({"t":"pair-found","commit":"cm","peer":)" + peer + "}", PairingMessageType::found, std::nullopt,
       "cm"},
      {"found without commit", R"({"t":"pair-found","peer":)" + peer + "}", PairingMessageType::found},
      {"request", R"({"t":"pair-request","peer":)" + peer + "}", PairingMessageType::request},
      {"code", R"({"t":"pair-code","code":"004711"})", PairingMessageType::code, "004711"},
      {"code not a text", R"({"t":"pair-code","code":4711})", PairingMessageType::code, ""},
      {"expired", R"({"t":"pair-expired"})", PairingMessageType::expired},
      {"error", R"({"t":"error","code":"pair-invalid"})", PairingMessageType::error, "pair-invalid"},
      {"error without code", R"({"t":"error"})", PairingMessageType::error},
      {"step over LAN", R"({"t":"pair-msg","data":{"k":"miss"}})", PairingMessageType::msg},
      {"step from the server", R"({"t":"pair-msg","from":"abc","data":{"k":"miss"}})", PairingMessageType::msg},
      {"outbound only", R"({"t":"pair-create","commit":"c"})", std::nullopt},
      {"t with a line feed", R"({"t":"pair-msg\n","data":{}})", std::nullopt},
      {"t not a text", R"({"t":1})", std::nullopt},
      {"duplicate t", R"({"t":"pair-expired","t":"pair-msg"})", std::nullopt},
      {"not JSON", R"({"t":"pair-expired")", std::nullopt},
      {"trailing text", R"({"t":"pair-expired"} {})", std::nullopt},
      {"array", R"(["pair-expired"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_pairing_message(c.text);
    // Compared before anything is read from m, so a row that expects a refusal can end at the next
    // line.
    ASSERT_EQ(m.has_value(), c.type.has_value());
    if (!m) continue;
    EXPECT_EQ(m->type, *c.type);
    EXPECT_EQ(m->code, c.code);
    EXPECT_EQ(m->commit, c.commit);
  }
  // A relayed step is read in two stages: the outer message gives the sender and the raw data,
  // then read_step gives the step.
  auto relayed = parse_pairing_message(R"({"t":"pair-msg","from":"abc","data":{"k":"accept","sig":"s"}})");
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->from, "abc");
  EXPECT_EQ(read_step(relayed->data), (StepMessage{StepKind::accept, {}, {}, "s"}));
}

}  // namespace
}  // namespace kovalin::pairing
