#pragma once
// The view records: the engine's state shaped for the web UI, with the
// UI's camelCase keys. Most sit inside the UI state snapshot (ui_state.hpp);
// `ReceivedFile`, `StorageInfo`, `DiagnosticCheck` and the history list are
// replies of single actions.
//
// Contract
//   - Two forms per record, with the same members and values:
//       `*_to_value`: an nlohmann object value (keys in byte order, as
//         nlohmann keeps them), for action replies;
//       `write_*`: compact JSON text into a `JsonWriter`, members in the
//         declared order below, for the snapshot's event text (records
//         inside the snapshot only).
//     Lists have list writers, elements in list order.
//   - A member that can lack a value (std::optional here) is always present
//     and null when absent; a float that is not finite is null; a list
//     without entries is an empty array.
//   - Texts that are not valid UTF-8 have each ill-formed sequence replaced
//     by U+FFFD in both forms, so the forms agree and no writer throws.
//   - `StagedItem::path` is this machine's path and is never written.
//   - `TransferView` is the written form of `model::TransferRecord` and the
//     received-files entry that of `model::ReceivedFile`; those records live
//     with the store.
//   Pure functions of their arguments; no locks; nothing fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/records.hpp"
#include "protocol/strict_json.hpp"
#include "protocol/widths.hpp"

namespace kovalin::protocol {

// An auto-send rule as listed for the UI (its set of seen files stays out).
struct RuleView {
  std::string id;
  std::string folder;
  std::string device;  // the device id it sends to
  bool on = false;
  std::string error;  // empty when the rule has none

  bool operator==(const RuleView&) const = default;
};

struct ShareAddress {
  std::string label;  // network interface name
  std::string url;    // "http://<ipv4>:<port>/<token>/"

  bool operator==(const ShareAddress&) const = default;
};

// The running LAN web share.
struct ShareInfo {
  std::vector<ShareAddress> addresses;  // best first
  std::string name;
  FileCount files = 0;
  ByteCount total = 0;
  bool upload = false;
  Millis expiresAt = 0;
  ShareCounter downloads = 0;
  ShareCounter uploads = 0;
  ShareCounter active = 0;

  bool operator==(const ShareInfo&) const = default;
};

// This device.
struct SelfInfo {
  std::string id;
  std::string name;
  std::string type;
  std::string os;
  std::string version;

  bool operator==(const SelfInfo&) const = default;
};

// A trusted or nearby device.
struct DeviceView {
  std::string id;
  std::string name;  // alias of a trusted device when set, else its own name
  std::string type;
  std::string os;
  bool online = false;
  std::optional<std::string> via;  // "lan", "internet", or none
  Millis lastSeen = 0;
  bool trusted = false;
  bool autoReceive = false;
  std::optional<std::string> verified;  // "qr" or "code"; none for an untrusted device
  std::string link = "none";            // "none", "connecting", "direct", "relay"

  bool operator==(const DeviceView&) const = default;
};

// A file or folder staged for sending or sharing.
struct StagedItem {
  std::string id;  // 32 lowercase hexadecimal digits
  std::string name;
  std::string path;  // local path: never written
  ByteCount size = 0;
  FileCount files = 0;
  bool folder = false;

  bool operator==(const StagedItem&) const = default;
};

// An incoming transfer waiting for the user's decision.
struct ApprovalView {
  std::string transferId;
  std::string peerId;
  std::string peerName;
  std::string name;
  FileCount fileCount = 0;
  ByteCount totalSize = 0;
  std::vector<std::string> conflicts;
  std::vector<std::string> files;
  std::optional<ByteCount> freeSpace;
  std::optional<Millis> expiresAt;

  bool operator==(const ApprovalView&) const = default;
};

struct PeerSummary {
  std::string name;
  std::string type;
  std::string os;

  bool operator==(const PeerSummary&) const = default;
};

// The pairing attempt.
struct PairingView {
  std::string role;   // "creator" or "joiner"
  std::string stage;
  std::string code;   // empty until known
  std::string qr;     // empty when there is none
  Millis expiresAt = 0;
  std::optional<PeerSummary> peer;
  std::string sas;    // empty until computed
  bool qrVerified = false;
  std::string error;  // empty unless the stage is "failed"

  bool operator==(const PairingView&) const = default;
};

// Figures for the receive folder.
struct StorageInfo {
  std::optional<ByteCount> free;
  std::string location;
  ByteCount partialBytes = 0;
  ByteCount receivedBytes = 0;

  bool operator==(const StorageInfo&) const = default;
};

// One connection check.
struct DiagnosticCheck {
  std::string id;  // "signaling", "lan", "stun", "turn"
  std::optional<bool> ok;  // none: not decided
  std::string detail;

  bool operator==(const DiagnosticCheck&) const = default;
};

// ---- value forms
nlohmann::json rule_view_to_value(const RuleView& r);
nlohmann::json share_address_to_value(const ShareAddress& a);
nlohmann::json share_info_to_value(const ShareInfo& s);
nlohmann::json self_info_to_value(const SelfInfo& s);
nlohmann::json device_view_to_value(const DeviceView& d);
nlohmann::json staged_item_to_value(const StagedItem& s);
nlohmann::json transfer_view_to_value(const model::TransferRecord& t);
nlohmann::json approval_view_to_value(const ApprovalView& a);
nlohmann::json peer_summary_to_value(const PeerSummary& p);
nlohmann::json pairing_view_to_value(const PairingView& p);
nlohmann::json received_file_to_value(const model::ReceivedFile& f);
nlohmann::json storage_info_to_value(const StorageInfo& s);
nlohmann::json diagnostic_check_to_value(const DiagnosticCheck& c);

nlohmann::json rule_views_to_value(std::span<const RuleView> list);
nlohmann::json share_addresses_to_value(std::span<const ShareAddress> list);
nlohmann::json device_views_to_value(std::span<const DeviceView> list);
nlohmann::json staged_items_to_value(std::span<const StagedItem> list);
nlohmann::json transfer_views_to_value(std::span<const model::TransferRecord> list);
// The history reply: the transfer part of each stored row.
nlohmann::json history_to_value(std::span<const model::TransferRow> rows);
nlohmann::json approval_views_to_value(std::span<const ApprovalView> list);
nlohmann::json received_files_to_value(std::span<const model::ReceivedFile> list);
nlohmann::json diagnostic_checks_to_value(std::span<const DiagnosticCheck> list);
nlohmann::json texts_to_value(std::span<const std::string> list);

// ---- text forms (members in declared order)
void write_rule_view(JsonWriter& w, const RuleView& r);
void write_share_address(JsonWriter& w, const ShareAddress& a);
void write_share_info(JsonWriter& w, const ShareInfo& s);
void write_self_info(JsonWriter& w, const SelfInfo& s);
void write_device_view(JsonWriter& w, const DeviceView& d);
void write_staged_item(JsonWriter& w, const StagedItem& s);
void write_transfer_view(JsonWriter& w, const model::TransferRecord& t);
void write_approval_view(JsonWriter& w, const ApprovalView& a);
void write_peer_summary(JsonWriter& w, const PeerSummary& p);
void write_pairing_view(JsonWriter& w, const PairingView& p);

void write_rule_views(JsonWriter& w, std::span<const RuleView> list);
void write_share_addresses(JsonWriter& w, std::span<const ShareAddress> list);
void write_device_views(JsonWriter& w, std::span<const DeviceView> list);
void write_staged_items(JsonWriter& w, std::span<const StagedItem> list);
void write_transfer_views(JsonWriter& w, std::span<const model::TransferRecord> list);
void write_approval_views(JsonWriter& w, std::span<const ApprovalView> list);
void write_texts(JsonWriter& w, std::span<const std::string> list);

// A 64-bit float in the shortest decimal text that reads back as the same
// value; null when it is not finite.
void write_float(JsonWriter& w, double v);
nlohmann::json float_value(double v);

}  // namespace kovalin::protocol
