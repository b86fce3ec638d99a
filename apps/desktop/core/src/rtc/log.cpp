#include "rtc/log.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>

#include <mutex>

namespace kovalin::rtc {

spdlog::logger& logger() {
  static std::shared_ptr<spdlog::logger> instance = [] {
    const char* name = "kovalin_core::rtc";
    if (auto existing = spdlog::get(name)) return existing;
    auto l = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
    try {
      spdlog::initialize_logger(l);
    } catch (const spdlog::spdlog_ex&) {
      if (auto existing = spdlog::get(name)) return existing;  // lost a race with the core's registry
    }
    // Same filter as the core's loggers: KOVALIN_LOG in spdlog's syntax, "warn" without it.
    if (const char* spec = std::getenv("KOVALIN_LOG")) spdlog::cfg::helpers::load_levels(spec);
    else l->set_level(spdlog::level::warn);
    return l;
  }();
  return *instance;
}

}  // namespace kovalin::rtc
