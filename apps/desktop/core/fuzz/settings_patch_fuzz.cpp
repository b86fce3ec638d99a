// Settings from outside: the input as a stored row and as a patch applied to
// the defaults. Whatever reads must write a row that reads back equal;
// a patched record is normal, and normalising it again changes nothing but
// possibly the device name (a name cut at 64 characters may end in white
// space, which a second cleaning trims).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/settings.hpp"

using namespace kovalin::protocol;

namespace {

void round_trip(const Settings& s) {
  auto back = settings_visitor(settings_to_json(s));
  if (!back || *back != s) __builtin_trap();
  auto from_value = read_settings(serialize_settings(s));
  if (!from_value || *from_value != s) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto stored = settings_visitor(text)) {
    round_trip(*stored);
    Settings normal = *stored;
    normalize_settings(normal);
    round_trip(normal);
  }

  auto patch = parse_generic(text);
  if (!patch) return 0;
  static const Settings base = [] {
    Settings s = settings_default();
    normalize_settings(s);
    return s;
  }();
  auto patched = settings_from_map(base, *patch);
  if (!patched) return 0;
  if (patched->deviceName.empty()) __builtin_trap();
  Settings again = *patched;
  normalize_settings(again);
  again.deviceName = patched->deviceName;
  if (again != *patched) __builtin_trap();
  round_trip(*patched);
  // Applying the same patch twice gives the same record.
  auto twice = settings_from_map(*patched, *patch);
  if (!twice) __builtin_trap();
  twice->deviceName = patched->deviceName;
  if (*twice != *patched) __builtin_trap();
  return 0;
}
