// The UI state snapshot as the engine assembles it: which parts fill which
// members, how devices are joined, which members are null, the order of
// every list, and that the event text and the action value carry the same.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/ui_snapshot.hpp"
#include "engine_fixture.hpp"
#include "pairing/service.hpp"
#include "protocol/strict_json.hpp"
#include "protocol/ui_state.hpp"
#include "support/session_host.hpp"

namespace kovalin::engine {
namespace {

using namespace kovalin::engine::testing;
using model::TransferStatus;
using Json = nlohmann::json;
using session::SessionState;
using Keys = std::vector<std::string>;

const std::string kA = std::string(32, 'a');
const std::string kB = std::string(32, 'b');
const std::string kC = std::string(32, 'c');

// A session of `e` in that state, entered in its registry.
void add_session(Engine& e, std::string sid, std::string peer, SessionState state, bool relay = false) {
  session::testing::enter_session(e.session_host(), std::move(sid), std::move(peer), true, state, relay);
}

// The final "code" comes out as the verified member of the device view. last_seen has a default
// because just one test below reads it.
model::TrustedDevice trusted(std::string id, std::string name, std::int64_t last_seen = 5) {
  return {id, "pk", std::move(name), "laptop", "Linux", last_seen, false, "code"};
}

NearbyPeer near(std::string id, std::string name) { return {std::move(id), std::move(name), "phone", "Android", {}, 1}; }

std::vector<std::string> names(const std::vector<protocol::DeviceView>& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.name);
  return out;
}

// ------------------------------------------------------------ link words

TEST(LinkMap, OpenSessionWinsOverConnectingAndClosedCountsForNothing) {
  // The sessions of one peer are reduced to one word. An open one decides, as relay or direct;
  // otherwise a connecting one counts; closed ones are ignored and leave the peer without an
  // entry.
  struct Case {
    const char* name;
    std::vector<std::pair<SessionState, bool>> sessions;  // to one peer
    const char* word;                                     // nullptr: no entry
  };
  const std::vector<Case> cases = {
      {"connecting alone", {{SessionState::Connecting, false}}, "connecting"},
      {"open direct", {{SessionState::Open, false}}, "direct"},
      {"open relay", {{SessionState::Open, true}}, "relay"},
      {"connecting then open", {{SessionState::Connecting, false}, {SessionState::Open, false}}, "direct"},
      {"open then connecting", {{SessionState::Open, false}, {SessionState::Connecting, false}}, "direct"},
      {"closed only", {{SessionState::Closed, false}}, nullptr},
      {"closed relay and connecting", {{SessionState::Closed, true}, {SessionState::Connecting, false}}, "connecting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several id spellings, so the hash map meets the sessions in more than
    // one order.
    for (const char* prefix : {"s", "x", "session-"}) {
      // A new host and map for each spelling, so sessions of an earlier round cannot add to this
      // one.
      auto host = session::testing::TestHost::make(1);
      session::SessionMap map;
      // Enters the session in the host and puts it in the map that link_map reads, under peer and
      // session id together. That key lets one peer have several sessions.
      auto put = [&](std::string sid, const std::string& peer, SessionState state, bool relay) {
        auto f = session::testing::enter_session(host, sid, peer, true, state, relay);
        map.emplace(session::SessionKey{peer, sid}, f.session);
      };
      int n = 0;
      for (auto [state, relay] : c.sessions) put(prefix + std::to_string(n++), kA, state, relay);
      // A relay session to a second peer sits beside every case. It must stay "relay" and must not
      // colour the word for kA, which shows that the reduction is done per peer.
      put("other", kB, SessionState::Open, true);
      auto links = link_map(map);
      EXPECT_EQ(links.at(kB), "relay");
      if (c.word) {
        ASSERT_TRUE(links.contains(kA));
        EXPECT_EQ(links.at(kA), c.word);
      } else {
        EXPECT_FALSE(links.contains(kA));
      }
    }
  }
}

// ------------------------------------------------------------ device views

TEST(DeviceViews, TrustedDevicesJoinPresenceAndLinks) {
  // Each device stands for one combination: kA is nearby and online, kB online only, kC just has
  // an open link, and d has nothing.
  const TrustedMap t = {{kA, trusted(kA, "lan and online", 11)},
                        {kB, trusted(kB, "internet", 12)},
                        {kC, trusted(kC, "linked", 13)},
                        {"d", trusted("d", "gone", 14)}};
  const OnlineSet online = {kA, kB};
  const NearbyMap nearby = {{kA, near(kA, "ignored")}};
  const LinkMap links = {{kC, "direct"}, {kA, "connecting"}};
  auto views = trusted_device_views(t, online, nearby, links);
  ASSERT_EQ(views.size(), 4u);
  // Returns a copy. For a missing id it records a failure naming it and hands back an empty view,
  // so the remaining checks still run.
  auto find = [&](const std::string& id) {
    for (const auto& v : views)
      if (v.id == id) return v;
    ADD_FAILURE() << id;
    return protocol::DeviceView{};
  };
  struct Case {
    std::string id;
    std::optional<std::string> via;
    bool online;
    std::string link;
  };
  // Nearby wins over online, so kA is reached via lan although it is in both. kC is in neither
  // set, but its direct link alone makes it online while via stays empty. Without a link entry the
  // word is "none", not an empty string.
  for (const Case& c : {Case{kA, "lan", true, "connecting"}, Case{kB, "internet", true, "none"},
                        Case{kC, std::nullopt, true, "direct"}, Case{"d", std::nullopt, false, "none"}}) {
    SCOPED_TRACE(c.id);
    auto v = find(c.id);
    EXPECT_EQ(v.via, c.via);
    EXPECT_EQ(v.online, c.online);
    EXPECT_EQ(v.link, c.link);
    EXPECT_TRUE(v.trusted);
    EXPECT_EQ(v.verified, std::optional<std::string>("code"));
  }
  EXPECT_EQ(find(kA).name, "lan and online");  // the trusted record's name, not the LAN's
  EXPECT_EQ(find("d").lastSeen, 14);
}

TEST(DeviceViews, TrustedSortOnlineFirstThenLowercaseName) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> devices;  // name, online
    std::vector<std::string> order;
  };
  // In the non-ASCII case Zed comes first because z is 0x7A and the lowered accented letter starts
  // with 0xC3. The other two then differ in their last letter, a before e. Without lowering beyond
  // ASCII, byte 0x89 would sort before 0xA9 and swap them.
  const std::vector<Case> cases = {
      {"online before offline", {{"Alice", false}, {"bob", true}}, {"bob", "Alice"}},
      {"case ignored", {{"bob", true}, {"Alice", true}}, {"Alice", "bob"}},
      {"non-ASCII lowered", {{"\xC3\x89mile", true}, {"\xC3\xA9mila", true}, {"Zed", true}},
       {"Zed", "\xC3\xA9mila", "\xC3\x89mile"}},
      {"offline sorted too", {{"c", false}, {"B", false}, {"a", true}}, {"a", "B", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustedMap t;
    OnlineSet online;
    int n = 0;
    for (const auto& [name, on] : c.devices) {
      // Ids follow the order of insertion, so they can't produce the expected order by chance in
      // the cases that reorder the names.
      std::string id = std::to_string(n++);
      t.emplace(id, trusted(id, name));
      if (on) online.insert(id);
    }
    EXPECT_EQ(names(trusted_device_views(t, online, {}, {})), c.order);
  }
}

TEST(DeviceViews, NearbyLeavesTrustedOutAndSortsByBytes) {
  // Unlike the trusted list, names are compared by their bytes: B is 0x42 and a is 0x61, so Bob
  // comes before alice. The three equal names fall back to the id, n2, n3, n4, which gives a fixed
  // order whatever order the map yields.
  const NearbyMap nearby = {{"n1", near("n1", "alice")}, {"n2", near("n2", "Bob")}, {kA, near(kA, "Aaron")},
                            {"n4", near("n4", "Bob")},   {"n3", near("n3", "Bob")}};
  const TrustedMap t = {{kA, trusted(kA, "Aaron")}};
  // The last argument is the time to report: lastSeen is 777 in each view, not a value taken from
  // the peer.
  auto views = nearby_device_views(nearby, t, 777);
  EXPECT_EQ(names(views), (Keys{"Bob", "Bob", "Bob", "alice"}));
  EXPECT_EQ(views[0].id, "n2");
  EXPECT_EQ(views[1].id, "n3");
  EXPECT_EQ(views[2].id, "n4");
  for (const auto& v : views) {
    EXPECT_TRUE(v.online);
    EXPECT_EQ(v.via, std::optional<std::string>("lan"));
    EXPECT_EQ(v.lastSeen, 777);
    EXPECT_FALSE(v.trusted);
    EXPECT_FALSE(v.autoReceive);
    EXPECT_EQ(v.verified, std::nullopt);
    EXPECT_EQ(v.link, "none");
  }
}

TEST(UnicodeLower, LowersEachCodePointAndKeepsBadBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // A byte that starts no valid sequence is copied as it is, and lowering goes on with the next
  // one: after 0xC3 the B is no continuation byte, so it is lowered on its own. ED A0 80 would
  // encode a surrogate, which UTF-8 does not allow, so it is kept too. Some literals are split
  // because a hex escape would otherwise swallow the following e or B as further digits.
  const std::vector<Case> cases = {
      {"ascii", "Hello WORLD 42", "hello world 42"},
      {"latin", "\xC3\x84\xC3\x96\xC3\x9C Stra\xC3\x9F" "e", "\xC3\xA4\xC3\xB6\xC3\xBC stra\xC3\x9F" "e"},
      {"greek", "\xCE\x91\xCE\x92\xCE\x93", "\xCE\xB1\xCE\xB2\xCE\xB3"},
      {"cyrillic", "\xD0\x96", "\xD0\xB6"},
      {"ill-formed kept", "A\xFF\xC3" "B", "a\xFF\xC3" "b"},
      {"surrogate bytes kept", "\xED\xA0\x80Q", "\xED\xA0\x80q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unicode_lower(c.in), c.out);
  }
}

// ------------------------------------------------------------ the engine's snapshot

class SnapshotTest : public EngineTest {
 protected:
  // Rows planted before the engine starts come back in its transfer table.
  void plant_transfers(const std::vector<model::TransferRecord>& records) {
    // Has to run before the first engine() call of a test, since rows are read into the transfer
    // table at start. The connection closes when the helper returns.
    prepare_db();
    auto db = db::Db::open(db_file(), clock_).value();
    for (const auto& r : records) {
      model::TransferRow row;
      row.record = r;
      ASSERT_TRUE(db.insert_transfer(row, {}));
    }
  }
  // Sets no status, speed or times other than created_at; tests that need them change the live
  // data after the engine has started.
  static model::TransferRecord transfer(std::string id, std::int64_t created, std::uint64_t total = 1000) {
    model::TransferRecord r;
    r.id = std::move(id);
    r.direction = "send";
    r.peer_id = kA;
    r.peer_name = "Laptop";
    r.name = "file.bin";
    r.kind = "file";
    r.total_size = total;
    r.file_count = 1;
    r.chunk_size = 65536;
    r.chunk_count = 1;
    r.created_at = created;
    return r;
  }
};

TEST_F(SnapshotTest, FreshEngineHasEmptyListsNullsAndItsOwnIdentity) {
  Engine& e = engine();
  auto s = e.snapshot();
  // The fresh state fixes the defaults: empty lists are present as lists, and pairing and share
  // are null.
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.platform, "desktop");
  EXPECT_EQ(s.self.id, e.identity().id);
  EXPECT_EQ(s.self.name, "host-one");
  EXPECT_EQ(s.self.type, "desktop");
  EXPECT_EQ(s.self.os, e.config().os);
  EXPECT_EQ(s.self.version, "1.4.1");
  EXPECT_EQ(s.settings, e.settings());
  EXPECT_EQ(s.signaling, "offline");
  EXPECT_EQ(s.lan, "off");
  EXPECT_TRUE(s.devices.empty());
  EXPECT_TRUE(s.nearby.empty());
  EXPECT_TRUE(s.staged.empty());
  EXPECT_TRUE(s.transfers.empty());
  EXPECT_TRUE(s.approvals.empty());
  EXPECT_TRUE(s.autoSend.empty());
  EXPECT_EQ(s.pairing, std::nullopt);
  EXPECT_EQ(s.share, std::nullopt);
  EXPECT_EQ(s.historyRev, 0u);
  EXPECT_EQ(s.caps, protocol::Caps{});

  // Empty parts have to be written out in the text as null or [] and not left away. The long
  // search string also pins these five lists next to each other in that order.
  auto text = protocol::write_ui_state_json("state", s).payload;
  EXPECT_NE(text.find(R"("share":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("pairing":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("devices":[],"nearby":[],"staged":[],"transfers":[],"approvals":[])"), std::string::npos);
}

TEST_F(SnapshotTest, ReadsEachPartAsItIsNow) {
  Engine& e = engine();
  // kA is trusted and also set as nearby below, while kB is nearby only. The snapshot must list kA
  // once, among the devices, with via "lan".
  e.trust_device({kA, "pk", "Laptop", "laptop", "Linux"}, "qr");
  e.set_nearby(near(kB, "Phone"));
  e.set_nearby(near(kA, "Laptop on the LAN"));
  add_session(e, "s1", kA, SessionState::Open, true);
  e.set_signaling_status(model::SignalingStatus::online);
  e.set_lan_status(model::LanStatus::error);
  e.bump_history_rev();
  e.bump_history_rev();
  ASSERT_TRUE(e.update_settings(Json{{"deviceName", "Renamed"}, {"theme", "dark"}}));
  // r2 is added before r1, so the expected order shows that rules keep their list order and are
  // not sorted by id. r2 also carries a seen file, which the view leaves out.
  e.rules().with([](auto& rules) {
    rules.push_back(protocol::Rule{"r2", "/watch/b", kB, false, "folder-missing", {"seen.txt"}});
    rules.push_back(protocol::Rule{"r1", "/watch/a", kA, true, "", {}});
  });
  const auto staged_file = root_ / "staged-secret.bin";
  std::ofstream(staged_file, std::ios::binary) << "12345";
  // stage_paths is a coroutine, so it is started on the runtime's executor and the test blocks on
  // the future until the file is staged.
  std::vector<std::filesystem::path> to_stage{staged_file};
  ASSERT_TRUE(
      boost::asio::co_spawn(runtime_->executor(), e.stage_paths(std::move(to_stage)), boost::asio::use_future).get());
  // Moves the time on after the peers were set. The nearby lastSeen must equal the new time, so it
  // is the moment of the snapshot and not the moment the peer was entered.
  clock_->advance(1234);

  auto s = e.snapshot();
  EXPECT_EQ(s.self.name, "Renamed");
  EXPECT_EQ(s.settings.theme, "dark");
  EXPECT_EQ(s.signaling, "online");
  EXPECT_EQ(s.lan, "error");
  EXPECT_EQ(s.historyRev, 2u);
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].via, std::optional<std::string>("lan"));
  EXPECT_EQ(s.devices[0].link, "relay");
  EXPECT_EQ(s.devices[0].verified, std::optional<std::string>("qr"));
  // The trusted device on the LAN is listed only among the devices.
  ASSERT_EQ(s.nearby.size(), 1u);
  EXPECT_EQ(s.nearby[0].id, kB);
  EXPECT_EQ(s.nearby[0].lastSeen, clock_->wall_millis());
  // Rules in list order, without their seen files.
  EXPECT_EQ(s.autoSend, (std::vector<protocol::RuleView>{{"r2", "/watch/b", kB, false, "folder-missing"},
                                                          {"r1", "/watch/a", kA, true, ""}}));
  ASSERT_EQ(s.staged.size(), 1u);
  EXPECT_EQ(s.staged[0].name, "staged-secret.bin");
  EXPECT_EQ(s.staged[0].size, 5u);
  // The view carries the file's name and size, and its full path must not appear anywhere in the
  // text.
  EXPECT_EQ(protocol::write_ui_state_json("state", s).payload.find(staged_file.string()), std::string::npos);

  // The pairing attempt, as its view copies it; null again once it is gone.
  auto attempt = pairing::PairingSession::create(pairing::kCreator, {}, clock_->wall_millis());
  attempt.code = "123456";
  e.pairing().set_pairing(std::move(attempt));
  auto pairing = e.snapshot().pairing;
  ASSERT_TRUE(pairing);
  EXPECT_EQ(pairing->role, "creator");
  EXPECT_EQ(pairing->code, "123456");
  EXPECT_EQ(pairing->peer, std::nullopt);
  EXPECT_EQ(pairing->qr, "");
  e.pairing().close_pairing();
  EXPECT_EQ(e.snapshot().pairing, std::nullopt);

  // A closed session no longer links.
  e.close_all_sessions();
  e.online().with([&](auto& set) { set.insert(kA); });
  e.nearby().with([&](auto& m) { m.erase(kA); });
  auto later = e.snapshot();
  EXPECT_EQ(later.devices[0].via, std::optional<std::string>("internet"));
  EXPECT_EQ(later.devices[0].link, "none");
}

TEST_F(SnapshotTest, TransfersNewestFirstWithLiveBytesAndEstimate) {
  // The creation times are out of order on purpose. Sorted newest first they give 300, 250, 200,
  // 100, 50, 10. over has a total of 500, so that its counter can run past it.
  plant_transfers({transfer("old", 100), transfer("new", 300), transfer("mid", 200), transfer("slow", 250),
                   transfer("paused", 50), transfer("over", 10, 500)});
  Engine& e = engine();
  // Writes status and speed straight into the live data, because these combinations, such as a
  // paused transfer that still has a speed, are not what a normal status change leaves behind. The
  // bytes go into the counter, which the snapshot reads in place of the record's own figure.
  auto set = [&](const char* id, TransferStatus status, double speed, std::uint64_t done) {
    auto h = e.find_transfer(id);
    ASSERT_TRUE(h);
    h->with([&](TransferHandle::Live& l) {
      l.record.status = status;
      l.record.speed = speed;
    });
    h->done_counter.store(done);
  };
  set("mid", TransferStatus::Transferring, 100.0, 400);
  set("slow", TransferStatus::Transferring, 0.5, 400);
  set("paused", TransferStatus::Paused, 100.0, 400);
  set("over", TransferStatus::Transferring, 100.0, 9999);

  auto s = e.snapshot();
  std::vector<std::string> ids;
  for (const auto& t : s.transfers) ids.push_back(t.id);
  EXPECT_EQ(ids, (Keys{"new", "slow", "mid", "old", "paused", "over"}));
  auto by_id = [&](const char* id) {
    for (const auto& t : s.transfers)
      if (t.id == id) return t;
    return model::TransferRecord{};
  };
  // 1000 - 400 = 600 bytes left at 100 B/s make 6 s. slow has the same bytes left but runs at 0.5
  // B/s, too slow for an estimate, and paused gets none because it is not transferring, in spite
  // of its speed.
  EXPECT_EQ(by_id("mid").done_bytes, 400u);
  EXPECT_EQ(by_id("mid").eta, std::optional<double>(6.0));
  EXPECT_EQ(by_id("slow").eta, std::nullopt);
  EXPECT_EQ(by_id("paused").eta, std::nullopt);
  // 9999 is capped to the total of 500, which leaves 0 bytes and an estimate of 0 s. Without the
  // cap the remainder would be negative or wrap around.
  EXPECT_EQ(by_id("over").done_bytes, 500u);
  EXPECT_EQ(by_id("over").eta, std::optional<double>(0.0));
  EXPECT_EQ(by_id("new").status, TransferStatus::Pending);

  auto value = protocol::ui_state_to_value(s);
  // Index 0 is "new", which was not touched after the start, so its optional members have no
  // value. They must be present as null.
  EXPECT_TRUE(value["transfers"][0]["eta"].is_null());
  EXPECT_TRUE(value["transfers"][0]["error"].is_null());
  EXPECT_TRUE(value["transfers"][0]["startedAt"].is_null());
}

TEST_F(SnapshotTest, EventTextAndActionValueAgreeAndKeepTheirOrders) {
  plant_transfers({transfer("t1", 100), transfer("t2", 200)});
  Engine& e = engine();
  // The quote, the backslash and the two-byte letter need correct escaping and encoding in the
  // text; parsing it back has to give the same name.
  e.trust_device({kA, "pk", "Quote \" back\\ \xC3\xA9", "laptop", "Linux"}, "code");
  e.set_nearby(near(kB, "Phone"));
  // kC is neither trusted nor nearby, so this session belongs to no listed device.
  add_session(e, "s1", kC, SessionState::Connecting);
  auto h = e.find_transfer("t1");
  h->with([](TransferHandle::Live& l) {
    l.record.status = TransferStatus::Transferring;
    l.record.speed = 3.0;
  });

  const auto s = e.snapshot();
  const std::string text = protocol::write_ui_state_json("state", s).payload;
  const Json value = protocol::ui_state_to_value(s);
  // Comparing parsed objects ignores the order of keys, so this covers the content alone. The
  // orders of text and value are checked separately below.
  EXPECT_EQ(Json::parse(text), value);
  EXPECT_EQ(value["devices"][0]["name"], "Quote \" back\\ \xC3\xA9");

  // Text: declared order at every level.
  auto doc = protocol::parse_strict(text).value();
  auto keys_of = [](protocol::JsonValue obj) {
    Keys out;
    for (auto m : obj.members()) out.emplace_back(m.key);
    return out;
  };
  auto root = doc.root();
  EXPECT_EQ(keys_of(root), (Keys{"ready", "autoSend", "share", "platform", "self", "settings", "signaling", "lan",
                                 "devices", "nearby", "staged", "transfers", "approvals", "pairing", "historyRev",
                                 "caps"}));
  EXPECT_EQ(keys_of(root.find("self").value()), (Keys{"id", "name", "type", "os", "version"}));
  const Keys device_keys{"id",      "name",        "type",     "os",  "online", "via", "lastSeen",
                         "trusted", "autoReceive", "verified", "link"};
  // Trusted and nearby devices share one list of members, so a reader can treat both lists alike;
  // what does not apply to a nearby device is still there.
  EXPECT_EQ(keys_of(root.find("devices")->element(0)), device_keys);
  EXPECT_EQ(keys_of(root.find("nearby")->element(0)), device_keys);
  EXPECT_EQ(keys_of(root.find("transfers")->element(0)),
            (Keys{"id",        "direction", "peerId",       "peerName", "name",      "kind",     "mime",
                  "totalSize", "fileCount", "doneBytes",    "doneFiles", "currentFile", "chunkSize", "chunkCount",
                  "speed",     "eta",       "status",       "verification", "error", "relay",    "createdAt",
                  "startedAt", "completedAt", "avgSpeed",   "path",     "scheduledAt"}));
  EXPECT_EQ(keys_of(root.find("caps").value()), (Keys{"autoSend", "folderPicker", "receiveFolder", "openFiles", "lan",
                                                      "startup", "share", "schedule"}));

  // Value: byte order of the keys, written out as the action's reply.
  Keys value_keys;
  // The Json type keeps object keys sorted by bytes, so the same state has another order here than
  // in the event text. Code that reads either form has to go by name, not by position.
  for (const auto& [k, _] : value.items()) value_keys.push_back(k);
  EXPECT_EQ(value_keys, (Keys{"approvals", "autoSend", "caps", "devices", "historyRev", "lan", "nearby", "pairing",
                              "platform", "ready", "self", "settings", "share", "signaling", "staged", "transfers"}));
  // t2 was created later, so it comes first and t1 is at index 1. Nothing of t1 is done, so its
  // estimate is 1000 bytes at 3 B/s.
  EXPECT_EQ(value["transfers"][0]["id"], "t2");
  EXPECT_EQ(value["transfers"][1]["eta"], 1000.0 / 3.0);
  EXPECT_EQ(value["nearby"][0]["verified"], nullptr);
  // kA is trusted but neither nearby nor online, so via is null and not left out.
  EXPECT_EQ(value["devices"][0]["via"], nullptr);
}

// Snapshots built while the parts they read change under them: the lock
// order checks of debug builds and the thread sanitizer watch this one.
TEST_F(SnapshotTest, ConcurrentSnapshotsWhilePartsChange) {
  plant_transfers({transfer("t1", 100), transfer("t2", 200)});
  Engine& e = engine();
  e.trust_device({kA, "pk", "Laptop", "laptop", "Linux"}, "qr");
  std::atomic<bool> stop{false};
  // The writer keeps changing the parts until the readers are finished, so the snapshots overlap
  // with changes to peers, online set, statuses, counter and sessions.
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      // Switches between a trusted id and an unknown one. The trusted one must stay out of the
      // nearby list even while it is being entered again.
      e.set_nearby(near(i % 2 ? kA : kB, "Name " + std::to_string(i)));
      e.online().with([&](auto& set) {
        if (i % 3) {
          set.insert(kA);
        } else {
          set.erase(kA);
        }
      });
      e.set_signaling_status(i % 2 ? model::SignalingStatus::online : model::SignalingStatus::connecting);
      e.set_lan_status(i % 2 ? model::LanStatus::on : model::LanStatus::off);
      // The loop has no upper limit, so the counter may pass the total of 1000. The readers then
      // depend on the cap to see done_bytes no larger than the total.
      e.find_transfer("t1")->done_counter.store(static_cast<std::uint64_t>(i));
      // Opens a session every 16 rounds and closes them all 8 rounds later, with every second one
      // a relay: round 0 opens a relay, 8 closes it, 16 opens a direct one, 24 closes that.
      if (i % 16 == 0) add_session(e, "s" + std::to_string(i), kA, SessionState::Open, i % 32 == 0);
      if (i % 16 == 8) e.close_all_sessions();
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto s = e.snapshot();
        // A failed ASSERT leaves just this reader's function; the other readers and the writer go
        // on, and the joins below still work.
        ASSERT_EQ(s.devices.size(), 1u);
        ASSERT_EQ(s.transfers.size(), 2u);
        // Index 1 is t1, the older transfer, whose counter the writer changes.
        ASSERT_LE(s.transfers[1].done_bytes, s.transfers[1].total_size);
        for (const auto& n : s.nearby) ASSERT_NE(n.id, kA);
      }
    });
  }
  // The readers are joined before stop is set, so the writer stays active through all 3 * 200 =
  // 600 snapshots. It is joined last and within the test, since it refers to e and stop, which end
  // with this function.
  for (auto& t : readers) t.join();
  stop.store(true);
  writer.join();
}

}  // namespace
}  // namespace kovalin::engine
