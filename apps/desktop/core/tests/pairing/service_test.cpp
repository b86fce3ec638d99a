#include "pairing/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ranges>
#include <string>

#include "identity/identity.hpp"
#include "pairing/exchange.hpp"
#include "pairing/messages.hpp"
#include "pairing_net.hpp"

namespace kovalin::pairing::testing {
namespace {

class PairingFlow : public PairingNet {
 public:
  // Needs both sides in "confirm". The order matters: a answers first and has to wait, and b's
  // answer then completes both. The outcome is not checked here, so callers follow with
  // expect_trusted.
  void confirm_both(Device& a, Device& b) {
    a.engine->pairing().confirm_pairing(true);
    net_.pump();
    EXPECT_EQ(a.view().stage, "waitingPeer");
    b.engine->pairing().confirm_pairing(true);
    net_.pump();
  }

  static void expect_trusted(Device& d, const Device& peer, std::string_view verified) {
    // The result has to agree in three places: the trusted list, the session view and the snapshot
    // for the UI. A failed ASSERT leaves only this helper, and the calling test runs on.
    const auto trusted = d.engine->trusted_devices();
    auto it = trusted.find(peer.id());
    ASSERT_NE(it, trusted.end()) << "not trusted";
    EXPECT_EQ(it->second.public_key, peer.engine->identity().public_key);
    EXPECT_EQ(it->second.verified, verified);
    EXPECT_EQ(d.view().stage, "done");
    // ... and the UI state shows it among the devices, with the outcome.
    const auto state = d.engine->snapshot();
    auto shown = std::ranges::find_if(state.devices, [&](const auto& v) { return v.id == peer.id(); });
    ASSERT_NE(shown, state.devices.end());
    EXPECT_TRUE(shown->trusted);
    EXPECT_EQ(shown->verified, std::optional<std::string>(verified));
    ASSERT_TRUE(state.pairing);
    EXPECT_EQ(state.pairing->stage, "done");
  }

  static bool has_toast(Device& d, std::string_view code) {
    // Draining empties the whole event queue even when an early event matches, so a later check on
    // the same device sees only newer events.
    for (const auto& e : d.drain_events()) {
      if (auto* t = std::get_if<engine::Toast>(&e.value); t && t->code == code) return true;
    }
    return false;
  }

  static std::vector<engine::Notice> notices(Device& d) {
    std::vector<engine::Notice> out;
    // This uses up the queue too, toasts included. A test can call it just to discard the notices
    // so far.
    for (const auto& e : d.drain_events()) {
      if (auto* n = std::get_if<engine::Notice>(&e.value)) out.push_back(*n);
    }
    return out;
  }

  // Both in "confirm" through the relay; returns A's code.
  std::string pair_to_confirm(Device& a, Device& b) {
    a.engine->pairing().create_pairing();
    // The server assigns the code, so it can be read only after pair-create and the pair-code
    // reply have been delivered.
    net_.pump();
    const std::string code = a.view().code;
    b.engine->pairing().join_pairing(code);
    // Runs join, request, nonce and reveal in one go. A test that has set tamper may find the two
    // sides in "exchange" or "failed" after this instead of "confirm".
    net_.pump();
    return code;
  }

  // Steps `from` sent to the server, by their "k".
  std::vector<json> relayed(const Device& from, std::string_view k) {
    std::vector<json> out;
    // The server logs a message before tamper sees it, so this finds steps in the form they were
    // sent, including those that were then dropped.
    for (const auto& [id, msg] : net_.server_log) {
      // The type is tested first because messages such as pair-join have no "data", and a const
      // json must not be indexed with a missing key.
      if (id == from.id() && msg.value("t", "") == "pair-msg" && msg["data"].value("k", "") == k) out.push_back(msg);
    }
    return out;
  }
};

TEST_F(PairingFlow, CodeThroughTheRelayEndsWithBothTrusting) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  a.engine->pairing().create_pairing();
  net_.pump();
  const auto shown = a.view();
  EXPECT_EQ(shown.stage, "code");
  ASSERT_EQ(shown.code.size(), 6u);
  // rfind at position 0 tests only the start of the link; the secret after the last dot is not
  // known to the test.
  EXPECT_EQ(shown.qr.rfind("https://pair.example/#pair=" + shown.code + "." + a.id() + ".", 0), 0u) << shown.qr;
  // The clock is fake and has not moved since the code was made, so the expiry can be compared
  // exactly.
  EXPECT_EQ(shown.expiresAt, clock_->wall_millis() + kCodeLifetimeMs);

  // Typed with a dash in the middle.
  b.engine->pairing().join_pairing(shown.code.substr(0, 3) + "-" + shown.code.substr(3));
  net_.pump();
  const auto va = a.view();
  const auto vb = b.view();
  EXPECT_EQ(va.stage, "confirm");
  EXPECT_EQ(vb.stage, "confirm");
  ASSERT_EQ(va.sas.size(), 6u);
  EXPECT_EQ(va.sas, vb.sas);
  ASSERT_TRUE(va.peer && vb.peer);
  EXPECT_EQ(va.peer->name, "beta");
  EXPECT_EQ(vb.peer->name, "alpha");

  // Steps go through the server addressed to the peer; a typed code sends no tag.
  const auto nonce = relayed(b, "nonce");
  ASSERT_EQ(nonce.size(), 1u);
  EXPECT_EQ(nonce[0]["to"], a.id());
  EXPECT_FALSE(nonce[0]["data"].contains("mac"));

  confirm_both(a, b);
  expect_trusted(a, b, "code");
  expect_trusted(b, a, "code");
  EXPECT_TRUE(has_toast(b, "paired"));
  const auto na = notices(a);
  // The creator gets one notice for the joiner's request, titled with the joiner's name.
  ASSERT_EQ(na.size(), 1u);
  EXPECT_EQ(na[0].kind, "pairRequest");
  EXPECT_EQ(na[0].title, "beta");
}

TEST_F(PairingFlow, QrLinkBindsTheAttemptToTheSecret) {
  struct Row {
    const char* name;
    // Turns the link the creator shows into the text the joiner enters.
    std::function<std::string(std::string link, const std::string& id)> scanned;
  };
  const Row rows[] = {
      {"link as shown", [](std::string link, const std::string&) { return link; }},
      {"device id in upper case",
       [](std::string link, const std::string& id) {
         std::string upper = id;
         std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
         // The shown link holds the id in lower case, so find succeeds and only the id is changed;
         // the secret must keep its case.
         link.replace(link.find(id), id.size(), upper);
         return "  " + link + "\n";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& a = add_device("alpha");
    auto& b = add_device("beta");
    a.engine->pairing().create_pairing();
    net_.pump();
    const auto shown = a.view();
    b.engine->pairing().join_pairing(row.scanned(shown.qr, a.id()));
    net_.pump();
    ASSERT_EQ(b.view().stage, "confirm") << b.view().error;
    EXPECT_TRUE(a.view().qrVerified);
    EXPECT_TRUE(b.view().qrVerified);
    // Only the code reaches the server, never the id or the secret.
    auto join = std::ranges::find_if(net_.server_log | std::views::reverse,
                                     [](const auto& e) { return e.second.value("t", "") == "pair-join"; });
    // The log still holds the join of the row before, so the search runs from the end to reach
    // this row's own.
    ASSERT_NE(join, (net_.server_log | std::views::reverse).end());
    const auto& [from, msg] = *join;
    EXPECT_EQ(from, b.id());
    // Comparing the whole message also shows that no further field was sent.
    EXPECT_EQ(msg, (json{{"t", "pair-join"}, {"code", shown.code}}));
    confirm_both(a, b);
    // Only b used the link, yet both sides record "qr", as both views had qrVerified set.
    expect_trusted(a, b, "qr");
    expect_trusted(b, a, "qr");
  }
}

TEST_F(PairingFlow, CodeFoundOverTheLanPastADeviceWithoutIt) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  auto& c = add_device("gamma");
  // With the server down for all three, only the LAN is left to carry the code.
  for (auto* d : {&a, &b, &c}) d->transport->signaling_up = false;
  a.engine->set_lan_status(model::LanStatus::on);
  a.engine->pairing().create_pairing();
  // No pump is needed before this: without a server the creator makes the code itself. Such a code
  // has no QR link, hence the empty qr below.
  const auto shown = a.view();
  ASSERT_EQ(shown.stage, "code");
  EXPECT_TRUE(shown.qr.empty());

  // c does not hold the code, so if the search asks it first it has to go on to a after the
  // "miss".
  see_nearby(b, c);
  see_nearby(b, a);
  // connect returns the ends in the order of its arguments, so ba records what b sends to a, and
  // ab what a sends back.
  auto [ba, ab] = connect(b, a);
  auto [bc, cb] = connect(b, c);
  b.engine->pairing().join_pairing(shown.code);
  // The search sleeps on the fake clock, so a plain pump is not enough; up to 10,000 ms of fake
  // time may pass.
  ASSERT_TRUE(pump_until([&] { return stage_is(b, "confirm"); }, 10'000)) << b.view().stage;
  EXPECT_EQ(a.view().sas, b.view().sas);

  // The knock names the code; a device without it answers "miss".
  const auto knocks = ba->sent();
  ASSERT_FALSE(knocks.empty());
  EXPECT_EQ(knocks[0].find(R"({"code":")" + shown.code + R"(","peer":{)"), 0u) << knocks[0];
  // The loop also passes if c sent nothing, which happens when the search reaches a first.
  for (const auto& text : cb->sent()) EXPECT_EQ(text, R"({"data":{"k":"miss"},"t":"pair-msg"})");

  confirm_both(a, b);
  expect_trusted(a, b, "code");
  expect_trusted(b, a, "code");
  EXPECT_TRUE(net_.server_log.empty());
  // A knock with a code it does not hold opens no session on c.
  EXPECT_FALSE(c.engine->pairing_view());
}

TEST_F(PairingFlow, NearbyDeviceBecomesTheCreator) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  auto [ba, ab] = connect(b, a);
  // run returns once the coroutine has ended; what it sent still sits in the queue until the pump.
  run(b.engine->pairing().pair_nearby(a.id()));
  net_.pump();
  // a did nothing itself: the knock without a code opened its session and gave it the creator's
  // role.
  EXPECT_EQ(a.view().role, "creator");
  EXPECT_EQ(a.view().stage, "confirm");
  EXPECT_EQ(b.view().stage, "confirm");
  EXPECT_EQ(a.view().sas, b.view().sas);
  // Every step stays on the link, none goes through the server.
  EXPECT_TRUE(relayed(b, "nonce").empty());
  confirm_both(a, b);
  expect_trusted(a, b, "code");
  expect_trusted(b, a, "code");
}

TEST_F(PairingFlow, EndsOfAnAttemptCarryTheirCodes) {
  struct Row {
    const char* name;
    std::function<void(PairingFlow&, Device& a, Device& b)> act;
    // What each side should show at the end. An empty text accepts no session as well as any stage
    // but "done".
    const char* a_error;  // "" when A's slot ends empty
    const char* b_error;
  };
  const Row rows[] = {
      {"joiner declines",
       [](PairingFlow& t, Device& a, Device& b) {
         t.pair_to_confirm(a, b);
         // The two sides see different codes for one refusal: the device that declines shows
         // "declined", its peer "rejected".
         b.engine->pairing().confirm_pairing(false);
       },
       "rejected", "declined"},
      {"creator closes in confirm",
       [](PairingFlow& t, Device& a, Device& b) {
         t.pair_to_confirm(a, b);
         a.engine->pairing().close_pairing();
       },
       "", "rejected"},
      {"server expiry",
       [](PairingFlow& t, Device& a, Device& b) {
         t.pair_to_confirm(a, b);
         // to_device puts the message straight into the queue for the device, past both the
         // server's log and tamper.
         t.net_.to_device(a.id(), {{"t", "pair-expired"}});
         t.net_.to_device(b.id(), {{"t", "pair-expired"}});
       },
       "expired", "expired"},
      {"server error without a code",
       [](PairingFlow& t, Device& a, Device& b) {
         t.pair_to_confirm(a, b);
         // The server's own error code is shown as it came. One that is missing or empty, as in
         // this row and the next, becomes "error".
         t.net_.to_device(a.id(), {{"t", "error"}, {"code", "rate-limited"}});
         t.net_.to_device(b.id(), {{"t", "error"}});
       },
       "rate-limited", "error"},
      {"server error with an empty code",
       [](PairingFlow& t, Device& a, Device& b) {
         t.pair_to_confirm(a, b);
         t.net_.to_device(a.id(), {{"t", "error"}, {"code", ""}});
         t.net_.to_device(b.id(), {{"t", "error"}, {"code", ""}});
       },
       "error", "error"},
      {"signaling lost",
       [](PairingFlow& t, Device& a, Device& b) {
         t.pair_to_confirm(a, b);
         a.engine->pairing().pairing_signaling_lost();
         b.engine->pairing().pairing_signaling_lost();
       },
       "connection", "connection"},
      {"LAN link lost",
       [](PairingFlow& t, Device& a, Device& b) {
         auto [ba, ab] = t.connect(b, a);
         t.run(b.engine->pairing().pair_nearby(a.id()));
         t.net_.pump();
         a.engine->pairing().pairing_signaling_lost();  // a session on a link ignores the server
         // Both ends are closed first, so nothing sent in reaction to the loss can reach the other
         // side and change its error.
         ab->end();
         ba->end();
         a.engine->pairing().pairing_link_lost(ab);
         b.engine->pairing().pairing_link_lost(ba);
       },
       "connection", "connection"},
      {"nearby device busy",
       [](PairingFlow& t, Device& a, Device& b) {
         a.engine->pairing().create_pairing();
         t.net_.pump();
         auto [ba, ab] = t.connect(b, a);
         // a already has a session showing a code, so the nearby knock is turned away and a's own
         // session is not completed.
         t.run(b.engine->pairing().pair_nearby(a.id()));
       },
       "", "rejected"},
      {"fifth wrong code knock",
       [](PairingFlow& t, Device& a, Device& b) {
         a.transport->signaling_up = false;
         a.engine->set_lan_status(model::LanStatus::on);
         a.engine->pairing().create_pairing();
         // The code is not known beforehand, so the wrong one is picked to differ: 111111 if the
         // code is 000000, otherwise 000000.
         const std::string wrong = a.view().code == "000000" ? "111111" : "000000";
         auto [ba, ab] = t.connect(b, a);
         for (int i = 0; i < 5; ++i) {
           // The knock is sent by hand, so b never opens a session and its expected error is
           // empty.
           ba->send(protocol::write_generic(knock_message(b.engine->self_info(), wrong)));
           t.net_.pump();
           // After knocks one to four the code still stands; the fifth ends the session with
           // "expired".
           if (i < 4) {
             EXPECT_EQ(a.view().stage, "code");
           }
         }
         EXPECT_EQ(ab->sent().size(), 5u);  // every knock was answered
       },
       "expired", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& a = add_device("alpha");
    auto& b = add_device("beta");
    row.act(*this, a, b);
    net_.pump();
    auto check = [](Device& d, std::string_view error) {
      auto v = d.engine->pairing_view();
      if (error.empty()) {
        if (v) {
          EXPECT_NE(v->stage, "done");
        }
        return;
      }
      // Inside a lambda, ASSERT returns from the lambda only, so the check of the other device
      // still runs.
      ASSERT_TRUE(v);
      EXPECT_EQ(v->stage, "failed");
      EXPECT_EQ(v->error, error);
    };
    check(a, row.a_error);
    check(b, row.b_error);
    EXPECT_TRUE(a.engine->trusted_devices().empty());
    EXPECT_TRUE(b.engine->trusted_devices().empty());
  }
}

TEST_F(PairingFlow, StartsThatCannotGoOnFail) {
  struct Row {
    const char* name;
    std::function<void(PairingFlow&, Device& d, Device& other)> act;
    const char* error;
    // The least fake time the attempt has to last before it fails; 0 puts no lower bound on it.
    std::int64_t fake_ms_at_least;
  };
  const Row rows[] = {
      {"not a code", [](PairingFlow&, Device& d, Device&) { d.engine->pairing().join_pairing("12345a"); }, "bad-code", 0},
      {"link with a short secret",
       [](PairingFlow&, Device& d, Device& o) { d.engine->pairing().join_pairing("x#pair=123456." + o.id() + ".short"); },
       "bad-code", 0},
      {"no server and no LAN",
       [](PairingFlow&, Device& d, Device&) {
         d.transport->signaling_up = false;
         d.engine->pairing().create_pairing();
       },
       "offline", 0},
      {"no server and not visible",
       [](PairingFlow&, Device& d, Device&) {
         d.transport->signaling_up = false;
         // The LAN being on is not enough: a device set to be invisible cannot offer a code there
         // either, so the error is the same as without a LAN.
         d.engine->set_lan_status(model::LanStatus::on);
         ASSERT_TRUE(d.engine->update_settings({{"visible", false}}));
         d.engine->pairing().create_pairing();
       },
       "offline", 0},
      {"LAN search with nobody nearby",
       [](PairingFlow&, Device& d, Device&) {
         d.transport->signaling_up = false;
         d.engine->pairing().join_pairing("123456");
       },
       "offline", 0},
      {"LAN search where nobody answers",
       [](PairingFlow& t, Device& d, Device& o) {
         d.transport->signaling_up = false;
         see_nearby(d, o);
         // It has no peer engine, so the knock is queued and then dropped at the pump. The search
         // has to give up by itself, after at least 3000 ms of fake time.
         auto silent = std::make_shared<LinkEnd>(t.net_);  // delivers nowhere
         d.transport->set_route(o.id(), silent);
         d.engine->pairing().join_pairing("123456");
       },
       "pair-invalid", 3000},
      {"server does not know the code and nobody is nearby",
       [](PairingFlow&, Device& d, Device&) { d.engine->pairing().join_pairing("999999"); }, "pair-invalid", 0},
      {"nearby device unreachable",
       [](PairingFlow& t, Device& d, Device& o) { t.run(d.engine->pairing().pair_nearby(o.id())); }, "unreachable", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& d = add_device("delta");
    auto& o = add_device("omega");
    // Earlier rows have moved the shared clock on, so the time is measured from here.
    const std::int64_t start = clock_->wall_millis();
    row.act(*this, d, o);
    // Some rows fail at once and others only after a search, so fake time is moved on until the
    // stage changes.
    ASSERT_TRUE(pump_until([&] { return stage_is(d, "failed"); }, 10'000)) << d.view().stage;
    EXPECT_EQ(d.view().error, row.error);
    EXPECT_GE(clock_->wall_millis() - start, row.fake_ms_at_least);
  }
}

// A relay (or a LAN host that learnt the code) that answers the creator
// with a nonce it cannot use, reads the revealed nonce and tries again.
TEST_F(PairingFlow, RelayCannotRetryTheJoinersNonce) {
  struct Row {
    const char* name;
    // Makes the first nonce unusable in one way; each row must end in the same error.
    std::function<void(json& data)> spoil;
  };
  const Row rows[] = {
      {"empty nonce", [](json& d) { d["nonce"] = ""; }},
      {"missing nonce", [](json& d) { d.erase("nonce"); }},
      {"nonce one character short", [](json& d) { d["nonce"] = d["nonce"].get<std::string>().substr(1); }},
      {"nonce not a text", [](json& d) { d["nonce"] = 7; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& a = add_device("alpha");
    auto& b = add_device("beta");
    json held;
    net_.tamper = [&](const std::string& from, json& msg) {
      // held is null only until the first nonce has passed, so just that one is spoiled and the
      // second try goes through as it is.
      if (from == b.id() && msg.value("t", "") == "pair-msg" && msg["data"].value("k", "") == "nonce" &&
          held.is_null()) {
        // The copy is taken before the change, so the second try carries the joiner's valid nonce.
        held = msg["data"];
        row.spoil(msg["data"]);
      }
      return true;
    };
    pair_to_confirm(a, b);
    ASSERT_FALSE(held.is_null());
    // The second try, after whatever the creator revealed.
    net_.to_device(a.id(), {{"t", "pair-msg"}, {"from", b.id()}, {"data", held}});
    net_.pump();
    // tamper refers to held and row, which end with this pass of the loop, so it is cleared before
    // then.
    net_.tamper = nullptr;

    EXPECT_EQ(a.view().stage, "failed");
    // The first bad nonce already ended the session, so the good one that followed could not
    // revive it.
    EXPECT_EQ(a.view().error, "bad-commit");
    EXPECT_TRUE(a.view().sas.empty());
    // If the creator revealed its nonce after an unusable one, the next try could be chosen to
    // suit it. The log would show even a reveal that was dropped later.
    EXPECT_TRUE(relayed(a, "reveal").empty()) << "the creator revealed its nonce";
    EXPECT_NE(b.view().stage, "confirm");
    // Confirming a session that is not in "confirm" must not lead to trust on either side.
    a.engine->pairing().confirm_pairing(true);
    b.engine->pairing().confirm_pairing(true);
    net_.pump();
    EXPECT_TRUE(a.engine->trusted_devices().empty());
    EXPECT_TRUE(b.engine->trusted_devices().empty());
  }
}

TEST_F(PairingFlow, RelayedRevealMustOpenTheCommitment) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  net_.tamper = [&](const std::string& from, json& msg) {
    if (from == a.id() && msg.value("t", "") == "pair-msg" && msg["data"].value("k", "") == "reveal") {
      // The joiner got the commitment with pair-found, and an empty nonce cannot match it.
      msg["data"]["nonce"] = "";
    }
    return true;
  };
  pair_to_confirm(a, b);
  EXPECT_EQ(b.view().stage, "failed");
  EXPECT_EQ(b.view().error, "bad-commit");
}

TEST_F(PairingFlow, SecondIdentityOnTheServerPathIsIgnored) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  auto& c = add_device("gamma");
  json held;
  net_.tamper = [&](const std::string& from, json& msg) {
    if (from == b.id() && msg.value("t", "") == "pair-msg" && msg["data"].value("k", "") == "nonce") {
      // The whole message is kept, with its "to", so that it can be sent through the server again
      // later.
      held = msg;
      return false;  // the exchange waits in "exchange" on both sides
    }
    return true;
  };
  pair_to_confirm(a, b);
  ASSERT_EQ(a.view().stage, "exchange");
  ASSERT_EQ(b.view().stage, "exchange");
  // Discards the notice for beta's own request, so the check further down sees only what the
  // stranger causes.
  notices(a);

  const json stranger = protocol::write_peer_info(c.engine->self_info());
  // Both messages are well formed and fit the role of their receiver; what is wrong is that each
  // session already has a peer.
  net_.to_device(b.id(), {{"t", "pair-found"}, {"peer", stranger}, {"commit", "x"}});
  net_.to_device(a.id(), {{"t", "pair-request"}, {"peer", stranger}});
  net_.pump();
  EXPECT_EQ(a.view().peer->name, "beta");
  EXPECT_EQ(b.view().peer->name, "alpha");
  EXPECT_TRUE(notices(a).empty());
  // The expected count is 1, not 0: the nonce held back above was logged before it was dropped.
  EXPECT_TRUE(relayed(b, "nonce").size() == 1) << "a second identity made the joiner send again";

  // The filter goes first, or the held nonce would be caught a second time.
  net_.tamper = nullptr;
  net_.to_server(b.id(), held);
  net_.pump();
  ASSERT_EQ(a.view().stage, "confirm");
  // The exchange resumes where it stopped, and both sides still derive the same value, so the
  // stranger's messages left no trace.
  EXPECT_EQ(a.view().sas, b.view().sas);
  confirm_both(a, b);
  expect_trusted(a, b, "code");
  expect_trusted(b, a, "code");
  EXPECT_FALSE(a.engine->trusted_devices().contains(c.id()));
}

TEST_F(PairingFlow, SearchNeverHandsItsLinkToALaterAttempt) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  b.transport->signaling_up = false;
  see_nearby(b, a);
  auto [ba, ab] = connect(b, a);
  auto gate = std::make_shared<engine::Notify>();
  // Holds the old search inside its request for a route, so a new attempt can start while it
  // waits.
  b.transport->set_gate(gate);
  b.engine->pairing().join_pairing("123456");
  // The search runs on a runtime thread, so this waits in real time until the request has been
  // counted, for 2000 tries at most.
  for (int i = 0; i < 2000 && b.transport->route_requests.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(b.transport->route_requests.load(), 1);  // the search waits for its first link

  // A new joiner attempt through the server, also "starting" without a peer.
  b.transport->signaling_up = true;
  // The waiting request took its own reference to the gate and stays blocked; only later requests
  // go through freely.
  b.transport->set_gate(nullptr);
  b.engine->pairing().join_pairing("654321");
  // Lets the old search go on with the link to a in hand, at a moment when the session belongs to
  // the new attempt.
  gate->notify_one();
  // Not pumped: the server's answer to the new attempt stays queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  EXPECT_TRUE(ba->sent().empty()) << "the old search knocked";
  // The new attempt looks just like the old one did, a joiner without a peer, so the old search
  // must notice the change and not attach its link.
  const bool linked = b.engine->pairing().pairing_link() != nullptr;
  EXPECT_FALSE(linked);
  EXPECT_EQ(b.view().code, "654321");
}


// The creator's "accept" can overtake its "reveal" on the way to the joiner.
TEST_F(PairingFlow, AcceptBeforeRevealIsHeldAndCheckedAfterIt) {
  struct Row {
    const char* name;
    // When set, the creator's accept is signed again over another text.
    bool spoil_sig;
  };
  for (const Row row : {Row{"valid signature", false}, Row{"signature over other values", true}}) {
    SCOPED_TRACE(row.name);
    auto& a = add_device("alpha");
    auto& b = add_device("beta");
    json reveal;
    net_.tamper = [&](const std::string& from, json& msg) {
      if (from != a.id() || msg.value("t", "") != "pair-msg") return true;
      const std::string k = msg["data"].value("k", "");
      if (k == "reveal") {
        // The reveal is kept and dropped, so the accept reaches the joiner first.
        reveal = msg;
        return false;
      }
      if (k == "accept" && row.spoil_sig) {
        // The key is a's own and the signature itself is well formed, so only the signed text can
        // make the check fail.
        msg["data"]["sig"] = identity::sign_with_identity(a.engine->identity(), std::string_view("other"));
      }
      return true;
    };
    pair_to_confirm(a, b);
    // The creator gets here without any reply to its reveal: the joiner's nonce is all it needs.
    ASSERT_EQ(a.view().stage, "confirm");
    a.engine->pairing().confirm_pairing(true);
    net_.pump();
    EXPECT_EQ(a.view().stage, "waitingPeer");
    EXPECT_EQ(b.view().stage, "exchange");  // the accept is held, not checked yet

    // Without this the reveal would be dropped again. Its arrival lets the joiner open the
    // commitment and then check the accept it holds.
    net_.tamper = nullptr;
    net_.to_server(a.id(), reveal);
    net_.pump();
    if (row.spoil_sig) {
      // The joiner fails as soon as the reveal arrives, before its user is asked anything.
      EXPECT_EQ(b.view().stage, "failed");
      EXPECT_EQ(b.view().error, "bad-signature");
      continue;
    }
    ASSERT_EQ(b.view().stage, "confirm");
    // The creator's accept was already held and checked, so this one answer completes both sides.
    b.engine->pairing().confirm_pairing(true);
    net_.pump();
    expect_trusted(b, a, "code");
    expect_trusted(a, b, "code");
  }
}

// Messages and actions that do not fit the session change nothing and send
// nothing.
TEST_F(PairingFlow, MisplacedMessagesChangeNothing) {
  struct Row {
    const char* name;
    std::function<void(PairingFlow&, Device& a, Device& b, Device& c)> act;
  };
  const Row rows[] = {
      {"step from a device that is not the peer",
       [](PairingFlow& t, Device& a, Device&, Device& c) {
         // The step is a valid reject and would end the session if the sender were not compared
         // with the peer.
         t.net_.to_device(a.id(), {{"t", "pair-msg"}, {"from", c.id()}, {"data", reject_step()}});
       }},
      {"pair-code to a joiner",
       [](PairingFlow& t, Device&, Device& b, Device&) { t.net_.to_device(b.id(), {{"t", "pair-code"}, {"code", "1"}}); }},
      {"pair-code to a creator past its code",
       [](PairingFlow& t, Device& a, Device&, Device&) { t.net_.to_device(a.id(), {{"t", "pair-code"}, {"code", "1"}}); }},
      {"second reveal",
       [](PairingFlow& t, Device& a, Device& b, Device&) {
         // A fresh, well-formed nonce, so the step can only be ignored because it comes at the
         // wrong time, not because of its form.
         t.net_.to_device(b.id(), {{"t", "pair-msg"}, {"from", a.id()}, {"data", reveal_step(make_pairing_nonce())}});
       }},
      {"nonce to the joiner",
       [](PairingFlow& t, Device& a, Device& b, Device&) {
         t.net_.to_device(b.id(), {{"t", "pair-msg"}, {"from", a.id()}, {"data", nonce_step(make_pairing_nonce(), {})}});
       }},
      {"reveal to the creator",
       [](PairingFlow& t, Device& a, Device& b, Device&) {
         t.net_.to_device(a.id(), {{"t", "pair-msg"}, {"from", b.id()}, {"data", reveal_step(make_pairing_nonce())}});
       }},
      {"unknown step", [](PairingFlow& t, Device& a, Device& b,
                          Device&) { t.net_.to_device(a.id(), {{"t", "pair-msg"}, {"from", b.id()}, {"data", {{"k", "restart"}}}}); }},
      {"LAN messages on a server attempt",
       [](PairingFlow& t, Device& a, Device& b, Device& c) {
         // ac is a's end of a link to c. It is also handed to b below, so each session gets a LAN
         // message over a link that is not its own.
         auto [ca, ac] = t.connect(c, a);
         a.engine->pairing().handle_pairing(lan_step_message(reject_step()), ac);
         b.engine->pairing().handle_pairing(found_message(c.engine->self_info(), "x"), ac);
         t.net_.pump();
         EXPECT_EQ(ac->sent(), std::vector<std::string>{});
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& a = add_device("alpha");
    auto& b = add_device("beta");
    auto& c = add_device("gamma");
    pair_to_confirm(a, b);
    // Whole views are compared later, so a change in any field shows up, not just a new stage.
    const auto va = a.view();
    const auto vb = b.view();
    const auto sent = net_.server_log.size();
    row.act(*this, a, b, c);
    net_.pump();
    EXPECT_EQ(a.view(), va);
    EXPECT_EQ(b.view(), vb);
    // to_device writes nothing to the log, so any growth would be an answer from one of the
    // devices.
    EXPECT_EQ(net_.server_log.size(), sent);
    // The session must not only look unchanged but also still work to the end.
    confirm_both(a, b);
    expect_trusted(a, b, "code");
  }
}

TEST_F(PairingFlow, ConfirmOnlyActsInConfirm) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  json held;
  net_.tamper = [&](const std::string& from, json& msg) {
    if (from == b.id() && msg.value("t", "") == "pair-msg" && msg["data"].value("k", "") == "nonce") {
      held = msg;
      // Dropping the nonce stops both sides in "exchange", the stage before confirming is allowed.
      return false;
    }
    return true;
  };
  pair_to_confirm(a, b);
  ASSERT_EQ(a.view().stage, "exchange");
  const auto log = net_.server_log.size();
  a.engine->pairing().confirm_pairing(true);
  // A refusal is ignored here as well: it does not end the attempt early.
  b.engine->pairing().confirm_pairing(false);
  net_.pump();
  EXPECT_EQ(a.view().stage, "exchange");
  EXPECT_EQ(b.view().stage, "exchange");
  // Dropped messages are logged too, so an equal size means neither device sent anything.
  EXPECT_EQ(net_.server_log.size(), log);

  net_.tamper = nullptr;
  net_.to_server(b.id(), held);
  net_.pump();
  a.engine->pairing().confirm_pairing(true);
  net_.pump();
  a.engine->pairing().confirm_pairing(false);  // waiting for the peer: no second answer
  net_.pump();
  EXPECT_EQ(a.view().stage, "waitingPeer");
  b.engine->pairing().confirm_pairing(true);
  net_.pump();
  expect_trusted(a, b, "code");
  // Once done, nothing moves the session or trusts again.
  a.engine->pairing().confirm_pairing(false);
  // The reject is genuine and comes from the peer, yet it must not undo a finished pairing.
  net_.to_device(a.id(), {{"t", "pair-msg"}, {"from", b.id()}, {"data", reject_step()}});
  net_.pump();
  EXPECT_EQ(a.view().stage, "done");
  // Nothing has drained a's events before this, so the count covers the whole test and would show
  // a second "paired" toast.
  EXPECT_EQ(std::ranges::count_if(a.drain_events(),
                                  [](const auto& e) {
                                    auto* t = std::get_if<engine::Toast>(&e.value);
                                    return t && t->code == "paired";
                                  }),
            1);
}

TEST_F(PairingFlow, ClosingTellsOnlyWhoNeedsToKnow) {
  auto& a = add_device("alpha");
  // An empty slot: nothing sent, the state still marked changed.
  auto changes = a.engine->subscribe_changes();
  a.engine->pairing().close_pairing();
  net_.pump();
  // The change is signalled even though there was no session to close.
  EXPECT_TRUE(changes.has_changed());
  EXPECT_TRUE(net_.server_log.empty());

  // In "code" without a link: the server is told, no peer exists to tell.
  a.engine->pairing().create_pairing();
  net_.pump();
  a.engine->pairing().close_pairing();
  net_.pump();
  // The log holds pair-create and then pair-cancel, so entry 1 is the cancel. A step for a peer
  // would have made a third entry.
  ASSERT_EQ(net_.server_log.size(), 2u);
  EXPECT_EQ(net_.server_log[1].second, (json{{"t", "pair-cancel"}}));
  EXPECT_FALSE(a.engine->pairing_view());
}

TEST_F(PairingFlow, LanCodeServesOneJoinerBeforeItExpires) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  auto& c = add_device("gamma");
  a.transport->signaling_up = false;
  a.engine->set_lan_status(model::LanStatus::on);
  a.engine->pairing().create_pairing();
  const std::string code = a.view().code;
  auto [ba, ab] = connect(b, a);
  auto [ca, ac] = connect(c, a);
  const std::string miss = R"({"data":{"k":"miss"},"t":"pair-msg"})";

  // The right code once it has run out counts as a wrong try.
  clock_->advance(kCodeLifetimeMs);
  // Exactly the lifetime has passed, so the code already counts as expired at that moment, not
  // only after it.
  ba->send(protocol::write_generic(knock_message(b.engine->self_info(), code)));
  net_.pump();
  EXPECT_EQ(ab->sent(), std::vector<std::string>{miss});
  // Running out does not end the session by itself: a still shows "code", and this knock is just
  // the first wrong try.
  EXPECT_EQ(a.view().stage, "code");

  // A fresh code: the first right knock takes it, the next one misses.
  a.engine->pairing().close_pairing();
  a.engine->pairing().create_pairing();
  const std::string fresh = a.view().code;
  ba->send(protocol::write_generic(knock_message(b.engine->self_info(), fresh)));
  net_.pump();
  EXPECT_EQ(a.view().stage, "exchange");
  // The list still holds the "miss" from the expired code, so the answer to the fresh one is entry
  // 1.
  ASSERT_EQ(ab->sent().size(), 2u);
  EXPECT_EQ(ab->sent()[1].find(R"({"commit":")"), 0u);
  // c sends the same correct code, but b has taken it and the session has left "code".
  ca->send(protocol::write_generic(knock_message(c.engine->self_info(), fresh)));
  net_.pump();
  EXPECT_EQ(ac->sent(), std::vector<std::string>{miss});
  EXPECT_EQ(a.view().peer->name, "beta");
}

TEST_F(PairingFlow, PairInvalidWithDevicesNearbySearchesTheLan) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  // Only a is cut off from the server. b stays connected and asks the server first.
  a.transport->signaling_up = false;
  a.engine->set_lan_status(model::LanStatus::on);
  a.engine->pairing().create_pairing();  // a LAN-only code the server never heard of
  see_nearby(b, a);
  auto [ba, ab] = connect(b, a);
  // The server answers pair-invalid. With a device nearby that is not the end: b goes on to search
  // the LAN with the same code.
  b.engine->pairing().join_pairing(a.view().code);
  ASSERT_TRUE(pump_until([&] { return stage_is(b, "confirm"); }, 5'000)) << b.view().stage << b.view().error;
  EXPECT_EQ(a.view().sas, b.view().sas);
  // The server only heard the join; every step went over the link.
  ASSERT_EQ(net_.server_log.size(), 1u);
  EXPECT_EQ(net_.server_log[0].second.value("t", ""), "pair-join");
}

TEST_F(PairingFlow, PairRequestNoticeNamesThePeerCleaned) {
  auto& a = add_device("alpha");
  auto& b = add_device("beta");
  ASSERT_TRUE(b.engine->update_settings({{"deviceName", "beta"}}));
  auto info = protocol::write_peer_info(b.engine->self_info());
  // Besides extra spaces, the name holds a zero-width space and a character that reverses the text
  // direction.
  info["name"] = "\u200b  evil\u202e name  ";
  // A joiner is notified too; the notice never shows the raw name.
  a.engine->pairing().join_pairing("123456");
  // Drops the queued join before the server can answer pair-invalid, so a is still a waiting
  // joiner when the request arrives.
  net_.clear();
  net_.to_device(a.id(), {{"t", "pair-request"}, {"peer", info}});
  net_.pump();
  const auto n = notices(a);
  ASSERT_EQ(n.size(), 1u);
  // The expected title comes from the service's own cleaning function, so the next line checks
  // separately that the direction character is gone.
  EXPECT_EQ(n[0].title, clean_peer_name(info["name"].get<std::string>()));
  EXPECT_EQ(n[0].title.find("\u202e"), std::string::npos);
}

}  // namespace
}  // namespace kovalin::pairing::testing
