#pragma once
// The settings record: every user setting of one device, its three JSON
// forms, its readers, the patch and the normalisation.
//
// Contract
//   - `Settings` and `Notify` are plain values with no lock; copy them freely.
//     Field names are the JSON keys. `language`, `theme`, `receivePolicy` and
//     `conflictPolicy` are open texts: a record read from outside may hold any
//     text there until `normalize_settings` runs.
//   - One field table (`kSettingsKeys` / `kNotifyKeys` plus the field order in
//     settings.cpp) drives every form:
//       `settings_to_json` / `write_settings`: compact text, members in table order;
//       `serialize_settings` / `serialize_notify`: an nlohmann object value
//         (keys in byte order, as nlohmann keeps them) — what a patch is applied to.
//   - Texts that are not valid UTF-8 never make a writer throw: every text
//     that enters a JSON form (text or value) has each ill-formed sequence
//     replaced by U+FFFD. So a patched record holds the repaired texts, and
//     the in-memory record after a patch equals what the store reads back.
//   - Readers (`settings_visitor` on text, `read_settings` on a value) take an
//     object (any order, unknown keys skipped, a known key twice refused) or an
//     array in table order (short: defaults for the rest; long: refused).
//     No conversion between JSON types; null is a type error for every field;
//     integers only in their width (widths.hpp), never with a fraction or
//     exponent. No range check: that is `normalize_settings`.
//   - `settings_from_map` never changes `current`; its errors are
//     "unknown setting <key>" (first unknown top-level key in byte order) or
//     the reader's error. `normalize_settings` cannot fail.
//   Pure functions, nothing throws (std::bad_alloc aside).
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"
#include "protocol/strict_json.hpp"
#include "protocol/widths.hpp"

namespace kovalin::protocol {

// Built-in signaling addresses: "wss://", a host name, "/ws".
inline constexpr std::string_view kDefaultSignalingUrl = "wss://sig-2.kovalin.example/ws";
// An address an older build stored; normalisation moves it to the default.
inline constexpr std::string_view kRetiredSignalingUrl = "wss://sg.kovalin.example/ws";
static_assert(kDefaultSignalingUrl.size() == 30 && kRetiredSignalingUrl.size() == 27);

// What `deviceName` becomes when nothing is left of it after cleaning.
inline constexpr std::string_view kFallbackDeviceName = "KOVALIN";

// Allowed texts, the first of each list replacing anything outside it.
inline constexpr std::array<std::string_view, 2> kLanguages{"id", "en"};
inline constexpr std::array<std::string_view, 3> kThemes{"system", "light", "dark"};
inline constexpr std::array<std::string_view, 4> kReceivePolicies{"autoTrusted", "trustedOnly",
                                                                  "askEveryTime", "manual"};
inline constexpr std::array<std::string_view, 4> kConflictPolicies{"rename", "ask", "skip", "overwrite"};

inline constexpr ConcurrentTransfers kMinConcurrentTransfers = 1;
inline constexpr ConcurrentTransfers kMaxConcurrentTransfers = 8;
inline constexpr ChunkSizeKb kMinChunkSizeKb = 64;
inline constexpr ChunkSizeKb kMaxChunkSizeKb = 8192;

struct Notify {
  bool incoming = true;   // "incoming", "incomingAuto", "pairRequest"
  bool started = false;   // "started"
  bool completed = true;  // "sent", "received"
  bool failed = true;     // "failed", "interrupted" and every kind no other flag names
  bool newDevice = true;  // "newDevice"
  bool sound = true;      // also send the UI its "sound" event
  bool hideNames = true;  // a generic word in place of file names

  bool operator==(const Notify&) const = default;
};

// Fields in serialised order; the JSON key is the field's name.
struct Settings {
  std::string deviceName;
  std::string language = "id";
  std::string theme = "system";
  bool startOnBoot = false;
  bool startMinimized = false;
  bool closeToTray = true;
  std::string receiveDir;
  bool autoReceive = true;
  std::string receivePolicy = "autoTrusted";
  std::string conflictPolicy = "rename";
  bool senderFolders = false;
  bool keepStructure = true;
  bool skipDuplicates = false;
  MaxAutoReceiveMb maxAutoReceiveMb = 0;  // MiB, 0 = no limit
  SpeedLimitKb speedLimitKb = 0;          // KiB/s, 0 = no limit
  ConcurrentTransfers concurrentTransfers = 3;
  ChunkSizeKb chunkSizeKb = 1024;
  bool lanDiscovery = true;
  bool visible = true;
  bool internetTransfer = true;
  std::string signalingUrl{kDefaultSignalingUrl};
  bool allowRelay = true;
  Notify notify;

  bool operator==(const Settings&) const = default;
};

inline constexpr std::array<std::string_view, 23> kSettingsKeys{
    "deviceName",    "language",        "theme",          "startOnBoot",         "startMinimized",
    "closeToTray",   "receiveDir",      "autoReceive",    "receivePolicy",       "conflictPolicy",
    "senderFolders", "keepStructure",   "skipDuplicates", "maxAutoReceiveMb",    "speedLimitKb",
    "concurrentTransfers", "chunkSizeKb", "lanDiscovery", "visible",             "internetTransfer",
    "signalingUrl",  "allowRelay",      "notify"};
inline constexpr std::array<std::string_view, 7> kNotifyKeys{
    "incoming", "started", "completed", "failed", "newDevice", "sound", "hideNames"};

Settings settings_default();

// ---- writers
// Compact JSON text in table order: the stored "settings" row.
std::string settings_to_json(const Settings& s);
// The same text into a writer (the snapshot writes its `settings` member so).
void write_settings(JsonWriter& w, const Settings& s);
void write_notify(JsonWriter& w, const Notify& n);
// Object values; texts repaired to valid UTF-8.
nlohmann::json serialize_settings(const Settings& s);
nlohmann::json serialize_notify(const Notify& n);

// ---- readers (no range checks; see the contract)
JsonResult<Settings> settings_visitor(std::string_view text);
JsonResult<Settings> settings_visitor(JsonValue v);
JsonResult<Notify> notify_visitor(JsonValue v);
JsonResult<Settings> read_settings(const nlohmann::json& value);
JsonResult<Notify> read_notify(const nlohmann::json& value);

// ---- patch and normalisation
// Applies `patch` (any JSON value; only a non-empty object changes anything)
// to a copy of `current` and returns it normalised.
Result<Settings> settings_from_map(const Settings& current, const nlohmann::json& patch);

void normalize_settings(Settings& s);

// Leaves `field` alone when it equals an entry byte for byte, else sets it to
// the first entry.
void keep_if_allowed(std::string& field, std::span<const std::string_view> allowed);

}  // namespace kovalin::protocol
