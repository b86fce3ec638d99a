#pragma once
// Strict JSON: the one reading layer in front of nlohmann/json that every
// fixed record (settings, control messages, manifest items, envelopes, peer
// records, auto-send rules) uses, plus the compact writers.
//
// Contract
//   Reading fixed records
//     `parse_strict(text)` parses one JSON text with nlohmann's SAX parser
//     into a `JsonDocument`, a flat token tape that owns its strings. It
//     refuses, with a `JsonError`:
//       - syntax errors, ill-formed UTF-8 and lone surrogates (nlohmann's lexer);
//       - anything but JSON whitespace (space, tab, LF, CR) after the value;
//       - nesting deeper than `kMaxDepth` (127) levels, the outermost value
//         counting as level 1, also inside members a reader would skip.
//     It keeps what nlohmann's DOM would lose, so the record readers can refuse
//     the rest themselves:
//       - object members in source order with duplicates kept
//         (`bind_members` reports a second known key as duplicate_field);
//       - the class of every number: `unsigned_int` / `negative_int` (plain
//         integer text inside 64 bits), `big_integer` (integer text beyond 64
//         bits: out of every width) or `float_number` (a fraction, an exponent,
//         or "-0"), the latter two with their source text.
//     Readers take values with `read_uint<T>`, `read_int<T>`, `read_bool`,
//     `read_string`; integer widths come from widths.hpp.
//     `JsonDocument::from_value` gives the same view of an already parsed
//     nlohmann value (no duplicates or raw number text exist there).
//   Generic values
//     `parse_generic` gives an `nlohmann::json` under the same refusals
//     (duplicates included; "-0" and out-of-range integers become floats).
//     `write_generic` writes one compactly, object keys in ascending byte
//     order, non-finite floats as null.
//   Writing
//     `JsonWriter` appends compact JSON (no whitespace) to a string; the
//     caller writes members in declared order. Every text written by this
//     layer that is not valid UTF-8 has each ill-formed sequence replaced by
//     U+FFFD (`validation::to_valid_utf8`), so no writer throws or emits invalid JSON.
//   Nothing here throws (library exceptions are caught at this edge; only
//   std::bad_alloc can escape). No locks, no global state.
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"

namespace kovalin::protocol {

inline constexpr std::size_t kMaxDepth = 127;

enum class JsonErrorKind : std::uint8_t {
  syntax,           // not JSON, trailing bytes, bad UTF-8
  too_deep,         // more than kMaxDepth levels
  invalid_type,     // wrong JSON type, or a float where an integer belongs
  invalid_value,    // an integer outside the field's width, or a bad value
  invalid_length,   // array form with too few or too many elements
  missing_field,
  duplicate_field,
  unknown_variant,  // a tag that names no variant
};

std::string_view json_error_kind_name(JsonErrorKind kind);

struct JsonError {
  JsonErrorKind kind{};
  std::string detail;  // for logs only: "duplicate field `k`", "invalid type: ..."

  bool operator==(const JsonError&) const = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

inline std::unexpected<JsonError> json_fail(JsonErrorKind kind, std::string detail) {
  return std::unexpected(JsonError{kind, std::move(detail)});
}
// The error value handed across a module boundary: Error::message("json", detail).
Error to_error(const JsonError& e);

// ------------------------------------------------------------------ document

enum class JsonKind : std::uint8_t {
  null,
  boolean,
  string,
  unsigned_int,   // 0 .. 2^64-1, written without fraction or exponent
  negative_int,   // -2^63 .. -1
  big_integer,    // integer text outside the two above
  float_number,   // fraction or exponent, or "-0"
  array,
  object,
};

class JsonDocument;
class JsonValue;

struct JsonMember;

// A view of one value inside a JsonDocument; valid while the document lives.
class JsonValue {
 public:
  JsonValue() = default;
  JsonKind kind() const;
  bool is_null() const { return kind() == JsonKind::null; }

  bool as_bool() const;                  // kind boolean
  std::string_view as_string() const;    // kind string
  std::uint64_t as_unsigned() const;     // kind unsigned_int
  std::int64_t as_negative() const;      // kind negative_int
  std::string_view number_text() const;  // kinds big_integer, float_number

  // Arrays: number of elements; objects: number of members (duplicates counted).
  std::size_t size() const;
  // The i-th element of an array (i < size()); a null view otherwise.
  JsonValue element(std::size_t i) const;
  // The value of the first member named `key` of an object, if any.
  std::optional<JsonValue> find(std::string_view key) const;

  // Iteration over elements of an array / members of an object, source order.
  class ElementIterator;
  class MemberIterator;
  struct ElementRange;
  struct MemberRange;
  ElementRange elements() const;
  MemberRange members() const;

  // "integer `5`", "string \"x\"", "map" … for error texts.
  std::string describe() const;

 private:
  friend class JsonDocument;
  JsonValue(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  std::uint32_t next_index() const;  // the token after this value's subtree

  const JsonDocument* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

class JsonValue::ElementIterator {
 public:
  JsonValue operator*() const { return JsonValue(doc_, index_); }
  ElementIterator& operator++() {
    index_ = JsonValue(doc_, index_).next_index();
    return *this;
  }
  bool operator==(const ElementIterator& o) const { return index_ == o.index_; }

 private:
  friend class JsonValue;
  ElementIterator(const JsonDocument* d, std::uint32_t i) : doc_(d), index_(i) {}
  const JsonDocument* doc_;
  std::uint32_t index_;
};

class JsonValue::MemberIterator {
 public:
  JsonMember operator*() const;
  MemberIterator& operator++() {
    index_ = JsonValue(doc_, index_ + 1).next_index();
    return *this;
  }
  bool operator==(const MemberIterator& o) const { return index_ == o.index_; }

 private:
  friend class JsonValue;
  MemberIterator(const JsonDocument* d, std::uint32_t i) : doc_(d), index_(i) {}
  const JsonDocument* doc_;
  std::uint32_t index_;  // the key token
};

struct JsonValue::ElementRange {
  ElementIterator b, e;
  ElementIterator begin() const { return b; }
  ElementIterator end() const { return e; }
};
struct JsonValue::MemberRange {
  MemberIterator b, e;
  MemberIterator begin() const { return b; }
  MemberIterator end() const { return e; }
};

// A parsed JSON text: a flat tape of tokens and one arena for their texts.
// Movable, not copyable (views point into it).
class JsonDocument {
 public:
  JsonDocument() = default;
  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept = default;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  JsonValue root() const { return JsonValue(this, 0); }

  // The same view of an nlohmann value; fails only with too_deep.
  static JsonResult<JsonDocument> from_value(const nlohmann::json& value);

  struct Token {
    std::uint64_t payload = 0;  // number bits, or the text's arena offset
    std::uint32_t a = 0;        // text length, or a container's child count
    std::uint32_t b = 0;        // a container's end: the token after its subtree
    JsonKind kind = JsonKind::null;
  };

 private:
  friend class JsonValue;
  friend struct DocumentBuilder;
  std::vector<Token> tokens_;
  std::string arena_;
};

// Parses one complete JSON text (see the contract above).
JsonResult<JsonDocument> parse_strict(std::string_view text);

// ------------------------------------------------------------------ readers

namespace detail {
template <class T>
constexpr std::string_view int_type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
JsonError int_error(JsonValue v, std::string_view expected);
}  // namespace detail

// An unsigned integer member of width T: a plain JSON integer 0..max(T).
// Fraction/exponent (or "-0") → invalid_type; negative or too large → invalid_value.
template <class T>
  requires std::is_unsigned_v<T> && (!std::is_same_v<T, bool>)
JsonResult<T> read_uint(JsonValue v) {
  if (v.kind() == JsonKind::unsigned_int && v.as_unsigned() <= std::numeric_limits<T>::max())
    return static_cast<T>(v.as_unsigned());
  return std::unexpected(detail::int_error(v, detail::int_type_name<T>()));
}

// A signed integer member of width T.
template <class T>
  requires std::is_signed_v<T> && std::is_integral_v<T>
JsonResult<T> read_int(JsonValue v) {
  if (v.kind() == JsonKind::unsigned_int &&
      v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return static_cast<T>(v.as_unsigned());
  if (v.kind() == JsonKind::negative_int && v.as_negative() >= std::numeric_limits<T>::min())
    return static_cast<T>(v.as_negative());
  return std::unexpected(detail::int_error(v, detail::int_type_name<T>()));
}

JsonResult<bool> read_bool(JsonValue v);
// A JSON string only (null is a type error); the view lives with the document.
JsonResult<std::string_view> read_string(JsonValue v);

// A JSON type error in serde's words: "invalid type: <what v is>, expected <expected>".
JsonError type_error(JsonValue v, std::string_view expected);
JsonError missing_field(std::string_view name);
JsonError duplicate_field(std::string_view name);
JsonError invalid_length(std::size_t got, std::string_view expected);

// A JSON array whose elements `read_one` reads in order; the first element
// refused ends the read with its error. Anything but an array → invalid_type.
template <class F, class T = typename std::invoke_result_t<F&, JsonValue>::value_type>
JsonResult<std::vector<T>> read_sequence(JsonValue v, F&& read_one) {
  if (v.kind() != JsonKind::array) return std::unexpected(type_error(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (JsonValue e : v.elements()) {
    auto one = read_one(e);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// The members of a fixed record, bound by name (object form) or by position
// (array form). Slot i belongs to names[i]; an empty slot was not given.
// A slot holding null is filled: readers of optional members treat it as absent.
template <std::size_t N>
struct BoundMembers {
  std::array<std::optional<JsonValue>, N> slot;
  bool from_array = false;
  std::size_t array_size = 0;  // elements given, array form only

  // The value of a required member, or missing_field.
  JsonResult<JsonValue> required(std::size_t i, std::string_view name) const {
    if (slot[i]) return *slot[i];
    return std::unexpected(missing_field(name));
  }
  // An optional member: empty when absent or null.
  std::optional<JsonValue> optional(std::size_t i) const {
    if (slot[i] && !slot[i]->is_null()) return slot[i];
    return std::nullopt;
  }
};

// Binds `v`, an object or an array, to the declared member names.
// Object: any order, unknown keys skipped whatever their value, a known key
// given twice → duplicate_field. Array: element i is member i, more than N
// elements → invalid_length. Anything else → invalid_type naming `expected`.
// Whether a short array or an absent member is an error is the caller's call.
// `skip_from` lets the array form start at element `skip_from` (a tag before
// the members).
template <std::size_t N>
JsonResult<BoundMembers<N>> bind_members(JsonValue v, const std::array<std::string_view, N>& names,
                                         std::string_view expected, std::size_t skip_from = 0) {
  BoundMembers<N> out;
  if (v.kind() == JsonKind::object) {
    for (JsonMember m : v.members()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (m.key != names[i]) continue;
        if (out.slot[i]) return std::unexpected(duplicate_field(names[i]));
        out.slot[i] = m.value;
        break;
      }
    }
    return out;
  }
  if (v.kind() == JsonKind::array) {
    const std::size_t n = v.size();
    if (n < skip_from || n - skip_from > N) return std::unexpected(invalid_length(n, expected));
    out.from_array = true;
    out.array_size = n - skip_from;
    std::size_t i = 0;
    for (JsonValue e : v.elements()) {
      if (i >= skip_from) out.slot[i - skip_from] = e;
      ++i;
    }
    return out;
  }
  return std::unexpected(type_error(v, expected));
}

// ------------------------------------------------------------------ writers

// Appends `text` as a JSON string: quotation mark, backslash and controls
// below U+0020 escaped (\b \f \n \r \t, else \u00XX), everything else as
// UTF-8; ill-formed UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Compact JSON writer. The caller keeps the structure balanced and writes
// members in declared order; commas and colons are placed here.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);  // inside an object, before each value
  JsonWriter& string(std::string_view text);
  JsonWriter& uint(std::uint64_t n);
  JsonWriter& sint(std::int64_t n);
  JsonWriter& boolean(bool b);
  JsonWriter& null();
  // A value already written as compact JSON by another writer.
  JsonWriter& raw(std::string_view json);

 private:
  void before_value();
  std::string& out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

// The text form of a record whose writer is `write`.
template <class T>
std::string json_text(void (*write)(JsonWriter&, const T&), const T& value) {
  std::string out;
  JsonWriter w(out);
  write(w, value);
  return out;
}

// ------------------------------------------------------------------ generic values

// Parses into a generic value under the same refusals as parse_strict,
// duplicate keys included.
JsonResult<nlohmann::json> parse_generic(std::string_view text);
// Compact text, object keys in ascending byte order, non-finite floats as
// null, texts made valid UTF-8.
std::string write_generic(const nlohmann::json& value);
void write_generic(JsonWriter& w, const nlohmann::json& value);

}  // namespace kovalin::protocol
