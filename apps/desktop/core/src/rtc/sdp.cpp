/*
 * Reads and writes the SDP text that describes one data channel, and checks single ICE candidates.
 * Parsing runs in two phases: parse_sdp walks the lines and lets read_attribute collect values
 * into one Level for the session and one for the data-channel section, then merges the two once
 * all the text has been seen. The merge waits because a section value overrides a session value
 * that came earlier. Failures come back as errors with a short reason, and no state is kept
 * between calls.
 */
#include "rtc/sdp.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kovalin::rtc {
namespace {

// Returns a view into the caller's characters, so it lives only as long as they do. parse_sdp
// splits at the line feed alone; the carriage return left at the end of a CRLF line goes here.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The whole text must be one decimal number that fits T. As uint16_t, "5000" gives 5000, while
// "70000" (out of range), "5000x" (characters left over), "-1" and "" give nullopt.
template <class T>
std::optional<T> parse_uint(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ICE ufrag and pwd: ice-chars only, at most 256 of them (libnice silently
// cuts longer ones, which would only show later as failed checks).
bool valid_ice_credential(std::string_view s) {
  if (s.empty() || s.size() > 256) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

// Visible ASCII without blanks.
bool visible_ascii(std::string_view s) {
  // Also true for an empty string, so valid_mid tests for that itself.
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// The mid is written back into our answer.
bool valid_mid(std::string_view s) { return !s.empty() && s.size() <= 256 && visible_ascii(s); }

// Attributes seen at one level (session or data-channel media section).
struct Level {
  // An empty optional means the attribute was not seen, which differs from one seen with an empty
  // or zero value; the merge in parse_sdp relies on that.
  std::optional<std::string> ufrag, pwd, mid;
  std::vector<Fingerprint> fingerprints;
  std::optional<DtlsSetup> setup;
  std::optional<std::uint16_t> sctp_port;
  std::optional<std::uint32_t> max_message_size;
  std::vector<std::string> candidates;
  bool end_of_candidates = false;
  bool trickle = false;
};

// Stores one attribute, given without its "a=". Single values are overwritten when repeated,
// fingerprints and candidates accumulate, and unknown names succeed without effect.
Status read_attribute(std::string_view attr, Level& level) {
  auto colon = attr.find(':');
  std::string_view name = attr.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : trim(attr.substr(colon + 1));
  if (name == "ice-ufrag") {
    level.ufrag = std::string(value);
  } else if (name == "ice-pwd") {
    level.pwd = std::string(value);
  } else if (name == "mid") {
    level.mid = std::string(value);
  } else if (name == "fingerprint") {
    auto space = value.find(' ');
    if (space == std::string_view::npos) return fail(Error::message("sdp", "bad fingerprint"));
    auto bytes = parse_fingerprint_hex(trim(value.substr(space + 1)));
    if (!bytes) return fail(bytes.error());
    // The algorithm name is lowercased so that "SHA-256" and "sha-256" end up as the same string.
    level.fingerprints.push_back({lower(value.substr(0, space)), std::move(*bytes)});
  } else if (name == "setup") {
    if (value == "actpass") level.setup = DtlsSetup::ActPass;
    else if (value == "active") level.setup = DtlsSetup::Active;
    else if (value == "passive") level.setup = DtlsSetup::Passive;
    else return fail(Error::message("sdp", "bad setup role"));
  } else if (name == "sctp-port") {
    auto p = parse_uint<std::uint16_t>(value);
    if (!p) return fail(Error::message("sdp", "bad sctp-port"));
    level.sctp_port = *p;
  } else if (name == "sctpmap") {
    // Old form "a=sctpmap:5000 webrtc-datachannel 1024".
    auto p = parse_uint<std::uint16_t>(value.substr(0, value.find(' ')));
    // Fills the port only if nothing has set it yet, whereas sctp-port overwrites, so sctp-port
    // wins in either order. An unreadable sctpmap is ignored instead of failing the parse.
    if (p && !level.sctp_port) level.sctp_port = *p;
  } else if (name == "max-message-size") {
    // Read as 64 bits so that a value too big for the field is clamped, not refused: 5000000000
    // becomes 4294967295.
    auto p = parse_uint<std::uint64_t>(value);
    if (!p) return fail(Error::message("sdp", "bad max-message-size"));
    // 0 means "no limit"; keep it within our width.
    level.max_message_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(*p, UINT32_MAX));
  } else if (name == "candidate") {
    // Keeps the "candidate:" prefix: check_candidate expects it, and write_sdp puts only "a=" in
    // front.
    level.candidates.push_back(std::string(attr));
  } else if (name == "end-of-candidates") {
    level.end_of_candidates = true;
  } else if (name == "ice-options") {
    if (value.find("trickle") != std::string_view::npos) level.trickle = true;
  }
  return {};
}

}  // namespace

// Uppercase hex pairs joined by colons: the bytes 171 and 5 give "AB:05". parse_fingerprint_hex
// reverses it.
std::string format_fingerprint(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ':';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Takes pairs in either case, separated by exactly one colon, and accepts 1 to 64 bytes. In
// "AB:05", A and B give 10 * 16 + 11 = 171.
Result<std::vector<std::uint8_t>> parse_fingerprint_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return fail(Error::message("sdp", "bad fingerprint"));
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return fail(Error::message("sdp", "bad fingerprint"));
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ':') return fail(Error::message("sdp", "bad fingerprint"));
      ++i;
      // Without this check a trailing colon, as in "AB:", would end the loop and pass.
      if (i == text.size()) return fail(Error::message("sdp", "bad fingerprint"));
    }
  }
  if (out.empty() || out.size() > 64) return fail(Error::message("sdp", "bad fingerprint"));
  return out;
}

// Strings from d are inserted verbatim, so they must not contain line breaks. The group line and
// a=mid carry the same mid, which ties the section to the bundle.
std::string write_sdp(const SdpDescription& d, std::uint64_t session_id) {
  std::string s;
  // An estimate to avoid regrowth, not a limit: three candidates reserve 812 bytes.
  s.reserve(512 + d.candidates.size() * 100);
  auto line = [&s](std::string_view a, std::string_view b = {}) {
    s += a;
    s += b;
    s += "\r\n";
  };
  line("v=0");
  line("o=- ", std::to_string(session_id) + " 2 IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  line("a=group:BUNDLE ", d.mid);
  line("a=msid-semantic: WMS");
  line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  line("c=IN IP4 0.0.0.0");
  line("a=ice-ufrag:", d.ice_ufrag);
  line("a=ice-pwd:", d.ice_pwd);
  if (d.trickle) line("a=ice-options:trickle");
  for (const auto& f : d.fingerprints) line("a=fingerprint:", f.algorithm + " " + format_fingerprint(f.value));
  line("a=setup:", d.setup == DtlsSetup::ActPass ? "actpass" : d.setup == DtlsSetup::Active ? "active" : "passive");
  line("a=mid:", d.mid);
  line("a=sctp-port:", std::to_string(d.sctp_port));
  line("a=max-message-size:", std::to_string(d.max_message_size));
  for (const auto& c : d.candidates) line("a=", c);
  if (d.end_of_candidates) line("a=end-of-candidates");
  return s;
}

Status check_candidate(std::string_view candidate) {
  auto bad = [](const char* what) { return fail(Error::message("candidate", what)); };
  if (!candidate.starts_with("candidate:")) return bad("not a candidate");
  candidate.remove_prefix(10);
  std::vector<std::string_view> fields;
  // Splits on spaces only and drops empty fields, so doubled spaces do not shift the positions
  // checked below.
  while (!candidate.empty()) {
    auto space = candidate.find(' ');
    auto field = candidate.substr(0, space);
    if (!field.empty()) fields.push_back(field);
    candidate = space == std::string_view::npos ? std::string_view{} : candidate.substr(space + 1);
  }
  // A tab or line break is not a separator above, so it stays inside a field and is caught here.
  if (!std::all_of(fields.begin(), fields.end(), visible_ascii)) return bad("bad character");
  // foundation component transport priority address port "typ" type
  if (fields.size() < 8 || fields[6] != "typ") return bad("too few fields");
  if (!valid_ice_credential(fields[0]) || fields[0].size() > 32) return bad("bad foundation");
  auto component = parse_uint<unsigned>(fields[1]);
  if (!component || *component < 1 || *component > 256) return bad("bad component");
  if (!parse_uint<std::uint32_t>(fields[3])) return bad("bad priority");
  if (!parse_uint<std::uint16_t>(fields[5])) return bad("bad port");
  // After the eight fixed fields come name and value pairs. With twelve fields, i is 8 and then
  // 10; a last name without a value is not examined.
  for (std::size_t i = 8; i + 1 < fields.size(); i += 2) {
    if (fields[i] == "rport" && !parse_uint<std::uint16_t>(fields[i + 1])) return bad("bad related port");
  }
  return {};
}

Result<SdpDescription> parse_sdp(std::string_view text) {
  Level session, media;
  enum { Session, DataSection, OtherSection } where = Session;
  bool found = false, saw_version = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::string_view l = trim(raw);
    if (l.empty()) continue;
    if (l.size() < 2 || l[1] != '=') return fail(Error::message("sdp", "malformed line"));
    char type = l[0];
    std::string_view body = l.substr(2);
    if (type == 'v') saw_version = true;
    if (type == 'm') {
      // m=application <port> <proto> <fmt…>
      bool data = body.starts_with("application ") && body.find("DTLS/SCTP") != std::string_view::npos;
      // Only the first data-channel section counts; a later one is skipped like any other media.
      if (data && !found) {
        found = true;
        where = DataSection;
        // The old form carries the SCTP port as the format.
        auto last = body.rfind(' ');
        // "application 9 DTLS/SCTP 5000" yields 5000. The newer form ends in a name, which does
        // not parse, and leaves the port unset.
        if (auto p = parse_uint<std::uint16_t>(body.substr(last + 1))) media.sctp_port = *p;
      } else {
        where = OtherSection;
      }
      continue;
    }
    // Attributes of other sections are never read, so a malformed one there cannot fail the parse.
    if (type != 'a' || where == OtherSection) continue;
    auto st = read_attribute(body, where == Session ? session : media);
    if (!st) return fail(st.error());
  }
  if (!saw_version) return fail(Error::message("sdp", "not an SDP text"));
  if (!found) return fail(Error::message("sdp", "no data-channel section"));

  SdpDescription d;
  // The section's value wins if present, even when empty: an empty ufrag there fails below and
  // does not fall back to the session's.
  auto pick = [](auto& m, auto& s) { return m ? m : s; };
  auto ufrag = pick(media.ufrag, session.ufrag);
  auto pwd = pick(media.pwd, session.pwd);
  if (!ufrag || ufrag->empty() || !pwd || pwd->empty()) return fail(Error::message("sdp", "missing ICE credentials"));
  if (!valid_ice_credential(*ufrag) || !valid_ice_credential(*pwd))
    return fail(Error::message("sdp", "bad ICE credentials"));
  d.ice_ufrag = *ufrag;
  d.ice_pwd = *pwd;
  // One list replaces the other; the two are not mixed.
  d.fingerprints = media.fingerprints.empty() ? session.fingerprints : media.fingerprints;
  if (d.fingerprints.empty()) return fail(Error::message("sdp", "missing fingerprint"));
  d.setup = pick(media.setup, session.setup).value_or(DtlsSetup::ActPass);
  if (media.mid) {
    if (!valid_mid(*media.mid)) return fail(Error::message("sdp", "bad mid"));
    d.mid = *media.mid;
  }
  if (media.sctp_port) d.sctp_port = *media.sctp_port;
  if (d.sctp_port == 0) return fail(Error::message("sdp", "bad sctp-port"));
  // Tests presence, not value, so an explicit 0 is stored too.
  if (auto m = pick(media.max_message_size, session.max_message_size)) d.max_message_size = *m;
  d.candidates = std::move(media.candidates);
  d.candidates.insert(d.candidates.end(), session.candidates.begin(), session.candidates.end());
  d.end_of_candidates = media.end_of_candidates || session.end_of_candidates;
  d.trickle = media.trickle || session.trickle;
  return d;
}

}  // namespace kovalin::rtc
