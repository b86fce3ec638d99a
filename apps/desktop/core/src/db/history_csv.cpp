/*
 * Turns transfer records into the text of one CSV document, built up in a single string. The
 * header goes first, then each row in the order given, with each value passed through one quoting
 * helper; the other helpers give the text of times, durations and speeds. The order of the calls
 * in the row loop must match the columns in kHeader, since nothing else ties a value to its
 * column.
 */
#include "db/history_csv.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kovalin::db {

namespace {

constexpr std::string_view kHeader =
    "\"id\",\"direction\",\"name\",\"type\",\"files\",\"size_bytes\",\"device\",\"status\","
    "\"started_ms\",\"completed_ms\",\"duration_s\",\"avg_bytes_per_s\",\"relay\",\"verification\"";

void field(std::string& out, std::string_view v) {
  out += '"';
  // A spreadsheet would run a field that begins like a formula.
  if (!v.empty()) {
    char c = v.front();
    if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') out += '\'';
  }
  for (char c : v) {
    // A quote inside the value is doubled, as CSV requires: a"b goes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string decimal(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string(); }

// (completed - started) / 1000, truncated toward zero, without overflowing
// for any pair of stored times.
std::int64_t whole_seconds_between(std::int64_t started, std::int64_t completed) {
  std::int64_t q = completed / 1000 - started / 1000;
  std::int64_t r = completed % 1000 - started % 1000;  // -1998..1998
  std::int64_t total_q = q + r / 1000;
  std::int64_t rest = r % 1000;
  // The quotient and the rest can have opposite signs; truncation then needs one step toward zero.
  // From 1500 to 3200, q is 3 - 1 = 2 and r is 200 - 500 = -300, so 2 becomes 1, which is 1700 /
  // 1000 truncated.
  if (total_q > 0 && rest < 0) return total_q - 1;
  if (total_q < 0 && rest > 0) return total_q + 1;
  return total_q;
}

std::string whole_number(double v) {
  if (std::isnan(v)) return "0";
  double r = std::round(v);
  // As a double this literal is 2^63, one more than int64 can hold. The test must be >=, because
  // the cast below is undefined for that value.
  if (r >= 9223372036854775807.0) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (r <= -9223372036854775808.0) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(r));
}

}  // namespace

std::string write_history_csv(std::span<const model::TransferRow> rows) {
  std::string out = "\xEF\xBB\xBF";
  out += kHeader;
  for (const auto& row : rows) {
    const auto& t = row.record;
    out += "\r\n";
    field(out, t.id);
    out += ',';
    field(out, t.direction);
    out += ',';
    field(out, t.name);
    out += ',';
    field(out, t.mime.empty() ? t.kind : t.mime);
    out += ',';
    field(out, std::to_string(t.file_count));
    out += ',';
    field(out, std::to_string(t.total_size));
    out += ',';
    field(out, t.peer_name);
    out += ',';
    field(out, name(t.status));
    out += ',';
    field(out, decimal(t.started_at));
    out += ',';
    field(out, decimal(t.completed_at));
    out += ',';
    field(out, t.started_at && t.completed_at ? std::to_string(whole_seconds_between(*t.started_at, *t.completed_at))
                                              : std::string());
    out += ',';
    field(out, whole_number(t.avg_speed));
    out += ',';
    field(out, t.relay ? "true" : "false");
    out += ',';
    field(out, t.verification);
  }
  return out;
}

}  // namespace kovalin::db
