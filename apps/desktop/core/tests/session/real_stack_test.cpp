// Sessions over the real rtc stack: two hosts in one process on loopback,
// signalled through an in-process pipe.
#include <gtest/gtest.h>

#include <random>

#include "common/digest.hpp"
#include "protocol/frame.hpp"
#include "rtc/netns.hpp"
#include "rtc/turn_server.hpp"
#include "rtc_pair.hpp"

namespace kovalin::session {
namespace {

using namespace std::chrono_literals;
using testing::IncomingStream;
using testing::RtcPair;
using testing::wait_until;
namespace control = protocol::control;

// A valid offer in which only the stream number varies, so calling it again with the same number
// gives an equal value to compare with what arrived.
control::Offer offer(protocol::TransferNumber s) {
  control::Offer o;
  o.s = s;
  o.id = "0123456789abcdef0123456789abcdef";
  o.name = "a.bin";
  o.kind = "file";
  o.size = 1;
  o.files = 1;
  o.chunk = 65536;
  return o;
}

TEST(RealStack, OpensOverLoopbackAndCarriesStreamsBothWays) {
  KOVALIN_SKIP_WITHOUT_RTC();
  RtcPair p;
  auto [offering, answering] = p.open_both();
  ASSERT_TRUE(offering && answering);
  EXPECT_FALSE(offering->relay());
  EXPECT_FALSE(answering->relay());
  EXPECT_TRUE(offering->initiator());
  EXPECT_FALSE(answering->initiator());

  // Gives the new stream's number and the inbox in which the peer's answers to it arrive.
  auto [s, replies] = offering->open_stream();
  ASSERT_TRUE(p.a->run(offering->send_control(offer(s))));
  ASSERT_TRUE(wait_until([&] { return p.b->incoming_count() == 1; }));
  IncomingStream in = p.b->incoming()[0];
  EXPECT_EQ(in.s, s);
  // Compares the whole decoded offer, so a field lost or altered on the way fails here.
  EXPECT_EQ(in.offer, offer(s));

  // The answer names the same stream number, which is how it finds its way to replies on the other
  // side.
  ASSERT_TRUE(p.b->run(answering->send_control(control::Accept{s})));
  auto reply = p.a->run(replies.next());
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<protocol::Control>(*reply), protocol::Control(control::Accept{s}));

  const Bytes frame = protocol::encode_data_frame(s, 0, 0, 0, Bytes(1000, 7));
  ASSERT_TRUE(p.a->run(offering->write_frame(frame)));
  auto piece = p.b->run(in.inbox->next());
  ASSERT_TRUE(piece);
  // An inbox item holds either a control message or a decoded frame, hence the nested get. The
  // piece is 1,000 bytes again, without the frame header.
  EXPECT_EQ(std::get<protocol::DataPiece>(std::get<protocol::DecodedFrame>(*piece)).piece.size(), 1000u);

  // Closing one side ends the other's session through the channel's close.
  offering->close();
  EXPECT_TRUE(wait_until([&] { return answering->state() == SessionState::Closed; }, 15s));
  // Waits only if the inbox has not ended yet, since the session's state and the end of its
  // streams may become visible at different moments.
  EXPECT_TRUE(in.inbox->ended() || wait_until([&] { return in.inbox->ended(); }));
  // A closed session must also leave its host's table.
  EXPECT_EQ(p.b->sessions().size(), 0u);
}

TEST(RealStack, AStalledStreamHoldsUpItsSessionWhileTheConnectionStaysUp) {
  KOVALIN_SKIP_WITHOUT_RTC();
  RtcPair p;
  auto [offering, answering] = p.open_both();
  ASSERT_TRUE(offering && answering);
  auto [s1, r1] = offering->open_stream();
  auto [s2, r2] = offering->open_stream();
  ASSERT_TRUE(p.a->run(offering->send_control(offer(s1))));
  ASSERT_TRUE(p.a->run(offering->send_control(offer(s2))));
  ASSERT_TRUE(wait_until([&] { return p.b->incoming_count() == 2; }));
  auto streams = p.b->incoming();
  // The order of the incoming list is not relied on; the streams are told apart by their numbers.
  auto stalled = streams[0].s == s1 ? streams[0] : streams[1];
  auto other = streams[0].s == s1 ? streams[1] : streams[0];

  // Far more than fits into the inbox, the SCTP window and the 2 MiB limit.
  constexpr std::uint32_t kPieces = 400;
  // The fixed seed gives the same bytes on every run, and random content makes swapped or repeated
  // pieces show up in the digest.
  std::mt19937 rng(13);
  Bytes data(std::size_t{kPieces} * protocol::kPieceSize);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const auto sent_digest = sha256(data);

  // The lambda takes parameters instead of captures, because captures live in the closure object,
  // which is gone after this statement while the coroutine runs on. The data is passed by
  // reference and has to outlive the writer.
  auto writer = p.a->start([](std::shared_ptr<Session> session, protocol::TransferNumber s1,
                              protocol::TransferNumber s2, const Bytes& data) -> boost::asio::awaitable<Status> {
    for (std::uint32_t i = 0; i < kPieces; ++i) {
      auto piece = std::span(data).subspan(std::size_t{i} * protocol::kPieceSize, protocol::kPieceSize);
      const Bytes frame = protocol::encode_data_frame(s1, 0, i, 0, piece);
      // A failed write ends the coroutine with its status, which writer.get() hands to the test
      // further down.
      if (auto r = co_await session->write_frame(frame); !r) co_return r;
      if (i == 64) {
        // Right behind the 65th piece: a message of another stream.
        if (auto r = co_await session->send_control(control::End{s2}); !r) co_return r;
      }
    }
    co_return Status{};
  }(offering, s1, s2, data));

  // Nobody reads this inbox yet, so it fills to its capacity, and from then on the pressure has to
  // travel back to the sender.
  ASSERT_TRUE(wait_until([&] { return stalled.inbox->size() == kIncomingInboxCapacity; }));
  const auto stall_started = std::chrono::steady_clock::now();
  // The sender's buffer fills to the limit and then stops growing.
  auto channel = offering->data_channel();
  // Above the limit and not merely at it, because the frame that crosses the limit is still
  // written whole.
  ASSERT_TRUE(wait_until([&] { return channel->buffered_amount() > kMaxBufferedAmount; }, 15s));
  const std::size_t frame_size = protocol::kFrameHeaderSize + protocol::kPieceSize;
  std::size_t most = 0;
  // Longer than the roughly ten seconds after which a real outage closes a session, so staying
  // open shows that a stall is not mistaken for one.
  while (std::chrono::steady_clock::now() - stall_started < 14s) {
    most = std::max(most, channel->buffered_amount());
    std::this_thread::sleep_for(100ms);
  }
  // Samples every 100 ms must never exceed the limit by more than the one frame that crossed it.
  EXPECT_LE(most, kMaxBufferedAmount + frame_size) << "the buffer kept growing: the peer's window did not close";
  EXPECT_EQ(stalled.inbox->size(), kIncomingInboxCapacity);
  // The End message for the second stream sits behind the stalled pieces on the same ordered
  // channel, so it cannot overtake them.
  EXPECT_EQ(other.inbox->size(), 0u) << "nothing later of that session is delivered";
  EXPECT_EQ(offering->peer_connection()->state(), rtc::PeerConnectionState::Connected);
  EXPECT_EQ(answering->peer_connection()->state(), rtc::PeerConnectionState::Connected);
  EXPECT_EQ(offering->state(), SessionState::Open);
  EXPECT_EQ(answering->state(), SessionState::Open);
  // Checks with a zero wait that the writer is still suspended and did not end early with an
  // error.
  EXPECT_NE(writer.wait_for(0s), std::future_status::ready) << "the writer waits for room";

  // The reader resumes: everything arrives, in order, intact.
  auto reader = p.b->start([](std::shared_ptr<Inbox> inbox) -> boost::asio::awaitable<std::optional<Sha256Digest>> {
    Sha256 hash;
    for (std::uint32_t i = 0; i < kPieces; ++i) {
      auto item = co_await inbox->next();
      // No item means that the inbox ended before all pieces came. That, a control message or a
      // wrong index all give nullopt, so the digest is compared only for a complete run.
      if (!item) co_return std::nullopt;
      auto* frame = std::get_if<protocol::DecodedFrame>(&*item);
      if (!frame) co_return std::nullopt;
      auto& piece = std::get<protocol::DataPiece>(*frame);
      if (piece.chunk != i) co_return std::nullopt;
      hash.update(piece.piece.bytes());
    }
    co_return hash.finish();
  }(stalled.inbox));
  // The reader is already running, which is what lets the writer go on and finish. Waiting for the
  // writer without it would block.
  ASSERT_TRUE(writer.get());
  auto received = reader.get();
  ASSERT_TRUE(received) << "pieces lost or out of order";
  EXPECT_EQ(*received, sent_digest);
  // With the pieces out of the way the held-back End message is delivered at last.
  ASSERT_TRUE(wait_until([&] { return other.inbox->size() == 1; }));
}


// ---------------------------------------------------------------- in a network namespace

using rtc::test::inside_namespace;
using rtc::test::run_in_namespace;
using rtc::test::TurnServer;

bool have_nft() { return ::access("/usr/sbin/nft", X_OK) == 0; }

// Inside the namespace only: shell commands that must work.
void must(const std::string& command) { ASSERT_EQ(rtc::test::run(command), 0) << command; }

TEST(RealStackNamespace, OpensOverTheRelayWhenOnlyTurnTrafficPasses) {
  KOVALIN_SKIP_WITHOUT_RTC();
  if (!TurnServer::available()) GTEST_SKIP() << "no coturn at " << TurnServer::kBinary;
  if (!have_nft()) GTEST_SKIP() << "needs nft (nftables)";
  // Runs the test below by name inside a namespace, where firewall rules and kernel settings do
  // not touch the host. Its DISABLED_ prefix keeps it out of an ordinary run.
  run_in_namespace("session-relay", "RealStackNamespace.DISABLED_RelayInside", 1);
}

TEST(RealStackNamespace, DISABLED_RelayInside) {
  // Guards against a run that includes disabled tests, which would otherwise apply the rules to
  // the machine itself.
  if (!inside_namespace()) GTEST_SKIP() << "runs only inside its namespace";
  // Our sockets take ports below coturn's relay range (49152 and up), so the
  // rule can tell relayed traffic from direct traffic by port.
  must("sysctl -q -w net.ipv4.ip_local_port_range='20000 40000'");
  // Started after the port range is set, so its own listening port also falls below 49152. That is
  // why the rules have to name this port separately.
  TurnServer turn;
  ASSERT_TRUE(turn.running()) << turn.log();
  const nlohmann::json welcome_element = {
      {"urls", {turn.url()}}, {"username", TurnServer::user()}, {"credential", TurnServer::password()}};
  auto entry = protocol::build_ice_server(welcome_element);
  ASSERT_TRUE(entry);
  const std::string port = turn.url().substr(turn.url().rfind(':') + 1, turn.url().find('?') - turn.url().rfind(':') - 1);
  must("nft add table inet kovalin_relay");
  must("nft add chain inet kovalin_relay out '{ type filter hook output priority 0; policy accept; }'");
  must("nft add rule inet kovalin_relay out udp dport " + port + " accept");
  must("nft add rule inet kovalin_relay out udp sport " + port + " accept");
  must("nft add rule inet kovalin_relay out udp sport 49152-65535 accept");
  must("nft add rule inet kovalin_relay out udp dport 49152-65535 accept");
  // Must come last, as the rules are tried in order. A datagram from 25000 to 30000 matches no
  // accept and is dropped, while one to the server's port or from a relay port such as 50000 has
  // already passed.
  must("nft add rule inet kovalin_relay out meta l4proto udp drop");

  RtcPair p;
  // Both hosts need the entry before the sessions open, since the connections take their server
  // list when they are made.
  for (auto* h : {&p.a, &p.b}) (*h)->set_ice_servers({*entry});
  auto [offering, answering] = p.open_both();
  ASSERT_TRUE(offering && answering) << turn.log();
  EXPECT_TRUE(offering->relay());
  EXPECT_TRUE(answering->relay());
  auto [s, replies] = offering->open_stream();
  ASSERT_TRUE(p.a->run(offering->send_control(offer(s))));
  EXPECT_TRUE(wait_until([&] { return p.b->incoming_count() == 1; }));
  rtc::test::run("nft delete table inet kovalin_relay");
}

TEST(RealStackNamespace, AnOutageClosesTheSessionFourSecondsAfterDisconnected) {
  KOVALIN_SKIP_WITHOUT_RTC();
  if (!have_nft()) GTEST_SKIP() << "needs nft (nftables)";
  run_in_namespace("session-outage", "RealStackNamespace.DISABLED_OutageInside", 1);
}

TEST(RealStackNamespace, DISABLED_OutageInside) {
  if (!inside_namespace()) GTEST_SKIP() << "runs only inside its namespace";
  RtcPair p;
  auto [offering, answering] = p.open_both();
  ASSERT_TRUE(offering && answering);
  auto [s, replies] = offering->open_stream();
  // Added only after both sessions are open, because the setup itself needs UDP.
  must("nft add table inet kovalin_outage");
  must("nft add chain inet kovalin_outage out '{ type filter hook output priority 0; policy accept; }'");
  // Both ends send through this output hook, so one rule cuts both directions at once.
  must("nft add rule inet kovalin_outage out meta l4proto udp drop");
  // Taken once the drop rule is active, so the measured time starts with the outage.
  const auto cut = std::chrono::steady_clock::now();
  // Disconnected after 6 s without packets, closed 4 s later.
  ASSERT_TRUE(wait_until([&] { return offering->state() == SessionState::Closed; }, 20s));
  const auto closed_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut);
  // 6 s until Disconnected plus 4 s of grace make 10 s; anything from 8.5 to 11.5 s is accepted.
  EXPECT_NEAR(closed_after.count(), 10'000, 1'500);
  // No close message can cross the cut, so the other side has to notice the outage by itself, at
  // about the same time.
  EXPECT_TRUE(wait_until([&] { return answering->state() == SessionState::Closed; }, 5s));
  // Returns without a value instead of waiting forever for a reply that cannot come.
  auto next = p.a->run(replies.next());
  EXPECT_FALSE(next) << "the stream ended with its session";
  EXPECT_EQ(p.a->sessions().size(), 0u);
  rtc::test::run("nft delete table inet kovalin_outage");
}

}  // namespace
}  // namespace kovalin::session
