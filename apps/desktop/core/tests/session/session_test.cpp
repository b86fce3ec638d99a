// Sessions, their registry and their streams on stand-in transports, with a
// fake clock.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <latch>
#include <sstream>
#include <thread>

#include "common/log.hpp"
#include "protocol/frame.hpp"
#include "support/session_host.hpp"

namespace kovalin::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeChannel;
using testing::IncomingStream;
using testing::TestHost;
using testing::make_session;
using testing::wait_until;
namespace control = protocol::control;

control::Offer offer(protocol::TransferNumber s) {
  control::Offer o;
  o.s = s;
  o.id = "0123456789abcdef0123456789abcdef";
  o.name = "a.txt";
  o.kind = "file";
  o.size = 1;
  o.files = 1;
  o.chunk = 65536;
  return o;
}

Bytes data_piece(protocol::TransferNumber s, std::uint32_t index) {
  std::array<std::uint8_t, 4> payload{static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                                      static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
  return protocol::encode_data_frame(s, 0, index, 0, payload);
}

// Captures the session logger's lines at warn and above.
class SessionLog {
 public:
  SessionLog() : logger_(log::get("kovalin_core::session")), old_(logger_->level()) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink_->set_pattern("%v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::warn);
  }
  ~SessionLog() {
    logger_->set_level(old_);
    logger_->sinks().pop_back();
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

struct OpenSession {
  std::shared_ptr<TestHost> host;
  testing::FakeSession fake;
  std::shared_ptr<FakeChannel> channel = FakeChannel::make();

  explicit OpenSession(bool initiator = false, std::size_t threads = 2) : host(TestHost::make(threads)) {
    fake = make_session(host, "sid-1", "peer-a", initiator);
    fake.session->attach_channel(channel);
    channel->open();
  }
  Session& session() { return *fake.session; }
};

// ---------------------------------------------------------------- registry

TEST(SessionRegistry, TwoPeersOnOneSidKeepTheirOwnSessions) {
  auto host = TestHost::make();
  auto a = make_session(host, "same-sid", "peer-a", false);
  auto b = make_session(host, "same-sid", "peer-b", false);
  EXPECT_EQ(host->sessions().size(), 2u);
  EXPECT_EQ(host->sessions().find("peer-a", "same-sid"), a.session);
  EXPECT_EQ(host->sessions().find("peer-b", "same-sid"), b.session);

  a.session->close();
  EXPECT_EQ(host->sessions().find("peer-a", "same-sid"), nullptr);
  EXPECT_EQ(host->sessions().find("peer-b", "same-sid"), b.session) << "one peer's close removed another's session";
  EXPECT_EQ(b.session->state(), SessionState::Connecting);
}

TEST(SessionRegistry, ClosingAReplacedSessionLeavesItsSuccessor) {
  auto host = TestHost::make();
  auto first = make_session(host, "sid", "peer-a", true);
  auto second = make_session(host, "sid", "peer-a", true);  // replaces, unclosed
  EXPECT_EQ(first.session->state(), SessionState::Connecting);
  EXPECT_EQ(host->sessions().find("peer-a", "sid"), second.session);
  first.session->close();
  EXPECT_EQ(host->sessions().find("peer-a", "sid"), second.session);
}

TEST(SessionRegistry, CountsOnlySessionsThePeerOpened) {
  auto host = TestHost::make();
  make_session(host, "1", "peer-a", false);
  make_session(host, "2", "peer-a", false);
  make_session(host, "3", "peer-a", true);
  make_session(host, "4", "peer-b", false);
  host->sessions().with([](const SessionMap& m) {
    EXPECT_EQ(count_open_sessions_for_peer(m, 0, "peer-a"), 2u);
    EXPECT_EQ(count_open_sessions_for_peer(m, 5, "peer-b"), 6u);
    EXPECT_EQ(count_open_sessions_for_peer(m, 0, "peer-A"), 0u);
  });
}

TEST(SessionRegistry, IdleOutgoingSessionsNeedMoreThanSixtySecondsAndNoStream) {
  auto host = TestHost::make();
  auto open_outgoing = [&](std::string sid, bool initiator) {
    auto f = make_session(host, sid, "peer", initiator);
    auto ch = FakeChannel::make();
    f.session->attach_channel(ch);
    ch->open();
    return f.session;
  };
  auto idle = open_outgoing("idle", true);
  auto busy = open_outgoing("busy", true);
  auto theirs = open_outgoing("theirs", false);
  auto connecting = make_session(host, "connecting", "peer", true).session;
  auto [n, inbox] = busy->open_stream();
  (void)n;

  auto idle_now = [&] {
    return host->sessions().with([](const SessionMap& m) { return idle_outgoing_sessions(m); });
  };
  host->fake_clock().advance(60'000);
  EXPECT_EQ(idle->idle_for(), 60s);
  EXPECT_TRUE(idle_now().empty()) << "exactly 60 s is not idle enough";
  host->fake_clock().advance(1);
  EXPECT_EQ(idle_now(), std::vector<std::shared_ptr<Session>>{idle});
  EXPECT_EQ(busy->idle_for(), std::chrono::steady_clock::duration::zero());
  (void)theirs;
  (void)connecting;

  busy->close_stream(1);  // the idle time starts again at the stream's end
  host->fake_clock().advance(60'001);
  auto later = idle_now();
  EXPECT_EQ(later.size(), 2u);
}

// ---------------------------------------------------------------- close

TEST(SessionClose, TwoClosesAtOnceCloseOnce) {
  for (int round = 0; round < 20; ++round) {
    auto host = TestHost::make();
    auto f = make_session(host, "sid", "peer", true);
    auto [n, inbox] = f.session->open_stream();
    (void)n;
    const int changes_before = host->changes();
    std::latch go(2);
    auto closer = [&] {
      go.arrive_and_wait();
      f.session->close();
    };
    std::thread t1(closer), t2(closer);
    t1.join();
    t2.join();
    EXPECT_EQ(f.session->state(), SessionState::Closed);
    EXPECT_TRUE(inbox.ended());
    EXPECT_EQ(host->sessions().size(), 0u);
    EXPECT_EQ(host->changes() - changes_before, 1);
    ASSERT_TRUE(wait_until([&] { return f.connection->closes() >= 1; }));
    host->stop();  // the pool has run every close task
    EXPECT_EQ(f.connection->closes(), 1);
  }
}

TEST(SessionClose, WakesStateWaitersAndEndsEveryInboxAfterItsItems) {
  OpenSession o(true);
  auto [n, inbox] = o.session().open_stream();
  auto watcher = o.session().subscribe();
  o.channel->deliver_control(control::Accept{n});
  o.session().close();
  EXPECT_TRUE(watcher.has_changed());
  EXPECT_EQ(watcher.value(), SessionState::Closed);
  auto first = inbox.try_next();
  ASSERT_TRUE(first) << "an item queued before the close is still delivered";
  EXPECT_TRUE(inbox.ended());
  o.session().close();
  EXPECT_EQ(o.host->changes(), 2) << "open and one close; the second close does nothing";
}

TEST(SessionClose, WithoutItsHostStillEndsStreamsAndClosesTheConnection) {
  auto host = TestHost::make();
  auto f = make_session(host, "sid", "peer", true);
  auto [n, inbox] = f.session->open_stream();
  (void)n;
  host.reset();
  f.session->close();
  EXPECT_TRUE(inbox.ended());
  EXPECT_EQ(f.connection->closes(), 1);
}

// ---------------------------------------------------------------- streams

TEST(SessionStreams, NumbersCountFromOne) {
  auto host = TestHost::make();
  auto s = make_session(host, "sid", "peer", true).session;
  std::vector<protocol::TransferNumber> got;
  std::vector<Inbox> keep;
  for (int i = 0; i < 3; ++i) {
    auto [n, inbox] = s->open_stream();
    got.push_back(n);
    keep.push_back(std::move(inbox));
  }
  EXPECT_EQ(got, (std::vector<protocol::TransferNumber>{1, 2, 3}));
  EXPECT_EQ(s->stream_count(), 3u);
  EXPECT_EQ(keep[0].capacity(), kOutgoingInboxCapacity);
}

TEST(SessionStreams, AStreamOpenedAroundACloseEndsAtOnce) {
  for (int round = 0; round < 50; ++round) {
    auto host = TestHost::make(1);
    auto s = make_session(host, "sid", "peer", true).session;
    std::vector<Inbox> inboxes;
    std::latch go(2);
    std::thread closer([&] {
      go.arrive_and_wait();
      s->close();
    });
    go.arrive_and_wait();
    for (int i = 0; i < 20; ++i) inboxes.push_back(s->open_stream().second);
    closer.join();
    for (auto& inbox : inboxes) EXPECT_TRUE(inbox.ended());
    EXPECT_EQ(s->stream_count(), 0u);
  }
}

TEST(SessionStreams, OnAClosedSessionTheNumberIsUsedUp) {
  auto host = TestHost::make();
  auto s = make_session(host, "sid", "peer", true).session;
  s->close();
  auto [n1, a] = s->open_stream();
  auto [n2, b] = s->open_stream();
  EXPECT_EQ(n1, 1u);
  EXPECT_EQ(n2, 2u);
  EXPECT_TRUE(a.ended());
  EXPECT_TRUE(b.ended());
}

TEST(SessionStreams, PeerOffersStartIncomingStreamsUpToThirtyTwo) {
  OpenSession o(false);
  for (protocol::TransferNumber s = 1; s <= 33; ++s) o.channel->deliver_control(offer(s));
  ASSERT_TRUE(wait_until([&] { return o.host->incoming_count() == 32; }));
  EXPECT_EQ(o.session().stream_count(), 32u);
  auto incoming = o.host->incoming();
  ASSERT_EQ(incoming.size(), 32u);
  EXPECT_EQ(incoming.front().inbox->capacity(), kIncomingInboxCapacity);
  EXPECT_EQ(incoming.front().offer, offer(incoming.front().s));

  o.session().close_stream(5);
  o.channel->deliver_control(offer(34));
  ASSERT_TRUE(wait_until([&] { return o.host->incoming_count() == 33; }));
  EXPECT_EQ(o.host->incoming().back().s, 34u);
  EXPECT_EQ(o.session().stream_count(), 32u);
}

TEST(SessionStreams, OffersThatStartNothing) {
  struct Case {
    const char* name;
    bool initiator;
    bool repeat;  // a second offer under the same number
  };
  for (const Case& c : {Case{"offer on a session this device opened", true, false},
                        Case{"offer under a running stream's number", false, true}}) {
    SCOPED_TRACE(c.name);
    OpenSession o(c.initiator, 1);
    o.channel->deliver_control(offer(7));
    if (c.repeat) {
      ASSERT_TRUE(wait_until([&] { return o.host->incoming_count() == 1; }));
      auto running = o.host->incoming().front().inbox;
      o.channel->deliver_control(offer(7));
      EXPECT_TRUE(running->ended()) << "the running stream's inbox ends";
      o.channel->deliver_control(control::Accept{7});
      EXPECT_EQ(running->size(), 0u);
    }
    o.host->drain();
    EXPECT_EQ(o.host->incoming_count(), c.repeat ? 1 : 0);
    EXPECT_TRUE(o.channel->sent().empty()) << "no reply goes to the peer";
  }
}

TEST(SessionStreams, SendsBeforeAttachFailNotOpen) {
  auto host = TestHost::make();
  auto s = make_session(host, "sid", "peer", true).session;
  auto sent = host->run(s->send_control(control::Accept{1}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "not open");
  const Bytes frame = data_piece(1, 0);
  auto written = host->run(s->write_frame(frame));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "not open");
}

TEST(SessionStreams, SendsReachTheChannelUntilTheClose) {
  OpenSession o(true);
  ASSERT_TRUE(o.host->run(o.session().send_control(control::FileOk{3, 4})));
  const Bytes frame = data_piece(3, 9);
  ASSERT_TRUE(o.host->run(o.session().write_frame(frame)));
  auto sent = o.channel->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].is_text);
  EXPECT_EQ(sent[0].text(), R"({"k":"file-ok","s":3,"f":4})");
  EXPECT_FALSE(sent[1].is_text);
  EXPECT_EQ(sent[1].bytes, frame);

  o.session().close();
  auto after = o.host->run(o.session().send_control(control::End{3}));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "closed");
}

TEST(SessionStreams, ChannelRefusalsComeBackUnchanged) {
  auto host = TestHost::make();
  auto s = make_session(host, "sid", "peer", true).session;
  auto ch = FakeChannel::make();
  s->attach_channel(ch);  // attached, never opened
  auto sent = host->run(s->send_control(control::End{1}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "not open");
}

TEST(SessionStreams, ASecondChannelIsIgnored) {
  OpenSession o(true);
  auto second = FakeChannel::make();
  o.session().attach_channel(second);
  EXPECT_FALSE(second->has_message_handler());
  EXPECT_EQ(o.session().data_channel().get(), o.channel.get());
}

// ---------------------------------------------------------------- write_frame

TEST(WriteFrame, WaitsAboveTwoMebibytes) {
  enum class Then { low_event, timer_finds_room, close };
  struct Case {
    const char* name;
    Then then;
  };
  for (const Case& c : {Case{"the low event wakes it", Then::low_event},
                        Case{"the 200 ms check finds room", Then::timer_finds_room},
                        Case{"the session closes meanwhile", Then::close}}) {
    SCOPED_TRACE(c.name);
    OpenSession o(true);
    EXPECT_EQ(o.channel->buffered_amount_low_threshold(), kBufferedAmountLow);
    o.channel->set_buffered_amount(3 * 1024 * 1024);
    const Bytes frame = data_piece(1, 0);
    auto result = o.host->start(o.session().write_frame(frame));
    ASSERT_TRUE(wait_until([&] { return o.host->fake_clock().sleepers() == 1; }));
    // Still above the limit at the first 200 ms check: it waits on.
    o.host->fake_clock().advance(200);
    ASSERT_TRUE(wait_until([&] { return o.host->fake_clock().sleepers() == 1; }));
    EXPECT_TRUE(o.channel->sent().empty());
    switch (c.then) {
      case Then::low_event:
        o.channel->set_buffered_amount(kBufferedAmountLow);
        break;
      case Then::timer_finds_room:
        o.channel->set_buffered_amount(kMaxBufferedAmount);  // at the limit, no low event
        o.host->fake_clock().advance(200);
        break;
      case Then::close:
        o.session().close();
        break;
    }
    auto r = result.get();
    if (c.then == Then::close) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "closed");
      EXPECT_TRUE(o.channel->sent().empty());
    } else {
      ASSERT_TRUE(r) << r.error().text();
      ASSERT_EQ(o.channel->sent().size(), 1u);
      EXPECT_EQ(o.channel->sent()[0].bytes, frame);
    }
  }
}

// ---------------------------------------------------------------- channel events

TEST(ChannelEvents, OpenSetsTheThresholdAndTheRelayFlag) {
  for (bool relayed : {false, true}) {
    auto host = TestHost::make();
    auto f = make_session(host, "sid", "peer", true);
    rtc::CandidatePair pair;
    pair.remote = relayed ? rtc::CandidateType::Relay : rtc::CandidateType::ServerReflexive;
    f.connection->set_selected_pair(pair);
    auto ch = FakeChannel::make();
    f.session->attach_channel(ch);
    auto watcher = f.session->subscribe();
    ch->open();
    EXPECT_EQ(f.session->state(), SessionState::Open);
    EXPECT_TRUE(watcher.has_changed());
    EXPECT_EQ(f.session->relay(), relayed);
    EXPECT_EQ(ch->buffered_amount_low_threshold(), kBufferedAmountLow);
    EXPECT_EQ(host->changes(), 1);
  }
}

TEST(ChannelEvents, AnOpenAfterTheCloseLeavesItClosed) {
  auto host = TestHost::make();
  auto f = make_session(host, "sid", "peer", true);
  auto ch = FakeChannel::make();
  f.session->attach_channel(ch);
  f.session->close();
  ch->open();
  EXPECT_EQ(f.session->state(), SessionState::Closed);
}

TEST(ChannelEvents, ThePeersCloseClosesTheSession) {
  OpenSession o(true);
  auto [n, inbox] = o.session().open_stream();
  (void)n;
  o.channel->close_by_peer();
  EXPECT_EQ(o.session().state(), SessionState::Closed);
  EXPECT_TRUE(inbox.ended());
  EXPECT_EQ(o.host->sessions().size(), 0u);
}

TEST(ChannelEvents, OnlyTheKovalinLabelIsAttached) {
  auto host = TestHost::make();
  auto f = make_session(host, "sid", "peer", false);
  auto other = FakeChannel::make("kovalin/2");
  data_channel_handler(f.session, other);
  EXPECT_EQ(f.session->data_channel(), nullptr);
  EXPECT_FALSE(other->has_message_handler());
  EXPECT_NE(other->state(), FakeChannel::State::Closed) << "ignored, not closed";
  auto right = FakeChannel::make("kovalin/1");
  data_channel_handler(f.session, right);
  EXPECT_EQ(f.session->data_channel().get(), right.get());
}

TEST(ChannelEvents, HandlersOfAReleasedSessionDoNothing) {
  auto host = TestHost::make();
  auto f = make_session(host, "sid", "peer", true);
  auto ch = FakeChannel::make();
  f.session->attach_channel(ch);
  std::weak_ptr<Session> weak = f.session;
  host->sessions().take_all();
  f.session.reset();
  EXPECT_TRUE(weak.expired()) << "the channel's handlers must not keep the session alive";
  ch->open();
  ch->deliver_control(control::End{1});
  ch->close_by_peer();
}

// ---------------------------------------------------------------- messages

TEST(ChannelMessages, DecodeAndRoute) {
  const std::string valid = R"({"k":"ack","s":1,"f":0,"c":2,"ok":true})";
  Bytes digest_frame = protocol::encode_digest_frame(1, 0, 2, 10, Sha256Digest{});
  Bytes unknown_type = data_piece(1, 0);
  unknown_type[0] = 3;
  struct Case {
    const char* name;
    Bytes bytes;
    bool is_text;
    std::size_t delivered;  // items in stream 1's inbox
    const char* warning;    // empty: no log line
  };
  auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  const Case cases[] = {
      {"control", text(valid), true, 1, ""},
      {"control and a line feed", text(valid + "\n"), true, 1, ""},
      {"control and white space", text(valid + " \t\r\n"), true, 1, ""},
      {"control and another byte", text(valid + "x"), true, 0, "ignored malformed control message"},
      {"not JSON", text("{"), true, 0, "ignored malformed control message"},
      {"unknown kind", text(R"({"k":"dance","s":1})"), true, 0, "ignored malformed control message"},
      {"file-ok of a stream that does not exist", text(R"({"k":"file-ok","s":9,"f":0})"), true, 0, ""},
      {"data piece", data_piece(1, 0), false, 1, ""},
      {"digest frame", digest_frame, false, 1, ""},
      {"16 bytes", Bytes(16, 1), false, 0, "ignored malformed frame"},
      {"unknown frame type", unknown_type, false, 0, "ignored malformed frame"},
      {"data piece of a stream that does not exist", data_piece(9, 0), false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSession o(true);
    auto [n, inbox] = o.session().open_stream();
    ASSERT_EQ(n, 1u);
    SessionLog log;
    o.session().handle_channel_message(c.bytes, c.is_text);
    EXPECT_EQ(inbox.size(), c.delivered);
    const std::string logged = log.text();
    if (*c.warning) {
      EXPECT_EQ(logged, std::string(c.warning) + "\n") << "the line carries nothing else";
    } else {
      EXPECT_EQ(logged, "");
    }
  }
}

TEST(ChannelMessages, ItemsReachTheirStreamsInOrder) {
  OpenSession o(true);
  auto [a, inbox_a] = o.session().open_stream();
  auto [b, inbox_b] = o.session().open_stream();
  o.channel->deliver_control(control::Accept{a});
  o.channel->deliver_frame(data_piece(b, 0));
  o.channel->deliver_control(control::Complete{a});
  o.channel->deliver_frame(data_piece(b, 1));
  auto first = inbox_a.try_next();
  auto second = inbox_a.try_next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<protocol::Control>(*first), protocol::Control(control::Accept{a}));
  EXPECT_EQ(std::get<protocol::Control>(*second), protocol::Control(control::Complete{a}));
  for (std::uint32_t i = 0; i < 2; ++i) {
    auto item = inbox_b.try_next();
    ASSERT_TRUE(item);
    auto& piece = std::get<protocol::DataPiece>(std::get<protocol::DecodedFrame>(*item));
    EXPECT_EQ(piece.chunk, i);
  }
}

TEST(ChannelMessages, AFullInboxStallsTheWholeSessionUntilItsReaderTakesOne) {
  OpenSession o(false);
  o.channel->deliver_control(offer(1));
  o.channel->deliver_control(offer(2));
  ASSERT_TRUE(wait_until([&] { return o.host->incoming_count() == 2; }));
  auto streams = o.host->incoming();
  auto& stalled = streams[0].s == 1 ? streams[0] : streams[1];
  auto& other = streams[0].s == 1 ? streams[1] : streams[0];

  for (std::uint32_t i = 0; i < 65; ++i) o.channel->deliver_frame(data_piece(1, i));
  o.channel->deliver_control(control::End{2});  // another stream, after the 65th piece
  EXPECT_EQ(stalled.inbox->size(), 64u);
  EXPECT_TRUE(o.channel->paused()) << "the 65th piece holds up the channel";
  EXPECT_EQ(o.channel->pending(), 1u) << "nothing after the 65th piece is handled";
  EXPECT_EQ(other.inbox->size(), 0u);

  std::vector<std::uint32_t> order;
  auto take = [&] {
    auto item = stalled.inbox->try_next();
    ASSERT_TRUE(item);
    order.push_back(std::get<protocol::DataPiece>(std::get<protocol::DecodedFrame>(*item)).chunk);
  };
  take();
  ASSERT_TRUE(wait_until([&] { return !o.channel->paused() && other.inbox->size() == 1; }));
  EXPECT_EQ(stalled.inbox->size(), 64u) << "the held piece went in once room was made";
  while (stalled.inbox->size() > 0) take();
  ASSERT_EQ(order.size(), 65u);
  for (std::uint32_t i = 0; i < 65; ++i) EXPECT_EQ(order[i], i);
}

TEST(ChannelMessages, AHeldMessageIsDroppedWhenItsReaderGoes) {
  OpenSession o(false);
  o.channel->deliver_control(offer(1));
  o.channel->deliver_control(offer(2));
  ASSERT_TRUE(wait_until([&] { return o.host->incoming_count() == 2; }));
  auto streams = o.host->incoming();
  o.host->forget_incoming();
  auto& gone = streams[0].s == 1 ? streams[0] : streams[1];
  auto& other = streams[0].s == 1 ? streams[1] : streams[0];
  for (std::uint32_t i = 0; i < 65; ++i) o.channel->deliver_frame(data_piece(1, i));
  o.channel->deliver_control(control::End{2});
  ASSERT_TRUE(o.channel->paused());
  gone.inbox.reset();  // the reader gives up
  ASSERT_TRUE(wait_until([&] { return !o.channel->paused() && other.inbox->size() == 1; }))
      << "the held piece is dropped and delivery goes on";
}


// ---------------------------------------------------------------- linked sessions

TEST(LinkedSessions, AStalledReaderHoldsUpTheWriterThroughTheChannelBuffer) {
  auto sender_host = TestHost::make();
  auto receiver_host = TestHost::make();
  auto pair = testing::link_sessions(sender_host, receiver_host);
  auto& sender = *pair.offering.session;
  auto [s, replies] = sender.open_stream();
  ASSERT_TRUE(sender_host->run(sender.send_control(offer(s))));
  ASSERT_TRUE(wait_until([&] { return receiver_host->incoming_count() == 1; }));
  auto stream = receiver_host->incoming()[0];
  EXPECT_EQ(stream.s, s);
  EXPECT_EQ(stream.session, pair.answering.session);

  constexpr std::uint32_t kFrames = 200;
  const Bytes piece(protocol::kPieceSize, 0x5a);
  auto writer = sender_host->start([](Session& session, protocol::TransferNumber s,
                                      const Bytes& piece) -> boost::asio::awaitable<Status> {
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      const Bytes frame = protocol::encode_data_frame(s, 0, i, 0, piece);
      auto r = co_await session.write_frame(frame);
      if (!r) co_return r;
    }
    co_return Status{};
  }(sender, s, piece));

  // The writer runs into the 2 MiB limit: 64 pieces in the inbox, one held,
  // the rest buffered behind the paused channel.
  ASSERT_TRUE(wait_until([&] { return sender_host->fake_clock().sleepers() == 1; }));
  EXPECT_EQ(stream.inbox->size(), kIncomingInboxCapacity);
  EXPECT_TRUE(pair.answering_channel->paused());
  EXPECT_GT(pair.offering_channel->buffered_amount(), kMaxBufferedAmount);
  EXPECT_LT(pair.offering_channel->buffered_amount(), kMaxBufferedAmount + 2 * piece.size());

  auto reader = receiver_host->start([](std::shared_ptr<Inbox> inbox) -> boost::asio::awaitable<std::uint32_t> {
    std::uint32_t next = 0;
    while (next < kFrames) {
      auto item = co_await inbox->next();
      if (!item) break;
      auto* frame = std::get_if<protocol::DecodedFrame>(&*item);
      if (!frame || std::get<protocol::DataPiece>(*frame).chunk != next) break;
      ++next;
    }
    co_return next;
  }(stream.inbox));
  ASSERT_TRUE(writer.get());
  EXPECT_EQ(reader.get(), kFrames) << "every piece arrives once, in order";
}

}  // namespace
}  // namespace kovalin::session
