// The DNS message codec: what it writes reads back the same, and hostile
// datagrams are refused with a reason instead of read past their end.
#include "lan/dns.hpp"

#include <gtest/gtest.h>

namespace kovalin::lan::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The sample message for the round trip. Its names share long suffixes, which gives compression
// something to do.
Message announcement() {
  Message m;
  m.flags = kFlagResponse;
  // A PTR record is shared between hosts in multicast DNS, so it leaves the cache-flush flag
  // false. The SRV, TXT and A records belong to one host and set it.
  m.answers.push_back({"_kovalin._tcp.local.", kTypePtr, kClassIn, false, 4500, Ptr{"kovalin-0123456789ab._kovalin._tcp.local."}});
  m.answers.push_back({"kovalin-0123456789ab._kovalin._tcp.local.", kTypeSrv, kClassIn, true, 120,
                       Srv{0, 0, 40123, "kovalin-0123456789ab.local."}});
  m.answers.push_back({"kovalin-0123456789ab._kovalin._tcp.local.", kTypeTxt, kClassIn, true, 4500,
                       Txt{"v=1", "id=0123456789abcdef0123456789abcdef", "name=Lap top"}});
  m.additionals.push_back({"kovalin-0123456789ab.local.", kTypeA, kClassIn, true, 120,
                           boost::asio::ip::make_address_v4("10.1.2.3")});
  // Type 99 has no structured form in this message, so its two data bytes have to survive the trip
  // as they are.
  m.additionals.push_back({"kovalin-0123456789ab.local.", 99, kClassIn, false, 5, Raw{"\x01\x02"}});
  return m;
}

TEST(Dns, WritesWhatItReadsBackWithCompression) {
  Message m = announcement();
  // Questions are written ahead of answers, so the spelling with a capital K is the first on the
  // wire, and later names that point to it read back with that capital. The answers are therefore
  // compared with same_name and not with ==.
  m.questions.push_back({"_Kovalin._tcp.local.", kTypePtr, true});
  const Bytes wire = encode(m);
  // Every repeated suffix became a two-byte pointer (uncompressed: 330 bytes).
  EXPECT_LT(wire.size(), 220u);
  auto back = parse(wire);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_EQ(back->questions[0].name, "_Kovalin._tcp.local.");
  EXPECT_TRUE(back->questions[0].unicast_response);
  ASSERT_EQ(back->answers.size(), 3u);
  ASSERT_EQ(back->additionals.size(), 2u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Compression ignores case: the first spelling of a suffix is kept.
    EXPECT_TRUE(same_name(back->answers[i].name, m.answers[i].name)) << back->answers[i].name;
    EXPECT_EQ(back->answers[i].ttl, m.answers[i].ttl);
    EXPECT_EQ(back->answers[i].cache_flush, m.answers[i].cache_flush);
    EXPECT_TRUE(same_data(back->answers[i].data, m.answers[i].data)) << i;
  }
  EXPECT_TRUE(same_data(back->additionals[0].data, m.additionals[0].data));
  EXPECT_TRUE(same_data(back->additionals[1].data, m.additionals[1].data));
  EXPECT_TRUE(back->is_response());
}

TEST(Dns, NamesKeepDotsInsideLabelsAndCompareWithoutCase) {
  Message m;
  // The label is the text My.Service\1, with one dot and one backslash. Without escape_label the
  // dot would split it into two labels; first_label has to undo the escaping.
  m.answers.push_back({escape_label("My.Service\\1") + "._x._tcp.local.", kTypeTxt, kClassIn, false, 1, Txt{}});
  auto back = parse(encode(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(first_label(back->answers[0].name), "My.Service\\1");
  EXPECT_TRUE(same_name("A.Local.", "a.local."));
  EXPECT_FALSE(same_name("a.local.", "b.local."));
  // No strings must read back as no strings, not as one empty string.
  EXPECT_EQ(std::get<Txt>(back->answers[0].data), Txt{});

  // Labels may hold any byte: "a<NUL>b" is not the two labels "a" and "b",
  // so neither name may be written as a pointer to the other.
  Message two;
  // The explicit length 3 is needed because a std::string built from the bare literal would stop
  // at the NUL. On the wire this label is 3 a NUL b, while a.b is 1 a 1 b.
  two.answers.push_back({"a.b.local.", dns::kTypePtr, kClassIn, false, 1, Ptr{std::string("a\0b", 3) + ".local."}});
  auto read = parse(encode(two));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->answers[0].name, "a.b.local.");
  EXPECT_EQ(std::get<Ptr>(read->answers[0].data).target, std::string("a\0b", 3) + ".local.");
}

// A header with the given counts, then `body`.
Bytes packet(std::uint16_t qd, std::uint16_t an, Bytes body) {
  // The fixed 12-byte header: id, flags, then four counts of two bytes each. The body therefore
  // starts at offset 12, which the pointer cases rely on. Only the low byte of each count is kept,
  // so counts above 255 cannot be expressed.
  Bytes b = {0, 0, 0x84, 0, 0, static_cast<std::uint8_t>(qd), 0, static_cast<std::uint8_t>(an), 0, 0, 0, 0};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// Writes each label as a length byte and that many letters, without the closing zero, which
// callers append. A length of 64 comes out as 0x40, whose top two bits no longer mark a plain
// label.
Bytes label_run(std::size_t len, std::size_t count) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) {
    b.push_back(static_cast<std::uint8_t>(len));
    b.insert(b.end(), len, 'a');
  }
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Dns, RefusesHostileMessages) {
  const Bytes rr_tail = {0, 16, 0, 1, 0, 0, 0, 10};  // TXT IN ttl 10, then rdlength
  // The leading zero is the root name, and the length bytes 0x10 0x01 say 4097. The loop below
  // adds exactly that many zeros, each an empty string, so the declared length is honest and only
  // the size can be refused.
  Bytes big_txt = cat({{0}, rr_tail, {0x10, 0x01}});
  for (int i = 0; i < 4097; ++i) big_txt.push_back(0);
  Bytes oversized(kMaxMessage + 1, 0);
  // Compression pointers count from the start of the message. With the question at offset 12, the
  // bytes 0xC0, 12 point at themselves and 0xC0, 20 points to a place not yet read. In "counts
  // larger than the data" the header promises 200 answers and one follows.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"short header", {0, 0, 0x84}},
      {"truncated question", packet(1, 0, {3, 'a', 'b'})},
      {"pointer to itself", packet(1, 0, {0xC0, 12, 0, 1, 0, 1})},
      {"pointer forward", packet(1, 0, {0xC0, 20, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"pointers in a ring",
       packet(2, 0, {1, 'a', 0, 0, 1, 0, 1,  // question 1 at 12
                     1, 'b', 0xC0, 12 + 10, 0, 1, 0, 1})},
      {"label of 64 bytes", packet(1, 0, cat({label_run(64, 1), {0, 0, 1, 0, 1}}))},
      {"name over 255 bytes", packet(1, 0, cat({label_run(63, 4), {0, 0, 1, 0, 1}}))},
      {"reserved label type", packet(1, 0, {0x40, 0, 0, 1, 0, 1})},
      {"TXT over the limit", packet(0, 1, big_txt)},
      {"counts larger than the data", packet(0, 200, cat({{0}, rr_tail, {0, 0}}))},
      {"record data past the end", packet(0, 1, cat({{0}, rr_tail, {0, 9}, {3, 'a', 'b'}}))},
      {"TXT string past its record", packet(0, 1, cat({{0}, rr_tail, {0, 2}, {5, 'a'}}))},
      {"A record of 3 bytes", packet(0, 1, {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3})},
      {"SRV name past its data", packet(0, 1, {0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 1, 2, 'a', 0})},
      {"trailing bytes", packet(0, 0, {0})},
      {"over the datagram limit", oversized},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse(c.bytes)) << c.name;
  // A name at exactly the limits still reads: 3 labels of 63, one of 61.
  Bytes limit = cat({label_run(63, 3), label_run(61, 1), {0, 0, 1, 0, 1}});
  // Length bytes and the closing zero count too: 3 * 64 + 62 + 1 = 255. The refused name of four
  // 63-byte labels comes to 4 * 64 + 1 = 257.
  EXPECT_TRUE(parse(packet(1, 0, limit))) << "255-byte name";
}

}  // namespace
}  // namespace kovalin::lan::dns
