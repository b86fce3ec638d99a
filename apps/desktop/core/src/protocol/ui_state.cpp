/*
 * Turns the UI state snapshot into JSON, either as event text or as an nlohmann value. Each
 * `fields` template names a record's members to an output object, and `TextOut` and `ValueOut`
 * both run that same template, so a member added there reaches both forms. The public functions
 * only choose the output and hand the record over.
 */
#include "protocol/ui_state.hpp"

#include <utility>

#include "protocol/ui_fields.hpp"

namespace kovalin::protocol {

namespace ui_fields {

template <class Out>
void fields(Out& o, const Caps& c) {
  o.boolean("autoSend", c.autoSend);
  o.boolean("folderPicker", c.folderPicker);
  o.boolean("receiveFolder", c.receiveFolder);
  o.boolean("openFiles", c.openFiles);
  o.boolean("lan", c.lan);
  o.boolean("startup", c.startup);
  o.boolean("share", c.share);
  o.boolean("schedule", c.schedule);
}

// The calls run in the order the event text shows, so moving a line changes that text.
template <class Out>
void fields(Out& o, const UiState& s) {
  o.boolean("ready", s.ready);
  o.list("autoSend", std::span<const RuleView>(s.autoSend));
  o.opt_record("share", s.share);
  o.text("platform", s.platform);
  o.record("self", s.self);
  o.settings("settings", s.settings);
  o.text("signaling", s.signaling);
  o.text("lan", s.lan);
  o.list("devices", std::span<const DeviceView>(s.devices));
  o.list("nearby", std::span<const DeviceView>(s.nearby));
  o.list("staged", std::span<const StagedItem>(s.staged));
  o.list("transfers", std::span<const model::TransferRecord>(s.transfers));
  o.list("approvals", std::span<const ApprovalView>(s.approvals));
  o.opt_record("pairing", s.pairing);
  o.u64("historyRev", s.historyRev);
  // `autoSend` is a boolean inside this nested record but a list of rules at the top level.
  o.record("caps", s.caps);
}

}  // namespace ui_fields

using ui_fields::TextOut;
using ui_fields::ValueOut;

void write_ui_state(JsonWriter& w, const UiState& state) {
  TextOut::write(w, state);
}

UiEventMessage write_ui_state_json(std::string_view event, const UiState& state) {
  UiEventMessage m{std::string(event), {}};
  // Only a starting capacity; the string grows as the writer fills it in place.
  m.payload.reserve(128);
  JsonWriter w(m.payload);
  write_ui_state(w, state);
  return m;
}

void write_caps(JsonWriter& w, const Caps& caps) { TextOut::write(w, caps); }

nlohmann::json ui_state_to_value(const UiState& state) {
  return ValueOut::value(state);
}

nlohmann::json caps_to_value(const Caps& caps) { return ValueOut::value(caps); }

}  // namespace kovalin::protocol
