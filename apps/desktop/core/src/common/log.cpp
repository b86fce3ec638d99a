/*
 * Hands out named spdlog loggers that share one standard-error sink and takes their levels from
 * the environment or a given text. Both set_filter and get call init first, so the environment's
 * levels cannot later overwrite a filter.
 */
#include "common/log.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace kovalin::log {
namespace {

std::once_flag g_init;
std::mutex g_mutex;

spdlog::sink_ptr shared_sink() {
  static auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  return sink;
}

}  // namespace

void init() {
  std::call_once(g_init, [] {
    const char* env = std::getenv("KOVALIN_LOG");
    spdlog::set_level(spdlog::level::warn);
    if (env && *env) spdlog::cfg::helpers::load_levels(env);
  });
}

void set_filter(std::string_view spec) {
  init();
  std::lock_guard lock(g_mutex);
  // load_levels leaves the global level alone when the text names none, so an earlier one would
  // linger.
  spdlog::set_level(spdlog::level::warn);
  spdlog::cfg::helpers::load_levels(std::string(spec));
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
  init();
  // Held across lookup and registration, because spdlog throws when a name is registered twice.
  std::lock_guard lock(g_mutex);
  std::string name(module);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
  // initialize_logger applies the level loaded for this name, else the global one.
  spdlog::initialize_logger(logger);
  return logger;
}

}  // namespace kovalin::log
