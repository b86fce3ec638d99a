#pragma once
// Logging: one process-wide sink on standard error, one named logger per
// module path ("kovalin_core::engine", "kovalin::commands" ...). The filter
// comes from KOVALIN_LOG in spdlog's level syntax ("info",
// "warn,kovalin_core::lan=debug"); without it the level is "warn".
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace kovalin::log {

// Reads KOVALIN_LOG once; later calls do nothing. Safe from any thread.
void init();
// Re-applies a filter text (tests; "off" silences everything).
void set_filter(std::string_view spec);
// The logger of a module path, created on first use.
std::shared_ptr<spdlog::logger> get(std::string_view module);

}  // namespace kovalin::log
