#include <gtest/gtest.h>

#include "common/log.hpp"

namespace kovalin {
namespace {

TEST(Log, FilterAppliesPerModuleAndToLaterLoggers) {
  log::set_filter("warn,kovalin_core::lan=debug");
  auto lan = log::get("kovalin_core::lan");
  auto engine = log::get("kovalin_core::engine");
  EXPECT_TRUE(lan->should_log(spdlog::level::debug));
  EXPECT_FALSE(engine->should_log(spdlog::level::info));
  EXPECT_TRUE(engine->should_log(spdlog::level::warn));
  // A logger made after the filter was read still follows it.
  auto late = log::get("kovalin_core::late");
  EXPECT_FALSE(late->should_log(spdlog::level::info));
  EXPECT_EQ(log::get("kovalin_core::lan"), lan);
  log::set_filter("off");
  EXPECT_FALSE(lan->should_log(spdlog::level::critical));
}

}  // namespace
}  // namespace kovalin
