// The test signaling server's side of the protocol, seen through the
// client's own connection and records: presence, relay, replacement and
// pairing by code. Later tests of the engine lean on exactly this.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_harness.hpp"
#include "server_process.hpp"

namespace kovalin::signaling::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Opens and greets one client; a test body stops at the first failure.
asio::awaitable<Result<TestClient>> welcomed(const ServerProcess& server, const identity::DeviceIdentity& id,
                                             const std::string& name) {
  auto client = co_await TestClient::open(server.url());
  if (!client) co_return fail(client.error());
  auto reply = co_await client->greet(id, name);
  if (!reply) co_return fail(reply.error());
  // greet also succeeds when the server answers with an error message, so the kind of reply
  // decides here.
  if (!std::holds_alternative<Welcome>(*reply)) co_return fail(Error("not welcomed"));
  // The connection moves out with the client and stays open for as long as the caller keeps the
  // returned object.
  co_return std::move(*client);
}

// Pairing messages go out as the pairing service builds them: JSON values.
asio::awaitable<Status> send_json(TestClient& client, json message) {
  ClientMessage out = PairingOut{std::move(message)};
  auto sent = co_await client.send(std::move(out));
  co_return sent;
}

// The text form of what a client reads next: "peer <id> on", "signal <payload>",
// "pair <message>", "error <code>", "pong", or the read's error.
asio::awaitable<std::string> next_seen(TestClient& client, std::chrono::milliseconds limit = 5s) {
  auto m = co_await client.next(limit);
  if (!m) co_return m.error().text();
  if (auto* p = std::get_if<PeerPresence>(&*m)) co_return "peer " + p->id + (p->online ? " on" : " off");
  if (auto* s = std::get_if<RelayedSignal>(&*m)) co_return "signal " + s->payload;
  // dump writes compact JSON with sorted keys, so callers can compare the whole message as text
  // whatever order the server wrote it in.
  if (auto* t = std::get_if<PairingTraffic>(&*m)) co_return "pair " + t->message.dump();
  // The code keeps its JSON form, so a text code appears in quotes: error "replaced". A numeric or
  // null code would show without them.
  if (auto* e = std::get_if<ServerError>(&*m)) co_return "error " + e->code.dump();
  if (std::holds_alternative<Pong>(*m)) co_return std::string("pong");
  // Kinds without a form of their own, such as a second Welcome, show up by type name and so fail
  // a comparison readably.
  co_return std::string(type_name(*m));
}

// GoogleTest builds a new fixture for each test, so a and b are fresh, distinct devices every time
// and no test depends on the ids of another.
class SignalingServer : public ::testing::Test {
 protected:
  identity::DeviceIdentity a = new_identity();
  identity::DeviceIdentity b = new_identity();
};

TEST_F(SignalingServer, WatchersHearDevicesComeAndGo) {
  ServerProcess server({});
  ASSERT_NE(server.port(), 0);
  // The lambda captures by reference and its coroutine keeps using those captures. The closure is
  // a temporary that lives until this full expression ends, which is after run_to_end has
  // returned, so it must be called in place like this.
  auto seen = run_to_end([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto ca = co_await welcomed(server, a, "A");
    if (!ca) co_return std::vector<std::string>{ca.error().text()};
    // Sent while B is still offline, so that the first notice is B's arrival. The second id
    // belongs to neither client; a notice about it, or an immediate "off" for B, would take the
    // place of the expected first line.
    ClientMessage watch_b = Presence{{b.id, std::string(32, '0')}};
    (void)co_await ca->send(std::move(watch_b));
    {
      // Kept in an inner scope because destroying cb is what ends B's connection.
      auto cb = co_await welcomed(server, b, "B");
      if (!cb) co_return std::vector<std::string>{cb.error().text()};
      out.push_back(co_await next_seen(*ca));
      // B watches A, who is already online: told at once.
      ClientMessage watch_a = Presence{{a.id}};
      (void)co_await cb->send(std::move(watch_a));
      out.push_back(co_await next_seen(*cb));
    }  // B's connection drops here
    // Has to follow the end of the scope above: the "off" notice is produced by the drop, and this
    // read waits up to 5 s for it.
    out.push_back(co_await next_seen(*ca));
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"peer " + b.id + " on", "peer " + a.id + " on", "peer " + b.id + " off"}));
}

TEST_F(SignalingServer, RelaysSignalsToOnlineDevicesOnlyAndAnswersPing) {
  ServerProcess server({});
  ASSERT_NE(server.port(), 0);
  auto seen = run_to_end([&]() -> asio::awaitable<std::vector<std::string>> {
    auto ca = co_await welcomed(server, a, "A");
    auto cb = co_await welcomed(server, b, "B");
    if (!ca || !cb) co_return std::vector<std::string>{"not welcomed"};
    // The signal to an unknown device goes first and the ping last. B's first message must then be
    // the offer, and A's first must be the pong, which shows that the lost signal was neither
    // delivered to B nor answered to A with an error.
    for (ClientMessage m : {ClientMessage{SignalOut{std::string(32, 'f'), "lost"}},
                            ClientMessage{SignalOut{b.id, R"({"kind":"offer"})"}}, ClientMessage{Ping{}}})
      (void)co_await ca->send(std::move(m));
    std::vector<std::string> out;
    out.push_back(co_await next_seen(*cb));
    out.push_back(co_await next_seen(*ca));
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{R"(signal {"kind":"offer"})", "pong"}));
}

TEST_F(SignalingServer, TellsTheOlderConnectionItWasReplaced) {
  ServerProcess server({});
  ASSERT_NE(server.port(), 0);
  auto seen = run_to_end([&]() -> asio::awaitable<std::string> {
    auto first = co_await welcomed(server, a, "A");
    // The same identity as the first, so both connections claim one device id; the differing name
    // has no part in it.
    auto second = co_await welcomed(server, a, "A again");
    if (!first || !second) co_return std::string("not welcomed");
    // Both clients are still alive at this point, so the notice comes from the server's
    // replacement and not from a local close.
    auto told = co_await next_seen(*first);
    co_return told;
  }());
  EXPECT_EQ(seen, R"(error "replaced")");
}

TEST_F(SignalingServer, PairsTwoDevicesByCodeAndRelaysTheirSteps) {
  ServerProcess server({});
  ASSERT_NE(server.port(), 0);
  auto seen = run_to_end([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto ca = co_await welcomed(server, a, "Creator");
    auto cb = co_await welcomed(server, b, "Joiner");
    if (!ca || !cb) co_return std::vector<std::string>{"not welcomed"};
    json sent1 = json{{"t", "pair-create"}, {"commit", "c1"}};
    (void)co_await send_json(*ca, std::move(sent1));
    auto code_msg = co_await ca->next();
    // The short list returned here cannot equal the six expected entries, so the test fails in the
    // comparison at the end.
    if (!code_msg || !std::holds_alternative<PairingTraffic>(*code_msg)) co_return out;
    const json code = std::get<PairingTraffic>(*code_msg).message.value("code", json());
    out.push_back(code.is_string() && code.get<std::string>().size() == 6 &&
                          code.get<std::string>().find_first_not_of("0123456789") == std::string::npos
                      ? "six digits"
                      : "bad code " + code.dump());
    // A wrong code made from the right one: the letter in front makes it seven characters, which
    // cannot match a six digit code. The join below with the real code then shows that a failed
    // attempt does not use the code up.
    json sent2 = json{{"t", "pair-join"}, {"code", "x" + code.get<std::string>()}};
    (void)co_await send_json(*cb, std::move(sent2));
    out.push_back(co_await next_seen(*cb));
    // A correct join produces two messages. The creator gets pair-request with the joiner's
    // details, and the joiner gets pair-found with the creator's details and the commit value c1
    // from pair-create.
    json sent3 = json{{"t", "pair-join"}, {"code", code}};
    (void)co_await send_json(*cb, std::move(sent3));
    out.push_back(co_await next_seen(*ca));
    out.push_back(co_await next_seen(*cb));
    json sent4 = json{{"t", "pair-join"}, {"code", code}};
    (void)co_await send_json(*cb, std::move(sent4));  // a code serves one joiner
    out.push_back(co_await next_seen(*cb));
    // The sender names the receiver in "to"; what arrives carries "from" with B's id instead,
    // while data passes through unchanged.
    json sent5 = json{{"t", "pair-msg"}, {"to", a.id}, {"data", {{"k", "miss"}}}};
    (void)co_await send_json(*cb, std::move(sent5));
    out.push_back(co_await next_seen(*ca));
    co_return out;
  }());
  // The names are those given to welcomed, and type and os come from self_of, so this checks that
  // the server passes on what each device said in its hello. Key order does not matter, since dump
  // sorts it.
  const json peer_b = {{"deviceId", b.id}, {"publicKey", b.public_key}, {"name", "Joiner"}, {"type", "desktop"}, {"os", "Linux"}};
  const json peer_a = {{"deviceId", a.id}, {"publicKey", a.public_key}, {"name", "Creator"}, {"type", "desktop"}, {"os", "Linux"}};
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "six digits",
                      R"(error "pair-invalid")",
                      "pair " + json{{"t", "pair-request"}, {"peer", peer_b}}.dump(),
                      "pair " + json{{"t", "pair-found"}, {"peer", peer_a}, {"commit", "c1"}}.dump(),
                      R"(error "pair-invalid")",
                      "pair " + json{{"t", "pair-msg"}, {"from", b.id}, {"data", {{"k", "miss"}}}}.dump(),
                  }));
}

TEST_F(SignalingServer, CancelledCodeIsGoneAndAnExpiredOneIsToldToBoth) {
  // A short expiry, so that the notice arrives inside the 5 s that next_seen waits.
  ServerProcess server({"--pair-expiry", "0.5"});
  ASSERT_NE(server.port(), 0);
  auto seen = run_to_end([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto ca = co_await welcomed(server, a, "A");
    auto cb = co_await welcomed(server, b, "B");
    if (!ca || !cb) co_return std::vector<std::string>{"not welcomed"};
    // Makes a code and returns it, or an empty string when the answer is no pairing message. The
    // closure is a named local, so its references to the surrounding coroutine stay valid across
    // each await.
    auto create = [&]() -> asio::awaitable<std::string> {
      json sent6 = json{{"t", "pair-create"}, {"commit", "c"}};
      (void)co_await send_json(*ca, std::move(sent6));
      auto m = co_await ca->next();
      if (!m || !std::holds_alternative<PairingTraffic>(*m)) co_return std::string();
      co_return std::get<PairingTraffic>(*m).message.value("code", std::string());
    };
    const std::string cancelled = co_await create();
    // The message names no code, so the server has to work out from the sender which one to drop.
    json sent7 = json{{"t", "pair-cancel"}};
    (void)co_await send_json(*ca, std::move(sent7));
    json sent8 = json{{"t", "pair-join"}, {"code", cancelled}};
    (void)co_await send_json(*cb, std::move(sent8));
    out.push_back(co_await next_seen(*cb));

    // A second pair-create from the same connection must work after a cancel, otherwise there
    // would be no live code to let expire.
    const std::string live = co_await create();
    json sent9 = json{{"t", "pair-join"}, {"code", live}};
    (void)co_await send_json(*cb, std::move(sent9));
    (void)co_await ca->next();  // pair-request
    (void)co_await cb->next();  // pair-found
    // The pair-request and pair-found messages had to be read off first, or they would be returned
    // here in place of the expiry. Both sides being told shows that a joined pairing still
    // expires.
    out.push_back(co_await next_seen(*ca));
    out.push_back(co_await next_seen(*cb));
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{R"(error "pair-invalid")", R"(pair {"t":"pair-expired"})",
                                            R"(pair {"t":"pair-expired"})"}));
}

}  // namespace
}  // namespace kovalin::signaling::test
