#include "protocol/strict_json.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "validation/text.hpp"

namespace kovalin::protocol {

using json = nlohmann::json;

std::string_view json_error_kind_name(JsonErrorKind kind) {
  switch (kind) {
    case JsonErrorKind::syntax: return "syntax";
    case JsonErrorKind::too_deep: return "too-deep";
    case JsonErrorKind::invalid_type: return "invalid-type";
    case JsonErrorKind::invalid_value: return "invalid-value";
    case JsonErrorKind::invalid_length: return "invalid-length";
    case JsonErrorKind::missing_field: return "missing-field";
    case JsonErrorKind::duplicate_field: return "duplicate-field";
    case JsonErrorKind::unknown_variant: return "unknown-variant";
  }
  return "json";
}

Error to_error(const JsonError& e) { return Error::message("json", e.detail); }

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// bracket tells nothing a log reader needs.
std::string syntax_detail(const std::string& what) {
  auto close = what.find("] ");
  return close == std::string::npos ? what : what.substr(close + 2);
}

bool is_integer_text(std::string_view raw) {
  return raw.find_first_of(".eE") == std::string_view::npos;
}

// The SAX checks shared by both builders: depth and the first error.
struct SaxBase {
  std::size_t depth = 0;
  std::optional<JsonError> error;

  bool enter() {
    if (++depth > kMaxDepth) {
      error = JsonError{JsonErrorKind::too_deep,
                        "recursion limit exceeded: more than 127 nested levels"};
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error) error = JsonError{JsonErrorKind::syntax, syntax_detail(ex.what())};
    return false;
  }
  bool binary(json::binary_t&) {
    error = JsonError{JsonErrorKind::syntax, "binary value"};
    return false;
  }
};

template <class Builder>
JsonResult<void> run_sax(std::string_view text, Builder& b) {
  // nlohmann's lexer takes a NUL byte for the end of the input and skips a
  // leading UTF-8 byte order mark, so "{}\0{...}" would read as "{}". JSON
  // text holds a raw NUL nowhere, and a BOM is not whitespace.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(JsonError{JsonErrorKind::syntax, "NUL byte in JSON text"});
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(JsonError{JsonErrorKind::syntax, "byte order mark before the value"});
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &b, json::input_format_t::json, true, false);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& ex) {
    if (!b.error) b.error = JsonError{JsonErrorKind::syntax, syntax_detail(ex.what())};
    ok = false;
  }
  if (!ok) {
    if (!b.error) b.error = JsonError{JsonErrorKind::syntax, "syntax error"};
    return std::unexpected(std::move(*b.error));
  }
  return {};
}

}  // namespace

// ------------------------------------------------------------------ tape builder

struct DocumentBuilder : SaxBase {
  JsonDocument doc;
  std::vector<std::uint32_t> open;  // indices of open containers

  using Token = JsonDocument::Token;

  std::uint32_t push(JsonKind kind, std::uint64_t payload = 0, std::uint32_t a = 0) {
    if (!open.empty()) {
      Token& parent = doc.tokens_[open.back()];
      if (parent.kind == JsonKind::array) ++parent.a;
    }
    auto index = static_cast<std::uint32_t>(doc.tokens_.size());
    doc.tokens_.push_back(Token{payload, a, index + 1, kind});
    return index;
  }
  std::uint64_t store(std::string_view s) {
    auto off = doc.arena_.size();
    doc.arena_.append(s);
    return off;
  }
  void push_text(JsonKind kind, std::string_view s) {
    auto off = store(s);
    push(kind, off, static_cast<std::uint32_t>(s.size()));
  }
  bool close() {
    auto index = open.back();
    open.pop_back();
    doc.tokens_[index].b = static_cast<std::uint32_t>(doc.tokens_.size());
    --depth;
    return true;
  }

  bool null() { push(JsonKind::null); return true; }
  bool boolean(bool v) { push(JsonKind::boolean, v ? 1 : 0); return true; }
  bool number_unsigned(std::uint64_t v) { push(JsonKind::unsigned_int, v); return true; }
  bool number_integer(std::int64_t v) {
    // nlohmann hands every non-negative integer to number_unsigned, so a 0
    // here was written "-0": not an integer form.
    if (v == 0) {
      push_text(JsonKind::float_number, "-0");
      return true;
    }
    push(JsonKind::negative_int, std::bit_cast<std::uint64_t>(v));
    return true;
  }
  bool number_float(double, const std::string& raw) {
    push_text(is_integer_text(raw) ? JsonKind::big_integer : JsonKind::float_number, raw);
    return true;
  }
  bool string(std::string& s) { push_text(JsonKind::string, s); return true; }
  bool key(std::string& k) {
    ++doc.tokens_[open.back()].a;
    auto off = store(k);
    doc.tokens_.push_back(Token{off, static_cast<std::uint32_t>(k.size()),
                                static_cast<std::uint32_t>(doc.tokens_.size() + 1), JsonKind::string});
    return true;
  }
  bool start_object(std::size_t) {
    if (!enter()) return false;
    open.push_back(push(JsonKind::object));
    return true;
  }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    open.push_back(push(JsonKind::array));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
};

JsonResult<JsonDocument> parse_strict(std::string_view text) {
  DocumentBuilder b;
  if (auto r = run_sax(text, b); !r) return std::unexpected(std::move(r.error()));
  return std::move(b.doc);
}

namespace {

JsonResult<void> add_value(DocumentBuilder& b, const json& v) {
  switch (v.type()) {
    case json::value_t::null: b.null(); break;
    case json::value_t::boolean: b.boolean(v.get<bool>()); break;
    case json::value_t::number_unsigned: b.number_unsigned(v.get<std::uint64_t>()); break;
    case json::value_t::number_integer: {
      auto n = v.get<std::int64_t>();
      if (n >= 0) b.number_unsigned(static_cast<std::uint64_t>(n));
      else b.push(JsonKind::negative_int, std::bit_cast<std::uint64_t>(n));
      break;
    }
    case json::value_t::number_float: {
      // Always a float, even 5.0: it was not written as an integer.
      b.push_text(JsonKind::float_number, write_generic(v));
      break;
    }
    case json::value_t::string: b.push_text(JsonKind::string, v.get_ref<const std::string&>()); break;
    case json::value_t::array:
      if (!b.enter()) return std::unexpected(*b.error);
      b.open.push_back(b.push(JsonKind::array));
      for (const auto& e : v)
        if (auto r = add_value(b, e); !r) return r;
      b.close();
      break;
    case json::value_t::object:
      if (!b.enter()) return std::unexpected(*b.error);
      b.open.push_back(b.push(JsonKind::object));
      for (const auto& [k, e] : v.items()) {
        std::string key = k;
        b.key(key);
        if (auto r = add_value(b, e); !r) return r;
      }
      b.close();
      break;
    case json::value_t::binary:
    case json::value_t::discarded:
      // Never produced by our parsers; reads as a value of no record's type.
      b.open.push_back(b.push(JsonKind::array));
      b.close();
      break;
  }
  return {};
}

}  // namespace

JsonResult<JsonDocument> JsonDocument::from_value(const json& value) {
  DocumentBuilder b;
  if (auto r = add_value(b, value); !r) return std::unexpected(std::move(r.error()));
  return std::move(b.doc);
}

// ------------------------------------------------------------------ views

JsonKind JsonValue::kind() const {
  if (!doc_ || index_ >= doc_->tokens_.size()) return JsonKind::null;
  return doc_->tokens_[index_].kind;
}
bool JsonValue::as_bool() const { return doc_->tokens_[index_].payload != 0; }
std::string_view JsonValue::as_string() const {
  const auto& t = doc_->tokens_[index_];
  return std::string_view(doc_->arena_).substr(t.payload, t.a);
}
std::uint64_t JsonValue::as_unsigned() const { return doc_->tokens_[index_].payload; }
std::int64_t JsonValue::as_negative() const {
  return std::bit_cast<std::int64_t>(doc_->tokens_[index_].payload);
}
std::string_view JsonValue::number_text() const { return as_string(); }
std::size_t JsonValue::size() const {
  auto k = kind();
  return (k == JsonKind::array || k == JsonKind::object) ? doc_->tokens_[index_].a : 0;
}
std::uint32_t JsonValue::next_index() const { return doc_->tokens_[index_].b; }

JsonValue JsonValue::element(std::size_t i) const {
  if (kind() != JsonKind::array || i >= size()) return JsonValue();
  std::uint32_t at = index_ + 1;
  for (std::size_t k = 0; k < i; ++k) at = JsonValue(doc_, at).next_index();
  return JsonValue(doc_, at);
}

std::optional<JsonValue> JsonValue::find(std::string_view key) const {
  for (JsonMember m : members())
    if (m.key == key) return m.value;
  return std::nullopt;
}

JsonValue::ElementRange JsonValue::elements() const {
  if (kind() != JsonKind::array) return {ElementIterator(doc_, 0), ElementIterator(doc_, 0)};
  return {ElementIterator(doc_, index_ + 1), ElementIterator(doc_, next_index())};
}
JsonValue::MemberRange JsonValue::members() const {
  if (kind() != JsonKind::object) return {MemberIterator(doc_, 0), MemberIterator(doc_, 0)};
  return {MemberIterator(doc_, index_ + 1), MemberIterator(doc_, next_index())};
}
JsonMember JsonValue::MemberIterator::operator*() const {
  return JsonMember{JsonValue(doc_, index_).as_string(), JsonValue(doc_, index_ + 1)};
}

std::string JsonValue::describe() const {
  switch (kind()) {
    case JsonKind::null: return "null";
    case JsonKind::boolean: return as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonKind::string: {
      std::string out = "string ";
      append_json_string(out, as_string().substr(0, 64));
      return out;
    }
    case JsonKind::unsigned_int: return "integer `" + std::to_string(as_unsigned()) + "`";
    case JsonKind::negative_int: return "integer `" + std::to_string(as_negative()) + "`";
    case JsonKind::big_integer: return "integer `" + std::string(number_text()) + "`";
    case JsonKind::float_number: return "floating point `" + std::string(number_text()) + "`";
    case JsonKind::array: return "sequence";
    case JsonKind::object: return "map";
  }
  return "value";
}

// ------------------------------------------------------------------ reader helpers

JsonError type_error(JsonValue v, std::string_view expected) {
  return JsonError{JsonErrorKind::invalid_type,
                   "invalid type: " + v.describe() + ", expected " + std::string(expected)};
}
JsonError missing_field(std::string_view name) {
  return JsonError{JsonErrorKind::missing_field, "missing field `" + std::string(name) + "`"};
}
JsonError duplicate_field(std::string_view name) {
  return JsonError{JsonErrorKind::duplicate_field, "duplicate field `" + std::string(name) + "`"};
}
JsonError invalid_length(std::size_t got, std::string_view expected) {
  return JsonError{JsonErrorKind::invalid_length,
                   "invalid length " + std::to_string(got) + ", expected " + std::string(expected)};
}

JsonError detail::int_error(JsonValue v, std::string_view expected) {
  switch (v.kind()) {
    case JsonKind::unsigned_int:
    case JsonKind::negative_int:
    case JsonKind::big_integer:
      return JsonError{JsonErrorKind::invalid_value,
                       "invalid value: " + v.describe() + ", expected " + std::string(expected)};
    default: return type_error(v, expected);
  }
}

JsonResult<bool> read_bool(JsonValue v) {
  if (v.kind() == JsonKind::boolean) return v.as_bool();
  return std::unexpected(type_error(v, "a boolean"));
}
JsonResult<std::string_view> read_string(JsonValue v) {
  if (v.kind() == JsonKind::string) return v.as_string();
  return std::unexpected(type_error(v, "a string"));
}

// ------------------------------------------------------------------ writers

namespace {

void append_escaped_valid(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text.substr(run));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  if (validation::is_valid_utf8(text)) append_escaped_valid(out, text);
  else append_escaped_valid(out, validation::to_valid_utf8(text));
  out += '"';
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}
JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}
JsonWriter& JsonWriter::uint(std::uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  return *this;
}
JsonWriter& JsonWriter::sint(std::int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  return *this;
}
JsonWriter& JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}
JsonWriter& JsonWriter::raw(std::string_view text) {
  before_value();
  out_.append(text);
  return *this;
}

// ------------------------------------------------------------------ generic values

namespace {

// Builds an nlohmann value, refusing duplicates; the numbers follow the tape's
// classes: "-0" and integers beyond 64 bits become floats.
struct GenericBuilder : SaxBase {
  json root;
  std::vector<json*> stack;
  std::string pending_key;

  json* place(json&& v) {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto [it, inserted] = parent.get_ref<json::object_t&>().emplace(std::move(pending_key), std::move(v));
    return &it->second;
  }

  bool null() { place(json(nullptr)); return true; }
  bool boolean(bool v) { place(json(v)); return true; }
  bool number_unsigned(std::uint64_t v) { place(json(v)); return true; }
  bool number_integer(std::int64_t v) {
    place(v == 0 ? json(-0.0) : json(v));
    return true;
  }
  bool number_float(double v, const std::string&) { place(json(v)); return true; }
  bool string(std::string& s) { place(json(std::move(s))); return true; }
  bool key(std::string& k) {
    const auto& obj = stack.back()->get_ref<const json::object_t&>();
    if (obj.contains(k)) {
      error = duplicate_field(k);
      return false;
    }
    pending_key = std::move(k);
    return true;
  }
  bool start_object(std::size_t) {
    if (!enter()) return false;
    stack.push_back(place(json::object()));
    return true;
  }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    stack.push_back(place(json::array()));
    return true;
  }
  bool end_object() { stack.pop_back(); --depth; return true; }
  bool end_array() { stack.pop_back(); --depth; return true; }
};

}  // namespace

JsonResult<json> parse_generic(std::string_view text) {
  GenericBuilder b;
  if (auto r = run_sax(text, b); !r) return std::unexpected(std::move(r.error()));
  return std::move(b.root);
}

void write_generic(JsonWriter& w, const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded: w.null(); break;
    case json::value_t::boolean: w.boolean(v.get<bool>()); break;
    case json::value_t::number_unsigned: w.uint(v.get<std::uint64_t>()); break;
    case json::value_t::number_integer: w.sint(v.get<std::int64_t>()); break;
    case json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) {
        w.null();
      } else {
        // nlohmann's float form keeps ".0" on whole numbers, so the text
        // reads back as a float, never as an integer.
        w.raw(json(d).dump());
      }
      break;
    }
    case json::value_t::string: w.string(v.get_ref<const std::string&>()); break;
    case json::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_generic(w, e);
      w.end_array();
      break;
    case json::value_t::object:
      // object_t is a std::map<std::string, …>: char_traits compare bytes
      // as unsigned, which is ascending byte order.
      w.begin_object();
      for (const auto& [k, e] : v.get_ref<const json::object_t&>()) {
        w.key(k);
        write_generic(w, e);
      }
      w.end_object();
      break;
    case json::value_t::binary:
      w.begin_array();
      for (auto byte : v.get_binary()) w.uint(byte);
      w.end_array();
      break;
  }
}

std::string write_generic(const json& value) { return json_text(write_generic, value); }

}  // namespace kovalin::protocol
