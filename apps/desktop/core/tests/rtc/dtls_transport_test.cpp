/*
 * Runs pairs of DTLS transports against each other over in-memory links and checks the handshake,
 * fingerprint verification, recovery from lost or reordered datagrams, handling of stray
 * datagrams, and closing. Each end has its own event loop, and the tests start, use and close a
 * transport by running a task on that loop and waiting for it. Callbacks record what they saw in
 * signals and mutex-guarded strings, which the test thread waits on and compares.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "dtls_link.hpp"
#include "rtc/dtls_transport.hpp"

namespace kovalin::rtc {
namespace {

using namespace std::chrono_literals;
using test::Direction;
using test::Fate;
using test::Filter;
using test::run_on;
using test::Signal;

// Returns a view, so the string must outlive its use. A temporary made from a literal lives until
// the end of the full expression, which covers the send call it is passed to.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One end: its loop, its transport and what its callbacks saw.
struct End {
  std::shared_ptr<EventLoop> loop;
  std::shared_ptr<DtlsTransport> dtls;
  Signal connected, failed, got_data, closed;
  // Guards error and received, which the callbacks write.
  std::mutex mutex;
  std::string error;
  std::string received;
};

// Two transports over an in-memory link; `forge` makes one side expect the
// fingerprint of a certificate the peer does not have.
struct Pair {
  End client, server;
  std::shared_ptr<Direction> to_server, to_client;

  // Each filter belongs to the sender: client_out decides the fate of what the client sends, and
  // server_out that of what the server sends. An empty filter delivers everything.
  explicit Pair(Filter client_out = {}, Filter server_out = {}, bool client_expects_forged = false,
                bool server_expects_forged = false) {
    client.loop = std::make_shared<EventLoop>("dtls-client");
    server.loop = std::make_shared<EventLoop>("dtls-server");
    to_server = std::make_shared<Direction>(server.loop, std::move(client_out));
    to_client = std::make_shared<Direction>(client.loop, std::move(server_out));
    auto client_cert = Certificate::generate().value();
    auto server_cert = Certificate::generate().value();
    // A real certificate that neither side presents. Its fingerprint is well formed, so a forged
    // expectation passes parsing and can only fail when it is compared with the peer's
    // certificate.
    auto stranger = Certificate::generate().value();
    client.dtls = make(client, true, client_cert,
                       (client_expects_forged ? stranger : server_cert).fingerprint(), to_server);
    server.dtls = make(server, false, server_cert,
                       (server_expects_forged ? stranger : client_cert).fingerprint(), to_client);
    // Each receiver shares ownership of the transport it feeds, and lasts until the destructor
    // clears it.
    to_server->set_receiver([d = server.dtls](auto p) { d->receive_datagram(p); });
    to_client->set_receiver([d = client.dtls](auto p) { d->receive_datagram(p); });
  }
  ~Pair() {
    // Clearing first drops the receivers' hold on the transports. Packets already posted carry
    // only a weak reference to the receiver, so they are discarded when their turn comes.
    to_server->clear_receiver();
    to_client->clear_receiver();
    // run_on waits for its task, so both loops must still be running here and are stopped only
    // afterwards.
    run_on(*client.loop, [&] { client.dtls->close(); });
    run_on(*server.loop, [&] { server.dtls->close(); });
    client.loop->stop();
    server.loop->stop();
  }
  // The callbacks capture end by reference, so it must stay at the same address and outlive their
  // last call. The send function shares ownership of the outgoing link.
  static std::shared_ptr<DtlsTransport> make(End& end, bool client_role, const Certificate& cert,
                                             std::string expected, std::shared_ptr<Direction> out) {
    DtlsTransport::Callbacks cb;
    cb.on_connected = [&end] { end.connected.set(); };
    cb.on_failed = [&end](Error e) {
      {
        // The lock is released before the signal is set, so a thread woken by failed finds the
        // text in place and the mutex free.
        std::lock_guard lock(end.mutex);
        end.error = e.text();
      }
      end.failed.set();
    };
    cb.on_closed = [&end] { end.closed.set(); };
    cb.on_data = [&end](std::span<const std::uint8_t> data) {
      {
        std::lock_guard lock(end.mutex);
        // Appends, so that data which should not have been delivered stays visible in the later
        // comparison.
        end.received.append(reinterpret_cast<const char*>(data.data()), data.size());
      }
      end.got_data.set();
    };
    auto t = DtlsTransport::create(end.loop, client_role, cert, std::move(expected),
                                   [out](std::span<const std::uint8_t> d) { out->send(d); }, std::move(cb));
    EXPECT_TRUE(t) << t.error().text();
    return *t;
  }
  void start() {
    // run_on returns once the server has started, so the client's first flight cannot reach a
    // server that has not.
    run_on(*server.loop, [&] { server.dtls->start(); });
    run_on(*client.loop, [&] { client.dtls->start(); });
  }
};

TEST(Certificate, FingerprintIsUpperCaseSha256Pairs) {
  auto a = Certificate::generate();
  auto b = Certificate::generate();
  ASSERT_TRUE(a && b);
  // 31 pairs followed by a colon plus one last pair make the 32 bytes of a SHA-256 digest.
  EXPECT_TRUE(std::regex_match(a->fingerprint(), std::regex("sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}")))
      << a->fingerprint();
  // The forged-fingerprint test depends on separately generated certificates having different
  // fingerprints.
  EXPECT_NE(a->fingerprint(), b->fingerprint());
}

TEST(DtlsTransport, RefusesMalformedRemoteFingerprints) {
  auto loop = std::make_shared<EventLoop>("dtls-bad");
  auto cert = Certificate::generate().value();
  const std::string good = cert.fingerprint();
  // substr(8) cuts off the eight characters of "sha-256 " and leaves the bare digits. The
  // truncated case removes the last colon and pair, which leaves 31 pairs.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no algorithm", good.substr(8)},
      {"unknown algorithm", "md5 " + good.substr(8)},
      {"truncated", good.substr(0, good.size() - 3)},
      {"sha-512 length mismatch", "sha-512 " + good.substr(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DtlsTransport::create(loop, true, cert, c.text, [](auto) {}, {}));
  }
  // Lower-case digits name the same certificate.
  std::string lower = good;
  // The cast to unsigned char is needed because tolower has undefined behaviour for negative
  // values other than EOF.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(DtlsTransport::create(loop, true, cert, lower, [](auto) {}, {}));
}

TEST(DtlsTransport, HandshakesAndCarriesDataBothWays) {
  Pair p;
  p.start();
  ASSERT_TRUE(p.client.connected.wait(5s));
  ASSERT_TRUE(p.server.connected.wait(5s));
  EXPECT_EQ(run_on(*p.client.loop, [&] { return p.client.dtls->send(bytes_of("ping")).has_value(); }), true);
  ASSERT_TRUE(p.server.got_data.wait(5s));
  EXPECT_EQ(run_on(*p.server.loop, [&] { return p.server.dtls->send(bytes_of("pong")).has_value(); }), true);
  ASSERT_TRUE(p.client.got_data.wait(5s));
  std::lock_guard a(p.client.mutex), b(p.server.mutex);
  EXPECT_EQ(p.server.received, "ping");
  EXPECT_EQ(p.client.received, "pong");
  // Certificate flights are fragmented to the MTU.
  EXPECT_LE(p.to_server->largest(), kDtlsMtu);
  EXPECT_LE(p.to_client->largest(), kDtlsMtu);
}

TEST(DtlsTransport, SendBeforeHandshakeFails) {
  // start() is not called, so no handshake can have happened.
  Pair p;
  EXPECT_FALSE(run_on(*p.client.loop, [&] { return p.client.dtls->send(bytes_of("early")).has_value(); }));
}

TEST(DtlsTransport, ForgedFingerprintFailsBeforeAnyData) {
  const struct {
    const char* name;
    bool client_forged, server_forged;
  } cases[] = {{"client expects another certificate", true, false},
               {"server expects another certificate", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p({}, {}, c.client_forged, c.server_forged);
    p.start();
    // The side that was given the wrong fingerprint has to be the one that reports the mismatch;
    // the other holds a correct expectation.
    End& checker = c.client_forged ? p.client : p.server;
    End& other = c.client_forged ? p.server : p.client;
    ASSERT_TRUE(checker.failed.wait(5s));
    {
      std::lock_guard lock(checker.mutex);
      EXPECT_EQ(checker.error, "dtls: remote fingerprint mismatch");
    }
    EXPECT_FALSE(checker.connected.is_set());
    // The peer gets the alert; neither side ever reports a connection.
    EXPECT_FALSE(other.connected.wait(500ms));
    EXPECT_FALSE(run_on(*other.loop, [&] { return other.dtls->send(bytes_of("x")).has_value(); }));
  }
}

TEST(DtlsTransport, HandshakeRecoversFromLostAndReorderedDatagrams) {
  // Indexes count from 0 separately in each direction and include dropped datagrams. In the
  // alternating case the client loses 1, 3, 5 and 7 and the server loses 0, 2, 4 and 6. Holding
  // back 0, 2 and 4 makes the client receive 1, 0, 3, 2, 5, 4.
  const struct {
    const char* name;
    Filter client_out, server_out;
  } cases[] = {
      {"first client flight lost", [](std::size_t i, auto) { return i == 0 ? Fate::Drop : Fate::Deliver; }, {}},
      {"first server flight lost", {}, [](std::size_t i, auto) { return i < 3 ? Fate::Drop : Fate::Deliver; }},
      {"every other datagram lost early",
       [](std::size_t i, auto) { return i < 8 && i % 2 == 1 ? Fate::Drop : Fate::Deliver; },
       [](std::size_t i, auto) { return i < 8 && i % 2 == 0 ? Fate::Drop : Fate::Deliver; }},
      {"server datagrams reordered", {},
       [](std::size_t i, auto) { return i < 6 && i % 2 == 0 ? Fate::HoldBack : Fate::Deliver; }},
      {"client finished flight lost", [](std::size_t i, auto) { return i >= 1 && i <= 3 ? Fate::Drop : Fate::Deliver; },
       {}},
      // The server is done once it sent ChangeCipherSpec+Finished; losing that
      // datagram makes the client retransmit, and the connected server must
      // answer with its last flight again.
      {"server final flight lost", {},
       [dropped = std::make_shared<bool>(false)](std::size_t, std::span<const std::uint8_t> d) {
         // The first byte of a datagram is its first record's content type, and 20 is
         // ChangeCipherSpec. Only the first such datagram is dropped, so the repeated flight gets
         // through. The flag sits behind a shared pointer because copies of the filter must share
         // it and a non-mutable lambda cannot change its own captures.
         if (!*dropped && !d.empty() && d[0] == 20) {
           *dropped = true;
           return Fate::Drop;
         }
         return Fate::Deliver;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p(c.client_out, c.server_out);
    p.start();
    // Longer than the 5 seconds used elsewhere, as recovery has to wait for retransmission.
    ASSERT_TRUE(p.client.connected.wait(10s));
    ASSERT_TRUE(p.server.connected.wait(10s));
    // Proves that the filter really interfered. Without this, a case whose filter matched nothing
    // would pass as an ordinary handshake.
    EXPECT_GT(p.to_server->dropped() + p.to_client->dropped() + p.to_server->held_back() + p.to_client->held_back(),
              0u);
    run_on(*p.client.loop, [&] { (void)p.client.dtls->send(bytes_of("after loss")); });
    ASSERT_TRUE(p.server.got_data.wait(5s));
    std::lock_guard lock(p.server.mutex);
    EXPECT_EQ(p.server.received, "after loss");
  }
}

TEST(DtlsTransport, StrayDatagramsAfterTheHandshakeAreIgnored) {
  using B = std::vector<std::uint8_t>;
  // The header is 13 bytes and its last two state a length of 40, which matches the 40 filler
  // bytes added below. The framing is therefore consistent, and the record has to be rejected for
  // its content.
  B junk_record = {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 40};
  junk_record.resize(13 + 40, 0xab);
  // The stated 16 bytes are all present, but they are too few for the nonce and tag, so the length
  // has to be checked before any decryption.
  B short_record = {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 16};
  short_record.resize(13 + 16, 0xab);
  const struct {
    const char* name;
    B datagram;
  } cases[] = {
      {"application record with a bad tag", junk_record},
      {"record shorter than its nonce and tag", short_record},
      {"empty encrypted record", {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 0}},
      {"short encrypted handshake record", [] {
         B b = {22, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 8};
         b.resize(13 + 8, 1);
         return b;
       }()},
      {"good-looking record behind a short one", [&] {
         // One datagram can carry several records. Here a full-length one follows the short one,
         // so the receiver's handling of what comes after a bad record is exercised too.
         B b = short_record;
         b.insert(b.end(), junk_record.begin(), junk_record.end());
         return b;
       }()},
      {"truncated header", {23, 0xfe, 0xfd, 0}},
      {"length beyond the datagram", {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 1, 0x40, 0}},
      {"plaintext fatal alert in epoch 0", {21, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 99, 0, 2, 2, 40}},
      {"stray ClientHello", {22, 0xfe, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case keeps the effects of one datagram out of the next.
    Pair p;
    p.start();
    ASSERT_TRUE(p.server.connected.wait(5s));
    ASSERT_TRUE(p.client.connected.wait(5s));
    // Hands the datagram straight to the server, bypassing the link. It has been fully processed
    // when run_on returns, so the next check sees its effect.
    run_on(*p.server.loop, [&] { p.server.dtls->receive_datagram(c.datagram); });
    EXPECT_TRUE(run_on(*p.server.loop, [&] { return p.server.dtls->connected(); })) << p.server.error;
    run_on(*p.client.loop, [&] { (void)p.client.dtls->send(bytes_of("still here")); });
    EXPECT_TRUE(p.server.got_data.wait(2s));
    std::lock_guard lock(p.server.mutex);
    // Exact equality also shows that no byte of the stray datagram was delivered as data.
    EXPECT_EQ(p.server.received, "still here");
  }
}

TEST(DtlsTransport, PeerCloseNotifyEndsTheTransport) {
  Pair p;
  p.start();
  ASSERT_TRUE(p.server.connected.wait(5s));
  ASSERT_TRUE(p.client.connected.wait(5s));
  run_on(*p.client.loop, [&] { p.client.dtls->close(); });
  ASSERT_TRUE(p.server.closed.wait(5s));
  EXPECT_FALSE(run_on(*p.server.loop, [&] { return p.server.dtls->send(bytes_of("late")).has_value(); }));
  // An orderly close by the peer arrives through on_closed and must not be reported as a failure
  // as well.
  EXPECT_FALSE(p.server.failed.is_set());
  EXPECT_FALSE(p.client.closed.is_set());  // no callback after our own close()
}

}  // namespace
}  // namespace kovalin::rtc
