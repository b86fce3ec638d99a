#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>

#include "common/digest.hpp"
#include "sctp_stack.hpp"

namespace kovalin::rtc {
namespace {

using namespace std::chrono_literals;
using test::run_on;
using test::Signal;
using test::StackPair;

constexpr std::size_t kHigh = 2 * 1024 * 1024;  // write while buffered ≤ 2 MiB
constexpr std::size_t kLow = 512 * 1024;        // resume at 512 KiB
constexpr std::size_t kMessage = 32'785;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes `total` bytes of a counter pattern in fixed-size messages with the
// back-pressure the sessions use, hashing what it sends. Runs on the loop.
struct BulkWriter : std::enable_shared_from_this<BulkWriter> {
  std::shared_ptr<DataChannel> channel;
  std::size_t total = 0, sent = 0, max_buffered = 0, low_events = 0;
  std::uint64_t counter = 0;
  Sha256 hash;
  std::vector<std::uint8_t> buf;
  Signal done, failed;

  void attach(std::shared_ptr<DataChannel> ch, std::size_t bytes) {
    channel = std::move(ch);
    total = bytes;
    channel->set_buffered_amount_low_threshold(kLow);
    std::weak_ptr<BulkWriter> weak = weak_from_this();
    channel->on_buffered_amount_low([weak] {
      if (auto w = weak.lock()) {
        ++w->low_events;
        w->pump();
      }
    });
    channel->on_open([weak] {
      if (auto w = weak.lock()) w->pump();
    });
  }
  void pump() {
    while (sent < total && channel->buffered_amount() <= kHigh) {
      std::size_t n = std::min(kMessage, total - sent);
      buf.resize(n);
      for (std::size_t i = 0; i + 8 <= n; i += 8, ++counter) std::memcpy(&buf[i], &counter, 8);
      hash.update(buf);
      if (!channel->send(buf)) return failed.set();
      sent += n;
      max_buffered = std::max(max_buffered, channel->buffered_amount());
    }
    if (sent >= total) done.set();
  }
};

// Hashes what arrives and checks every message has the expected size.
struct BulkReader {
  std::size_t total = 0, received = 0, messages = 0, wrong_sizes = 0, text = 0;
  Sha256 hash;
  Signal done;
  std::function<void(BulkReader&)> after_message;

  void attach(const std::shared_ptr<DataChannel>& ch, std::size_t bytes) {
    total = bytes;
    ch->on_message([this](std::span<const std::uint8_t> m, bool is_text) {
      if (is_text) ++text;
      if (m.size() != std::min(kMessage, total - received)) ++wrong_sizes;
      hash.update(m);
      received += m.size();
      ++messages;
      if (received >= total) done.set();
      if (after_message) after_message(*this);
    });
  }
};

TEST(SctpTransport, OpensChannelsWithStreamParityAndCarriesText) {
  Signal server_got, client_got, client_open, server_side_open;
  std::string server_text, client_text, server_label, server_protocol;
  Signal client_announced;
  StackPair p;
  p.client.on_channel = [&](std::shared_ptr<DataChannel>) { client_announced.set(); };
  p.server.on_channel = [&](std::shared_ptr<DataChannel> ch) {
    server_label = ch->label();
    server_protocol = ch->protocol();
    ch->on_message([&, ch](std::span<const std::uint8_t> m, bool is_text) {
      server_text.assign(m.begin(), m.end());
      EXPECT_TRUE(is_text);
      EXPECT_TRUE(ch->send(std::string_view("pong")));
      server_got.set();
    });
    ch->on_open([&] { server_side_open.set(); });
  };
  // Created before the association exists: it opens once it is up.
  auto ch = run_on(*p.client.loop, [&] { return p.client.sctp->create_data_channel("kovalin/1", "p1").value(); });
  EXPECT_FALSE(ch->send(std::string_view("too early")));
  ch->on_open([&] { client_open.set(); });
  ch->on_message([&](std::span<const std::uint8_t> m, bool) {
    client_text.assign(m.begin(), m.end());
    client_got.set();
  });
  p.start();
  ASSERT_TRUE(p.wait_connected(10s));
  ASSERT_TRUE(client_open.wait(10s));
  ASSERT_TRUE(server_side_open.wait(5s));
  EXPECT_EQ(ch->stream_id().value() % 2, 0);  // DTLS client: even
  ASSERT_TRUE(ch->send(std::string_view("ping")));
  ASSERT_TRUE(server_got.wait(5s));
  ASSERT_TRUE(client_got.wait(5s));
  EXPECT_EQ(server_label, "kovalin/1");
  EXPECT_EQ(server_protocol, "p1");
  EXPECT_EQ(server_text, "ping");
  EXPECT_EQ(client_text, "pong");

  // The server opens one too: odd stream id, announced to the client.
  auto back = run_on(*p.server.loop, [&] { return p.server.sctp->create_data_channel("second").value(); });
  ASSERT_TRUE(client_announced.wait(5s));
  EXPECT_EQ(back->stream_id().value() % 2, 1);
}

TEST(SctpTransport, MessageEdgeCases) {
  std::mutex m;
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> got;
  Signal three, open;
  StackPair p;
  p.server.on_channel = [&](std::shared_ptr<DataChannel> ch) {
    ch->on_message([&](std::span<const std::uint8_t> b, bool is_text) {
      std::lock_guard lock(m);
      got.emplace_back(std::vector<std::uint8_t>(b.begin(), b.end()), is_text);
      if (got.size() == 4) three.set();
    });
  };
  auto ch = run_on(*p.client.loop, [&] {
    auto c = p.client.sctp->create_data_channel("edge").value();
    // The peer's limit arrives with its description, after the channel exists.
    p.client.sctp->set_remote(true, 5000, 64 * 1024);
    return c;
  });
  ch->on_open([&] { open.set(); });
  p.start();
  ASSERT_TRUE(open.wait(10s));
  std::vector<std::uint8_t> big(64 * 1024, 7), too_big(64 * 1024 + 1, 7);
  auto r = ch->send(too_big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "message too large");
  ASSERT_TRUE(ch->send(std::string_view("")));
  ASSERT_TRUE(ch->send(std::span<const std::uint8_t>()));
  ASSERT_TRUE(ch->send(big));  // larger than one read: reassembled
  ASSERT_TRUE(ch->send(std::string_view("end")));
  ASSERT_TRUE(three.wait(10s));
  std::lock_guard lock(m);
  const struct {
    const char* name;
    std::size_t size;
    bool is_text;
  } expect[] = {{"empty text", 0, true}, {"empty binary", 0, false}, {"64 KiB binary", big.size(), false}, {"text", 3, true}};
  for (std::size_t i = 0; i < std::size(expect); ++i) {
    SCOPED_TRACE(expect[i].name);
    EXPECT_EQ(got[i].first.size(), expect[i].size);
    EXPECT_EQ(got[i].second, expect[i].is_text);
  }
  EXPECT_EQ(got[2].first, big);
}

TEST(SctpTransport, OversizedIncomingMessageIsDroppedAndTheNextArrives) {
  std::mutex m;
  std::vector<std::size_t> sizes;
  Signal two, open;
  SctpTransport::Options opts;
  opts.max_message_size = 64 * 1024;         // what each end accepts...
  opts.remote_max_message_size = 512 * 1024;  // ...and what it believes the peer accepts
  StackPair p(opts);
  p.server.on_channel = [&](std::shared_ptr<DataChannel> ch) {
    ch->on_message([&](std::span<const std::uint8_t> b, bool) {
      std::lock_guard lock(m);
      sizes.push_back(b.size());
      if (sizes.size() == 2) two.set();
    });
  };
  auto ch = run_on(*p.client.loop, [&] { return p.client.sctp->create_data_channel("big").value(); });
  ch->on_open([&] { open.set(); });
  p.start();
  ASSERT_TRUE(open.wait(10s));
  std::vector<std::uint8_t> too_big(200 * 1024, 1), fits(64 * 1024, 2), small(10, 3);
  ASSERT_TRUE(ch->send(too_big));
  ASSERT_TRUE(ch->send(fits));
  ASSERT_TRUE(ch->send(small));
  ASSERT_TRUE(two.wait(10s));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(m);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{fits.size(), small.size()}));
}

TEST(SctpTransport, RefusesPeerChannelsOnOurStreamParity) {
  Signal announced, open;
  StackPair p;
  p.server.on_channel = [&](std::shared_ptr<DataChannel>) { announced.set(); };
  // Both ends believe they are the DTLS client, so both pick even ids.
  run_on(*p.server.loop, [&] { p.server.sctp->set_remote(true, 5000, kMaxMessageSize); });
  auto ch = run_on(*p.client.loop, [&] { return p.client.sctp->create_data_channel("clash").value(); });
  ch->on_open([&] { open.set(); });
  p.start();
  ASSERT_TRUE(p.wait_connected(10s));
  EXPECT_FALSE(announced.wait(500ms));
  EXPECT_FALSE(open.is_set());
  EXPECT_EQ(ch->state(), DataChannel::State::Connecting);
}

TEST(SctpTransport, IdleAssociationKeepsTalking) {
  StackPair p;
  p.start();
  ASSERT_TRUE(p.wait_connected(10s));
  std::this_thread::sleep_for(300ms);
  auto up = p.to_server->bytes(), down = p.to_client->bytes();
  std::this_thread::sleep_for(3500ms);
  // Heartbeats every ~2 s keep both directions audible for the liveness timers.
  EXPECT_GT(p.to_server->bytes(), up);
  EXPECT_GT(p.to_client->bytes(), down);
}

TEST(SctpTransport, Moves64MiBWithBackPressureIntact) {
  constexpr std::size_t kTotal = 64 * 1024 * 1024;
  auto writer = std::make_shared<BulkWriter>();
  BulkReader reader;
  StackPair p;
  p.server.on_channel = [&](std::shared_ptr<DataChannel> ch) { reader.attach(ch, kTotal); };
  run_on(*p.client.loop, [&] { writer->attach(p.client.sctp->create_data_channel("bulk").value(), kTotal); });
  p.start();
  ASSERT_TRUE(p.wait_connected(10s));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(reader.done.wait(90s)) << "received " << reader.received;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(writer->failed.is_set());
  EXPECT_EQ(reader.received, kTotal);
  EXPECT_EQ(reader.wrong_sizes, 0u);
  EXPECT_EQ(reader.text, 0u);
  EXPECT_EQ(reader.hash.finish(), run_on(*p.client.loop, [&] { return writer->hash.finish(); }));
  EXPECT_LE(writer->max_buffered, kHigh + kMessage);
  EXPECT_GT(writer->low_events, 0u);
  // Everything is acknowledged in the end.
  for (int i = 0; i < 200 && writer->channel->buffered_amount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(writer->channel->buffered_amount(), 0u);
  RecordProperty("MBps", std::to_string(kTotal / seconds / 1e6));
  std::printf("in-memory throughput: %.1f MB/s (%zu low-threshold events)\n", kTotal / seconds / 1e6, writer->low_events);
}

TEST(SctpTransport, LossyLinkStillDeliversEverythingInOrder) {
  constexpr std::size_t kTotal = 8 * 1024 * 1024;
  // After the handshake, lose one datagram in 50 each way (tail losses need
  // the retransmission timer, which fires on usrsctp's timer thread).
  auto lossy = [](std::size_t i, std::span<const std::uint8_t>) {
    return i > 20 && i % 50 == 0 ? test::Fate::Drop : test::Fate::Deliver;
  };
  auto writer = std::make_shared<BulkWriter>();
  BulkReader reader;
  StackPair p({}, lossy, lossy);
  p.server.on_channel = [&](std::shared_ptr<DataChannel> ch) { reader.attach(ch, kTotal); };
  run_on(*p.client.loop, [&] { writer->attach(p.client.sctp->create_data_channel("lossy").value(), kTotal); });
  p.start();
  ASSERT_TRUE(p.wait_connected(10s));
  ASSERT_TRUE(reader.done.wait(60s)) << reader.received;
  EXPECT_GT(p.to_server->dropped(), 0u);
  EXPECT_EQ(reader.wrong_sizes, 0u);
  EXPECT_EQ(reader.hash.finish(), run_on(*p.client.loop, [&] { return writer->hash.finish(); }));
}

TEST(SctpTransport, SeveralChannelsShareTheAssociation) {
  constexpr std::size_t kTotal = 4 * 1024 * 1024;
  constexpr int kChannels = 3;
  std::map<std::string, std::unique_ptr<BulkReader>> readers;
  for (int i = 0; i < kChannels; ++i) readers["ch" + std::to_string(i)] = std::make_unique<BulkReader>();
  std::vector<std::shared_ptr<BulkWriter>> writers;
  StackPair p;
  p.server.on_channel = [&](std::shared_ptr<DataChannel> ch) { readers.at(ch->label())->attach(ch, kTotal); };
  run_on(*p.client.loop, [&] {
    for (int i = 0; i < kChannels; ++i) {
      writers.push_back(std::make_shared<BulkWriter>());
      writers.back()->attach(p.client.sctp->create_data_channel("ch" + std::to_string(i)).value(), kTotal);
    }
  });
  p.start();
  ASSERT_TRUE(p.wait_connected(10s));
  for (int i = 0; i < kChannels; ++i) {
    SCOPED_TRACE(i);
    auto& r = *readers.at("ch" + std::to_string(i));
    ASSERT_TRUE(r.done.wait(60s)) << r.received;
    EXPECT_EQ(r.wrong_sizes, 0u);
    EXPECT_EQ(r.hash.finish(), run_on(*p.client.loop, [&] { return writers[i]->hash.finish(); }));
  }
  // Each channel's share of the send buffer drains to zero.
  for (auto& w : writers) {
    for (int i = 0; i < 200 && w->channel->buffered_amount() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(w->channel->buffered_amount(), 0u);
  }
}

TEST(SctpTransport, PausedReceiverClosesTheWindow) {
  constexpr std::size_t kTotal = 16 * 1024 * 1024;
  SctpTransport::Options opts;
  opts.receive_buffer = 1024 * 1024;
  auto writer = std::make_shared<BulkWriter>();
  BulkReader reader;
  std::shared_ptr<DataChannel> server_ch;
  StackPair p(opts);
  p.server.on_channel = [&](std::shared_ptr<DataChannel> ch) {
    server_ch = ch;
    reader.attach(ch, kTotal);
    reader.after_message = [ch](BulkReader& r) {
      if (r.messages == 1) ch->pause_receiving();
    };
  };
  run_on(*p.client.loop, [&] { writer->attach(p.client.sctp->create_data_channel("slow").value(), kTotal); });
  p.start();
  ASSERT_TRUE(p.wait_connected(10s));
  std::this_thread::sleep_for(1500ms);
  // Nothing past the first message was delivered, and the sender holds what
  // the peer's window did not take: at most window + our high mark.
  EXPECT_EQ(run_on(*p.server.loop, [&] { return reader.messages; }), 1u);
  std::size_t sent = run_on(*p.client.loop, [&] { return writer->sent; });
  EXPECT_LE(sent, opts.receive_buffer + kHigh + 2 * kMessage);
  EXPECT_GE(sent, opts.receive_buffer / 2);  // the window did take data before it closed
  std::printf("paused receiver: sender stalled at %zu bytes, %zu buffered\n", sent, writer->channel->buffered_amount());
  EXPECT_GT(writer->channel->buffered_amount(), kLow);
  server_ch->resume_receiving();
  ASSERT_TRUE(reader.done.wait(60s)) << reader.received;
  EXPECT_EQ(reader.hash.finish(), run_on(*p.client.loop, [&] { return writer->hash.finish(); }));
}

TEST(SctpTransport, CloseWithDataInFlight) {
  const struct {
    const char* name;
    bool whole_transport;
  } cases[] = {{"transport close aborts the association", true}, {"channel close drains, then resets", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::size_t kTotal = 8 * 1024 * 1024;
    auto writer = std::make_shared<BulkWriter>();
    BulkReader reader;
    Signal remote_closed;
    std::atomic<int> late_callbacks{0};
    StackPair p;
    p.server.on_channel = [&](std::shared_ptr<DataChannel> ch) {
      reader.attach(ch, kTotal);
      ch->on_close([&] { remote_closed.set(); });
    };
    run_on(*p.client.loop, [&] { writer->attach(p.client.sctp->create_data_channel("bulk").value(), kTotal); });
    p.start();
    ASSERT_TRUE(p.wait_connected(10s));
    for (int i = 0; i < 500 && run_on(*p.server.loop, [&] { return reader.received; }) < 1024 * 1024; ++i)
      std::this_thread::sleep_for(5ms);
    auto t0 = std::chrono::steady_clock::now();
    run_on(*p.client.loop, [&] {
      writer->channel->on_message([&](auto, bool) { ++late_callbacks; });
      writer->channel->on_close([&] { ++late_callbacks; });
      if (c.whole_transport) {
        p.client.sctp->close();
      } else {
        writer->total = writer->sent;  // stop writing; what was accepted must arrive
        writer->channel->close();
      }
    });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_TRUE(remote_closed.wait(20s));
    if (c.whole_transport) {
      ASSERT_TRUE(p.server.closed.wait(5s));
    } else {
      EXPECT_EQ(reader.received, run_on(*p.client.loop, [&] { return writer->sent; }));
      EXPECT_FALSE(p.server.closed.is_set());  // the association stays up
    }
    if (!c.whole_transport) {
      // Both directions were reset, so the stream id is free again.
      for (int i = 0; i < 200 && writer->channel->state() != DataChannel::State::Closed; ++i)
        std::this_thread::sleep_for(10ms);
      Signal reopened;
      auto again = run_on(*p.client.loop, [&] { return p.client.sctp->create_data_channel("again").value(); });
      again->on_open([&] { reopened.set(); });
      ASSERT_TRUE(reopened.wait(5s));
      EXPECT_EQ(again->stream_id(), writer->channel->stream_id());
      again->close();
    }
    for (int i = 0; i < 200 && writer->channel->state() != DataChannel::State::Closed; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(writer->channel->state(), DataChannel::State::Closed);
    EXPECT_FALSE(writer->channel->send(bytes_of("after close")));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(late_callbacks.load(), 0);
  }
}

}  // namespace
}  // namespace kovalin::rtc

namespace kovalin::rtc {
namespace {

using namespace test;

// DTLS ending under an open association (a fatal alert, the peer's
// close_notify without an SCTP ABORT before it) ends every channel with its
// close event, and the transport reports why.
TEST(SctpTransport, LowerLayerEndingClosesEveryChannelWithItsEvent) {
  StackPair p;
  Signal open, closed;
  auto ch = run_on(*p.client.loop, [&] { return p.client.sctp->create_data_channel("kovalin/1").value(); });
  ch->on_open([&] { open.set(); });
  ch->on_close([&] { closed.set(); });
  p.start();
  ASSERT_TRUE(p.wait_connected(10s));
  ASSERT_TRUE(open.wait(10s));
  run_on(*p.client.loop, [&] { p.client.sctp->lower_layer_ended(Error::message("dtls", "closed by the peer")); });
  EXPECT_TRUE(closed.wait(5s));
  EXPECT_TRUE(p.client.closed.wait(5s));
  EXPECT_EQ(ch->state(), DataChannel::State::Closed);
  EXPECT_FALSE(ch->send(std::string_view("after")));
}

}  // namespace
}  // namespace kovalin::rtc
