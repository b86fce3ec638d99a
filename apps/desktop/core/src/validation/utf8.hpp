#pragma once
// UTF-8 stepping shared by the text and path checks. Header-only, no state.
// An ill-formed sequence reads as one U+FFFD per maximal subpart (Unicode
// 15, section 3.9, "U+FFFD substitution of maximal subparts").
#include <cstddef>
#include <string>
#include <string_view>

namespace kovalin::validation {

class Utf8Reader {
 public:
  explicit Utf8Reader(std::string_view text) : s_(text) {}

  // Reads the next scalar value into c; false at the end of the text.
  bool next(char32_t& c) {
    if (pos_ >= s_.size()) return false;
    start_ = pos_;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s_[i]); };
    unsigned char b0 = byte(pos_);
    invalid_ = false;
    if (b0 < 0x80) {
      c = b0;
      ++pos_;
      return true;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t v;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1, v = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2, v = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3, v = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return bad(c, 1);
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
      if (pos_ + i >= s_.size()) return bad(c, i);
      unsigned char b = byte(pos_ + i);
      if (b < lo || b > hi) return bad(c, i);
      lo = 0x80, hi = 0xBF;
      v = (v << 6) | (b & 0x3F);
    }
    c = v;
    pos_ += need + 1;
    return true;
  }

  bool last_was_invalid() const { return invalid_; }
  // Byte offset where the last scalar read began, and the offset after it.
  std::size_t start() const { return start_; }
  std::size_t pos() const { return pos_; }

 private:
  bool bad(char32_t& c, std::size_t len) {
    c = 0xFFFD;
    invalid_ = true;
    pos_ += len;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  bool invalid_ = false;
};

template <class F>
void for_each_scalar(std::string_view text, F&& f) {
  Utf8Reader r(text);
  char32_t c;
  while (r.next(c)) f(c);
}

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace kovalin::validation
