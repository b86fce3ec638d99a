/*
 * Turns an engine notice into desktop text by looking up its kind in a constant table. The user's
 * flags are asked first, then the row is found, the language picked and the body put together by
 * the row's rule. A gated or unknown kind gives nothing, and no state is kept between calls.
 */
#include "notify/notice_text.hpp"

#include <array>

namespace kovalin::notify {
namespace {

// The Indonesian text comes first. Both fields have the same type, so a swapped pair in the table
// compiles and shows the wrong language.
struct Words {
  std::string_view id;
  std::string_view en;
  std::string_view pick(bool indonesian) const { return indonesian ? id : en; }
};

// How the body is made from the shown name and the notice's detail.
enum class Body {
  to,           // name, " to ", detail
  from,         // name, " from ", detail
  wants,        // detail, " wants to send files"
  comma,        // name, ", ", detail
  interrupted,  // name, ", ", detail, ". ", then the reconnect sentence
  fixed,        // the row's own sentence
  named,        // hideNames: the row's sentence; otherwise the notice's title unchanged
};

// `sentence` is read for the wants, interrupted, fixed and named bodies; the other rows carry
// kNone. `sound` has three states: false is still a sound event, as "failed" uses it, and only
// nullopt means none.
struct Row {
  std::string_view kind;
  Words title;
  Body body;
  Words sentence;
  std::optional<bool> sound;
};

constexpr Words kNone{"", ""};

// The size is written out: an extra row fails to compile until it is raised. Raised too far, it
// leaves blank rows whose empty kind would match an empty `kind`.
constexpr std::array<Row, 10> kRows = {{
    {"sent", {"File terkirim", "File sent"}, Body::to, kNone, true},
    {"received", {"File diterima", "File received"}, Body::from, kNone, true},
    {"started", {"Transfer dimulai", "Transfer started"}, Body::to, kNone, std::nullopt},
    {"incomingAuto", {"Menerima file", "Receiving files"}, Body::from, kNone, std::nullopt},
    {"incoming", {"Persetujuan diperlukan", "Approval needed"}, Body::wants,
     {" ingin mengirim file", " wants to send files"}, true},
    {"failed", {"Transfer gagal", "Transfer failed"}, Body::comma, kNone, false},
    {"interrupted", {"Transfer terputus", "Transfer interrupted"}, Body::interrupted,
     {"Dilanjutkan saat tersambung lagi.", "Continues when reconnected."}, std::nullopt},
    {"noSpace", {"Ruang tidak cukup", "Not enough space"}, Body::fixed,
     {"File masuk ditolak karena penyimpanan penuh", "Incoming files were refused because storage is full"},
     std::nullopt},
    {"newDevice", {"Perangkat baru terlihat", "New device in sight"}, Body::named,
     {"Ada perangkat KOVALIN lain di jaringan ini", "Another KOVALIN device is on this network"}, std::nullopt},
    {"pairRequest", {"Permintaan pemasangan", "Pairing request"}, Body::named,
     {"Buka KOVALIN untuk memeriksa kodenya", "Open KOVALIN to check the code"}, true},
}};

// The result points into the constant table, so it stays valid; null means an unknown kind.
const Row* find_row(std::string_view kind) {
  for (const auto& r : kRows)
    if (r.kind == kind) return &r;
  return nullptr;
}

std::string joined(std::string_view a, std::string_view sep, std::string_view b) {
  std::string s(a);
  s += sep;
  s += b;
  return s;
}

}  // namespace

// The last line takes "failed", "interrupted" and "noSpace", but also unknown kinds. Those may
// pass here, and compose_notice then drops them for want of a row.
bool notice_allowed(const protocol::Notify& flags, std::string_view kind) {
  if (kind == "incoming" || kind == "incomingAuto" || kind == "pairRequest") return flags.incoming;
  if (kind == "started") return flags.started;
  if (kind == "sent" || kind == "received") return flags.completed;
  if (kind == "newDevice") return flags.newDevice;
  return flags.failed;
}

std::optional<NoticeText> compose_notice(const protocol::Settings& settings, std::string_view kind,
                                         std::string_view title, std::string_view detail) {
  const protocol::Notify& flags = settings.notify;
  if (!notice_allowed(flags, kind)) return std::nullopt;
  const Row* row = find_row(kind);
  if (!row) return std::nullopt;
  const bool id = settings.language == "id";
  // The condition reads as (hideNames or empty title). With title "a.txt" and detail "Laptop",
  // "sent" gives "a.txt to Laptop", or "File to Laptop" when names are hidden. Only the title is
  // replaced; the detail is shown either way.
  const std::string_view name = flags.hideNames || title.empty() ? std::string_view("File") : title;

  NoticeText out;
  out.title = std::string(row->title.pick(id));
  switch (row->body) {
    case Body::to:
      out.body = joined(name, id ? " ke " : " to ", detail);
      break;
    case Body::from:
      out.body = joined(name, id ? " dari " : " from ", detail);
      break;
    case Body::wants:
      // The detail leads here and the title is not used. The sentence brings its own leading
      // space: "Laptop" becomes "Laptop wants to send files".
      out.body = joined(detail, row->sentence.pick(id), "");
      break;
    case Body::comma:
      out.body = joined(name, ", ", detail);
      break;
    case Body::interrupted:
      // Gives, for example, "a.txt, Laptop. Continues when reconnected."
      out.body = joined(joined(name, ", ", detail), ". ", row->sentence.pick(id));
      break;
    case Body::fixed:
      out.body = std::string(row->sentence.pick(id));
      break;
    case Body::named:
      // This takes `title` and not `name`, so an empty title leaves the body empty and does not
      // become "File".
      out.body = flags.hideNames ? std::string(row->sentence.pick(id)) : std::string(title);
      break;
  }
  if (flags.sound) out.sound = row->sound;
  return out;
}

}  // namespace kovalin::notify
