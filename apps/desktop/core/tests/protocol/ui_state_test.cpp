/*
 * Pins down the JSON that carries state to the UI, in two forms: text produced by the writers and
 * nlohmann values. Records built in memory go through both forms. The text is compared with
 * literals, so member order and number spelling count, while values are compared as parsed JSON,
 * where member order does not. The fixture functions return a fresh copy on each call, so a test
 * can alter its snapshot without affecting another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/settings.hpp"
#include "protocol/strict_json.hpp"
#include "protocol/ui_state.hpp"
#include "protocol/ui_views.hpp"

namespace kovalin::protocol {
namespace {

using json = nlohmann::json;

// JSON has no spelling for NaN or the infinities, so the cases that use these two constants expect
// null in both forms.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// EXPECT records a bad parse but does not stop the test, and a helper that returns a value cannot
// use ASSERT. The null returned on failure keeps the caller from dereferencing an empty result.
json parse(const std::string& text) {
  auto v = parse_generic(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json();
}

SelfInfo self_info() { return SelfInfo{"0123456789abcdef0123456789abcdef", "Desk", "desktop", "Linux", "0.1.0"}; }

// Sets every optional member, so none of them reads null in the expected text. Tests copy the
// record and reset what they need absent.
model::TransferRecord running_transfer() {
  model::TransferRecord t;
  t.id = "t1";
  t.direction = "send";
  t.peer_id = "fedcba9876543210fedcba9876543210";
  t.peer_name = "Phone";
  t.name = "photos";
  t.kind = "folder";
  t.mime = "";
  // Above 4,294,967,295, so a writer that narrowed sizes to 32 bits would print a different
  // number.
  t.total_size = 5'000'000'000;
  t.file_count = 12;
  t.done_bytes = 1'000'000;
  t.done_files = 3;
  t.current_file = "photos/a.jpg";
  t.chunk_size = 1'048'576;
  // Agrees with the sizes above: 5,000,000,000 / 1,048,576 is about 4768.4, rounded up to 4769
  // because the last chunk is partial.
  t.chunk_count = 4769;
  // This and the other fractional figures here are sums of powers of two, so a double holds them
  // exactly and they print as short decimals.
  t.speed = 1234.5;
  t.eta = 3600.25;
  t.status = model::TransferStatus::Transferring;
  t.verification = "sha256";
  // An error and a completion time sit beside a running status on purpose of coverage: the
  // expected text carries all three, so the view passes members on without checking that they fit
  // together.
  t.error = "disk";
  t.relay = true;
  t.created_at = 1'700'000'000'000;
  t.started_at = 1'700'000'000'500;
  t.completed_at = 1'700'000'009'000;
  t.avg_speed = 999.5;
  t.path = "/home/u/photos";
  t.scheduled_at = 1'700'000'100'000;
  return t;
}

// Puts at least one entry in each list and fills both the share and the pairing, so a member
// dropped or swapped in one form shows up when text and value are compared.
UiState full_state() {
  UiState s;
  s.autoSend = {RuleView{"r1", "/home/u/Out", "fedcba9876543210fedcba9876543210", true, ""},
                RuleView{"r2", "/home/u/Other", "0123", false, "folder-missing"}};
  // The members are positional: after the addresses come name, files, total, upload, expiresAt,
  // downloads, uploads and active. Several neighbours are plain numbers, so a swapped pair would
  // still compile; the share case further down names each one.
  s.share = ShareInfo{{ShareAddress{"eth0", "http://192.168.1.5:8080/tok/"}, ShareAddress{"wlan0", "http://10.0.0.2:8080/tok/"}},
                      "My share",
                      2,
                      300,
                      true,
                      1'700'003'600'000,
                      4,
                      1,
                      0};
  s.self = self_info();
  s.settings = settings_default();
  s.settings.deviceName = "Desk";
  // Also too large for 32 bits, so the settings nested in the snapshot get the same width check as
  // the transfer sizes.
  s.settings.maxAutoReceiveMb = 5'000'000'000;
  s.signaling = "online";
  s.lan = "on";
  // The quotes inside the first name force escaping in the text form. The second device has no
  // via, which covers the null case inside a list.
  s.devices = {DeviceView{"d1", "Office \"PC\"", "desktop", "Windows", true, "lan", 1'700'000'000'000, true, false,
                          "qr", "direct"},
               DeviceView{"d2", "Tablet", "tablet", "Android", false, std::nullopt, 5, true, true, "code", "none"}};
  s.nearby = {DeviceView{"n1", "Stranger", "phone", "iOS", true, "lan", 7, false, false, std::nullopt, "none"}};
  // The path is a marker: the snapshot test searches both forms for it and expects no match.
  s.staged = {StagedItem{"00112233445566778899aabbccddeeff", "pics", "/home/u/secret/pics", 1000, 10, true}};
  // A copy with three optionals cleared, so the transfer list holds one record with values and one
  // with nulls for the same members.
  auto done = running_transfer();
  done.id = "t2";
  done.status = model::TransferStatus::Completed;
  done.eta.reset();
  done.error.reset();
  done.started_at.reset();
  done.speed = 0;
  s.transfers = {running_transfer(), done};
  // The first approval has a conflict and both optional figures, the second has neither. The cast
  // before the shift matters: 1 << 40 would overflow a 32-bit int, while the 64-bit value is
  // 1,099,511,627,776.
  s.approvals = {ApprovalView{"t3", "d1", "Office", "report.pdf", 1, 2048, {"report.pdf"}, {"report.pdf"},
                              std::uint64_t{1} << 40, 1'700'000'060'000},
                 ApprovalView{"t4", "d2", "Tablet", "x", 2, 1, {}, {"x/a", "x/b"}, std::nullopt, std::nullopt}};
  s.pairing = PairingView{"creator", "waiting", "123456", "", 1'700'000'300'000, std::nullopt, "", false, ""};
  s.historyRev = 42;
  return s;
}

// The text of a default-constructed Caps. The snapshots here leave their capabilities alone, so
// the same string serves the snapshot test and the caps record case.
const std::string kCaps =
    R"({"autoSend":true,"folderPicker":true,"receiveFolder":true,"openFiles":true,"lan":true,"startup":true,)"
    R"("share":true,"schedule":true})";

TEST(UiState, EmptySnapshotTextInDeclaredOrder) {
  UiState s;
  s.self = self_info();
  auto m = write_ui_state_json("state", s);
  EXPECT_EQ(m.event, "state");
  // The settings are spliced in from their own writer, so a changed default does not break this
  // test; only their place in the snapshot is checked here. The event name travels beside the
  // payload and not inside it.
  EXPECT_EQ(m.payload,
            R"({"ready":true,"autoSend":[],"share":null,"platform":"desktop",)"
            R"("self":{"id":"0123456789abcdef0123456789abcdef","name":"Desk","type":"desktop","os":"Linux",)"
            R"("version":"0.1.0"},"settings":)" +
                settings_to_json(settings_default()) +
                R"(,"signaling":"offline","lan":"off","devices":[],"nearby":[],"staged":[],"transfers":[],)"
                R"("approvals":[],"pairing":null,"historyRev":0,"caps":)" +
                kCaps + "}");

  // The value form has every member too, nulls and empty lists included,
  // with its keys in byte order.
  auto v = ui_state_to_value(s);
  // Byte order compares character by character, so "self" comes before "settings" because l sorts
  // before t, and "approvals" before "autoSend" because p sorts before u.
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"approvals", "autoSend", "caps", "devices", "historyRev", "lan", "nearby",
                                            "pairing", "platform", "ready", "self", "settings", "share", "signaling",
                                            "staged", "transfers"}));
  // Indexing a non-const json object with an absent key inserts a null, so this check alone could
  // not tell null from missing. The key list above must be taken first, as it proves that the
  // member exists.
  EXPECT_TRUE(v["share"].is_null());
  EXPECT_TRUE(v["pairing"].is_null());
  // An empty array and null are different values in nlohmann, so this fails if an empty list is
  // turned into null.
  EXPECT_EQ(v["transfers"], json::array());
  EXPECT_EQ(v["caps"], parse(kCaps));
  EXPECT_EQ(v["settings"], serialize_settings(settings_default()));
  EXPECT_EQ(parse(m.payload), v);
}

// Compares the two forms by content first, then reads the text again with a parser that keeps
// member order.
TEST(UiState, TextAndValueOfAFullSnapshotAgree) {
  auto s = full_state();
  auto text = write_ui_state_json("state", s).payload;
  auto value = ui_state_to_value(s);
  EXPECT_EQ(parse(text), value);
  // Spot checks that the content is really there, in both.
  EXPECT_EQ(value["transfers"][0]["eta"], 3600.25);
  EXPECT_EQ(value["settings"]["maxAutoReceiveMb"], 5'000'000'000u);
  // A brace list becomes an object only when each element is a two-item array starting with a
  // string. Plain strings like these make an array.
  EXPECT_EQ(value["approvals"][1]["files"], (json{"x/a", "x/b"}));
  // The staged item's local path stays on this machine.
  EXPECT_EQ(text.find("/home/u/secret"), std::string::npos);
  EXPECT_EQ(value.dump().find("/home/u/secret"), std::string::npos);
  // The text form keeps the declared order: members of the top level and of
  // the first nested record of each kind.
  auto doc = parse_strict(text).value();
  // nlohmann sorts object keys, which would hide the written order, so the keys are collected from
  // the strict parser's members instead.
  auto keys_of = [](JsonValue obj) {
    std::vector<std::string> out;
    for (auto m : obj.members()) out.emplace_back(m.key);
    return out;
  };
  using K = std::vector<std::string>;
  auto root = doc.root();
  EXPECT_EQ(keys_of(root), (K{"ready", "autoSend", "share", "platform", "self", "settings", "signaling", "lan",
                              "devices", "nearby", "staged", "transfers", "approvals", "pairing", "historyRev",
                              "caps"}));
  EXPECT_EQ(keys_of(root.find("share")->find("addresses")->element(0)), (K{"label", "url"}));
  // The expected order is taken from kSettingsKeys, not spelled out, so the test follows that
  // table and fails if the writer departs from it.
  EXPECT_EQ(keys_of(root.find("settings").value()),
            K(kSettingsKeys.begin(), kSettingsKeys.end()));
}

// Each record's text, exactly, and its value form with the same content.
TEST(UiViews, RecordsInDeclaredOrderWithNulls) {
  struct Case {
    const char* name;
    std::string text;  // empty for records that only have a value form
    json value;
    std::string want;
  };
  auto t = running_transfer();
  auto loaded = t;  // as read back from the store for the history
  // A plain string has no absent state, so it is written as "", while the optionals reset below
  // are written as null.
  loaded.current_file = "";
  loaded.speed = 0;
  loaded.eta.reset();
  loaded.error.reset();
  loaded.started_at.reset();
  loaded.completed_at.reset();
  loaded.path.reset();
  loaded.scheduled_at.reset();
  loaded.status = model::TransferStatus::Interrupted;
  auto odd = t;  // floats that are not finite
  odd.speed = kInf;
  // The optional is set here but holds NaN. It ends up as null, just like the unset eta in the
  // previous record.
  odd.eta = kNaN;
  odd.avg_speed = -kInf;
  // A negative lastSeen shows that the time is written as a signed number; an unsigned one would
  // print as a huge value.
  DeviceView trusted{"d1", "Office", "desktop", "Windows", false, std::nullopt, -5, true, true, "code", "relay"};
  DeviceView near{"n1", "Phone", "phone", "Android", true, "lan", 9, false, false, std::nullopt, "connecting"};
  PairingView joining{"joiner", "confirm", "654321", "https://pair.example/#pair=x", 100,
                      PeerSummary{"Laptop", "desktop", "Linux"}, "1234", true, ""};
  // With no code and no QR text, both members stay as empty strings; only the missing peer becomes
  // null.
  PairingView lan_code{"creator", "waiting", "", "", 7, std::nullopt, "", false, ""};
  model::ReceivedFile rf{"t1:3", "t1", "a.jpg", "/in/a.jpg", 12, "", -1, "Phone", true};
  // The largest 64-bit value, 18446744073709551615, would read as -1 if treated as signed and
  // would lose its last digits if passed through a double.
  ApprovalView ask{"t5", "d1", "Office", "big", 3, std::numeric_limits<std::uint64_t>::max(), {}, {"a", "b", "c"},
                   std::nullopt, 77};

  // Both forms are computed while this table is built, and a single literal serves as the
  // expectation for each: byte for byte for the text, parsed for the value.
  const std::vector<Case> cases = {
      {"transfer, every member set", json_text(write_transfer_view, t), transfer_view_to_value(t),
       R"({"id":"t1","direction":"send","peerId":"fedcba9876543210fedcba9876543210","peerName":"Phone",)"
       R"("name":"photos","kind":"folder","mime":"","totalSize":5000000000,"fileCount":12,"doneBytes":1000000,)"
       R"("doneFiles":3,"currentFile":"photos/a.jpg","chunkSize":1048576,"chunkCount":4769,"speed":1234.5,)"
       R"("eta":3600.25,"status":"transferring","verification":"sha256","error":"disk","relay":true,)"
       R"("createdAt":1700000000000,"startedAt":1700000000500,"completedAt":1700000009000,"avgSpeed":999.5,)"
       R"("path":"/home/u/photos","scheduledAt":1700000100000})"},
      {"transfer as loaded from the store", json_text(write_transfer_view, loaded), transfer_view_to_value(loaded),
       R"({"id":"t1","direction":"send","peerId":"fedcba9876543210fedcba9876543210","peerName":"Phone",)"
       R"("name":"photos","kind":"folder","mime":"","totalSize":5000000000,"fileCount":12,"doneBytes":1000000,)"
       R"("doneFiles":3,"currentFile":"","chunkSize":1048576,"chunkCount":4769,"speed":0,)"
       R"("eta":null,"status":"interrupted","verification":"sha256","error":null,"relay":true,)"
       R"("createdAt":1700000000000,"startedAt":null,"completedAt":null,"avgSpeed":999.5,)"
       R"("path":null,"scheduledAt":null})"},
      {"floats that are not finite", json_text(write_transfer_view, odd), transfer_view_to_value(odd),
       R"({"id":"t1","direction":"send","peerId":"fedcba9876543210fedcba9876543210","peerName":"Phone",)"
       R"("name":"photos","kind":"folder","mime":"","totalSize":5000000000,"fileCount":12,"doneBytes":1000000,)"
       R"("doneFiles":3,"currentFile":"photos/a.jpg","chunkSize":1048576,"chunkCount":4769,"speed":null,)"
       R"("eta":null,"status":"transferring","verification":"sha256","error":"disk","relay":true,)"
       R"("createdAt":1700000000000,"startedAt":1700000000500,"completedAt":1700000009000,"avgSpeed":null,)"
       R"("path":"/home/u/photos","scheduledAt":1700000100000})"},
      {"trusted device seen nowhere", json_text(write_device_view, trusted), device_view_to_value(trusted),
       R"({"id":"d1","name":"Office","type":"desktop","os":"Windows","online":false,"via":null,"lastSeen":-5,)"
       R"("trusted":true,"autoReceive":true,"verified":"code","link":"relay"})"},
      {"nearby untrusted device", json_text(write_device_view, near), device_view_to_value(near),
       R"({"id":"n1","name":"Phone","type":"phone","os":"Android","online":true,"via":"lan","lastSeen":9,)"
       R"("trusted":false,"autoReceive":false,"verified":null,"link":"connecting"})"},
      {"pairing with a peer", json_text(write_pairing_view, joining), pairing_view_to_value(joining),
       R"({"role":"joiner","stage":"confirm","code":"654321","qr":"https://pair.example/#pair=x","expiresAt":100,)"
       R"("peer":{"name":"Laptop","type":"desktop","os":"Linux"},"sas":"1234","qrVerified":true,"error":""})"},
      {"pairing on a LAN-only code, no peer yet", json_text(write_pairing_view, lan_code),
       pairing_view_to_value(lan_code),
       R"({"role":"creator","stage":"waiting","code":"","qr":"","expiresAt":7,"peer":null,"sas":"",)"
       R"("qrVerified":false,"error":""})"},
      {"rule without an error", json_text(write_rule_view, RuleView{"r", "/f", "d", true, ""}),
       rule_view_to_value(RuleView{"r", "/f", "d", true, ""}),
       R"({"id":"r","folder":"/f","device":"d","on":true,"error":""})"},
      {"staged item without its path",
       json_text(write_staged_item, StagedItem{"i", "n", "/local/path", 5, 1, false}),
       staged_item_to_value(StagedItem{"i", "n", "/local/path", 5, 1, false}),
       R"({"id":"i","name":"n","size":5,"files":1,"folder":false})"},
      {"approval without space figure", json_text(write_approval_view, ask), approval_view_to_value(ask),
       R"({"transferId":"t5","peerId":"d1","peerName":"Office","name":"big","fileCount":3,)"
       R"("totalSize":18446744073709551615,"conflicts":[],"files":["a","b","c"],"freeSpace":null,"expiresAt":77})"},
      {"share", json_text(write_share_info, *full_state().share), share_info_to_value(*full_state().share),
       R"({"addresses":[{"label":"eth0","url":"http://192.168.1.5:8080/tok/"},)"
       R"({"label":"wlan0","url":"http://10.0.0.2:8080/tok/"}],"name":"My share","files":2,"total":300,)"
       R"("upload":true,"expiresAt":1700003600000,"downloads":4,"uploads":1,"active":0})"},
      {"caps", json_text(write_caps, Caps{}), caps_to_value(Caps{}), kCaps},
      {"self", json_text(write_self_info, self_info()), self_info_to_value(self_info()),
       R"({"id":"0123456789abcdef0123456789abcdef","name":"Desk","type":"desktop","os":"Linux","version":"0.1.0"})"},
      {"received file stored without a media type", "", received_file_to_value(rf),
       R"({"id":"t1:3","transferId":"t1","name":"a.jpg","path":"/in/a.jpg","size":12,"mime":"",)"
       R"("receivedAt":-1,"peerName":"Phone","exists":true})"},
      {"storage without a free-space figure", "",
       storage_info_to_value(StorageInfo{std::nullopt, "/home/u/Received", 10, 20}),
       R"({"free":null,"location":"/home/u/Received","partialBytes":10,"receivedBytes":20})"},
      {"storage with a free-space figure", "",
       storage_info_to_value(StorageInfo{std::uint64_t{1} << 50, "/r", 0, 0}),
       R"({"free":1125899906842624,"location":"/r","partialBytes":0,"receivedBytes":0})"},
      {"undecided check", "", diagnostic_check_to_value(DiagnosticCheck{"turn", std::nullopt, "no server"}),
       R"({"id":"turn","ok":null,"detail":"no server"})"},
      {"failed check", "", diagnostic_check_to_value(DiagnosticCheck{"stun", false, "timeout"}),
       R"({"id":"stun","ok":false,"detail":"timeout"})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Records with only a value form leave the text empty, and the string comparison is skipped
    // for them.
    if (!k.text.empty()) {
      EXPECT_EQ(k.text, k.want);
    }
    EXPECT_EQ(k.value, parse(k.want));
  }
}

TEST(UiViews, ListsKeepTheirOrder) {
  auto s = full_state();
  // The rows are given as t2 then t1, the reverse of the snapshot, so sorting by id would be
  // noticed.
  auto history = std::vector<model::TransferRow>(2);
  history[0].record = s.transfers[1];
  history[1].record = s.transfers[0];
  // A marker on the row, outside its record. The search below proves that only the record reaches
  // the UI value.
  history[1].manifest_hash = "not shown";
  auto h = history_to_value(history);
  // ASSERT rather than EXPECT, because the lines that follow index into the result.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], transfer_view_to_value(s.transfers[1]));
  EXPECT_EQ(h[1], transfer_view_to_value(s.transfers[0]));
  EXPECT_EQ(h.dump().find("not shown"), std::string::npos);

  // Both ids and receive times run downwards, so sorting by either in ascending order would swap
  // the two entries.
  std::vector<model::ReceivedFile> files = {{"b:1", "b", "z", "/z", 1, "", 2, "P", false},
                                         {"a:0", "a", "y", "/y", 1, "", 1, "P", true}};
  auto r = received_files_to_value(files);
  EXPECT_EQ(r[0]["id"], "b:1");
  EXPECT_EQ(r[1]["id"], "a:0");
  EXPECT_EQ(received_files_to_value({}), json::array());

  std::vector<DiagnosticCheck> checks = {{"signaling", true, ""}, {"lan", std::nullopt, "off"}};
  EXPECT_EQ(diagnostic_checks_to_value(checks),
            parse(R"([{"id":"signaling","ok":true,"detail":""},{"id":"lan","ok":null,"detail":"off"}])"));

  // The writer's output lands in the string it was built on. A list written on its own is a
  // complete document, so it can be parsed without an enclosing object.
  std::string text;
  JsonWriter w(text);
  write_device_views(w, s.devices);
  EXPECT_EQ(parse(text), device_views_to_value(s.devices));
  EXPECT_EQ(parse(text)[0]["id"], "d1");
}

TEST(UiViews, TextsAreEscapedAndComeBackUnchanged) {
  struct Case {
    const char* name;
    std::string in;
    std::string escaped;  // as it appears in the text form
    std::string out;      // what reading either form gives
  };
  // In the last case 0xFF can never occur in UTF-8, and 0xC3 starts a two-byte sequence that the
  // string cuts short. Each becomes U+FFFD, the bytes EF BF BD. The control-character case passes
  // the length 5 explicitly: t, tab, x, 0x01, 0x1F.
  const std::vector<Case> cases = {
      {"quote, backslash, line feed", "a\"b\\c\nd", R"("a\"b\\c\nd")", "a\"b\\c\nd"},
      {"other controls", std::string("t\tx\x01\x1f", 5), R"("t\tx\u0001\u001f")", std::string("t\tx\x01\x1f", 5)},
      {"non-ASCII goes out as UTF-8", "\xC3\x89l\xC3\xA9na \xF0\x9F\x93\xB1", "\"\xC3\x89l\xC3\xA9na \xF0\x9F\x93\xB1\"",
       "\xC3\x89l\xC3\xA9na \xF0\x9F\x93\xB1"},
      {"slash and DEL unescaped", "a/b\x7f", "\"a/b\x7f\"", "a/b\x7f"},
      {"ill-formed UTF-8 repaired the same in both forms", "x\xFFy\xC3", "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\"",
       "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    UiState s;
    s.self = self_info();
    // The same input is placed in a record member here and in a list of strings below, so both
    // ways of writing a string are covered.
    s.devices = {DeviceView{"d1", k.in, "desktop", "Linux", true, "lan", 1, true, true, "qr", "none"}};
    s.approvals = {ApprovalView{"t", "d1", "P", "n", 1, 1, {k.in}, {}, std::nullopt, std::nullopt}};
    auto text = write_ui_state_json("state", s).payload;
    // The other "name" members hold "Desk" and "n", so a match can come only from the device.
    // Searching the raw text checks the escaping itself, which parsing would undo.
    EXPECT_NE(text.find("\"name\":" + k.escaped), std::string::npos) << text;
    auto value = ui_state_to_value(s);
    auto read = parse(text);
    EXPECT_EQ(read, value);
    EXPECT_EQ(read["devices"][0]["name"].get<std::string>(), k.out);
    // The repair has to happen when the value is built, not when it is printed: nlohmann's dump
    // throws on ill-formed UTF-8 by default.
    EXPECT_EQ(value["approvals"][0]["conflicts"][0].get<std::string>(), k.out);
    // The value form can be written out as text without failing.
    EXPECT_EQ(parse(write_generic(value)), value);
  }
}

TEST(UiViews, FloatsInShortestRoundTripForm) {
  struct Case {
    double v;
    const char* text;
  };
  // The cases include the smallest positive double, 5e-324, and the largest finite one. Zero
  // prints without a decimal point, and one third needs 16 digits to read back as the same double.
  for (const auto& k : {Case{0, "0"}, Case{0.1, "0.1"}, Case{1234.5, "1234.5"}, Case{1.0 / 3, "0.3333333333333333"},
                        Case{1e300, "1e+300"}, Case{5e-324, "5e-324"}, Case{-2.5, "-2.5"},
                        Case{1.7976931348623157e308, "1.7976931348623157e+308"}, Case{kNaN, "null"},
                        Case{kInf, "null"}, Case{-kInf, "null"}}) {
    SCOPED_TRACE(k.text);
    std::string out;
    JsonWriter w(out);
    write_float(w, k.v);
    EXPECT_EQ(out, k.text);
    auto back = parse(out);
    if (std::isfinite(k.v)) {
      // Exact equality is intended, with no tolerance: the shortest form must still identify one
      // double. The text "0" parses as an integer, and get converts it.
      EXPECT_EQ(back.get<double>(), k.v);
      EXPECT_EQ(float_value(k.v), back);
    } else {
      // NaN is not equal even to itself, so these cases are checked for null instead of being
      // compared with the input.
      EXPECT_TRUE(back.is_null());
      EXPECT_TRUE(float_value(k.v).is_null());
    }
  }
}

}  // namespace
}  // namespace kovalin::protocol
