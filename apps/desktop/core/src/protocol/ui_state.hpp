#pragma once
// The UI state snapshot: the one record the web UI draws its screens from.
//
// Contract
//   - `UiState` is a detached copy built by the engine; nothing updates it in
//     place. Every member is present in both forms; `share` and `pairing`
//     are null when absent; lists without entries are empty arrays.
//   - Two forms with the same members and values, both from the one member
//     list in ui_state.cpp:
//       `write_ui_state_json`: the payload of the UI event, compact text with
//         members in declared order (nested records in theirs);
//       `ui_state_to_value`: the reply of the "state" action, an nlohmann
//         value whose objects keep their keys in byte order.
//   - Value rules as for the view records (ui_views.hpp): null for absent
//     members and non-finite floats, ill-formed UTF-8 repaired to U+FFFD.
//   Pure functions; no locks; nothing fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/records.hpp"
#include "protocol/settings.hpp"
#include "protocol/ui_views.hpp"

namespace kovalin::protocol {

// What this host offers the UI; this program offers all of it.
struct Caps {
  bool autoSend = true;
  bool folderPicker = true;
  bool receiveFolder = true;
  bool openFiles = true;
  bool lan = true;
  bool startup = true;
  bool share = true;
  bool schedule = true;

  bool operator==(const Caps&) const = default;
};

// Members in written order.
struct UiState {
  bool ready = true;
  std::vector<RuleView> autoSend;
  std::optional<ShareInfo> share;
  std::string platform = "desktop";
  SelfInfo self;
  Settings settings;
  std::string signaling = "offline";  // "offline", "connecting", "online", "off"
  std::string lan = "off";            // "off", "on", "error"
  std::vector<DeviceView> devices;    // trusted
  std::vector<DeviceView> nearby;     // found on the LAN, not trusted
  std::vector<StagedItem> staged;
  std::vector<model::TransferRecord> transfers;
  std::vector<ApprovalView> approvals;
  std::optional<PairingView> pairing;
  std::uint64_t historyRev = 0;
  Caps caps;

  bool operator==(const UiState&) const = default;
};

// What the shell's event mechanism delivers to the web view.
struct UiEventMessage {
  std::string event;    // the event name, "state" for the snapshot
  std::string payload;  // the snapshot's JSON text
};

UiEventMessage write_ui_state_json(std::string_view event, const UiState& state);
// The text alone, into a writer.
void write_ui_state(JsonWriter& w, const UiState& state);
void write_caps(JsonWriter& w, const Caps& caps);

nlohmann::json ui_state_to_value(const UiState& state);
nlohmann::json caps_to_value(const Caps& caps);

}  // namespace kovalin::protocol
