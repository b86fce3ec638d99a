/*
 * Converts the view records to JSON in two forms, nlohmann values and compact text. One `fields`
 * template per record pairs each key with its member, and the output object passed in decides what
 * a call such as `text` or `opt_u64` produces. The `*_to_value` functions enter through `ValueOut`
 * and the `write_*` functions through `TextOut`; nested records and lists lead back to the
 * `fields` of the inner type. Lists of plain strings, the history rows and floats have no record
 * of their own and are handled by hand near the end.
 */
#include "protocol/ui_views.hpp"

#include <charconv>
#include <cmath>

#include "protocol/ui_fields.hpp"

namespace kovalin::protocol {

namespace ui_fields {

// A rule without an error still writes `error`, as an empty string and not as null, because the
// member is a plain string.
template <class Out>
void fields(Out& o, const RuleView& r) {
  o.text("id", r.id);
  o.text("folder", r.folder);
  o.text("device", r.device);
  o.boolean("on", r.on);
  o.text("error", r.error);
}

template <class Out>
void fields(Out& o, const ShareAddress& a) {
  o.text("label", a.label);
  o.text("url", a.url);
}

template <class Out>
void fields(Out& o, const ShareInfo& s) {
  // The span only views the vector, so no address is copied; the list order is kept, which leaves
  // the best address first.
  o.list("addresses", std::span<const ShareAddress>(s.addresses));
  o.text("name", s.name);
  o.u64("files", s.files);
  o.u64("total", s.total);
  o.boolean("upload", s.upload);
  o.i64("expiresAt", s.expiresAt);
  o.u64("downloads", s.downloads);
  o.u64("uploads", s.uploads);
  o.u64("active", s.active);
}

template <class Out>
void fields(Out& o, const SelfInfo& s) {
  o.text("id", s.id);
  o.text("name", s.name);
  o.text("type", s.type);
  o.text("os", s.os);
  o.text("version", s.version);
}

// Absence takes two shapes here: `via` and `verified` become null, while `link` is a plain string
// that says "none". A reader of the JSON has to test them differently.
template <class Out>
void fields(Out& o, const DeviceView& d) {
  o.text("id", d.id);
  o.text("name", d.name);
  o.text("type", d.type);
  o.text("os", d.os);
  o.boolean("online", d.online);
  o.opt_text("via", d.via);
  o.i64("lastSeen", d.lastSeen);
  o.boolean("trusted", d.trusted);
  o.boolean("autoReceive", d.autoReceive);
  o.opt_text("verified", d.verified);
  o.text("link", d.link);
}

// `path` has no call here, and that omission is all that keeps it out of the JSON; a line added
// for it would expose it in both forms.
template <class Out>
void fields(Out& o, const StagedItem& s) {
  o.text("id", s.id);
  o.text("name", s.name);
  o.u64("size", s.size);
  o.u64("files", s.files);
  o.boolean("folder", s.folder);
}

// The stored record uses snake_case members, so the keys are spelled out by hand: `peer_id` goes
// out as `peerId`. Renaming a member leaves the JSON alone, but changing a key string changes what
// the UI receives.
template <class Out>
void fields(Out& o, const model::TransferRecord& t) {
  o.text("id", t.id);
  o.text("direction", t.direction);
  o.text("peerId", t.peer_id);
  o.text("peerName", t.peer_name);
  o.text("name", t.name);
  o.text("kind", t.kind);
  o.text("mime", t.mime);
  o.u64("totalSize", t.total_size);
  o.u64("fileCount", t.file_count);
  o.u64("doneBytes", t.done_bytes);
  o.u64("doneFiles", t.done_files);
  o.text("currentFile", t.current_file);
  o.u64("chunkSize", t.chunk_size);
  o.u64("chunkCount", t.chunk_count);
  o.real("speed", t.speed);
  // Unlike `speed`, which is null only when it is not finite, `eta` is also null when the record
  // holds no estimate.
  o.opt_real("eta", t.eta);
  // The status goes out as the text `model::name` gives for it, so a change to those names changes
  // the JSON.
  o.text("status", model::name(t.status));
  o.text("verification", t.verification);
  o.opt_text("error", t.error);
  o.boolean("relay", t.relay);
  o.i64("createdAt", t.created_at);
  o.opt_i64("startedAt", t.started_at);
  o.opt_i64("completedAt", t.completed_at);
  o.real("avgSpeed", t.avg_speed);
  o.opt_text("path", t.path);
  o.opt_i64("scheduledAt", t.scheduled_at);
}

// `freeSpace` and `expiresAt` are null when they have no value, which keeps that case apart from a
// real 0.
template <class Out>
void fields(Out& o, const ApprovalView& a) {
  o.text("transferId", a.transferId);
  o.text("peerId", a.peerId);
  o.text("peerName", a.peerName);
  o.text("name", a.name);
  o.u64("fileCount", a.fileCount);
  o.u64("totalSize", a.totalSize);
  o.texts("conflicts", a.conflicts);
  o.texts("files", a.files);
  o.opt_u64("freeSpace", a.freeSpace);
  o.opt_i64("expiresAt", a.expiresAt);
}

template <class Out>
void fields(Out& o, const PeerSummary& p) {
  o.text("name", p.name);
  o.text("type", p.type);
  o.text("os", p.os);
}

template <class Out>
void fields(Out& o, const PairingView& p) {
  o.text("role", p.role);
  o.text("stage", p.stage);
  o.text("code", p.code);
  o.text("qr", p.qr);
  o.i64("expiresAt", p.expiresAt);
  // The peer is either null or a nested object built by the `PeerSummary` template above; the key
  // is there in both cases.
  o.opt_record("peer", p.peer);
  o.text("sas", p.sas);
  o.boolean("qrVerified", p.qrVerified);
  o.text("error", p.error);
}

// In contrast to a staged item, a received file does send its local `path` to the UI.
template <class Out>
void fields(Out& o, const model::ReceivedFile& f) {
  o.text("id", f.id);
  o.text("transferId", f.transferId);
  o.text("name", f.name);
  o.text("path", f.path);
  o.u64("size", f.size);
  o.text("mime", f.mime);
  o.i64("receivedAt", f.receivedAt);
  o.text("peerName", f.peerName);
  o.boolean("exists", f.exists);
}

template <class Out>
void fields(Out& o, const StorageInfo& s) {
  o.opt_u64("free", s.free);
  o.text("location", s.location);
  o.u64("partialBytes", s.partialBytes);
  o.u64("receivedBytes", s.receivedBytes);
}

// `ok` has three outcomes: true, false, and null while the check is undecided. Testing it for
// falsehood alone would merge the last two.
template <class Out>
void fields(Out& o, const DiagnosticCheck& c) {
  o.text("id", c.id);
  o.opt_bool("ok", c.ok);
  o.text("detail", c.detail);
}

// The template bodies exist only in this source file, so other sources that nest these records, as
// the state snapshot does, need these explicit instantiations to link. For `RuleView` the macro
// yields one `fields` for `TextOut` and one for `ValueOut`. It has to follow the templates, whose
// bodies must be known by then.
#define KOVALIN_UI_INSTANTIATE_FIELDS(R)             \
  template void fields<TextOut>(TextOut&, const R&); \
  template void fields<ValueOut>(ValueOut&, const R&);
KOVALIN_UI_VIEW_RECORDS(KOVALIN_UI_INSTANTIATE_FIELDS)
#undef KOVALIN_UI_INSTANTIATE_FIELDS

}  // namespace ui_fields

using ui_fields::TextOut;
using ui_fields::ValueOut;

nlohmann::json rule_view_to_value(const RuleView& r) { return ValueOut::value(r); }
nlohmann::json share_address_to_value(const ShareAddress& a) { return ValueOut::value(a); }
nlohmann::json share_info_to_value(const ShareInfo& s) { return ValueOut::value(s); }
nlohmann::json self_info_to_value(const SelfInfo& s) { return ValueOut::value(s); }
nlohmann::json device_view_to_value(const DeviceView& d) { return ValueOut::value(d); }
nlohmann::json staged_item_to_value(const StagedItem& s) { return ValueOut::value(s); }
nlohmann::json transfer_view_to_value(const model::TransferRecord& t) { return ValueOut::value(t); }
nlohmann::json approval_view_to_value(const ApprovalView& a) { return ValueOut::value(a); }
nlohmann::json peer_summary_to_value(const PeerSummary& p) { return ValueOut::value(p); }
nlohmann::json pairing_view_to_value(const PairingView& p) { return ValueOut::value(p); }
nlohmann::json received_file_to_value(const model::ReceivedFile& f) { return ValueOut::value(f); }
nlohmann::json storage_info_to_value(const StorageInfo& s) { return ValueOut::value(s); }
nlohmann::json diagnostic_check_to_value(const DiagnosticCheck& c) { return ValueOut::value(c); }

nlohmann::json rule_views_to_value(std::span<const RuleView> list) { return ValueOut::list_value(list); }
nlohmann::json share_addresses_to_value(std::span<const ShareAddress> list) { return ValueOut::list_value(list); }
nlohmann::json device_views_to_value(std::span<const DeviceView> list) { return ValueOut::list_value(list); }
nlohmann::json staged_items_to_value(std::span<const StagedItem> list) { return ValueOut::list_value(list); }
nlohmann::json transfer_views_to_value(std::span<const model::TransferRecord> list) {
  return ValueOut::list_value(list);
}
// The elements are rows, not transfer records, so the loop picks out `r.record` and leaves the
// rest of the row unwritten. Starting from `array()` matters: a default nlohmann value is null,
// and an empty history would then not be a list.
nlohmann::json history_to_value(std::span<const model::TransferRow> rows) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& r : rows) a.push_back(ValueOut::value(r.record));
  return a;
}
nlohmann::json approval_views_to_value(std::span<const ApprovalView> list) { return ValueOut::list_value(list); }
nlohmann::json received_files_to_value(std::span<const model::ReceivedFile> list) {
  return ValueOut::list_value(list);
}
nlohmann::json diagnostic_checks_to_value(std::span<const DiagnosticCheck> list) {
  return ValueOut::list_value(list);
}
// Texts are repaired before they are stored, because nlohmann accepts ill-formed UTF-8 in a string
// and by default throws only later, when the value is dumped.
nlohmann::json texts_to_value(std::span<const std::string> list) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& t : list) a.push_back(validation::to_valid_utf8(t));
  return a;
}

void write_rule_view(JsonWriter& w, const RuleView& r) { TextOut::write(w, r); }
void write_share_address(JsonWriter& w, const ShareAddress& a) { TextOut::write(w, a); }
void write_share_info(JsonWriter& w, const ShareInfo& s) { TextOut::write(w, s); }
void write_self_info(JsonWriter& w, const SelfInfo& s) { TextOut::write(w, s); }
void write_device_view(JsonWriter& w, const DeviceView& d) { TextOut::write(w, d); }
void write_staged_item(JsonWriter& w, const StagedItem& s) { TextOut::write(w, s); }
void write_transfer_view(JsonWriter& w, const model::TransferRecord& t) { TextOut::write(w, t); }
void write_approval_view(JsonWriter& w, const ApprovalView& a) { TextOut::write(w, a); }
void write_peer_summary(JsonWriter& w, const PeerSummary& p) { TextOut::write(w, p); }
void write_pairing_view(JsonWriter& w, const PairingView& p) { TextOut::write(w, p); }

void write_rule_views(JsonWriter& w, std::span<const RuleView> list) { TextOut::write_list(w, list); }
void write_share_addresses(JsonWriter& w, std::span<const ShareAddress> list) { TextOut::write_list(w, list); }
void write_device_views(JsonWriter& w, std::span<const DeviceView> list) { TextOut::write_list(w, list); }
void write_staged_items(JsonWriter& w, std::span<const StagedItem> list) { TextOut::write_list(w, list); }
void write_transfer_views(JsonWriter& w, std::span<const model::TransferRecord> list) {
  TextOut::write_list(w, list);
}
void write_approval_views(JsonWriter& w, std::span<const ApprovalView> list) { TextOut::write_list(w, list); }
// An empty list still opens and closes the array, so it gives `[]`.
void write_texts(JsonWriter& w, std::span<const std::string> list) {
  w.begin_array();
  for (const auto& t : list) w.string(t);
  w.end_array();
}

// JSON has no token for NaN or infinity, so those become null before any digits are made. For
// other values the text is as short as it can be: 0.1 gives `0.1` and 3.0 gives `3`, without a
// decimal point.
void write_float(JsonWriter& w, double v) {
  if (!std::isfinite(v)) {
    w.null();
    return;
  }
  // The shortest form of a double needs at most 24 characters, as in `-2.2250738585072014e-308`,
  // so the conversion fits and its error code needs no check.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest round-trip form
  w.raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// An nlohmann value can hold NaN as a number and shows null only when dumped; storing null at once
// lets code that inspects the value see it too.
nlohmann::json float_value(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }


}  // namespace kovalin::protocol
