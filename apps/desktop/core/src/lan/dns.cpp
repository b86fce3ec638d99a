/*
 * Turns DNS datagrams into Message values and back. parse walks a bounds-checked Reader over the
 * bytes and stops at the first error, returning a reason instead of a partial message. encode
 * appends to one Writer, whose buffer and table of name offsets serve the whole message, because
 * compression pointers count from its first byte. Names pass between the two as escaped texts:
 * Reader::name escapes labels as it reads them, and split_labels undoes that before writing.
 */
#include "lan/dns.hpp"

#include <unordered_map>

namespace kovalin::lan::dns {

namespace {

// A refused message: no code of its own, the reason as detail.
std::unexpected<Error> bad(const char* why) { return fail(Error(std::string(why))); }

constexpr std::size_t kHeader = 12;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;
// The smallest question (root name, type, class) and record (plus TTL and
// data length) on the wire.
constexpr std::size_t kMinQuestion = 5;
constexpr std::size_t kMinRecord = 11;

// Changes only A to Z and ignores the locale, so the non-ASCII bytes of a UTF-8 label pass
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A cursor over a borrowed buffer, which must outlive it. Each read checks the remaining length
// first and leaves the position alone when it fails, so reading never moves past the end and
// left() cannot wrap around.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return b_.size() - pos_; }

  bool u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = b_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (left() < 2) return false;
    v = static_cast<std::uint16_t>((b_[pos_] << 8) | b_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    // Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    v = (std::uint32_t{b_[pos_]} << 24) | (std::uint32_t{b_[pos_ + 1]} << 16) | (std::uint32_t{b_[pos_ + 2]} << 8) |
        b_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  bool bytes(std::size_t n, std::string& out) {
    if (left() < n) return false;
    out.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  void skip_to(std::size_t p) { pos_ = p; }

  // A possibly compressed name at the current position; the position moves
  // past its in-place part only.
  Status name(std::string& out) {
    out.clear();
    // `at` does the walking and pos_ changes only on success, so a failed name leaves the reader
    // where it was.
    std::size_t at = pos_;
    std::size_t resume = 0;  // where reading goes on after the first jump
    bool jumped = false;
    int jumps = 0;
    std::size_t wire = 1;  // the final zero byte
    // A pointer must point before the start of the label sequence it was
    // found in: each jump moves strictly backwards, so no loop can form.
    std::size_t floor = pos_;
    for (;;) {
      if (at >= b_.size()) return bad("truncated name");
      const std::uint8_t len = b_[at];
      if (len == 0) {
        ++at;
        break;
      }
      // Two set top bits mark a pointer, whose other 14 bits count from the start of the message:
      // C0 0C leads to offset 12, the first byte after the header.
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= b_.size()) return bad("truncated name");
        const std::size_t target = (std::size_t{len & 0x3Fu} << 8) | b_[at + 1];
        // A name starting at offset 40 may jump to 12, and a pointer met from there must aim below
        // 12.
        if (target >= floor) return bad("bad compression pointer");
        if (++jumps > kMaxPointers) return bad("too many compression pointers");
        // Only the first pointer sits in the record being read; later ones lie in earlier parts of
        // the message and say nothing about where to go on.
        if (!jumped) resume = at + 2;
        jumped = true;
        floor = target;
        at = target;
        continue;
      }
      if ((len & 0xC0) != 0) return bad("bad label type");
      if (len > kMaxLabel) return bad("label too long");
      if (at + 1 + len > b_.size()) return bad("truncated name");
      // Counts the expanded name, labels reached through pointers included, so compression cannot
      // stretch it past the limit. "a.local." costs 1 + 2 + 6 = 9.
      wire += len + 1u;
      if (wire > kMaxName) return bad("name too long");
      out += escape_label(std::string_view(reinterpret_cast<const char*>(b_.data() + at + 1), len));
      out += '.';
      at += 1u + len;
    }
    // The root name has no labels; split_labels turns this lone dot back into none.
    if (out.empty()) out = ".";
    pos_ = jumped ? resume : at;
    return {};
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

Status read_record(Reader& r, Record& rec) {
  if (auto s = r.name(rec.name); !s) return s;
  std::uint16_t klass = 0, rdlen = 0;
  if (!r.u16(rec.type) || !r.u16(klass) || !r.u32(rec.ttl) || !r.u16(rdlen)) return bad("truncated record");
  // The top bit of the class is a flag in mDNS: 0x8001 gives cache_flush and class 1.
  rec.cache_flush = (klass & 0x8000) != 0;
  rec.klass = klass & 0x7FFF;
  if (r.left() < rdlen) return bad("truncated record data");
  const std::size_t end = r.pos() + rdlen;
  switch (rec.type) {
    case kTypeA: {
      std::uint32_t v = 0;
      if (rdlen != 4 || !r.u32(v)) return bad("bad A record");
      rec.data = boost::asio::ip::address_v4(v);
      break;
    }
    case kTypeAaaa: {
      std::string s;
      if (rdlen != 16 || !r.bytes(16, s)) return bad("bad AAAA record");
      Aaaa a{};
      for (std::size_t i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(s[i]);
      rec.data = a;
      break;
    }
    case kTypePtr: {
      Ptr p;
      if (auto s = r.name(p.target); !s) return s;
      rec.data = std::move(p);
      break;
    }
    case kTypeSrv: {
      Srv s;
      if (!r.u16(s.priority) || !r.u16(s.weight) || !r.u16(s.port)) return bad("bad SRV record");
      if (auto st = r.name(s.target); !st) return st;
      rec.data = std::move(s);
      break;
    }
    case kTypeTxt: {
      if (rdlen > kMaxTxt) return bad("TXT record too large");
      Txt t;
      while (r.pos() < end) {
        std::uint8_t n = 0;
        std::string s;
        // The check against `end` keeps a string from reaching into the next record. Empty strings
        // are dropped below, so data of a single zero byte and data of length 0 both give an empty
        // list.
        if (!r.u8(n) || r.pos() + n > end || !r.bytes(n, s)) return bad("bad TXT record");
        if (!s.empty()) t.push_back(std::move(s));
      }
      rec.data = std::move(t);
      break;
    }
    default: {
      Raw raw;
      if (!r.bytes(rdlen, raw.bytes)) return bad("truncated record data");
      rec.data = std::move(raw);
      break;
    }
  }
  // The number and name readers are bounded by the message, not by rdlen, so a PTR or SRV target
  // that runs past the declared length, or stops short of it, is caught here.
  if (r.pos() != end) return bad("record data length mismatch");
  return {};
}

// ------------------------------------------------------------ writing

std::vector<std::string> split_labels(std::string_view name) {
  // Undoes escape_label over a whole name: "a\.b.local." gives the labels "a.b" and "local". Empty
  // labels are dropped, so a missing final dot makes no difference.
  std::vector<std::string> labels;
  std::string cur;
  bool escaped = false;
  for (char c : name) {
    if (escaped) {
      cur += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      if (!cur.empty()) labels.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) labels.push_back(std::move(cur));
  // Keep what fits the wire limits.
  std::size_t wire = 1;
  std::vector<std::string> out;
  for (auto& l : labels) {
    // A length above 63 would set one of the two top bits, which a reader takes for a pointer or a
    // bad label type.
    if (l.size() > kMaxLabel) l.resize(kMaxLabel);
    // The first label that does not fit ends the name. With labels of 63 bytes, the fourth would
    // bring 193 to 257, so three are kept.
    if (wire + l.size() + 1 > kMaxName) break;
    wire += l.size() + 1;
    out.push_back(std::move(l));
  }
  return out;
}

// Builds one message. Stored offsets are positions in `out`, so the buffer must begin with the
// header and a Writer cannot be used for a second message.
class Writer {
 public:
  std::vector<std::uint8_t> out;

  void u8(std::uint8_t v) { out.push_back(v); }
  void u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void raw(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

  // Looks for the longest ending already written, trying the whole name first and then dropping
  // labels from the front. With "_tcp.local." at offset 12, a later "_udp.local." writes its first
  // label and then C0 11, a pointer to "local" at 17.
  void name(std::string_view text) {
    const auto labels = split_labels(text);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      std::string key;
      for (std::size_t j = i; j < labels.size(); ++j) {
        // Length-prefixed, as on the wire: labels may hold any byte.
        key += static_cast<char>(labels[j].size());
        for (char c : labels[j]) key += lower(c);
      }
      if (auto it = offsets_.find(key); it != offsets_.end()) {
        u16(static_cast<std::uint16_t>(0xC000 | it->second));
        return;
      }
      // Pointers hold 14 bits, so names starting further on are written but not remembered. The
      // offset is taken before the label goes out, because a pointer must land on the length byte.
      if (out.size() < 0x3FFF) offsets_.emplace(std::move(key), out.size());
      u8(static_cast<std::uint8_t>(labels[i].size()));
      raw(labels[i]);
    }
    // Reached only when no ending matched; a pointer ends a name by itself.
    u8(0);
  }

  void record(const Record& r) {
    name(r.name);
    u16(r.type);
    u16(static_cast<std::uint16_t>((r.klass & 0x7FFF) | (r.cache_flush ? 0x8000 : 0)));
    u32(r.ttl);
    const std::size_t len_at = out.size();
    // Holds the place of the data length, which is known only after the data is written, since
    // compression may shorten a target name.
    u16(0);
    const std::size_t start = out.size();
    // The held alternative decides the layout, not r.type, so whoever fills a Record must keep the
    // two in step.
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, Raw>) {
            raw(d.bytes);
          } else if constexpr (std::is_same_v<T, boost::asio::ip::address_v4>) {
            u32(d.to_uint());
          } else if constexpr (std::is_same_v<T, Aaaa>) {
            out.insert(out.end(), d.begin(), d.end());
          } else if constexpr (std::is_same_v<T, Ptr>) {
            name(d.target);
          } else if constexpr (std::is_same_v<T, Srv>) {
            u16(d.priority);
            u16(d.weight);
            u16(d.port);
            name(d.target);
          } else if constexpr (std::is_same_v<T, Txt>) {
            if (d.empty()) u8(0);  // an empty TXT record still holds one empty string
            for (const auto& s : d) {
              // The length prefix is one byte, so a longer string is cut at 255.
              const auto n = std::min<std::size_t>(s.size(), 255);
              u8(static_cast<std::uint8_t>(n));
              raw(std::string_view(s).substr(0, n));
            }
          }
        },
        r.data);
    const std::size_t len = out.size() - start;
    out[len_at] = static_cast<std::uint8_t>(len >> 8);
    out[len_at + 1] = static_cast<std::uint8_t>(len);
  }

 private:
  std::unordered_map<std::string, std::size_t> offsets_;
};

}  // namespace

Result<Message> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxMessage) return bad("message too large");
  Reader r(bytes);
  Message m;
  std::uint16_t qd = 0, an = 0, ns = 0, ar = 0;
  if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar))
    return bad("truncated header");
  const std::size_t records = std::size_t{an} + ns + ar;
  // Refuses impossible counts before reserve allocates for them: a bare header claiming 65535
  // answers would need 720885 bytes and has 0 left.
  if (std::size_t{qd} * kMinQuestion + records * kMinRecord > r.left()) return bad("counts exceed the message");
  m.questions.reserve(qd);
  for (std::uint16_t i = 0; i < qd; ++i) {
    Question q;
    std::uint16_t klass = 0;
    if (auto s = r.name(q.name); !s) return fail(s.error());
    if (!r.u16(q.type) || !r.u16(klass)) return bad("truncated question");
    q.unicast_response = (klass & 0x8000) != 0;
    m.questions.push_back(std::move(q));
  }
  // The sections follow one another with no marker between them, so the counts alone tell where
  // each ends.
  for (auto [count, section] : {std::pair{an, &m.answers}, std::pair{ns, &m.authorities}, std::pair{ar, &m.additionals}}) {
    section->reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
      Record rec;
      if (auto s = read_record(r, rec); !s) return fail(s.error());
      section->push_back(std::move(rec));
    }
  }
  if (r.left() != 0) return bad("trailing bytes");
  (void)kHeader;
  return m;
}

std::vector<std::uint8_t> encode(const Message& m) {
  Writer w;
  w.u16(m.id);
  w.u16(m.flags);
  w.u16(static_cast<std::uint16_t>(m.questions.size()));
  w.u16(static_cast<std::uint16_t>(m.answers.size()));
  w.u16(static_cast<std::uint16_t>(m.authorities.size()));
  w.u16(static_cast<std::uint16_t>(m.additionals.size()));
  for (const auto& q : m.questions) {
    w.name(q.name);
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>(kClassIn | (q.unicast_response ? 0x8000 : 0)));
  }
  // The order must match that of the counts written above.
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals})
    for (const auto& r : *section) w.record(r);
  // A member is not moved implicitly on return; without std::move the buffer would be copied.
  return std::move(w.out);
}

bool same_name(std::string_view a, std::string_view b) {
  // Compares the texts as they stand, so both need the same escaping and the final dot: "a.local"
  // and "a.local." differ.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string name_key(std::string_view name) {
  // Two names get equal keys exactly when same_name holds for them.
  std::string k(name);
  for (auto& c : k) c = lower(c);
  return k;
}

std::string escape_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    // An unescaped dot would read back as a label boundary, and an unescaped backslash at a
    // label's end would swallow the separator after it.
    if (c == '.' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string first_label(std::string_view name) {
  std::string out;
  bool escaped = false;
  for (char c : name) {
    if (escaped) {
      out += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      // Only an unescaped dot gets here, so escaped ones stay in the label. The root name gives an
      // empty text.
      break;
    } else {
      out += c;
    }
  }
  return out;
}

bool same_data(const RecordData& a, const RecordData& b) {
  // Must come first: with equal indexes, the std::get below cannot throw. Target names then
  // compare without case, while TXT strings must match exactly and in order.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const auto& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, Ptr>) return same_name(x.target, y.target);
        else if constexpr (std::is_same_v<T, Srv>)
          return x.priority == y.priority && x.weight == y.weight && x.port == y.port && same_name(x.target, y.target);
        else return x == y;
      },
      a);
}

}  // namespace kovalin::lan::dns
