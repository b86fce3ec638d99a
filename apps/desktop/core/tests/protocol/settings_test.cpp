/*
 * Checks the settings record along the path it takes: written as text or as a JSON value, read
 * back, changed by a patch and normalised. Reading and normalising are separate steps: the reader
 * enforces JSON types and integer widths but lets odd values through, and normalize_settings then
 * pulls them into range or back to a fallback. settings_from_map joins the two by merging a patch
 * into a current record, reading the result and normalising it. Tables describe each expected
 * record as a small change to a starting record, so members that should stay put are compared as
 * well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "protocol/settings.hpp"

namespace kovalin::protocol {
namespace {

using Change = std::function<void(Settings&)>;

// The UTF-8 bytes of U+FFFD, the mark that takes the place of ill-formed input.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Settings, DefaultRecordIsWrittenCompactInDeclaredOrder) {
  // The full text is compared, so adding, moving or renaming a member, or altering a default, has
  // to be matched here. Members come in declared order with notify last, unlike the JSON value
  // form, which sorts its keys.
  EXPECT_EQ(settings_to_json(settings_default()),
            R"({"deviceName":"","language":"id","theme":"system","startOnBoot":false,)"
            R"("startMinimized":false,"closeToTray":true,"receiveDir":"","autoReceive":true,)"
            R"("receivePolicy":"autoTrusted","conflictPolicy":"rename","senderFolders":false,)"
            R"("keepStructure":true,"skipDuplicates":false,"maxAutoReceiveMb":0,"speedLimitKb":0,)"
            R"("concurrentTransfers":3,"chunkSizeKb":1024,"lanDiscovery":true,"visible":true,)"
            R"("internetTransfer":true,"signalingUrl":"wss://sig-2.kovalin.example/ws",)"
            R"("allowRelay":true,"notify":{"incoming":true,"started":false,"completed":true,)"
            R"("failed":true,"newDevice":true,"sound":true,"hideNames":true}})");
}

TEST(Settings, BuiltInAddressesAreDistinctSecureAddresses) {
  for (auto url : {kDefaultSignalingUrl, kRetiredSignalingUrl}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(url.starts_with("wss://"));
    EXPECT_TRUE(url.ends_with(".example/ws"));
  }
  // The two have to differ because normalisation replaces the retired address with the default;
  // with equal addresses the rows on the retired one would prove nothing.
  EXPECT_NE(kDefaultSignalingUrl, kRetiredSignalingUrl);
}

// A record with every field away from its default, so a field lost or
// swapped on the way shows.
Settings unusual_settings() {
  Settings s;
  s.deviceName = "Laptop \"A\"\n";
  s.language = "en";
  s.theme = "dark";
  s.startOnBoot = true;
  s.startMinimized = true;
  s.closeToTray = false;
  s.receiveDir = "C:\\Users\\a\\Down loads";
  s.autoReceive = false;
  s.receivePolicy = "not-a-policy";  // written unchanged: only normalisation judges it
  s.conflictPolicy = "ask";
  s.senderFolders = true;
  s.keepStructure = false;
  s.skipDuplicates = true;
  // The largest 64-bit unsigned value, which a pass through a signed integer or a double would
  // change.
  s.maxAutoReceiveMb = 18446744073709551615ull;
  s.speedLimitKb = 4294967295u;
  // This and the chunk size below lie outside the ranges that normalisation keeps, 1 to 8 and 64
  // to 8192, so they also show that writing and reading leave values unclamped.
  s.concurrentTransfers = 0;
  s.chunkSizeKb = 100000;
  s.lanDiscovery = false;
  s.visible = false;
  s.internetTransfer = false;
  s.signalingUrl = "ws://127.0.0.1:9/ws";
  s.allowRelay = false;
  // Each flag is the opposite of its default: started goes from false to true and the other six
  // from true to false.
  s.notify = Notify{false, true, false, false, false, false, false};
  return s;
}

TEST(Settings, EveryFormReadsBackUnchanged) {
  for (const Settings& s : {settings_default(), unusual_settings()}) {
    auto text = settings_to_json(s);
    SCOPED_TRACE(text);
    // The record goes through both forms, as text by way of settings_visitor and as a value by way
    // of read_settings, and each has to give back the same record even when its values are not
    // normal.
    auto from_text = settings_visitor(text);
    ASSERT_TRUE(from_text) << from_text.error().detail;
    EXPECT_EQ(*from_text, s);
    auto from_value = read_settings(serialize_settings(s));
    ASSERT_TRUE(from_value) << from_value.error().detail;
    EXPECT_EQ(*from_value, s);
  }
}

TEST(Settings, ObjectValueHoldsAllMembersWithTheirJsonTypes) {
  auto v = serialize_settings(unusual_settings());
  ASSERT_TRUE(v.is_object());
  // An equal count together with the loop below, which finds each listed key, means that the value
  // holds no member beyond the table.
  EXPECT_EQ(v.size(), kSettingsKeys.size());
  for (auto key : kSettingsKeys) EXPECT_TRUE(v.contains(std::string(key))) << key;
  // The number has to be stored as unsigned: 18446744073709551615 does not fit a signed 64-bit
  // integer and would be rounded as a double.
  EXPECT_TRUE(v["maxAutoReceiveMb"].is_number_unsigned());
  EXPECT_EQ(v["maxAutoReceiveMb"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(v["concurrentTransfers"].is_number_unsigned());
  EXPECT_TRUE(v["visible"].is_boolean());
  EXPECT_EQ(v["notify"], serialize_notify(unusual_settings().notify));
  EXPECT_EQ(v["notify"].size(), kNotifyKeys.size());
  // The value keeps byte order, not table order.
  EXPECT_EQ(v.begin().key(), "allowRelay");
}

struct ReadCase {
  const char* name;
  std::string text;
  // Empty means that the text reads. Rows with an error leave change as an empty function, which
  // must not be called, so the loop moves on before reaching it.
  std::optional<JsonErrorKind> error;
  Change change;  // from the defaults, when it reads
};

TEST(Settings, ReadingTheStoredRow) {
  // Refused numbers are told apart by how they are spelt. An integer that does not fit its member,
  // such as -1 or 4294967296 for a 32-bit one, is invalid_value; 3.0, 1e3 and -0 count as
  // floating-point numbers and are invalid_type, even though their values are whole. In the array
  // form members are bound by position, missing ones at the end keep their defaults, and the row
  // of 24 elements is refused because the record has 23 members.
  const ReadCase cases[] = {
      {"empty object", "{}", {}, [](Settings&) {}},
      {"only theme", R"({"theme":"dark"})", {}, [](Settings& s) { s.theme = "dark"; }},
      {"whitespace around", " \t\r\n{\"theme\":\"dark\"} \n", {}, [](Settings& s) { s.theme = "dark"; }},
      {"unknown member skipped, nested", R"({"zzz":{"a":[1,{"b":null}]},"visible":false})", {},
       [](Settings& s) { s.visible = false; }},
      {"keys are case-sensitive", R"({"Theme":"dark"})", {}, [](Settings&) {}},
      {"no range checks while reading", R"({"concurrentTransfers":0,"chunkSizeKb":100000,"language":"xx"})", {},
       [](Settings& s) {
         // Values that normalisation would alter are expected here exactly as they stand in the
         // text, since reading does not judge them.
         s.concurrentTransfers = 0;
         s.chunkSizeKb = 100000;
         s.language = "xx";
       }},
      {"u64 limit", R"({"maxAutoReceiveMb":18446744073709551615})", {},
       [](Settings& s) { s.maxAutoReceiveMb = 18446744073709551615ull; }},
      {"u32 limit", R"({"speedLimitKb":4294967295})", {}, [](Settings& s) { s.speedLimitKb = 4294967295u; }},
      {"partial notify keeps other defaults", R"({"notify":{"sound":false,"extra":[1]}})", {},
       [](Settings& s) { s.notify.sound = false; }},
      {"notify as array", R"({"notify":[false,true]})", {},
       [](Settings& s) {
         // The nested array binds by position too, so its two elements set the first two flags and
         // the other five keep their defaults.
         s.notify.incoming = false;
         s.notify.started = true;
       }},
      {"array form, short", R"(["Box","en","light"])", {},
       [](Settings& s) {
         s.deviceName = "Box";
         s.language = "en";
         s.theme = "light";
       }},
      {"empty array", "[]", {}, [](Settings&) {}},
      {"trailing comma", "{},", JsonErrorKind::syntax, {}},
      {"trailing text", "{}x", JsonErrorKind::syntax, {}},
      {"second object", "{} {}", JsonErrorKind::syntax, {}},
      {"not json", "settings", JsonErrorKind::syntax, {}},
      {"number", "5", JsonErrorKind::invalid_type, {}},
      {"null", "null", JsonErrorKind::invalid_type, {}},
      {"24 elements", R"(["","id","system",false,false,true,"",true,"autoTrusted","rename",false,true,false,)"
                      R"(0,0,3,1024,true,true,true,"wss://x.example/ws",true,{},0])",
       JsonErrorKind::invalid_length, {}},
      {"duplicate key", R"({"theme":"dark","theme":"light"})", JsonErrorKind::duplicate_field, {}},
      {"duplicate flag in notify", R"({"notify":{"sound":true,"sound":false}})", JsonErrorKind::duplicate_field, {}},
      {"null text", R"({"deviceName":null})", JsonErrorKind::invalid_type, {}},
      {"flag as string", R"({"visible":"true"})", JsonErrorKind::invalid_type, {}},
      {"flag as number", R"({"visible":1})", JsonErrorKind::invalid_type, {}},
      {"negative", R"({"speedLimitKb":-1})", JsonErrorKind::invalid_value, {}},
      {"beyond u32", R"({"chunkSizeKb":4294967296})", JsonErrorKind::invalid_value, {}},
      {"beyond u64", R"({"maxAutoReceiveMb":18446744073709551616})", JsonErrorKind::invalid_value, {}},
      {"fraction", R"({"concurrentTransfers":3.0})", JsonErrorKind::invalid_type, {}},
      {"exponent", R"({"chunkSizeKb":1e3})", JsonErrorKind::invalid_type, {}},
      {"minus zero", R"({"speedLimitKb":-0})", JsonErrorKind::invalid_type, {}},
      {"number as string", R"({"speedLimitKb":"5"})", JsonErrorKind::invalid_type, {}},
      {"notify as flag", R"({"notify":true})", JsonErrorKind::invalid_type, {}},
      {"notify flag as null", R"({"notify":{"sound":null}})", JsonErrorKind::invalid_type, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = settings_visitor(c.text);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error) << r.error().detail;
      continue;
    }
    ASSERT_TRUE(r) << r.error().detail;
    // Starting from the defaults means that a member the text does not mention is checked to hold
    // its default, not merely left unchecked.
    Settings want = settings_default();
    c.change(want);
    EXPECT_EQ(*r, want);
  }
}

TEST(Settings, ReadErrorNamesTheMember) {
  auto r = settings_visitor(R"({"theme":"dark","speedLimitKb":1.5})");
  ASSERT_FALSE(r);
  // The theme before it reads well, so the prefix must come from the member that failed. The rest
  // of the wording is left open.
  EXPECT_TRUE(r.error().detail.starts_with("speedLimitKb: ")) << r.error().detail;
}

struct PatchCase {
  const char* name;
  std::string patch;  // JSON text of the patch
  std::optional<std::string> error;  // exact text, or a prefix ending in "*"
  Change change;  // from the base record, when it applies
};

// A current record that is already normal, with some notify flags off their
// defaults so a merge that fell back to the defaults would show.
Settings patch_base() {
  Settings s = settings_default();
  // The base needs a name, because normalisation turns an empty one into KOVALIN and every row
  // would then show a change it did not ask for.
  s.deviceName = "Desk";
  s.receiveDir = "/home/a/Downloads";
  s.notify.incoming = false;
  s.notify.started = true;
  return s;
}

TEST(Settings, PatchingNormalisesAndRejectsWholePatches) {
  // Unknown keys are looked for before any value is read, so a patch with a bad theme and an
  // unknown xyz is refused for xyz. With several unknown keys the first in byte order is named:
  // alpha before zeta, and Z before b because upper case sorts lower. A value outside its range or
  // list does not refuse the patch but is normalised, so 12 transfers become 8 and the theme
  // "Dark" becomes "system". A value of the wrong JSON type does refuse it, with the path to the
  // member in the message, as in "json: notify: sound: ".
  const PatchCase cases[] = {
      {"concurrency above 8", R"({"concurrentTransfers":12})", {}, [](Settings& s) { s.concurrentTransfers = 8; }},
      {"concurrency 0", R"({"concurrentTransfers":0})", {}, [](Settings& s) { s.concurrentTransfers = 1; }},
      {"chunk 64 kept", R"({"chunkSizeKb":64})", {}, [](Settings& s) { s.chunkSizeKb = 64; }},
      {"chunk 10 raised", R"({"chunkSizeKb":10})", {}, [](Settings& s) { s.chunkSizeKb = 64; }},
      {"chunk above 8192", R"({"chunkSizeKb":8193})", {}, [](Settings& s) { s.chunkSizeKb = 8192; }},
      {"language outside the list", R"({"language":"fr"})", {}, [](Settings&) {}},
      {"language en", R"({"language":"en"})", {}, [](Settings& s) { s.language = "en"; }},
      {"capitalised theme", R"({"theme":"Dark"})", {}, [](Settings& s) { s.theme = "system"; }},
      {"policies", R"({"receivePolicy":"manual","conflictPolicy":"Skip"})", {},
       [](Settings& s) { s.receivePolicy = "manual"; }},
      {"large u64 kept", R"({"maxAutoReceiveMb":5000000000})", {},
       [](Settings& s) { s.maxAutoReceiveMb = 5000000000ull; }},
      {"notify merged flag by flag", R"({"notify":{"sound":false}})", {}, [](Settings& s) { s.notify.sound = false; }},
      {"unknown notify flag skipped", R"({"notify":{"beep":1,"failed":false}})", {},
       [](Settings& s) { s.notify.failed = false; }},
      {"same values", R"({"deviceName":"Desk","visible":true})", {}, [](Settings&) {}},
      {"blank name falls back", R"({"deviceName":"   "})", {}, [](Settings& s) { s.deviceName = "KOVALIN"; }},
      {"empty receive folder stays empty", R"({"receiveDir":""})", {}, [](Settings& s) { s.receiveDir = ""; }},
      {"retired address", "{\"signalingUrl\":\"" + std::string(kRetiredSignalingUrl) + "\"}", {}, [](Settings&) {}},
      {"local address", R"({"signalingUrl":"ws://localhost:8080/ws"})", {},
       [](Settings& s) { s.signalingUrl = "ws://localhost:8080/ws"; }},
      {"empty object", "{}", {}, [](Settings&) {}},
      {"empty array", "[]", {}, [](Settings&) {}},
      {"null", "null", {}, [](Settings&) {}},
      {"non-empty array is not a patch", R"(["Other"])", {}, [](Settings&) {}},
      {"unknown key", R"({"bogus":1,"theme":"dark"})", "unknown setting bogus", {}},
      {"first unknown in byte order", R"({"zeta":1,"theme":"dark","alpha":2})", "unknown setting alpha", {}},
      {"upper case sorts first", R"({"b":1,"Z":1})", "unknown setting Z", {}},
      {"unknown key beside a bad value", R"({"theme":5,"xyz":1})", "unknown setting xyz", {}},
      {"nested key is not top level", R"({"sound":false})", "unknown setting sound", {}},
      {"notify as flag", R"({"notify":false})", "json: notify: *", {}},
      {"null name", R"({"deviceName":null})", "json: deviceName: *", {}},
      {"negative speed", R"({"speedLimitKb":-5})", "json: speedLimitKb: *", {}},
      {"fractional speed", R"({"speedLimitKb":2.5})", "json: speedLimitKb: *", {}},
      {"whole float speed", R"({"speedLimitKb":2.0})", "json: speedLimitKb: *", {}},
      {"flag as string", R"({"visible":"yes"})", "json: visible: *", {}},
      {"notify flag as number", R"({"notify":{"sound":0}})", "json: notify: sound: *", {}},
  };
  const Settings base = patch_base();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The patch has to parse first, so an error in the row's own text is not mistaken for a
    // refusal by settings_from_map.
    auto patch = parse_generic(c.patch);
    ASSERT_TRUE(patch) << patch.error().detail;
    auto r = settings_from_map(base, *patch);
    if (c.error) {
      ASSERT_FALSE(r);
      // The star is cut off before comparing, so "json: visible: *" asks only that the message
      // begin with "json: visible: ".
      if (c.error->ends_with('*'))
        EXPECT_TRUE(r.error().text().starts_with(c.error->substr(0, c.error->size() - 1))) << r.error().text();
      else
        EXPECT_EQ(r.error().text(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    // The expected record starts from the current one, not the defaults, so a member the patch
    // leaves out has to keep its current value; the two changed notify flags show this inside the
    // nested object.
    Settings want = base;
    c.change(want);
    EXPECT_EQ(*r, want);
  }
}

TEST(Settings, PatchingAnUnnormalisedRecordNormalisesIt) {
  Settings current = unusual_settings();
  // Even an empty patch sends the record through normalisation, so a stored record with odd values
  // comes out clean of them: 0 transfers become 1 and a chunk of 100000 becomes 8192.
  auto r = settings_from_map(current, nlohmann::json::object());
  ASSERT_TRUE(r);
  Settings want = current;
  normalize_settings(want);
  EXPECT_EQ(*r, want);
  // Literal values are checked as well because want is built by the same normalize_settings;
  // comparing with it alone would pass if that function stopped doing anything.
  EXPECT_EQ(r->receivePolicy, "autoTrusted");
  EXPECT_EQ(r->concurrentTransfers, 1u);
  EXPECT_EQ(r->chunkSizeKb, 8192u);
  EXPECT_EQ(current, unusual_settings());  // the current record is left alone
}

TEST(Settings, PatchMergeGoesOneLevelDeep) {
  // A nested value under a flag replaces it whole and then fails to read as a flag.
  auto r = settings_from_map(patch_base(), nlohmann::json::parse(R"({"notify":{"sound":{"on":false}}})"));
  ASSERT_FALSE(r);
  // An object where the current value is no object replaces it whole.
  r = settings_from_map(patch_base(), nlohmann::json::parse(R"({"theme":{"name":"dark"}})"));
  // The current theme is a string, so there is nothing to merge the object into; it takes the
  // string's place and then fails to read as text.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("json: theme: ")) << r.error().text();
}

struct NormCase {
  const char* name;
  Change input;  // applied to the defaults, before normalising
  Change want;   // applied to the defaults: the expected result
};

TEST(Settings, Normalisation) {
  // Some rows' lambdas hold this by reference, so it has to live until the loop below has run
  // them.
  const std::string retired(kRetiredSignalingUrl);
  // Many rows set the name to D because an empty default name becomes KOVALIN, which would
  // otherwise appear in each expected record. In the cleaning row the spaces at both ends are
  // trimmed, and the zero-width space and the control byte inside are removed, leaving "Laptop".
  // The address is treated differently from the name: a blank one, even one of Unicode spaces,
  // goes back to the default, but any other is kept with its spaces, so the retired address with a
  // space in front is not recognised as retired.
  const NormCase cases[] = {
      {"defaults get the fallback name", [](Settings&) {}, [](Settings& s) { s.deviceName = "KOVALIN"; }},
      {"name trimmed and cleaned", [](Settings& s) { s.deviceName = "  Lap\xE2\x80\x8Btop\x07 "; },
       [](Settings& s) { s.deviceName = "Laptop"; }},
      {"name of controls only", [](Settings& s) { s.deviceName = "\x01\x02\x7f"; },
       [](Settings& s) { s.deviceName = "KOVALIN"; }},
      {"name cut to 64 characters", [](Settings& s) { s.deviceName = std::string(70, 'n'); },
       [](Settings& s) { s.deviceName = std::string(64, 'n'); }},
      {"lists compared exactly",
       [](Settings& s) {
         // Neither "EN" nor " dark" matches its list exactly, so both go back to the defaults, id
         // and system. The two policies are on their lists and stay.
         s.deviceName = "D";
         s.language = "EN";
         s.theme = " dark";
         s.receivePolicy = "trustedOnly";
         s.conflictPolicy = "overwrite";
       },
       [](Settings& s) {
         s.deviceName = "D";
         s.receivePolicy = "trustedOnly";
         s.conflictPolicy = "overwrite";
       }},
      {"blank address", [](Settings& s) { s.deviceName = "D", s.signalingUrl = " \t "; },
       [](Settings& s) { s.deviceName = "D"; }},
      {"empty address", [](Settings& s) { s.deviceName = "D", s.signalingUrl = ""; },
       [](Settings& s) { s.deviceName = "D"; }},
      {"unicode blank address", [](Settings& s) { s.deviceName = "D", s.signalingUrl = "\xE3\x80\x80\xC2\xA0"; },
       [](Settings& s) { s.deviceName = "D"; }},
      {"retired address", [&](Settings& s) { s.deviceName = "D", s.signalingUrl = retired; },
       [](Settings& s) { s.deviceName = "D"; }},
      {"retired address with a space stays", [&](Settings& s) { s.deviceName = "D", s.signalingUrl = " " + retired; },
       [&](Settings& s) { s.deviceName = "D", s.signalingUrl = " " + retired; }},
      {"other address kept with its spaces", [](Settings& s) { s.deviceName = "D", s.signalingUrl = " wss://a.example/ws "; },
       [](Settings& s) { s.deviceName = "D", s.signalingUrl = " wss://a.example/ws "; }},
      {"bounds kept",
       [](Settings& s) {
         // The upper limits themselves, 8 and 8192, have to pass unchanged; a comparison that was
         // off by one would show here.
         s.deviceName = "D";
         s.concurrentTransfers = 8;
         s.chunkSizeKb = 8192;
       },
       [](Settings& s) {
         s.deviceName = "D";
         s.concurrentTransfers = 8;
         s.chunkSizeKb = 8192;
       }},
      {"other fields untouched",
       [](Settings& s) {
         s.deviceName = "D";
         // A receive folder of spaces is left as it is, unlike a blank name or address.
         s.receiveDir = "  ";
         s.speedLimitKb = 4294967295u;
         s.maxAutoReceiveMb = 1;
         s.closeToTray = false;
       },
       [](Settings& s) {
         s.deviceName = "D";
         s.receiveDir = "  ";
         s.speedLimitKb = 4294967295u;
         s.maxAutoReceiveMb = 1;
         s.closeToTray = false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings got = settings_default();
    c.input(got);
    normalize_settings(got);
    Settings want = settings_default();
    c.want(want);
    EXPECT_EQ(got, want);
    // A second pass must change nothing, since a record is normalised again with each patch;
    // otherwise an unrelated patch could alter a member.
    Settings again = got;
    normalize_settings(again);
    EXPECT_EQ(again, got);  // idempotent
  }
}

TEST(Settings, IllFormedUtf8IsReplacedWhereTextsEnterJson) {
  Settings s = settings_default();
  // The single byte 0xE9 is a Latin-1 letter but opens a three-byte sequence in UTF-8, so at the
  // end of the text it is ill-formed and becomes one U+FFFD.
  s.deviceName = "caf\xE9";
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each gets a mark of its own. The literal is split
  // because the d of "dir" is a hex digit and would be taken into the escape before it.
  s.receiveDir = "/home/a/\xFF\xFE" "dir";
  // The text writer repairs, and what it wrote reads back.
  auto text = settings_to_json(s);
  EXPECT_NE(text.find("\"deviceName\":\"caf" + kFffd + "\""), std::string::npos);
  auto back = settings_visitor(text);
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(back->receiveDir, "/home/a/" + kFffd + kFffd + "dir");
  // The value form holds repaired texts too, so dumping it cannot throw.
  auto value = serialize_settings(s);
  // Declared outside the macro so that the text is still there for the search after it. By default
  // nlohmann's dump throws on a string that is not valid UTF-8.
  std::string dumped;
  EXPECT_NO_THROW(dumped = value.dump());
  EXPECT_NE(dumped.find(kFffd), std::string::npos);
  // A patched record holds what the store will read back.
  auto patched = settings_from_map(s, nlohmann::json::parse(R"({"visible":false})"));
  ASSERT_TRUE(patched);
  // The patch names only visible, yet the folder comes back repaired, because the whole record
  // passes through JSON on the way. It has to equal what the text form gave.
  EXPECT_EQ(patched->receiveDir, back->receiveDir);
  EXPECT_EQ(patched->deviceName, "caf" + kFffd);
  auto stored = settings_visitor(settings_to_json(*patched));
  ASSERT_TRUE(stored);
  // Once repaired, a record survives writing and reading unchanged, so the one in memory and the
  // one stored do not drift apart.
  EXPECT_EQ(*stored, *patched);
}

TEST(Settings, KeepIfAllowed) {
  struct Case {
    std::string in, out;
  };
  // The match is exact: a capital letter or a trailing space is enough to lose the value, and so
  // is an empty text. Each of these ends up as "rename".
  const Case cases[] = {{"ask", "ask"}, {"rename", "rename"}, {"Ask", "rename"}, {"ask ", "rename"}, {"", "rename"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string field = c.in;
    keep_if_allowed(field, kConflictPolicies);
    EXPECT_EQ(field, c.out);
  }
}

}  // namespace
}  // namespace kovalin::protocol
