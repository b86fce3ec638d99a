#pragma once
// Internal to the UI records: each record's members are listed once, in
// written order, by a `fields(out, record)` function that is run against
// two sinks: `TextOut` writes compact JSON text in that order, `ValueOut`
// fills an nlohmann object. So the event text and the value form cannot
// differ in members or values, only in member order.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/settings.hpp"
#include "protocol/strict_json.hpp"
#include "protocol/ui_views.hpp"
#include "validation/text.hpp"

namespace kovalin::protocol::ui_fields {

using json = nlohmann::json;

// `fields(Out&, const Record&)`: one overload per record, in the files of
// the records; found by argument-dependent lookup through the sink type.

class TextOut {
 public:
  explicit TextOut(JsonWriter& w) : w_(w) {}

  void text(std::string_view k, std::string_view v) { w_.key(k).string(v); }
  void opt_text(std::string_view k, const std::optional<std::string>& v) {
    w_.key(k);
    v ? w_.string(*v) : w_.null();
  }
  void u64(std::string_view k, std::uint64_t v) { w_.key(k).uint(v); }
  void i64(std::string_view k, std::int64_t v) { w_.key(k).sint(v); }
  void opt_u64(std::string_view k, const std::optional<std::uint64_t>& v) {
    w_.key(k);
    v ? w_.uint(*v) : w_.null();
  }
  void opt_i64(std::string_view k, const std::optional<std::int64_t>& v) {
    w_.key(k);
    v ? w_.sint(*v) : w_.null();
  }
  void boolean(std::string_view k, bool v) { w_.key(k).boolean(v); }
  void opt_bool(std::string_view k, const std::optional<bool>& v) {
    w_.key(k);
    v ? w_.boolean(*v) : w_.null();
  }
  void real(std::string_view k, double v) {
    w_.key(k);
    write_float(w_, v);
  }
  void opt_real(std::string_view k, const std::optional<double>& v) {
    w_.key(k);
    v ? write_float(w_, *v) : void(w_.null());
  }
  template <class R>
  void record(std::string_view k, const R& r) {
    w_.key(k);
    write(w_, r);
  }
  template <class R>
  void opt_record(std::string_view k, const std::optional<R>& r) {
    w_.key(k);
    r ? write(w_, *r) : void(w_.null());
  }
  template <class R>
  void list(std::string_view k, std::span<const R> items) {
    w_.key(k);
    write_list(w_, items);
  }
  // The settings record's own writer keeps its member order.
  void settings(std::string_view k, const Settings& s) {
    w_.key(k);
    write_settings(w_, s);
  }
  void texts(std::string_view k, std::span<const std::string> items) { write_texts(w_.key(k), items); }

  template <class R>
  static void write(JsonWriter& w, const R& r) {
    w.begin_object();
    TextOut o(w);
    fields(o, r);
    w.end_object();
  }
  template <class R>
  static void write_list(JsonWriter& w, std::span<const R> items) {
    w.begin_array();
    for (const auto& r : items) write(w, r);
    w.end_array();
  }

 private:
  JsonWriter& w_;
};

class ValueOut {
 public:
  explicit ValueOut(json& obj) : obj_(obj) {}

  void text(std::string_view k, std::string_view v) { set(k, json(validation::to_valid_utf8(v))); }
  void opt_text(std::string_view k, const std::optional<std::string>& v) {
    set(k, v ? json(validation::to_valid_utf8(*v)) : json(nullptr));
  }
  void u64(std::string_view k, std::uint64_t v) { set(k, json(v)); }
  void i64(std::string_view k, std::int64_t v) { set(k, json(v)); }
  void opt_u64(std::string_view k, const std::optional<std::uint64_t>& v) {
    set(k, v ? json(*v) : json(nullptr));
  }
  void opt_i64(std::string_view k, const std::optional<std::int64_t>& v) {
    set(k, v ? json(*v) : json(nullptr));
  }
  void boolean(std::string_view k, bool v) { set(k, json(v)); }
  void opt_bool(std::string_view k, const std::optional<bool>& v) { set(k, v ? json(*v) : json(nullptr)); }
  void real(std::string_view k, double v) { set(k, float_value(v)); }
  void opt_real(std::string_view k, const std::optional<double>& v) {
    set(k, v ? float_value(*v) : json(nullptr));
  }
  template <class R>
  void record(std::string_view k, const R& r) {
    set(k, value(r));
  }
  template <class R>
  void opt_record(std::string_view k, const std::optional<R>& r) {
    set(k, r ? value(*r) : json(nullptr));
  }
  template <class R>
  void list(std::string_view k, std::span<const R> items) {
    set(k, list_value(items));
  }
  void settings(std::string_view k, const Settings& s) { set(k, serialize_settings(s)); }
  void texts(std::string_view k, std::span<const std::string> items) { set(k, texts_to_value(items)); }

  template <class R>
  static json value(const R& r) {
    json obj = json::object();
    ValueOut o(obj);
    fields(o, r);
    return obj;
  }
  template <class R>
  static json list_value(std::span<const R> items) {
    json a = json::array();
    for (const auto& r : items) a.push_back(value(r));
    return a;
  }

 private:
  void set(std::string_view k, json v) { obj_[std::string(k)] = std::move(v); }
  json& obj_;
};

// The view records, listed once for their declarations here and for their
// definitions and instantiations for both sinks in ui_views.cpp.
#define KOVALIN_UI_VIEW_RECORDS(X) \
  X(RuleView)                      \
  X(ShareAddress)                  \
  X(ShareInfo)                     \
  X(SelfInfo)                      \
  X(DeviceView)                    \
  X(StagedItem)                    \
  X(model::TransferRecord)            \
  X(ApprovalView)                  \
  X(PeerSummary)                   \
  X(PairingView)                   \
  X(model::ReceivedFile)              \
  X(StorageInfo)                   \
  X(DiagnosticCheck)

#define KOVALIN_UI_DECLARE_FIELDS(R) \
  template <class Out>               \
  void fields(Out& o, const R& r);
KOVALIN_UI_VIEW_RECORDS(KOVALIN_UI_DECLARE_FIELDS)
#undef KOVALIN_UI_DECLARE_FIELDS

}  // namespace kovalin::protocol::ui_fields
