/*
 * Drives the engine through start-up, its event bus and revisions, settings, paired devices,
 * presence, sessions and background tasks. The tests call the engine's methods and compare up to
 * three views of the outcome: the value held in memory, the row in kovalin.db read over a separate
 * connection, and what subscribers were told. State the engine must find at start is planted
 * through that same connection before the engine is built, since it loads the rows while being
 * constructed. Subscriptions are usually taken after the set-up calls, which would otherwise count
 * as changes themselves. Time comes from the fake clock, and work finished on other threads is
 * awaited by polling.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "engine/engine.hpp"
#include "engine_fixture.hpp"
#include "transfer_fixture.hpp"
#include "protocol/rule.hpp"
#include "protocol/settings.hpp"
#include "session/registry.hpp"
#include "support/session_host.hpp"

namespace kovalin::engine {
namespace {

using namespace kovalin::engine::testing;
namespace asio = boost::asio;
using model::TransferStatus;

// True when `n` holds a permit now (taken by the check).
bool has_permit(Notify& n) {
  // The wait runs on a private io_context that only this call drives, so it can finish during
  // settle only if a permit was already stored; otherwise it is still pending and the answer is
  // false.
  asio::io_context io;
  auto w = spawn(io, n.wait());
  settle(io);
  return w->done();
}

// Every event waiting for `rx`, in order.
std::vector<EngineEvent> drain(Broadcast<EngineEvent>::Receiver& rx) {
  // A lag report from try_recv is an error just like an empty queue, so it ends the loop as well
  // and leaves the later events in the receiver. Callers that may have lagged must read the lag
  // report first.
  std::vector<EngineEvent> out;
  for (auto e = rx.try_recv(); e; e = rx.try_recv()) out.push_back(*e);
  return out;
}

// The order is id, public key, name, type, os. The public key text is the same for each peer made
// here, so only the id and the name tell two of them apart.
protocol::PeerInfo peer(std::string id, std::string name = "Laptop") {
  return {std::move(id), "pk-" + std::string(10, 'x'), std::move(name), "desktop", "Linux"};
}

// The two ids differ in every character, so SQL conditions and map lookups for one can never match
// the other.
const std::string kPeerA = std::string(32, 'a');
const std::string kPeerB = std::string(32, 'b');

// ------------------------------------------------------------ construction

TEST_F(EngineTest, FreshStartCreatesFolderKeyAndDatabaseWithDefaults) {
  // The data folder is two levels below the temporary root and neither level exists yet, so the
  // engine has to create missing parents too.
  Engine& e = engine(true);
  EXPECT_TRUE(std::filesystem::is_directory(config_.data_dir));
  EXPECT_EQ(std::filesystem::file_size(config_.data_dir / "identity.key"), 32u);
  EXPECT_TRUE(std::filesystem::exists(db_file()));
  EXPECT_EQ(e.signaling_status(), model::SignalingStatus::offline);
  EXPECT_EQ(e.lan_status(), model::LanStatus::off);
  EXPECT_EQ(e.history_rev(), 0u);
  auto s = e.settings();
  EXPECT_EQ(s.deviceName, "host-one");
  EXPECT_EQ(s.receiveDir, config_.default_receive_dir.string());
  EXPECT_EQ(e.self_info().deviceId, e.identity().id);
  EXPECT_EQ(e.self_info().os, "Linux");
  // Defaults are not written back: the row appears only with an update.
  EXPECT_FALSE(stored_settings());
}

// The byte 0xff can't occur in UTF-8. It is expected to become U+FFFD, whose UTF-8 form is the
// three bytes ef bf bd, so the setting can be stored as JSON text.
TEST_F(EngineTest, DefaultReceiveFolderThatIsNotUnicodeIsTakenConvertedAndStaysSo) {
  config_.default_receive_dir = root_ / "Downloads\xff" / "ORBEL Flux Received";
  Engine& e = engine();
  const std::string converted = (root_ / "Downloads\xef\xbf\xbd" / "ORBEL Flux Received").string();
  EXPECT_EQ(e.settings().receiveDir, converted);
  // Changing an unrelated field writes the whole settings object, receive folder included, so this
  // shows that the converted path passes through a save unaltered.
  ASSERT_TRUE(e.update_settings({{"theme", "dark"}}));
  EXPECT_EQ(e.settings().receiveDir, converted);
  EXPECT_EQ(e.receive_dir(), std::filesystem::path(converted));
}

// A row is judged at two levels. Text that doesn't parse as a whole, or has a field of the wrong
// type, is dropped completely; a well-formed row with an unusable value loses just that field.
TEST_F(EngineTest, StoredSettingsRowIsReadOrIgnoredButNeverRewritten) {
  struct Case {
    const char* name;
    std::string row;
    std::string device_name;  // expected after construction
    std::string theme;
  };
  // With the empty device name the fallback host-one is used while the theme stays dark. With
  // trailing text even the good theme before it is lost and the default, system, applies.
  const std::vector<Case> cases = {
      {"valid", R"({"deviceName":"Desk","theme":"dark"})", "Desk", "dark"},
      {"trailing whitespace", "{\"theme\":\"light\"} \t\r\n", "host-one", "light"},
      {"trailing text", R"({"theme":"dark"}x)", "host-one", "system"},
      {"second object", R"({"theme":"dark"}{})", "host-one", "system"},
      {"not json", "theme=dark", "host-one", "system"},
      {"wrong type", R"({"theme":3})", "host-one", "system"},
      {"empty device name", R"({"deviceName":"","theme":"dark"})", "host-one", "dark"},
      {"theme outside list", R"({"theme":"neon"})", "host-one", "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.reset();
    // The settings table must exist before the raw insert below, and no engine has run yet in the
    // first round to create it.
    prepare_db();
    {
      auto conn = raw();
      // The data folder is shared by all rounds, so the previous case's row is still there and has
      // to be replaced.
      SQLite::Statement put(conn, "INSERT OR REPLACE INTO settings(key,value) VALUES('settings',?1)");
      put.bind(1, c.row);
      put.exec();
    }
    // Uses build() and not engine(), which would keep and return the first engine it made. This
    // one lives only until the end of the round, so each case reads its own row.
    auto e = build();
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ((*e)->settings().deviceName, c.device_name);
    EXPECT_EQ((*e)->settings().theme, c.theme);
    // The comparison is on the exact text, so even an ignored row must survive start-up byte for
    // byte.
    EXPECT_EQ(stored_settings(), c.row);
  }
}

TEST_F(EngineTest, UncreatableDataFolderFailsBeforeIdentityOrDatabase) {
  std::filesystem::create_directories(root_);
  // A plain file takes the name of the parent folder, so data/nested can't be created beneath it.
  std::ofstream(root_ / "data") << "a file where the folder should be";
  auto e = build();
  ASSERT_FALSE(e);
  EXPECT_FALSE(std::filesystem::exists(config_.data_dir));
}

TEST_F(EngineTest, DamagedKeyRefusesToStartAndCreatesNoDatabase) {
  std::filesystem::create_directories(config_.data_dir);
  // Five bytes stand where the key file has 32. The missing database afterwards shows that the key
  // is checked before the database is opened, so a refused start leaves nothing new there.
  std::ofstream(config_.data_dir / "identity.key") << "short";
  auto e = build();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), identity::kKeyFileDamaged);
  EXPECT_FALSE(std::filesystem::exists(db_file()));
}

TEST_F(EngineTest, RestartKeepsIdentity) {
  // The id is copied into a string of its own, because the engine that owns the original is
  // destroyed on the next line. The second engine can then only match by reading the key file in
  // the same folder.
  std::string first = engine().identity().id;
  engine_.reset();
  EXPECT_EQ(engine().identity().id, first);
}

// No transfer can be running right after a start, so the states that imply work in progress are
// turned into Interrupted, both in memory and in the database. Pending has not begun and stays as
// it is.
TEST_F(EngineTest, UnfinishedTransfersOtherThanPendingComeBackInterrupted) {
  prepare_db();
  struct Row {
    const char* id;
    const char* status;
    int user_paused;
    TransferStatus expected;
  };
  const std::vector<Row> rows = {
      {"t-pending", "pending", 0, TransferStatus::Pending},
      {"t-transferring", "transferring", 0, TransferStatus::Interrupted},
      {"t-paused", "paused", 1, TransferStatus::Interrupted},
      {"t-verifying", "verifying", 0, TransferStatus::Interrupted},
      {"t-done", "completed", 0, TransferStatus::Completed},
  };
  {
    auto conn = raw();
    int n = 0;
    for (const auto& r : rows) {
      SQLite::Statement ins(conn,
                            "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,total_size,file_count,"
                            "chunk_size,chunk_count,status,created_at,user_paused) "
                            "VALUES(?1,'send',?2,'Laptop','a.txt','file',10,1,1024,1,?3,?4,?5)");
      ins.bind(1, r.id);
      ins.bind(2, kPeerA);
      ins.bind(3, r.status);
      // Gives the rows the creation times 1000 to 1004, so no two are equal.
      ins.bind(4, 1000 + n++);
      ins.bind(5, r.user_paused);
      ins.exec();
    }
  }
  Engine& e = engine();
  auto conn = raw();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    auto h = e.find_transfer(r.id);
    if (r.expected == TransferStatus::Completed) {
      EXPECT_FALSE(h);  // finished transfers are not loaded
      continue;
    }
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status(), r.expected);
    // The mark that the user paused the transfer outlives the change of status: t-paused comes
    // back Interrupted but still has user_paused set.
    EXPECT_EQ(h->with([](auto& l) { return l.user_paused; }), r.user_paused == 1);
    SQLite::Statement q(conn, "SELECT status FROM transfers WHERE id=?1");
    q.bind(1, r.id);
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), model::name(r.expected));
  }

  // A restored handle measures its speed on the engine's clock from its load.
  auto h = e.find_transfer("t-transferring");
  ASSERT_TRUE(e.set_transfer_status(*h, TransferStatus::Resuming, std::nullopt));
  ASSERT_TRUE(e.set_transfer_status(*h, TransferStatus::Transferring, std::nullopt));
  // The counter rises by 8 while the clock moves 2,000 ms, so the sample gives 8 / 2 = 4.0 per
  // second. A baseline taken from another clock or another moment would give a different number.
  h->done_counter.fetch_add(8);
  clock_->advance(2'000);
  EXPECT_TRUE(e.sample_speeds());
  EXPECT_DOUBLE_EQ(h->with([](auto& l) { return l.record.speed; }), 4.0);
}

// The stored list is taken whole or not at all: a valid rule followed by stray text yields no
// rules, while trailing white space does no harm. A bad row doesn't stop the engine from starting.
TEST_F(EngineTest, AutoSendRulesAreLoadedOrStartEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> row;
    std::size_t rules;
  };
  const std::vector<Case> cases = {
      {"no row", std::nullopt, 0},
      {"two rules", R"([{"id":"r1","folder":"/a","device":"d1","on":true},{"id":"r2","folder":"/b","device":"d2","on":false}] )", 2},
      {"trailing text", R"([{"id":"r1","folder":"/a","device":"d1","on":true}] x)", 0},
      {"not a list", R"({"id":"r1"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, engine() would hand back the engine of the previous case, with the rules it
    // loaded then.
    engine_.reset();
    prepare_db();
    {
      auto conn = raw();
      // Clears what the previous round stored, and leaves the table without the row for the case
      // that has none.
      conn.exec("DELETE FROM settings WHERE key='auto-send'");
      if (c.row) {
        SQLite::Statement put(conn, "INSERT INTO settings(key,value) VALUES('auto-send',?1)");
        put.bind(1, *c.row);
        put.exec();
      }
    }
    EXPECT_EQ(engine().rules().with([](const auto& r) { return r.size(); }), c.rules);
  }
}

// ------------------------------------------------------------ bus and revisions

TEST_F(EngineTest, BusDropsEventsNobodyListensToAndReportsLag) {
  Engine& e = engine();
  e.toast("error", "early");
  auto rx = e.subscribe();
  EXPECT_TRUE(drain(rx).empty());  // sent before subscribing: never seen

  // One more than the 256 events kept for a slow receiver. The oldest is overwritten, so the first
  // read reports one missed event and the next returns number 2.
  for (int i = 1; i <= 257; ++i) e.toast("info", std::to_string(i));
  auto first = rx.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, RecvError::lagged);
  EXPECT_EQ(first.error().missed, 1u);
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<Toast>(second->value).code, "2");

  // After number 2 was read, 3 to 257 are still waiting, which is 255 events. This one makes 256
  // and just fits, so drain meets no second lag report that would end it early.
  e.emit(EngineEvent::notice("received", "a.txt", "Laptop"));
  auto rest = drain(rx);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), EngineEvent::notice("received", "a.txt", "Laptop"));
}

// The revision is a counter with a watch on it: each change adds one, but a waiter learns only
// that the value moved since it last looked. Three changes before the wait therefore mean one wake
// and a value three higher.
TEST_F(EngineTest, RevisionsWakeOnceForManyChanges) {
  Engine& e = engine();
  auto changes = e.subscribe_changes();
  EXPECT_FALSE(changes.has_changed());
  const auto before = changes.value();
  e.mark_changed();
  e.mark_changed();
  e.mark_changed();
  asio::io_context io;
  auto w = spawn(io, changes.changed());
  settle(io);
  ASSERT_TRUE(w->done());
  EXPECT_EQ(changes.value(), before + 3);
  auto again = spawn(io, changes.changed());
  settle(io);
  EXPECT_FALSE(again->done());  // the three were folded into one wake
  // The status was already off, so a wake here proves that the setter doesn't compare the old and
  // new values.
  e.set_lan_status(model::LanStatus::off);      // the same word still counts as a change
  settle(io);
  EXPECT_TRUE(again->done());

  const auto rev = changes.take();
  // Raising the history revision also raises the general one, by exactly one, so those who watch
  // the general counter learn of history changes too.
  e.bump_history_rev();
  EXPECT_EQ(e.history_rev(), 1u);
  EXPECT_EQ(changes.take(), rev + 1);
}

// ------------------------------------------------------------ settings

TEST_F(EngineTest, SettingsUpdateTellsWhoeverDependsOnTheChangedFields) {
  struct Case {
    const char* name;
    nlohmann::json patch;
    bool network;
  };
  // The cases run in order on one engine, so the fourth repeats the theme that the first one set.
  // Even then the update marks the state changed and wakes the queue; only the network watch
  // depends on which fields differ.
  const std::vector<Case> cases = {
      {"theme only", {{"theme", "dark"}}, false},
      {"visible", {{"visible", false}}, true},
      {"device name", {{"deviceName", "Desk two"}}, true},
      {"nothing changes", {{"theme", "dark"}}, false},
      {"notify merged", {{"notify", {{"sound", false}}}}, false},
      {"secure address", {{"signalingUrl", "wss://sig.example.org/ws"}}, true},
  };
  Engine& e = engine();
  auto state = e.subscribe_changes();
  auto network = e.subscribe_network();
  // Each round first uses up a permit left on the queue's wake, so that the check after the update
  // can be met only by that update.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)has_permit(e.queue_wake());
    auto updated = e.update_settings(c.patch);
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_TRUE(state.has_changed());
    // Marks the change as seen; otherwise the next round would find this old change and pass
    // without a new one.
    state.take();
    EXPECT_EQ(network.has_changed(), c.network);
    network.take();
    EXPECT_TRUE(has_permit(e.queue_wake()));
    EXPECT_EQ(e.settings(), *updated);
    EXPECT_EQ(stored_settings(), protocol::settings_to_json(*updated));
  }
  // The patch named only notify.sound. The other fields of the nested object must keep their
  // values, so it is merged and not replaced.
  EXPECT_FALSE(e.settings().notify.sound);
  EXPECT_TRUE(e.settings().notify.incoming);
}

TEST_F(EngineTest, RefusedSettingsPatchChangesNothing) {
  Engine& e = engine();
  // Stores a row and a theme that differ from the dark in the last patch below, so a patch applied
  // in part would show.
  ASSERT_TRUE(e.update_settings({{"theme", "light"}}));
  const auto before = e.settings();
  const auto row = stored_settings();
  auto state = e.subscribe_changes();
  struct Case {
    const char* name;
    nlohmann::json patch;
    std::string error;
  };
  // The last case pairs a valid theme with an unknown key: one bad entry refuses the whole patch.
  // The second shows that wss alone isn't enough, since a user name in the address is refused too.
  const std::vector<Case> cases = {
      {"insecure address", {{"signalingUrl", "ws://sig.example.org/ws"}}, "insecure-url"},
      {"user in address", {{"signalingUrl", "wss://me@sig.example.org/ws"}}, "insecure-url"},
      {"unknown key", {{"theme", "dark"}, {"colour", 1}}, "unknown setting colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = e.update_settings(c.patch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(e.settings(), before);
    EXPECT_EQ(stored_settings(), row);
    EXPECT_FALSE(state.has_changed());
  }
  auto wrong = e.update_settings({{"theme", 5}});
  EXPECT_FALSE(wrong);
  EXPECT_EQ(e.settings(), before);
}

TEST_F(EngineTest, UnchangedStoredAddressIsNotJudgedAgain) {
  prepare_db();
  {
    auto conn = raw();
    conn.exec(R"(INSERT INTO settings(key,value) VALUES('settings','{"signalingUrl":"ws://old.example/ws"}'))");
  }
  Engine& e = engine();
  ASSERT_EQ(e.settings().signalingUrl, "ws://old.example/ws");
  auto r = e.update_settings({{"theme", "dark"}, {"signalingUrl", "ws://old.example/ws"}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->theme, "dark");
}

// Two writers (the UI and the tray) patching different fields at once: no
// patch may be lost, and memory and database must agree at the end.
TEST_F(EngineTest, ConcurrentSettingsUpdatesAreSerialised) {
  // An update reads the settings, merges its patch and stores the result. If two of these
  // overlapped, one could write back a stale copy of the other thread's field, say 199 after 200
  // had been stored.
  Engine& e = engine();
  constexpr int kRounds = 200;
  std::thread ui([&] {
    for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(e.update_settings({{"speedLimitKb", i}}));
  });
  std::thread tray([&] {
    for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(e.update_settings({{"maxAutoReceiveMb", i}}));
  });
  ui.join();
  tray.join();
  auto s = e.settings();
  // Each field has one writer that counts upwards, so its final value must be 200 however the
  // threads interleave.
  EXPECT_EQ(s.speedLimitKb, static_cast<std::uint32_t>(kRounds));
  EXPECT_EQ(s.maxAutoReceiveMb, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(stored_settings(), protocol::settings_to_json(s));
}

// ------------------------------------------------------------ trusted devices

TEST_F(EngineTest, TrustingStoresCleanedTextsAndToastsOnceAfterTheMapHoldsIt) {
  Engine& e = engine();
  auto rx = e.subscribe();
  auto state = e.subscribe_changes();
  // The texts carry outer spaces, a zero-width space, a bell character and two marks that change
  // writing direction. All are removed before the device is stored, so a name can't hide
  // characters or reorder the text around it.
  e.trust_device({kPeerA, "pk", "  Lap\u200Btop\u0007  ", " desk\u202Etop ", "\u2066Linux"}, "sas");
  ASSERT_TRUE(e.trusted_devices().contains(kPeerA));
  auto d = e.trusted_devices().at(kPeerA);
  EXPECT_EQ(d.name, "Laptop");
  EXPECT_EQ(d.type, "desktop");
  EXPECT_EQ(d.os, "Linux");
  EXPECT_TRUE(state.has_changed());
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], EngineEvent::toast("success", "paired"));

  // A row some other path wrote uncleaned is shown cleaned.
  {
    auto conn = raw();
    // SQLite's char() builds the text from code points: the name is a space, Phone and a bell, and
    // the os is U+202E followed by A. Cleaning on load reduces them to Phone and A.
    conn.exec("INSERT INTO devices(id,name,type,os,last_seen) VALUES('" + kPeerB +
              "', char(32,80,104,111,110,101,7), 'phone', char(8238,65), 0)");
    conn.exec("INSERT INTO trusted_devices(device_id,public_key,paired_at,verified) VALUES('" + kPeerB +
              "','pk',1,'sas')");
  }
  // The map is a copy in memory and doesn't follow writes made over another connection, so it has
  // to be read again.
  e.reload_trusted_devices();
  auto b = e.trusted_devices().at(kPeerB);
  EXPECT_EQ(b.name, "Phone");
  EXPECT_EQ(b.os, "A");
}

TEST_F(EngineTest, AliasAndAutoReceiveReloadTheMap) {
  Engine& e = engine();
  e.trust_device(peer(kPeerA), "sas");
  ASSERT_TRUE(e.set_device_alias(kPeerA, "  Work box "));
  EXPECT_EQ(e.trusted_devices().at(kPeerA).name, "Work box");
  // Only a zero-width space and blanks: nothing is left after cleaning, which counts as removing
  // the alias, so the name the device gave itself shows again.
  ASSERT_TRUE(e.set_device_alias(kPeerA, " \u200B\u00A0 "));
  EXPECT_EQ(e.trusted_devices().at(kPeerA).name, "Laptop");  // own name again
  ASSERT_TRUE(e.set_auto_receive(kPeerA, false));
  EXPECT_FALSE(e.trusted_devices().at(kPeerA).auto_receive);
}

// Last-seen changes often and must not wake the watchers of the state each time, so the map is
// updated without raising the revision. An id that isn't in the map doesn't create an entry.
TEST_F(EngineTest, TouchingUpdatesLastSeenWithoutAnnouncingIt) {
  Engine& e = engine();
  e.trust_device(peer(kPeerA), "sas");
  auto state = e.subscribe_changes();
  clock_->set_wall(1'800'000'000'000);
  e.touch_device(kPeerA);
  e.touch_device(kPeerB);  // unknown: nothing
  EXPECT_EQ(e.trusted_devices().at(kPeerA).last_seen, 1'800'000'000'000);
  EXPECT_FALSE(e.trusted_devices().contains(kPeerB));
  EXPECT_FALSE(state.has_changed());
}

// Fills each place that holds something about a device for peer A and, in most of them, for peer B
// too. Forgetting A must empty its part everywhere and leave B's alone.
TEST_F(EngineTest, ForgettingDropsEverythingHeldForTheDevice) {
  prepare_db();
  {
    auto conn = raw();
    conn.exec("INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,total_size,file_count,"
              "chunk_size,chunk_count,status,created_at) VALUES('t1','send','" +
              kPeerA + "','Laptop','a','file',1,1,1,1,'pending',1)");
  }
  Engine& again = engine();
  again.trust_device(peer(kPeerA), "sas");
  again.trust_device(peer(kPeerB, "Phone"), "sas");
  again.online().with([&](auto& s) {
    s.insert(kPeerA);
    s.insert(kPeerB);
  });
  again.approved_peers().with([&](auto& s) { s.insert(kPeerA); });
  auto [route, route_rx] = make_unbounded_queue<std::string>();
  again.lan_routes().with([&, r = route](auto& m) { m.insert_or_assign(kPeerA, std::make_shared<LanLinkQueue>(r)); });
  std::vector<session::testing::FakeSession> sessions;
  for (auto [sid, pid] : {std::pair{"s1", kPeerA}, std::pair{"s2", kPeerA}, std::pair{"s3", kPeerB}})
    sessions.push_back(session::testing::enter_session(again.session_host(), sid, pid, true));
  auto connection_closes = [&] {
    int n = 0;
    for (auto& f : sessions) n += f.connection->closes();
    return n;
  };
  // Subscribing comes after the two pairings, each of which sends a toast, so that the check for
  // an empty bus at the end sees only what forgetting sent.
  auto rx = again.subscribe();

  // The rules are put in memory only. The row read back below can therefore come only from
  // forget_device, which drops the device's rules and saves those that remain.
  again.rules().with([&](auto& r) {
    r.push_back({"r1", "/a", kPeerA, true, "", {}});
    r.push_back({"r2", "/b", kPeerB, true, "", {}});
  });

  ASSERT_TRUE(again.forget_device(kPeerA));
  {
    auto conn = raw();
    SQLite::Statement q(conn, "SELECT value FROM settings WHERE key='auto-send'");
    ASSERT_TRUE(q.executeStep());
    auto stored = protocol::deserialize_rules(q.getColumn(0).getString());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].device, kPeerB);
  }
  EXPECT_FALSE(again.trusted_devices().contains(kPeerA));
  EXPECT_TRUE(again.trusted_devices().contains(kPeerB));
  EXPECT_FALSE(again.online().with([&](auto& s) { return s.contains(kPeerA); }));
  EXPECT_TRUE(again.online().with([&](auto& s) { return s.contains(kPeerB); }));
  EXPECT_FALSE(again.approved_peers().with([&](auto& s) { return s.contains(kPeerA); }));
  EXPECT_FALSE(again.lan_routes().with([&](auto& m) { return m.contains(kPeerA); }));
  EXPECT_EQ(again.sessions().size(), 1u);
  EXPECT_NE(again.sessions().find(kPeerB, "s3"), nullptr);
  // The connections are closed on another thread, so the count is polled. Two closes are expected,
  // for s1 and s2; s3 belongs to the other peer and keeps its state.
  EXPECT_TRUE(session::testing::wait_until([&] { return connection_closes() == 2; }));
  EXPECT_EQ(sessions[2].session->state(), session::SessionState::Connecting);
  EXPECT_EQ(again.find_transfer("t1")->status(), TransferStatus::Cancelled);
  EXPECT_EQ(again.history_rev(), 1u);
  auto conn = raw();
  SQLite::Statement dev(conn, "SELECT COUNT(*) FROM devices WHERE id=?1");
  dev.bind(1, kPeerA);
  ASSERT_TRUE(dev.executeStep());
  EXPECT_EQ(dev.getColumn(0).getInt(), 1);  // the devices row stays
  EXPECT_TRUE(drain(rx).empty());           // no toast: that is the caller's
}

TEST_F(EngineTest, ForgettingReportsAFailedDeleteAndStillCutsTheDeviceOff) {
  Engine& e = engine();
  e.trust_device(peer(kPeerA), "sas");
  e.online().with([&](auto& s) { s.insert(kPeerA); });
  {
    auto conn = raw();
    // The trigger aborts the delete inside SQLite, and its text, kept, must reach the caller in
    // the error. Presence is cleared even so, because cutting the device off doesn't depend on the
    // database.
    conn.exec("CREATE TRIGGER keep BEFORE DELETE ON trusted_devices BEGIN SELECT RAISE(ABORT, 'kept'); END");
  }
  auto r = e.forget_device(kPeerA);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("kept"), std::string::npos);
  EXPECT_FALSE(e.online().with([&](auto& s) { return s.contains(kPeerA); }));
  // The row is still there, so the trust is too: the caller must know.
  EXPECT_TRUE(e.trusted_devices().contains(kPeerA));
}

// Being online, being nearby and having an open LAN route each suffice alone. Every part is
// cleared before the next is tried, so no result leans on an earlier one. The peer is never paired
// here, so pairing plays no role.
TEST_F(EngineTest, ReachabilityLooksAtEachPresencePart) {
  Engine& e = engine();
  EXPECT_FALSE(e.is_peer_reachable(kPeerA));
  e.online().with([&](auto& s) { s.insert(kPeerA); });
  EXPECT_TRUE(e.is_peer_reachable(kPeerA));
  e.online().with([&](auto& s) { s.clear(); });

  e.set_nearby({kPeerA, " Lap\u0007top ", "desk\u200Btop", "Linux", {}, 0});
  EXPECT_TRUE(e.is_peer_reachable(kPeerA));
  EXPECT_EQ(e.nearby().with([&](auto& m) { return m.at(kPeerA).name; }), "Laptop");
  EXPECT_EQ(e.nearby().with([&](auto& m) { return m.at(kPeerA).type; }), "desktop");
  e.nearby().with([&](auto& m) { m.clear(); });

  auto [tx, rx] = make_unbounded_queue<std::string>();
  e.lan_routes().with([&, t = tx](auto& m) { m.insert_or_assign(kPeerA, std::make_shared<LanLinkQueue>(t)); });
  EXPECT_TRUE(e.is_peer_reachable(kPeerA));
  rx.close();
  EXPECT_FALSE(e.is_peer_reachable(kPeerA));  // the entry stays, its queue is closed
}

TEST_F(EngineTest, SessionsCountedAndClosedOnce) {
  using session::SessionState;
  Engine& e = engine();
  struct Row {
    const char* id;
    const std::string& peer;
    bool initiator;
    SessionState state;
  };
  // The count takes in sessions that the peer started, open or still connecting, so the first two
  // rows give 2. The one we started and the one of the other peer are left out.
  const std::vector<Row> rows = {
      {"opened-by-peer", kPeerA, false, SessionState::Open},
      {"connecting-by-peer", kPeerA, false, SessionState::Connecting},
      {"ours", kPeerA, true, SessionState::Open},
      {"other peer", kPeerB, false, SessionState::Open},
  };
  std::vector<session::testing::FakeSession> made;
  for (const auto& r : rows)
    made.push_back(session::testing::enter_session(e.session_host(), r.id, r.peer, r.initiator, r.state));
  auto closes = [&] {
    int n = 0;
    for (auto& f : made) n += f.connection->closes();
    return n;
  };
  auto count = [&] {
    return e.sessions().with([&](const session::SessionMap& m) { return count_open_sessions_for_peer(m, 0, kPeerA); });
  };
  EXPECT_EQ(count(), 2u);
  auto s = e.sessions().find(kPeerA, "opened-by-peer");
  ASSERT_NE(s, nullptr);
  // Closing is repeatable: the second call must not reach the connection, so the count of closes
  // stays at 1.
  s->close();
  s->close();
  EXPECT_TRUE(session::testing::wait_until([&] { return closes() == 1; }));
  EXPECT_EQ(s->state(), SessionState::Closed);
  EXPECT_EQ(count(), 1u);
  e.close_all_sessions();
  // Four closes for four sessions, the one closed above included: closing all must add only the
  // three that were left.
  EXPECT_TRUE(session::testing::wait_until([&] { return closes() == 4; }));
  EXPECT_EQ(e.sessions().size(), 0u);
}

// ------------------------------------------------------------ tasks

TEST_F(EngineTest, TasksWaitOnTheirTriggersWithoutDoingAnything) {
  Engine& e = engine(true);
  // The queue worker's tick and the auto-send scan sleep on the clock.
  for (int i = 0; i < 200 && clock_->sleepers() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop gives up after 200 rounds of 5 ms, about a second, so a task that never goes to sleep
  // fails here instead of hanging the test.
  EXPECT_EQ(clock_->sleepers(), 2u);
  // Prods the tasks in three ways: by time, by the queue's permit and by a setting that also
  // alerts the network watchers. They must end up asleep again, with both statuses as they were.
  clock_->advance(3'000);
  e.queue_wake().notify_one();
  ASSERT_TRUE(e.update_settings({{"visible", false}}));
  for (int i = 0; i < 200 && clock_->sleepers() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(clock_->sleepers(), 2u);
  EXPECT_EQ(e.signaling_status(), model::SignalingStatus::offline);
  EXPECT_EQ(e.lan_status(), model::LanStatus::off);
}

TEST_F(EngineTest, QueueWorkerTreatsAWallClockLeapAsSleepAndStartsTheNetworkAfresh) {
  Engine& e = engine(true);
  for (int i = 0; i < 200 && clock_->sleepers() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(clock_->sleepers(), 2u);
  // A paused transfer that still shows a speed: the worker's sample clears
  // it and marks the state changed, which tells the test the wake is done.
  auto handle = TransferHandle::create(testing::transfer_record("t1", "send", TransferStatus::Paused), false,
                                       clock_->monotonic());
  e.add_transfer(handle);
  struct Row {
    const char* name;
    std::int64_t jump_ms;
    bool slept;
  };
  // The limit is exclusive: 20,000 ms is still an ordinary delay and 20,001 ms is a leap. Only
  // forward jumps count, so setting the clock back an hour closes nothing.
  const Row rows[] = {
      {"just short of the leap", 20'000, false},
      {"the leap", 20'001, true},
      {"clock set back", -3'600'000, false},
      {"a long sleep", 8 * 3'600'000, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A leap closes the session, so each round enters a new one. The clean-up at the end of the
    // round lets the id s1 be used again.
    auto f = session::testing::enter_session(e.session_host(), "s1", kPeerA, true, session::SessionState::Open);
    auto network = e.subscribe_network();
    handle->with([](TransferHandle::Live& l) { l.record.speed = 100; });
    // The speed sample comes last in the worker's wake: once it is taken,
    // the wake is done.
    auto sampled = [&] { return handle->with([](TransferHandle::Live& l) { return l.record.speed == 0; }); };
    // The clock is moved before the worker is woken, so that this wake is the one that sees the
    // jump. The jump is added to the current time, so the rounds build on each other.
    clock_->set_wall(clock_->wall_millis() + r.jump_ms);
    e.queue_wake().notify_one();
    // Without this wait the rows that expect no reaction would pass simply because the worker had
    // not run yet.
    ASSERT_TRUE(session::testing::wait_until(sampled));
    EXPECT_EQ(network.has_changed(), r.slept);
    EXPECT_EQ(f.session->state() == session::SessionState::Closed, r.slept);
    e.close_all_sessions();
  }
}

}  // namespace
}  // namespace kovalin::engine
