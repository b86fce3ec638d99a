#pragma once
// The module's logger, "kovalin_core::rtc" (shared with the core's registry
// when that created it first). Safe from any thread.
#include <spdlog/spdlog.h>

#include <memory>

namespace kovalin::rtc {
spdlog::logger& logger();
}
