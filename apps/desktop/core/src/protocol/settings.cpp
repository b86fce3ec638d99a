#include "protocol/settings.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "validation/text.hpp"
#include "validation/utf8.hpp"

namespace kovalin::protocol {

using json = nlohmann::json;

namespace {

// The field table: every form walks the fields through these two functions,
// so the order lives here once. The keys come from kSettingsKeys/kNotifyKeys.
template <class S, class F>
void for_each_field(S& s, F&& f) {
  std::size_t i = 0;
  auto g = [&](auto& field) { f(kSettingsKeys[i++], field); };
  g(s.deviceName);
  g(s.language);
  g(s.theme);
  g(s.startOnBoot);
  g(s.startMinimized);
  g(s.closeToTray);
  g(s.receiveDir);
  g(s.autoReceive);
  g(s.receivePolicy);
  g(s.conflictPolicy);
  g(s.senderFolders);
  g(s.keepStructure);
  g(s.skipDuplicates);
  g(s.maxAutoReceiveMb);
  g(s.speedLimitKb);
  g(s.concurrentTransfers);
  g(s.chunkSizeKb);
  g(s.lanDiscovery);
  g(s.visible);
  g(s.internetTransfer);
  g(s.signalingUrl);
  g(s.allowRelay);
  g(s.notify);
}

template <class N, class F>
void for_each_flag(N& n, F&& f) {
  std::size_t i = 0;
  auto g = [&](auto& flag) { f(kNotifyKeys[i++], flag); };
  g(n.incoming);
  g(n.started);
  g(n.completed);
  g(n.failed);
  g(n.newDevice);
  g(n.sound);
  g(n.hideNames);
}

// ---- writing

void write_field(JsonWriter& w, const std::string& v) { w.string(v); }
void write_field(JsonWriter& w, bool v) { w.boolean(v); }
void write_field(JsonWriter& w, const Notify& v) { write_notify(w, v); }
template <class T>
  requires std::is_unsigned_v<T> && (!std::is_same_v<T, bool>)
void write_field(JsonWriter& w, T v) {
  w.uint(v);
}

json value_of(const std::string& v) { return json(validation::to_valid_utf8(v)); }
json value_of(bool v) { return json(v); }
json value_of(const Notify& v) { return serialize_notify(v); }
template <class T>
  requires std::is_unsigned_v<T> && (!std::is_same_v<T, bool>)
json value_of(T v) {
  return json(static_cast<std::uint64_t>(v));
}

// ---- reading

JsonResult<void> read_field(JsonValue v, std::string& out) {
  auto s = read_string(v);
  if (!s) return std::unexpected(std::move(s.error()));
  out = validation::to_valid_utf8(*s);
  return {};
}
JsonResult<void> read_field(JsonValue v, bool& out) {
  auto b = read_bool(v);
  if (!b) return std::unexpected(std::move(b.error()));
  out = *b;
  return {};
}
JsonResult<void> read_field(JsonValue v, Notify& out) {
  auto n = notify_visitor(v);
  if (!n) return std::unexpected(std::move(n.error()));
  out = *n;
  return {};
}
template <class T>
  requires std::is_unsigned_v<T> && (!std::is_same_v<T, bool>)
JsonResult<void> read_field(JsonValue v, T& out) {
  auto n = read_uint<T>(v);
  if (!n) return std::unexpected(std::move(n.error()));
  out = *n;
  return {};
}

// Reads every given member into `record`, which starts as the defaults;
// the first error wins and names its member.
template <class Record, std::size_t N, class Walk>
JsonResult<Record> read_record(JsonValue v, const std::array<std::string_view, N>& keys,
                               std::string_view expected, Walk walk) {
  auto bound = bind_members(v, keys, expected);
  if (!bound) return std::unexpected(std::move(bound.error()));
  Record record;
  std::optional<JsonError> error;
  std::size_t i = 0;
  walk(record, [&](std::string_view key, auto& field) {
    const auto& slot = bound->slot[i++];
    if (error || !slot) return;
    if (auto r = read_field(*slot, field); !r) {
      error = std::move(r.error());
      error->detail = std::string(key) + ": " + error->detail;
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return record;
}

bool is_blank(std::string_view text) {
  bool blank = true;
  validation::for_each_scalar(text, [&](char32_t c) {
    if (!validation::is_unicode_white_space(c)) blank = false;
  });
  return blank;
}

}  // namespace

Settings settings_default() { return Settings{}; }

void write_notify(JsonWriter& w, const Notify& n) {
  w.begin_object();
  for_each_flag(n, [&](std::string_view key, bool flag) { w.key(key).boolean(flag); });
  w.end_object();
}

void write_settings(JsonWriter& w, const Settings& s) {
  w.begin_object();
  for_each_field(s, [&](std::string_view key, const auto& field) {
    w.key(key);
    write_field(w, field);
  });
  w.end_object();
}

std::string settings_to_json(const Settings& s) {
  std::string out;
  out.reserve(640);
  JsonWriter w(out);
  write_settings(w, s);
  return out;
}

json serialize_notify(const Notify& n) {
  json out = json::object();
  for_each_flag(n, [&](std::string_view key, bool flag) { out[std::string(key)] = flag; });
  return out;
}

json serialize_settings(const Settings& s) {
  json out = json::object();
  for_each_field(s, [&](std::string_view key, const auto& field) { out[std::string(key)] = value_of(field); });
  return out;
}

JsonResult<Notify> notify_visitor(JsonValue v) {
  return read_record<Notify>(v, kNotifyKeys, "struct Notify with 7 elements",
                             [](Notify& n, auto&& f) { for_each_flag(n, f); });
}

JsonResult<Settings> settings_visitor(JsonValue v) {
  return read_record<Settings>(v, kSettingsKeys, "struct Settings with 23 elements",
                               [](Settings& s, auto&& f) { for_each_field(s, f); });
}

JsonResult<Settings> settings_visitor(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return settings_visitor(doc->root());
}

JsonResult<Settings> read_settings(const json& value) {
  auto doc = JsonDocument::from_value(value);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return settings_visitor(doc->root());
}

JsonResult<Notify> read_notify(const json& value) {
  auto doc = JsonDocument::from_value(value);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return notify_visitor(doc->root());
}

Result<Settings> settings_from_map(const Settings& current, const json& patch) {
  json merged = serialize_settings(current);
  if (patch.is_object()) {
    // object_t is a std::map over std::string: keys come in byte order, so
    // the first unknown key named is the first in byte order.
    for (const auto& [key, value] : patch.get_ref<const json::object_t&>()) {
      auto it = merged.find(key);
      if (it == merged.end()) return fail(Error("unknown setting " + validation::to_valid_utf8(key)));
      if (value.is_object() && it->is_object()) {
        for (const auto& [k, v] : value.get_ref<const json::object_t&>()) (*it)[k] = v;
      } else {
        *it = value;
      }
    }
  }
  auto read = read_settings(merged);
  if (!read) return fail(to_error(read.error()));
  normalize_settings(*read);
  return std::move(*read);
}

void keep_if_allowed(std::string& field, std::span<const std::string_view> allowed) {
  if (allowed.empty()) return;
  if (std::ranges::find(allowed, std::string_view(field)) != allowed.end()) return;
  field = allowed.front();
}

void normalize_settings(Settings& s) {
  keep_if_allowed(s.language, kLanguages);
  keep_if_allowed(s.theme, kThemes);
  keep_if_allowed(s.receivePolicy, kReceivePolicies);
  keep_if_allowed(s.conflictPolicy, kConflictPolicies);
  s.deviceName = validation::clean_display_text(s.deviceName, kFallbackDeviceName);
  s.concurrentTransfers = std::clamp(s.concurrentTransfers, kMinConcurrentTransfers, kMaxConcurrentTransfers);
  s.chunkSizeKb = std::clamp(s.chunkSizeKb, kMinChunkSizeKb, kMaxChunkSizeKb);
  // The retired address is matched exactly: with a space in front it is
  // some other address, which the update operation judges as such.
  if (is_blank(s.signalingUrl) || s.signalingUrl == kRetiredSignalingUrl)
    s.signalingUrl = std::string(kDefaultSignalingUrl);
}

}  // namespace kovalin::protocol
