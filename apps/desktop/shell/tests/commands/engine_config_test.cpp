/*
 * Checks how the engine's start-up settings follow from the environment and the host name. The
 * environment tests change KOVALIN_DATA_DIR for the whole process, so each one saves the old
 * value, calls the function under test and restores the variable before its first expectation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "commands/engine_config.hpp"

namespace kovalin::commands {
namespace {

TEST(EngineConfig, HostNameLosesEveryTrailingLocal) {
  struct Case {
    const char* host;
    const char* name;
  };
  // The suffix goes as often as it occurs at the end, so "a.local.local" becomes "a". "local" has
  // no dot and stays whole, while ".local" leaves an empty name.
  const Case cases[] = {
      {"laptop.local", "laptop"}, {"laptop", "laptop"},           {"laptop.localdomain", "laptop.localdomain"},
      {"local", "local"},         {"a.local.local", "a"},   {".local", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_name_without_local(c.host), c.name);
  }
}

TEST(EngineConfig, DataFolderOverrideTurnsTheCredentialStoreOff) {
  const char* saved = std::getenv("KOVALIN_DATA_DIR");
  // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  setenv("KOVALIN_DATA_DIR", "/tmp/kovalin-override", 1);
  auto with = engine_config_from_environment();
  unsetenv("KOVALIN_DATA_DIR");
  auto without = engine_config_from_environment();
  if (saved) setenv("KOVALIN_DATA_DIR", keep.c_str(), 1);

  EXPECT_EQ(with.data_dir, "/tmp/kovalin-override");
  EXPECT_FALSE(with.use_credential_store);
  EXPECT_TRUE(without.use_credential_store);
  EXPECT_EQ(without.data_dir.filename(), "id.kovalin.app");
  EXPECT_EQ(with.default_receive_dir.filename(), "ORBEL Flux Received");
  EXPECT_EQ(with.device_type, "desktop");
  EXPECT_EQ(with.os, "Linux");
  EXPECT_FALSE(with.default_device_name.ends_with(".local"));
}

TEST(EngineConfig, EmptyDataFolderVariableCountsAsUnset) {
  const char* saved = std::getenv("KOVALIN_DATA_DIR");
  std::string keep = saved ? saved : "";
  setenv("KOVALIN_DATA_DIR", "", 1);
  auto empty = engine_config_from_environment();
  if (saved) {
    setenv("KOVALIN_DATA_DIR", keep.c_str(), 1);
  } else {
    // Removed again rather than left empty, so later tests find the variable absent as before.
    unsetenv("KOVALIN_DATA_DIR");
  }
  EXPECT_EQ(empty.data_dir.filename(), "id.kovalin.app");
  EXPECT_TRUE(empty.data_dir.is_absolute());
  EXPECT_TRUE(empty.use_credential_store);
}

}  // namespace
}  // namespace kovalin::commands
