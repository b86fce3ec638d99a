/*
 * Looks the logger up once, on first use, and keeps it.
 */
#include "rtc/log.hpp"

#include "common/log.hpp"

namespace kovalin::rtc {

spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = log::get("kovalin_core::rtc");
  return *instance;
}

}  // namespace kovalin::rtc
