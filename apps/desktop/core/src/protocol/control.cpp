/*
 * Turns transfer control messages into JSON text and back. Reading parses the text, finds the tag,
 * maps it to a variant index and jumps through a table to the reader for that type, which binds
 * the members, fills a message and keeps the first error. Writing visits the variant and emits `k`
 * ahead of the members. The tag table, the name lists and the alternatives of `Control` are tied
 * together by position, so a new or moved message has to change in all of them alike.
 */
#include "protocol/control.hpp"

#include <type_traits>

namespace kovalin::protocol {

using namespace control;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Used for the expected shape in error texts, not for matching the tag. Indexed by variant index,
// so the order has to follow the alternatives of `Control`.
constexpr std::array<std::string_view, kControlVariants> kVariantNames{
    "Offer", "Manifest", "ManifestEnd", "Waiting", "Have",  "Accept", "Reject", "Ack",  "FileEnd",
    "Missing", "FileOk", "End", "Complete", "Pause", "Resume", "Cancel", "Error"};

// Member names after `k`, in written order, per variant.
template <class T> struct Members;
// A name's position here is the number that read_fields passes to the reader, so reordering a list
// means renumbering the matching read_fields.
template <> struct Members<Offer> {
  static constexpr std::array<std::string_view, 8> names{"s", "id", "name", "kind", "size", "files", "chunk", "resume"};
};
template <> struct Members<Manifest> { static constexpr std::array<std::string_view, 2> names{"s", "items"}; };
template <> struct Members<ManifestEnd> { static constexpr std::array<std::string_view, 2> names{"s", "hash"}; };
// `done` has to stay last: the array form goes by position, so an optional member can be left off
// only at the end.
template <> struct Members<Have> { static constexpr std::array<std::string_view, 4> names{"s", "f", "r", "done"}; };
template <> struct Members<Reject> { static constexpr std::array<std::string_view, 2> names{"s", "reason"}; };
template <> struct Members<Ack> { static constexpr std::array<std::string_view, 4> names{"s", "f", "c", "ok"}; };
template <> struct Members<FileEnd> { static constexpr std::array<std::string_view, 3> names{"s", "f", "root"}; };
template <> struct Members<Missing> { static constexpr std::array<std::string_view, 3> names{"s", "f", "c"}; };
template <> struct Members<FileOk> { static constexpr std::array<std::string_view, 2> names{"s", "f"}; };
template <> struct Members<control::Error> { static constexpr std::array<std::string_view, 2> names{"s", "code"}; };

// The variants that carry nothing but `s`.
template <class T>
constexpr bool kOnlyS = std::is_same_v<T, Waiting> || std::is_same_v<T, Accept> || std::is_same_v<T, End> ||
                        std::is_same_v<T, Complete> || std::is_same_v<T, Pause> ||
                        std::is_same_v<T, Resume> || std::is_same_v<T, Cancel>;
// One list serves the seven messages that hold just a number. Another message of that shape needs
// only an entry in kOnlyS, not its own Members, read_fields or write_fields.
template <class T>
  requires kOnlyS<T>
struct Members<T> {
  static constexpr std::array<std::string_view, 1> names{"s"};
};

// ------------------------------------------------------------------ reading

// Reads the bound members of one variant in declared order; the first error sticks.
template <std::size_t N>
class FieldReader {
 public:
  // Both arguments are kept by reference and must outlive the reader. In read_variant the bound
  // members are a local declared earlier and the names are static.
  FieldReader(const BoundMembers<N>& b, const std::array<std::string_view, N>& names) : b_(b), names_(names) {}

  // T is deduced from the target field, so changing a field's integer type in the message struct
  // also changes what read_uint is asked for.
  template <class T>
  void uint(std::size_t i, T& out) {
    take(i, [&](JsonValue v) { return assign(read_uint<T>(v), out); });
  }
  void text(std::size_t i, std::string& out) {
    take(i, [&](JsonValue v) {
      auto s = read_string(v);
      if (!s) return fail(std::move(s.error()));
      // The text is copied because the message must own it after the parsed document is gone.
      out.assign(*s);
    });
  }
  void flag(std::size_t i, bool& out) {
    take(i, [&](JsonValue v) { return assign(read_bool(v), out); });
  }
  // Any reader of the form JsonResult<T>(JsonValue).
  template <class T, class F>
  void with(std::size_t i, T& out, F&& read) {
    take(i, [&](JsonValue v) { return assign(read(v), out); });
  }
  template <class T>
  void optional_uint(std::size_t i, std::optional<T>& out) {
    // This path does not go through take, so it has to make the sticky-error test itself. An
    // absent member leaves `out` untouched and is no error; a present one that cannot be read is.
    if (error_) return;
    if (auto v = b_.optional(i)) {
      auto n = read_uint<T>(*v);
      if (!n) return fail(std::move(n.error()));
      out = *n;
    }
  }

  // Moves the stored error out, so it is meant to be called once, after the last field.
  JsonResult<void> result() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  template <class F>
  void take(std::size_t i, F&& f) {
    // Once an error is stored, later reads do nothing, which lets read_fields run straight through
    // without checks. If `f` of an Ack is bad, `c` and `ok` are skipped and the error for `f` is
    // the one returned.
    if (error_) return;
    auto v = b_.required(i, names_[i]);
    if (!v) return fail(std::move(v.error()));
    f(*v);
  }
  template <class R, class T>
  void assign(R&& r, T& out) {
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
  }
  void fail(JsonError e) { error_ = std::move(e); }

  const BoundMembers<N>& b_;
  const std::array<std::string_view, N>& names_;
  std::optional<JsonError> error_;
};

// Takes exactly two numbers: [3,7] becomes first 3, last 7, while [3] and [3,7,9] fail on length.
// The order is not compared here, so [7,3] comes through as first 7, last 3.
JsonResult<ChunkRange> read_range(JsonValue pair) {
  if (pair.kind() != JsonKind::array) return std::unexpected(type_error(pair, "a tuple of size 2"));
  if (pair.size() != 2) return std::unexpected(invalid_length(pair.size(), "a tuple of size 2"));
  auto first = read_uint<ChunkIndex>(pair.element(0));
  if (!first) return std::unexpected(std::move(first.error()));
  auto last = read_uint<ChunkIndex>(pair.element(1));
  if (!last) return std::unexpected(std::move(last.error()));
  return ChunkRange{*first, *last};
}

JsonResult<std::vector<ChunkRange>> read_ranges(JsonValue v) { return read_sequence(v, read_range); }
JsonResult<std::vector<ChunkIndex>> read_indices(JsonValue v) { return read_sequence(v, read_uint<ChunkIndex>); }
JsonResult<std::vector<ManifestItem>> read_items(JsonValue v) { return read_sequence(v, read_manifest_item); }

template <std::size_t N>
void read_fields(FieldReader<N>& r, Offer& m) {
  // The compiler does not tie these numbers to the names. Swapping 2 and 3 would still build, as
  // both are texts, and would put `kind` into `name`.
  r.uint(0, m.s);
  r.text(1, m.id);
  r.text(2, m.name);
  r.text(3, m.kind);
  r.uint(4, m.size);
  r.uint(5, m.files);
  r.uint(6, m.chunk);
  r.flag(7, m.resume);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, Manifest& m) {
  r.uint(0, m.s);
  r.with(1, m.items, read_items);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, ManifestEnd& m) {
  r.uint(0, m.s);
  r.text(1, m.hash);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, Have& m) {
  r.uint(0, m.s);
  r.uint(1, m.f);
  r.with(2, m.r, read_ranges);
  // Without `done` the optional stays empty, which keeps "not sent" distinct from any value that
  // was sent.
  r.optional_uint(3, m.done);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, Reject& m) {
  r.uint(0, m.s);
  r.text(1, m.reason);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, Ack& m) {
  r.uint(0, m.s);
  r.uint(1, m.f);
  r.uint(2, m.c);
  r.flag(3, m.ok);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, FileEnd& m) {
  r.uint(0, m.s);
  r.uint(1, m.f);
  r.text(2, m.root);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, Missing& m) {
  r.uint(0, m.s);
  r.uint(1, m.f);
  r.with(2, m.c, read_indices);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, FileOk& m) {
  r.uint(0, m.s);
  r.uint(1, m.f);
}
template <std::size_t N>
void read_fields(FieldReader<N>& r, control::Error& m) {
  r.uint(0, m.s);
  r.text(1, m.code);
}
// The constraint keeps a new message with more members from falling back to reading just its
// number; it will not build until it has an overload of its own.
template <std::size_t N, class T>
  requires kOnlyS<T>
void read_fields(FieldReader<N>& r, T& m) {
  r.uint(0, m.s);
}

// Members a short array form may leave off the end.
template <class T>
constexpr std::size_t kOptionalTail = std::is_same_v<T, Have> ? 1 : 0;

template <class T>
JsonResult<Control> read_variant(JsonValue v, std::size_t index) {
  constexpr auto& names = Members<T>::names;
  constexpr std::size_t n = names.size();
  const std::string expected =
      "struct variant Control::" + std::string(kVariantNames[index]) + " with " + std::to_string(n) + " elements";
  // In an array the tag occupies the first place, ahead of the members, hence the 1. An object has
  // no such leading element.
  auto bound = bind_members(v, names, expected, v.kind() == JsonKind::array ? 1 : 0);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // Have lists 4 names with an optional tail of 1, so an array_size of 3 passes and 2 fails. Ack
  // also lists 4 but has no tail, so it needs all 4.
  if (bound->from_array && bound->array_size < n - kOptionalTail<T>)
    return std::unexpected(invalid_length(bound->array_size, expected));
  T message;
  FieldReader<n> reader(*bound, names);
  read_fields(reader, message);
  // The message is handed out only after this check, so a half-filled one never reaches the
  // caller.
  if (auto r = reader.result(); !r) return std::unexpected(std::move(r.error()));
  return Control(std::in_place_type<T>, std::move(message));
}

template <std::size_t... I>
JsonResult<Control> read_by_index(JsonValue v, std::size_t index, std::index_sequence<I...>) {
  using Reader = JsonResult<Control> (*)(JsonValue, std::size_t);
  // Entry i is read_variant for alternative i, so the table follows `Control` by itself. There is
  // no bounds check: the index must come from control_variant_name, which returns only positions
  // within the tag table.
  static constexpr Reader readers[] = {&read_variant<std::variant_alternative_t<I, Control>>...};
  return readers[index](v, index);
}

// The tag of an object (member `k`, anywhere, exactly once) or of an array
// (its first element).
JsonResult<std::size_t> read_tag(JsonValue v) {
  std::optional<JsonValue> tag;
  if (v.kind() == JsonKind::object) {
    for (JsonMember m : v.members()) {
      if (m.key != "k") continue;
      // The scan goes on after the first `k` so that a second one is refused instead of one of
      // them silently winning.
      if (tag) return std::unexpected(duplicate_field("k"));
      tag = m.value;
    }
  } else if (v.kind() == JsonKind::array) {
    // An empty array leaves the tag unset and ends as a missing `k`, without asking for an element
    // that is not there.
    if (v.size() > 0) tag = v.element(0);
  } else {
    return std::unexpected(type_error(v, "internally tagged enum Control"));
  }
  if (!tag) return std::unexpected(missing_field("k"));
  if (tag->kind() != JsonKind::string) return std::unexpected(type_error(*tag, "variant identifier"));
  return control_variant_name(tag->as_string());
}

// ------------------------------------------------------------------ writing

void write_fields(JsonWriter& w, const Offer& m) {
  // These keys are literals separate from the Members lists. Renaming a member means changing
  // both, or the reader will no longer find what is written here.
  w.key("s").uint(m.s);
  w.key("id").string(m.id);
  w.key("name").string(m.name);
  w.key("kind").string(m.kind);
  w.key("size").uint(m.size);
  w.key("files").uint(m.files);
  w.key("chunk").uint(m.chunk);
  w.key("resume").boolean(m.resume);
}
void write_fields(JsonWriter& w, const Manifest& m) {
  w.key("s").uint(m.s);
  w.key("items").begin_array();
  for (const auto& item : m.items) serialize_manifest_item(w, item);
  w.end_array();
}
void write_fields(JsonWriter& w, const ManifestEnd& m) {
  w.key("s").uint(m.s);
  w.key("hash").string(m.hash);
}
void write_fields(JsonWriter& w, const Have& m) {
  w.key("s").uint(m.s);
  w.key("f").uint(m.f);
  w.key("r").begin_array();
  // Each range becomes a pair in the form read_range takes: chunks 0 to 4 and chunk 9 alone give
  // [[0,4],[9,9]].
  for (const auto& range : m.r) w.begin_array().uint(range.first).uint(range.last).end_array();
  w.end_array();
  // The key is left out altogether when empty, which the reader turns back into an empty optional.
  if (m.done) w.key("done").uint(*m.done);
}
void write_fields(JsonWriter& w, const Reject& m) {
  w.key("s").uint(m.s);
  w.key("reason").string(m.reason);
}
void write_fields(JsonWriter& w, const Ack& m) {
  w.key("s").uint(m.s);
  w.key("f").uint(m.f);
  w.key("c").uint(m.c);
  w.key("ok").boolean(m.ok);
}
void write_fields(JsonWriter& w, const FileEnd& m) {
  w.key("s").uint(m.s);
  w.key("f").uint(m.f);
  w.key("root").string(m.root);
}
void write_fields(JsonWriter& w, const Missing& m) {
  w.key("s").uint(m.s);
  w.key("f").uint(m.f);
  w.key("c").begin_array();
  for (ChunkIndex c : m.c) w.uint(c);
  w.end_array();
}
void write_fields(JsonWriter& w, const FileOk& m) {
  w.key("s").uint(m.s);
  w.key("f").uint(m.f);
}
void write_fields(JsonWriter& w, const control::Error& m) {
  w.key("s").uint(m.s);
  w.key("code").string(m.code);
}
// Serves the messages in kOnlyS: a Pause with number 5 comes out as {"k":"pause","s":5}.
template <class T>
  requires kOnlyS<T>
void write_fields(JsonWriter& w, const T& m) {
  w.key("s").uint(m.s);
}

}  // namespace

// The position found is also the variant index: "manifest-end" gives 2. Case counts, so "Offer" is
// unknown.
JsonResult<std::size_t> control_variant_name(std::string_view k) {
  for (std::size_t i = 0; i < kControlTags.size(); ++i)
    if (kControlTags[i] == k) return i;
  std::string detail = "unknown variant ";
  // At most 64 bytes of the unknown tag are quoted, so a huge one cannot swell the error text.
  append_json_string(detail, k.substr(0, 64));
  detail += ", expected one of the 17 control tags";
  return json_fail(JsonErrorKind::unknown_variant, std::move(detail));
}

// Relies on kControlTags having the order of the alternatives: End has index 11, where "end"
// stands.
std::string_view control_tag(const Control& message) { return kControlTags[message.index()]; }

TransferNumber control_transfer_number(const Control& message) {
  // Builds only while each alternative has an `s` of the same type, since a visitor must return
  // one type for all of them.
  return std::visit([](const auto& m) { return m.s; }, message);
}

void serialize_control(JsonWriter& w, const Control& message) {
  w.begin_object();
  w.key("k").string(control_tag(message));
  std::visit([&](const auto& m) { write_fields(w, m); }, message);
  w.end_object();
}

std::string serialize_control(const Control& message) { return json_text(serialize_control, message); }

JsonResult<Control> deserialize_control(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // `doc` stays in scope until the message is built, as the values being read are reached through
  // it.
  JsonValue root = doc->root();
  auto index = read_tag(root);
  if (!index) return std::unexpected(std::move(index.error()));
  return read_by_index(root, *index, std::make_index_sequence<kControlVariants>{});
}

}  // namespace kovalin::protocol
