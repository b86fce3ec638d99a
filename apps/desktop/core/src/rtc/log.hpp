#pragma once
// The module's logger, "kovalin_core::rtc", from the process-wide registry.
// Safe from any thread.
#include <spdlog/spdlog.h>

#include <memory>

namespace kovalin::rtc {
spdlog::logger& logger();
}
