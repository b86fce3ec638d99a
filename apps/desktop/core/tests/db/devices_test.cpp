/*
 * Exercises the storage of settings and paired devices through a Db that the fixture opens, and
 * checks what reads back. Both suite names are aliases of the same fixture DbTest. Calls under
 * test go through db(), while raw() gives a plain SQL connection to the same file, used to plant
 * bad values, add a trigger or count rows. Time comes from the shared clock_, which tests advance
 * by hand so that stored timestamps can be compared exactly.
 */
#include "db_fixture.hpp"

namespace kovalin::db::testing {
namespace {

using Settings = DbTest;
using Devices = DbTest;

TEST_F(Settings, MissingKeyIsNothingAndALaterPutReplacesTheValue) {
  EXPECT_EQ(db().get_setting("settings").value(), std::nullopt);
  ASSERT_TRUE(db().put_setting("settings", "{\"theme\":\"dark\"}"));
  ASSERT_TRUE(db().put_setting("settings", "{\"theme\":\"light\"}"));
  ASSERT_TRUE(db().put_setting("auto-send", "[]"));
  EXPECT_EQ(db().get_setting("settings").value(), "{\"theme\":\"light\"}");
  EXPECT_EQ(db().get_setting("auto-send").value(), "[]");
  EXPECT_EQ(raw_int("SELECT count(*) FROM settings"), 2);
}

TEST_F(Settings, ValueThatIsNotTextFailsTheRead) {
  // The first call opens the database and creates its tables; without it the raw INSERT would find
  // no settings table.
  db();
  // SQLite keeps a blob as a blob even in a TEXT column, so the bad value is stored and only the
  // read can reject it.
  raw().exec("INSERT INTO settings VALUES('settings', x'00ff')");
  auto got = db().get_setting("settings");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("not text"), std::string::npos) << got.error().text();
}

// The parameters run id, name, key, but PairedPeer takes id, key, name. All three are strings, so
// a swapped order would still compile.
PairedPeer peer(std::string id, std::string name, std::string key = "KEY") {
  return PairedPeer{std::move(id), std::move(key), std::move(name), "desktop", "Linux"};
}

// Keeps the list's order, so one comparison covers both the sorting and which name, alias or own,
// is shown.
std::vector<std::string> names(const std::vector<TrustedDevice>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.id + "=" + d.name);
  return out;
}

TEST_F(Devices, FirstPairingStartsWithAutoReceiveAndNoAlias) {
  ASSERT_TRUE(db().upsert_trusted_device(peer("a", "Alpha"), "sas"));
  auto list = db().trusted_devices().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (TrustedDevice{"a", "KEY", "Alpha", "desktop", "Linux", clock_->wall_millis(), true, "sas"}));
}

TEST_F(Devices, RepairingRenewsKeyAndTimeButKeepsAliasAndAutoReceive) {
  ASSERT_TRUE(db().upsert_trusted_device(peer("a", "Alpha"), "sas"));
  // The devices need different times for a defined order: a is paired at T and b at T+10, so a
  // comes first. Renewing a at T+20 then moves it behind b.
  clock_->advance(10);
  ASSERT_TRUE(db().upsert_trusted_device(peer("b", "Beta"), "qr"));
  ASSERT_TRUE(db().set_alias("a", "Office"));
  ASSERT_TRUE(db().set_auto_receive("a", false));
  EXPECT_EQ(names(db().trusted_devices().value()), (std::vector<std::string>{"a=Office", "b=Beta"}));

  clock_->advance(10);
  ASSERT_TRUE(db().upsert_trusted_device(PairedPeer{"a", "NEWKEY", "Alpha 2", "laptop", "Windows"}, "qr"));
  auto list = db().trusted_devices().value();
  ASSERT_EQ(names(list), (std::vector<std::string>{"b=Beta", "a=Office"}));
  // Key, type, OS, time and verification come from the new pairing, while the alias hides the new
  // name "Alpha 2" and auto-receive stays off.
  EXPECT_EQ(list[1], (TrustedDevice{"a", "NEWKEY", "Office", "laptop", "Windows", clock_->wall_millis(), false, "qr"}));

  // Without an alias the device shows its own (renewed) name again.
  ASSERT_TRUE(db().set_alias("a", std::nullopt));
  EXPECT_EQ(names(db().trusted_devices().value()), (std::vector<std::string>{"b=Beta", "a=Alpha 2"}));
}

TEST_F(Devices, ForgottenDeviceLeavesTheListButKeepsItsDeviceRow) {
  ASSERT_TRUE(db().upsert_trusted_device(peer("a", "Alpha"), "sas"));
  ASSERT_TRUE(db().set_alias("a", "Office"));
  ASSERT_TRUE(db().set_auto_receive("a", false));
  ASSERT_TRUE(db().forget_trusted_device("a"));
  EXPECT_TRUE(db().trusted_devices().value().empty());
  // Only the trust is removed. Alias and auto-receive are columns of trusted_devices, so they go
  // with it, and the later pairing gets the defaults.
  EXPECT_EQ(raw_int("SELECT count(*) FROM devices WHERE id='a'"), 1);

  // Pairing again after forgetting starts over.
  ASSERT_TRUE(db().upsert_trusted_device(peer("a", "Alpha"), "sas"));
  auto list = db().trusted_devices().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Alpha");
  EXPECT_TRUE(list[0].auto_receive);
}

TEST_F(Devices, TouchMovesLastSeenAndIgnoresUnknownIds) {
  ASSERT_TRUE(db().upsert_trusted_device(peer("a", "Alpha"), "sas"));
  clock_->advance(5000);
  ASSERT_TRUE(db().touch_device("a"));
  // An unknown id counts as success, and the row count below shows that no device was added for
  // it.
  ASSERT_TRUE(db().touch_device("nobody"));
  EXPECT_EQ(db().trusted_devices().value().at(0).last_seen, clock_->wall_millis());
  EXPECT_EQ(raw_int("SELECT count(*) FROM devices"), 1);
}

TEST_F(Devices, FailedTrustStoresNeitherRow) {
  db();
  // A trusted_devices row that the device upsert cannot replace: the
  // second statement fails after the first has run.
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON trusted_devices BEGIN SELECT RAISE(ABORT,'refused'); END");
  auto r = db().upsert_trusted_device(peer("a", "Alpha"), "sas");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("refused"), std::string::npos);
  // The device insert had already run when the trigger refused the second one, so zero rows here
  // means both statements share one transaction.
  EXPECT_EQ(raw_int("SELECT count(*) FROM devices"), 0);
  // The connection is usable afterwards: no transaction was left open.
  raw().exec("DROP TRIGGER refuse");
  EXPECT_TRUE(db().upsert_trusted_device(peer("a", "Alpha"), "sas"));
  EXPECT_EQ(db().trusted_devices().value().size(), 1u);
}

TEST_F(Devices, RowThatDoesNotReadBackFailsTheWholeList) {
  ASSERT_TRUE(db().upsert_trusted_device(peer("a", "Alpha"), "sas"));
  ASSERT_TRUE(db().upsert_trusted_device(peer("b", "Beta"), "sas"));
  // The column is declared INTEGER, but SQLite stores text it cannot convert as it is. Device a is
  // still readable, yet the list fails as a whole instead of leaving out b.
  raw().exec("UPDATE devices SET last_seen='yesterday' WHERE id='b'");
  auto list = db().trusted_devices();
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().text().find("last_seen"), std::string::npos) << list.error().text();
}

}  // namespace
}  // namespace kovalin::db::testing
