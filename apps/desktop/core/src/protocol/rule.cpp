#include "protocol/rule.hpp"

#include <array>
#include <utility>

namespace kovalin::protocol {

namespace {

// `error` is deliberately absent: it is skipped like any unknown key.
constexpr std::array<std::string_view, 5> kRuleFields{"id", "folder", "device", "on", "seen"};

JsonResult<std::string> required_text(const BoundMembers<5>& b, std::size_t i) {
  auto member = b.required(i, kRuleFields[i]);
  if (!member) return std::unexpected(std::move(member.error()));
  auto text = read_string(*member);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

}  // namespace

void serialize_rule(JsonWriter& w, const Rule& r) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("folder").string(r.folder);
  w.key("device").string(r.device);
  w.key("on").boolean(r.on);
  w.key("error").string(r.error);
  w.key("seen").begin_array();
  for (const auto& entry : r.seen) w.string(entry);
  w.end_array();
  w.end_object();
}

std::string serialize_rules(const std::vector<Rule>& rules) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& r : rules) serialize_rule(w, r);
  w.end_array();
  return out;
}

JsonResult<Rule> read_rule(JsonValue v) {
  if (v.kind() != JsonKind::object) return std::unexpected(type_error(v, "struct Rule"));
  auto bound = bind_members(v, kRuleFields, "struct Rule");
  if (!bound) return std::unexpected(std::move(bound.error()));

  Rule rule;
  std::string* texts[] = {&rule.id, &rule.folder, &rule.device};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto text = required_text(*bound, i);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  auto on = bound->required(3, kRuleFields[3]);
  if (!on) return std::unexpected(std::move(on.error()));
  auto flag = read_bool(*on);
  if (!flag) return std::unexpected(std::move(flag.error()));
  rule.on = *flag;

  if (auto seen = bound->optional(4)) {
    if (seen->kind() != JsonKind::array) return std::unexpected(type_error(*seen, "a sequence"));
    for (JsonValue entry : seen->elements()) {
      auto text = read_string(entry);
      if (!text) return std::unexpected(std::move(text.error()));
      rule.seen.emplace(*text);
    }
  }
  return rule;
}

JsonResult<std::vector<Rule>> deserialize_rules(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_sequence(doc->root(), read_rule);
}

}  // namespace kovalin::protocol
