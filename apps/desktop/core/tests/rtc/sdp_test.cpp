#include "rtc/sdp.hpp"

#include <gtest/gtest.h>

#include "rtc/demux.hpp"

namespace kovalin::rtc {
namespace {

SdpDescription sample() {
  SdpDescription d;
  d.mid = "data";
  d.ice_ufrag = "uF9a";
  d.ice_pwd = "p4ssw0rdp4ssw0rdp4ssw0";
  d.fingerprints = {{"sha-256", std::vector<std::uint8_t>(32, 0xAB)}};
  d.setup = DtlsSetup::Active;
  d.sctp_port = 5001;
  d.max_message_size = 262144;
  d.candidates = {"candidate:1 1 UDP 2013266431 127.0.0.1 50000 typ host"};
  d.end_of_candidates = true;
  d.trickle = true;
  return d;
}

TEST(Sdp, WriterOutputParsesBackToTheSameDescription) {
  auto d = sample();
  std::string text = write_sdp(d, 42);
  EXPECT_NE(text.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos);
  auto back = parse_sdp(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->mid, d.mid);
  EXPECT_EQ(back->ice_ufrag, d.ice_ufrag);
  EXPECT_EQ(back->ice_pwd, d.ice_pwd);
  EXPECT_EQ(back->fingerprints, d.fingerprints);
  EXPECT_EQ(back->setup, d.setup);
  EXPECT_EQ(back->sctp_port, d.sctp_port);
  EXPECT_EQ(back->max_message_size, d.max_message_size);
  EXPECT_EQ(back->candidates, d.candidates);
  EXPECT_TRUE(back->end_of_candidates);
  EXPECT_TRUE(back->trickle);
}

// A browser offer with audio before the data section, session-level credentials
// and fingerprint, LF-only line ends, and attributes we do not know.
TEST(Sdp, ParsesForeignOfferTolerantly) {
  const char* text =
      "v=0\n"
      "o=- 4611731400430051336 2 IN IP4 127.0.0.1\n"
      "s=-\n"
      "t=0 0\n"
      "a=ice-ufrag:sess\n"
      "a=ice-pwd:sessionpasswordsessionpw\n"
      "a=fingerprint:SHA-256 0a:0B:0c:0D:0e:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F:20:21:22:23:24:25:26:27:28:29\n"
      "a=group:BUNDLE 0 1\n"
      "a=extmap-allow-mixed\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\n"
      "a=mid:0\n"
      "a=ice-ufrag:audio\n"
      "a=setup:passive\n"
      "a=candidate:9 1 udp 1 10.0.0.9 9 typ host\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"
      "c=IN IP4 0.0.0.0\n"
      "a=mid:1\n"
      "a=setup:actpass\n"
      "a=sctp-port:5000\n"
      "a=weird-thing\n"
      "a=candidate:842163049 1 udp 1677729535 192.0.2.1 54321 typ srflx raddr 0.0.0.0 rport 0 generation 0\n";
  auto d = parse_sdp(text);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->mid, "1");
  EXPECT_EQ(d->ice_ufrag, "sess");  // the audio section's ufrag is not ours
  EXPECT_EQ(d->ice_pwd, "sessionpasswordsessionpw");
  ASSERT_EQ(d->fingerprints.size(), 1u);
  EXPECT_EQ(d->fingerprints[0].algorithm, "sha-256");
  EXPECT_EQ(d->fingerprints[0].value[0], 0x0A);
  EXPECT_EQ(d->fingerprints[0].value[31], 0x29);
  EXPECT_EQ(d->setup, DtlsSetup::ActPass);
  EXPECT_EQ(d->sctp_port, 5000);
  EXPECT_EQ(d->max_message_size, 65536u);  // absent: the default
  ASSERT_EQ(d->candidates.size(), 1u);
  EXPECT_TRUE(d->candidates[0].starts_with("candidate:842163049"));
  EXPECT_FALSE(d->end_of_candidates);
}

TEST(Sdp, ReadsTheOldSctpmapForm) {
  const char* text =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=application 9 DTLS/SCTP 5002\r\n"
      "a=ice-ufrag:u1\r\na=ice-pwd:pwpwpwpwpwpwpwpwpwpwpw\r\n"
      "a=fingerprint:sha-256 AA:BB\r\na=sctpmap:5002 webrtc-datachannel 1024\r\n";
  auto d = parse_sdp(text);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->sctp_port, 5002);
}

TEST(Sdp, RejectsWhatCannotCarryAConnection) {
  const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  const std::string media = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  const std::string creds = "a=ice-ufrag:u\r\na=ice-pwd:pwpwpwpwpwpwpwpwpwpwpw\r\n";
  const std::string fp = "a=fingerprint:sha-256 AA:BB:CC\r\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no version", "o=- 1 1 IN IP4 0.0.0.0\r\n" + media + creds + fp},
      {"garbage line", head + "hello\r\n" + media + creds + fp},
      {"no data section", head + "m=audio 9 RTP/AVP 0\r\n" + creds + fp},
      {"no ufrag", head + media + "a=ice-pwd:pwpwpwpwpwpwpwpwpwpwpw\r\n" + fp},
      {"empty pwd", head + media + "a=ice-ufrag:u\r\na=ice-pwd:\r\n" + fp},
      {"no fingerprint", head + media + creds},
      {"fingerprint odd hex", head + media + creds + "a=fingerprint:sha-256 AA:B\r\n"},
      {"fingerprint trailing colon", head + media + creds + "a=fingerprint:sha-256 AA:\r\n"},
      {"fingerprint no value", head + media + creds + "a=fingerprint:sha-256\r\n"},
      {"fingerprint non-hex", head + media + creds + "a=fingerprint:sha-256 AA:ZZ\r\n"},
      {"bad setup", head + media + creds + fp + "a=setup:both\r\n"},
      {"bad sctp-port", head + media + creds + fp + "a=sctp-port:70000\r\n"},
      {"bad max-message-size", head + media + creds + fp + "a=max-message-size:-1\r\n"},
      {"sctp-port zero", head + media + creds + fp + "a=sctp-port:0\r\n"},
      {"old form port zero", head + "m=application 9 DTLS/SCTP 0\r\n" + creds + fp},
      {"ufrag with a blank", head + media + "a=ice-ufrag:a b\r\na=ice-pwd:pwpwpwpwpwpwpwpwpwpwpw\r\n" + fp},
      {"ufrag with a bare CR", head + media + "a=ice-ufrag:ab\rcd\r\na=ice-pwd:pwpwpwpwpwpwpwpwpwpwpw\r\n" + fp},
      {"pwd with a quote", head + media + "a=ice-ufrag:u\r\na=ice-pwd:pwpwpwpwpwpw\"pwpwpwpwpw\r\n" + fp},
      {"ufrag longer than 256", head + media + "a=ice-ufrag:" + std::string(257, 'u') +
                                    "\r\na=ice-pwd:pwpwpwpwpwpwpwpwpwpwpw\r\n" + fp},
      {"empty mid", head + media + creds + fp + "a=mid:\r\n"},
      {"mid with a control byte", head + media + creds + fp + "a=mid:0\r1\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_sdp(c.text)) << c.name;
  }
  // The limits themselves still pass: every ice-char, 256 of them.
  std::string ufrag = "+/" + std::string(252, 'a') + "Z9";
  auto edge = parse_sdp(head + media + "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:pwpwpwpwpwpwpwpwpwpwpw\r\n" + fp +
                        "a=mid:data-1\r\n");
  ASSERT_TRUE(edge) << edge.error().text();
  EXPECT_EQ(edge->ice_ufrag, ufrag);
  EXPECT_EQ(edge->mid, "data-1");
}

TEST(Sdp, FingerprintTextRoundTrips) {
  std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(format_fingerprint(bytes), "00:0F:A0:FF");
  auto back = parse_fingerprint_hex("00:0f:A0:ff");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);
  EXPECT_FALSE(parse_fingerprint_hex(""));
  EXPECT_FALSE(parse_fingerprint_hex(std::string(65 * 3 - 1, 'A')));  // longer than any digest
}

TEST(Demux, ClassifiesByFirstByte) {
  struct Case {
    std::uint8_t first;
    PacketKind kind;
  } cases[] = {{0, PacketKind::Stun},  {3, PacketKind::Stun},   {4, PacketKind::Unknown}, {16, PacketKind::Zrtp},
               {20, PacketKind::Dtls}, {63, PacketKind::Dtls},  {64, PacketKind::Turn},   {79, PacketKind::Turn},
               {80, PacketKind::Unknown}, {128, PacketKind::Rtp}, {191, PacketKind::Rtp}, {192, PacketKind::Unknown}};
  for (const auto& c : cases) {
    std::uint8_t p[] = {c.first, 0xFE, 0xFD};
    EXPECT_EQ(classify_packet(p), c.kind) << int(c.first);
  }
  EXPECT_EQ(classify_packet({}), PacketKind::Unknown);
  std::vector<std::uint8_t> record = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2};
  EXPECT_TRUE(looks_like_dtls(record));
  record[12] = 3;  // length beyond the datagram
  EXPECT_FALSE(looks_like_dtls(record));
  record[12] = 2;
  record[1] = 0x03;  // TLS, not DTLS
  EXPECT_FALSE(looks_like_dtls(record));
}

}  // namespace
}  // namespace kovalin::rtc
