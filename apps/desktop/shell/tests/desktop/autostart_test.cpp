// The XDG autostart entry and the rule for when it is touched.
#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <vector>

#include "common/temp_dir.hpp"
#include "platform/autostart.hpp"

namespace kovalin::platform {
namespace {

namespace fs = std::filesystem;

// The Exec line as a launcher reads it: key-file unescaping, "%%" back to
// "%", then the argument split.
std::vector<std::string> exec_argv(const fs::path& entry) {
  GKeyFile* kf = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  char* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  // g_key_file_get_string returns a copy that the caller owns, so the key file can go first. exec
  // is null when the key is absent, and the line is then empty.
  g_key_file_free(kf);
  std::string line = exec ? exec : "";
  g_free(exec);
  std::string unpercent;
  for (std::size_t i = 0; i < line.size(); ++i) {
    unpercent += line[i];
    // Of a "%%" pair the first percent is kept and the second skipped, so "100%%/%%f" reads as
    // "100%/%f". A single percent passes through unchanged.
    if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
  }
  int argc = 0;
  char** argv = nullptr;
  std::vector<std::string> out;
  // If the line cannot be split, the result stays empty and the caller's comparison with one path
  // fails.
  if (g_shell_parse_argv(unpercent.c_str(), &argc, &argv, nullptr)) {
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    g_strfreev(argv);
  }
  return out;
}

TEST(Autostart, ExecRoundTripsOddPaths) {
  kovalin::testing::TempDir dir("kovalin-autostart");
  // Each path holds characters that mean something to at least one layer or to none: spaces and
  // quotes for the argument split, backslashes for both it and the key file, percent signs for
  // Exec field codes.
  const char* paths[] = {
      "/opt/kovalin/bin/kovalin",
      "/home/a b/My Apps/kovalin",
      "/home/o'neil/kovalin",
      "/tmp/\"quoted\"/kovalin",
      "/tmp/$HOME/`id`/kovalin",
      "/tmp/back\\slash/kovalin",
      "/tmp/100%/%f/kovalin",
      "/tmp/tab\there;&|<>*?#~/kovalin",
      "/tmp/\xC3\xBCnicode \xE2\x9C\x93/kovalin",
  };
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    // All paths share one entry file, so registering must create the "autostart" folder the first
    // time and replace the previous path after that.
    XdgAutostart a(dir.path() / "autostart" / "kovalin.desktop", p);
    ASSERT_TRUE(a.set_registered(true));
    // The path must come back as exactly one argument; an unquoted space would give two elements.
    EXPECT_EQ(exec_argv(a.entry()), std::vector<std::string>{p});
  }
}

TEST(Autostart, RegisteredMeansPresentAndNotHidden) {
  kovalin::testing::TempDir dir("kovalin-autostart");
  XdgAutostart a(dir.path() / "config" / "autostart" / "kovalin.desktop", "/usr/bin/kovalin");
  // Comparing with false demands an actual answer of false. EXPECT_FALSE on the result, as at the
  // end of this test, checks instead that there is no answer.
  EXPECT_EQ(a.is_registered(), false);
  ASSERT_TRUE(a.set_registered(true));
  EXPECT_EQ(a.is_registered(), true);
  {
    // Opened for appending so that the registered entry stays as written and only the extra key
    // makes it count as off.
    std::ofstream f(a.entry(), std::ios::app);
    f << "Hidden=true\n";
  }
  EXPECT_EQ(a.is_registered(), false);
  ASSERT_TRUE(a.set_registered(false));
  EXPECT_FALSE(fs::exists(a.entry()));
  EXPECT_TRUE(a.set_registered(false));  // already gone
  {
    std::ofstream f(a.entry());
    f << "this is not a key file\n";
  }
  EXPECT_FALSE(a.is_registered());  // an error, not an answer
}

TEST(Autostart, EntryPassesTheValidator) {
  if (system("command -v desktop-file-validate >/dev/null 2>&1") != 0) GTEST_SKIP() << "no desktop-file-validate";
  kovalin::testing::TempDir dir("kovalin-autostart");
  XdgAutostart a(dir.path() / "kovalin.desktop", "/home/a b/kovalin");
  ASSERT_TRUE(a.set_registered(true));
  EXPECT_EQ(system(("desktop-file-validate '" + a.entry().string() + "'").c_str()), 0);
}

// A facility that answers from a script and records what it was told.
class FakeBoot final : public StartOnBoot {
 public:
  std::optional<bool> registered = false;  // nothing: the question fails
  bool set_fails = false;
  std::vector<bool> sets;
  int questions = 0;

  Result<bool> is_registered() override {
    ++questions;
    if (!registered) return fail(Error("no answer"));
    return *registered;
  }
  Status set_registered(bool on) override {
    // Recorded before the failure check, so refused attempts show up in the list too.
    sets.push_back(on);
    if (set_fails) return fail(Error("read-only"));
    registered = on;
    return {};
  }
};

TEST(Autostart, SyncTouchesTheFacilityOnlyForChanges) {
  struct Case {
    const char* name;
    std::optional<bool> registered;
    bool set_fails;
    std::vector<bool> applies;
    std::vector<bool> sets;
    int questions;
  };
  // In the failing case the first true asks and tries to register, the second true is no change,
  // false asks and finds nothing registered, and the last true asks and tries again: two sets,
  // three questions.
  const Case cases[] = {
      {"on, already registered: only asks", true, false, {true}, {}, 1},
      {"on, not registered", false, false, {true}, {true}, 1},
      {"off, registered", true, false, {false}, {false}, 1},
      {"off, unknown: nothing", std::nullopt, false, {false}, {}, 1},
      {"on, unknown: registers", std::nullopt, false, {true}, {true}, 1},
      {"same value again: not asked again", false, false, {true, true, true}, {true}, 1},
      {"each change asks once", false, false, {true, false, true}, {true, false, true}, 3},
      {"failing facility: one try per change", false, true, {true, true, false, true}, {true, true}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoot boot;
    boot.registered = c.registered;
    boot.set_fails = c.set_fails;
    // A new sync per case, since it remembers the last applied value and would skip an equal one.
    StartOnBootSync sync(boot);
    for (bool v : c.applies) sync.apply(v);
    EXPECT_EQ(boot.sets, c.sets);
    EXPECT_EQ(boot.questions, c.questions);
  }
}

TEST(Autostart, EntryRemovedFromOutsideStaysRemoved) {
  FakeBoot boot;
  StartOnBootSync sync(boot);
  sync.apply(true);
  boot.registered = false;  // someone deleted the entry
  // The value equals the one applied before, so the facility is not even asked and the deleted
  // entry is not written again.
  sync.apply(true);
  EXPECT_EQ(boot.sets, std::vector<bool>{true});
}

}  // namespace
}  // namespace kovalin::platform
