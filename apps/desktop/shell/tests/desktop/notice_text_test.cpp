// The notification texts, gates and sounds for each notice kind.
#include <gtest/gtest.h>

#include "notify/notice_text.hpp"

namespace kovalin::notify {
namespace {

// Sets only what the tests vary, plus "started". The other gates and the sound keep the defaults
// of Notify, and the tests below depend on these being on.
protocol::Settings settings(std::string language, bool hide_names) {
  protocol::Settings s;
  s.language = std::move(language);
  s.notify = protocol::Notify{};
  s.notify.started = true;
  s.notify.hideNames = hide_names;
  return s;
}

TEST(NoticeText, TitlesAndBodiesPerKind) {
  // One notice with its language and privacy setting, followed by the title and body expected from
  // it.
  struct Case {
    const char* kind;
    const char* language;
    bool hide;
    const char* title;  // of the notice
    const char* detail;
    const char* out_title;
    const char* out_body;
  };
  // Hiding names swaps the file name for "File" but keeps the device name in transfer texts:
  // "a.txt" to "Laptop" gives "File to Laptop". An empty file name falls back to the same word, as
  // in the "received" row without a title. Notices about a device differ: hidden, they use a
  // general sentence, and an empty device name leaves the body empty.
  const Case cases[] = {
      {"sent", "id", false, "a.txt", "Laptop", "File terkirim", "a.txt ke Laptop"},
      {"sent", "en", true, "a.txt", "Laptop", "File sent", "File to Laptop"},
      {"received", "en", false, "a.txt", "Phone", "File received", "a.txt from Phone"},
      {"received", "id", false, "", "Phone", "File diterima", "File dari Phone"},
      {"started", "en", false, "b", "Tab", "Transfer started", "b to Tab"},
      {"incomingAuto", "id", false, "c", "Tab", "Menerima file", "c dari Tab"},
      {"incoming", "en", true, "c", "Tab", "Approval needed", "Tab wants to send files"},
      {"incoming", "id", false, "c", "Tab", "Persetujuan diperlukan", "Tab ingin mengirim file"},
      {"failed", "en", false, "d", "Tab", "Transfer failed", "d, Tab"},
      {"failed", "en", false, "d", "", "Transfer failed", "d, "},
      {"interrupted", "en", false, "e", "Tab", "Transfer interrupted", "e, Tab. Continues when reconnected."},
      {"interrupted", "id", true, "e", "Tab", "Transfer terputus", "File, Tab. Dilanjutkan saat tersambung lagi."},
      {"noSpace", "en", false, "", "", "Not enough space", "Incoming files were refused because storage is full"},
      {"noSpace", "id", false, "", "", "Ruang tidak cukup", "File masuk ditolak karena penyimpanan penuh"},
      {"newDevice", "en", true, "Desk", "", "New device in sight", "Another KOVALIN device is on this network"},
      {"newDevice", "en", false, "Desk", "", "New device in sight", "Desk"},
      {"newDevice", "id", false, "", "", "Perangkat baru terlihat", ""},
      {"pairRequest", "id", true, "Desk", "", "Permintaan pemasangan", "Buka KOVALIN untuk memeriksa kodenya"},
      {"pairRequest", "en", false, "Desk", "", "Pairing request", "Desk"},
      // Only exactly "id" is Indonesian.
      {"sent", "", false, "a", "B", "File sent", "a to B"},
      {"sent", "en-GB", false, "a", "B", "File sent", "a to B"},
      {"sent", "ID", false, "a", "B", "File sent", "a to B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + "/" + c.language + (c.hide ? "/hidden" : ""));
    auto text = compose_notice(settings(c.language, c.hide), c.kind, c.title, c.detail);
    // Stops here when no text came back, because the next lines dereference the result.
    ASSERT_TRUE(text);
    EXPECT_EQ(text->title, c.out_title);
    EXPECT_EQ(text->body, c.out_body);
  }
}

TEST(NoticeText, FlagsGateKindsAndSounds) {
  struct Case {
    const char* kind;
    // A pointer to member lets one loop switch off a different flag for each kind.
    bool protocol::Notify::*flag;  // off in this case
  };
  // Several kinds share a flag: "incoming" covers automatic receipt and pairing requests too, and
  // "failed" also covers interruptions and lack of space.
  const Case gated[] = {
      {"incoming", &protocol::Notify::incoming},     {"incomingAuto", &protocol::Notify::incoming},
      {"pairRequest", &protocol::Notify::incoming},  {"started", &protocol::Notify::started},
      {"sent", &protocol::Notify::completed},        {"received", &protocol::Notify::completed},
      {"newDevice", &protocol::Notify::newDevice},   {"failed", &protocol::Notify::failed},
      {"interrupted", &protocol::Notify::failed},    {"noSpace", &protocol::Notify::failed},
  };
  for (const auto& c : gated) {
    SCOPED_TRACE(c.kind);
    auto s = settings("en", false);
    // The text must exist while the flag is on; otherwise its absence below would prove nothing
    // about the gate.
    EXPECT_TRUE(compose_notice(s, c.kind, "t", "d"));
    // The member access binds first, so this clears the chosen flag inside s.notify. s is built
    // anew for each row, so a cleared flag does not reach the next kind.
    s.notify.*c.flag = false;
    EXPECT_FALSE(compose_notice(s, c.kind, "t", "d"));
  }

  struct Sound {
    const char* kind;
    // Three outcomes: true, false, or nothing for a silent kind. False is still a sound, the one
    // "failed" carries, and must not be confused with silence.
    std::optional<bool> sound;
  };
  const Sound sounds[] = {{"sent", true},           {"received", true},        {"incoming", true},
                          {"pairRequest", true},    {"failed", false},         {"started", std::nullopt},
                          {"incomingAuto", std::nullopt}, {"interrupted", std::nullopt},
                          {"noSpace", std::nullopt}, {"newDevice", std::nullopt}};
  for (const auto& c : sounds) {
    SCOPED_TRACE(c.kind);
    auto s = settings("en", false);
    EXPECT_EQ(compose_notice(s, c.kind, "t", "d")->sound, c.sound);
    s.notify.sound = false;
    // Switching sound off empties the optional for each kind, "failed" included, where it goes
    // from false to nothing. The text itself is still composed.
    EXPECT_EQ(compose_notice(s, c.kind, "t", "d")->sound, std::nullopt);
  }

  // A kind without a text: nothing, although "failed" gates it and is on.
  EXPECT_FALSE(compose_notice(settings("en", false), "somethingElse", "t", "d"));
}

}  // namespace
}  // namespace kovalin::notify
