// Data through the whole stack: two connections in one process, a text
// message then 512 MiB of binary messages of 32,785 bytes, written with the
// sessions' back-pressure (write while at most 2 MiB is buffered, resume at
// 512 KiB), checked complete, in order and by SHA-256.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "common/digest.hpp"
#include "pc_pair.hpp"

namespace kovalin::rtc {
namespace {

using namespace test;

// An odd size that does not divide the totals, so the last message of a transfer is shorter than
// the others.
constexpr std::size_t kMessage = 32785;
constexpr std::size_t kHigh = 2 * 1024 * 1024;
constexpr std::size_t kLow = 512 * 1024;

// Records what the channel's callbacks deliver. The callbacks write under m, so a test reads the
// fields through wait() or while holding m. They also capture this, so the object has to stay at
// one address while the channel can still call it.
struct Receiver {
  std::mutex m;
  std::condition_variable cv;
  std::string first_text;
  bool text_seen = false;
  bool binary_before_text = false;
  // The index expected in the next binary message. It restarts from whatever index arrived, so one
  // gap counts once: 0, 1, 3, 4 gives out_of_order == 1, because 3 moves the expectation to 4.
  std::uint64_t next_index = 0;
  std::uint64_t out_of_order = 0;
  std::uint64_t bytes = 0;
  std::uint64_t messages = 0;
  Sha256 hash;
  bool closed = false;

  void attach(DataChannel& ch) {
    ch.on_message([this](std::span<const std::uint8_t> data, bool is_text) {
      std::lock_guard l(m);
      if (is_text) {
        // Only the first text is kept; a later one changes nothing here.
        if (!text_seen) first_text.assign(data.begin(), data.end());
        text_seen = true;
      } else {
        // Latched for good, because the totals at the end could no longer show that a binary
        // message overtook the text.
        if (!text_seen) binary_before_text = true;
        std::uint64_t index = 0;
        // Reads the message number from the first eight bytes, lowest byte first: 02 01 and then
        // zeros is 2 + 256 = 258. The size check keeps a shorter message from being read past its
        // end.
        for (int b = 0; b < 8 && b < int(data.size()); ++b) index |= std::uint64_t(data[b]) << (8 * b);
        if (index != next_index) ++out_of_order;
        next_index = index + 1;
        bytes += data.size();
        ++messages;
        hash.update(data);
      }
      cv.notify_all();
    });
    ch.on_close([this] {
      std::lock_guard l(m);
      closed = true;
      cv.notify_all();
    });
  }
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit) {
    // The predicate runs with m held, so it may read every field but must not lock m itself. On
    // timeout the result is its last value, not an error.
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return pred(*this); });
  }
};

struct Open {
  Pair pair;
  std::shared_ptr<DataChannel> local, remote;
  Receiver receiver;
  OpenLatch local_open;

  // Returns void because the ASSERT macros need that. They leave only this function, so each
  // caller has to check HasFatalFailure() before it uses the channels.
  void open() {
    ASSERT_TRUE(pair.offerer && pair.answerer);
    auto ch = pair.offerer->create_data_channel("kovalin/1");
    ASSERT_TRUE(ch) << ch.error().text();
    local = *ch;
    local_open.attach(*local);
    // Set before negotiate(), so the receiver is already in place when the remote channel is
    // announced and no early message goes unrecorded.
    pair.on_remote_channel = [this](const std::shared_ptr<DataChannel>& ch) { receiver.attach(*ch); };
    ASSERT_TRUE(pair.negotiate());
    ASSERT_TRUE(local_open.wait()) << "channel never opened";
    // The latch above covers only the local end; the answerer's channel is reported separately and
    // has to be waited for too.
    ASSERT_TRUE(pair.answerer_seen.wait([](Observed& o) { return !o.channels.empty(); }));
    remote = pair.answerer_seen.channels[0];
    EXPECT_EQ(remote->label(), "kovalin/1");
  }
};

// Sends `total` bytes of kMessage-sized messages (the last one shorter) and
// returns their SHA-256.
Sha256Digest send_all(BackPressureWriter& w, std::uint64_t total) {
  Sha256 hash;
  std::vector<std::uint8_t> buf(kMessage);
  std::uint64_t sent = 0;
  for (std::uint64_t i = 0; sent < total; ++i) {
    // Only the last round shrinks the buffer. For 512 MiB, 16,375 full messages leave 16,537 bytes
    // for the final one.
    buf.resize(std::min<std::uint64_t>(kMessage, total - sent));
    // The loop counter goes into the message, which lets the receiver check the order without
    // knowing the content in advance.
    fill_message(buf, i);
    auto st = w.write(buf);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed write
    // the hash covers only the messages accepted so far.
    EXPECT_TRUE(st) << st.error().text();
    if (!st) break;
    hash.update(buf);
    sent += buf.size();
  }
  return hash.finish();
}

TEST(DataChannelTransfer, HalfAGibibyteArrivesWholeInOrderAndBounded) {
  Open o;
  o.open();
  if (HasFatalFailure()) return;
  // Goes out on the same channel before any binary data, so an ordered channel must deliver it
  // first.
  ASSERT_TRUE(o.local->send(std::string_view("kovalin/1 start")));
  const std::uint64_t total = 512ull * 1024 * 1024;
  BackPressureWriter writer(o.local, kHigh, kLow);
  auto sent_hash = send_all(writer, total);
  // Waits with >= so that surplus bytes end the wait as well and then fail the exact comparison
  // below, rather than running into the timeout.
  ASSERT_TRUE(o.receiver.wait([&](Receiver& r) { return r.bytes >= total; }, 120s))
      << "received " << o.receiver.bytes << " of " << total;
  // Held to the end of the test, so no callback can change the counters or the hash while they are
  // compared.
  std::lock_guard l(o.receiver.m);
  EXPECT_EQ(o.receiver.first_text, "kovalin/1 start");
  EXPECT_FALSE(o.receiver.binary_before_text);
  EXPECT_EQ(o.receiver.out_of_order, 0u);
  EXPECT_EQ(o.receiver.bytes, total);
  // Division rounded up: 536,870,912 bytes in messages of 32,785 make 16,376 messages, the short
  // last one included.
  EXPECT_EQ(o.receiver.messages, (total + kMessage - 1) / kMessage);
  EXPECT_EQ(o.receiver.hash.finish(), sent_hash);
  // A write may begin with the buffer right at the high mark and then adds one whole message, so
  // the bound is 2,097,152 + 32,785 = 2,129,937 bytes.
  EXPECT_LE(writer.max_buffered(), kHigh + kMessage);
  EXPECT_GT(writer.wakeups(), 0) << "the low-threshold event never fired";
}

long rss_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  // statm counts in pages, so 1,000 resident pages of 4,096 bytes give 4,000 KiB. An unreadable
  // file gives 0.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A receiver that stops reading: its window closes, the sender's buffered
// amount stops at the high mark, nothing more arrives and memory stays flat;
// once it reads again everything arrives.
TEST(DataChannelTransfer, PausedReceiverStallsTheSenderWithBoundedMemory) {
  Open o;
  o.open();
  if (HasFatalFailure()) return;
  // Paused before the first write, which is why the test can demand exactly zero bytes later and
  // not just few.
  o.remote->pause_receiving();
  const std::uint64_t total = 96ull * 1024 * 1024;
  BackPressureWriter writer(o.local, kHigh, kLow);
  std::atomic<std::uint64_t> written{0};
  Sha256Digest sent_hash{};
  long rss_before = rss_kib();
  // Needs its own thread: the writer blocks once the buffer is full, and this thread has to
  // measure and then resume. sent_hash may be read only after join().
  std::thread sender([&] { sent_hash = send_all(writer, total); });

  std::this_thread::sleep_for(1500ms);
  std::uint64_t during = 0;
  {
    std::lock_guard l(o.receiver.m);
    during = o.receiver.bytes;
  }
  long rss_paused = rss_kib();
  // Only EXPECT is used until the join. A failing ASSERT would return with the thread still
  // joinable, and destroying it would terminate the whole test program.
  EXPECT_EQ(during, 0u) << "delivered while paused";
  EXPECT_LE(o.local->buffered_amount(), kHigh + kMessage);
  // Both ends live in this process, so data queued on either side counts. The transfer is 96 MiB,
  // more than the 64 MiB allowed here, so queueing all of it would show.
  EXPECT_LT(rss_paused - rss_before, 64 * 1024) << "sender memory grew while the receiver was paused";

  // Has to come before the join, because the sender cannot finish while the receiver takes
  // nothing.
  o.remote->resume_receiving();
  sender.join();
  ASSERT_TRUE(o.receiver.wait([&](Receiver& r) { return r.bytes >= total; }, 60s));
  std::lock_guard l(o.receiver.m);
  EXPECT_EQ(o.receiver.out_of_order, 0u);
  EXPECT_EQ(o.receiver.hash.finish(), sent_hash);
}

// Every message kind the channel carries, including the empty ones, which
// travel under their own PPIDs.
TEST(DataChannelTransfer, CarriesTextBinaryAndEmptyMessages) {
  // Does the opening steps itself instead of calling open(), which would install the Receiver;
  // this test needs each message kept separately with its kind.
  Open o;
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> got;
  std::mutex m;
  std::condition_variable cv;
  o.pair.on_remote_channel = nullptr;
  ASSERT_TRUE(o.pair.offerer && o.pair.answerer);
  auto ch = o.pair.offerer->create_data_channel("kovalin/1");
  ASSERT_TRUE(ch);
  o.local = *ch;
  o.local_open.attach(*o.local);
  o.pair.on_remote_channel = [&](const std::shared_ptr<DataChannel>& remote) {
    remote->on_message([&](std::span<const std::uint8_t> data, bool is_text) {
      std::lock_guard l(m);
      got.emplace_back(std::vector<std::uint8_t>(data.begin(), data.end()), is_text);
      cv.notify_all();
    });
  };
  ASSERT_TRUE(o.pair.negotiate());
  ASSERT_TRUE(o.local_open.wait());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool text;
  } cases[] = {
      {"text", {'h', 'i'}, true},
      {"empty text", {}, true},
      {"binary", {0, 1, 2, 255}, false},
      {"empty binary", {}, false},
      {"largest binary", std::vector<std::uint8_t>(256 * 1024, 7), false},
  };
  for (const auto& c : cases) {
    // Built from pointer and length, so an empty vector becomes a view of length zero and no
    // terminator is needed.
    auto st = c.text ? o.local->send(std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()))
                     : o.local->send(std::span<const std::uint8_t>(c.bytes));
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
  }
  // One byte over the limit: 262,144 bytes were accepted in the last case, 262,145 must be refused
  // at the call.
  EXPECT_FALSE(o.local->send(std::vector<std::uint8_t>(256 * 1024 + 1))) << "above the peer's max-message-size";
  std::unique_lock l(m);
  // Compares for equality, so the refused message must not turn up as a sixth one.
  ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return got.size() == std::size(cases); }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i].first, cases[i].bytes) << cases[i].name;
    EXPECT_EQ(got[i].second, cases[i].text) << cases[i].name;
  }
}

// Closing with data in flight returns promptly and the peer sees the channel close.
TEST(DataChannelTransfer, CloseWithDataInFlightNeverHangs) {
  Open o;
  o.open();
  if (HasFatalFailure()) return;
  // With the receiver paused the send buffer cannot drain, so the loop below reaches the high mark
  // and data is surely pending at the close.
  o.remote->pause_receiving();
  std::vector<std::uint8_t> buf(kMessage, 1);
  while (o.local->buffered_amount() < kHigh) ASSERT_TRUE(o.local->send(buf));
  auto start = SteadyClock::now();
  o.pair.offerer->close();
  EXPECT_LT(SteadyClock::now() - start, 2s);
  // The peer learns it from the channel or from the connection, whichever comes first.
  bool noticed = false;
  // Each round gives both signals up to 50 ms in turn, so neither wait can hide the other, and the
  // whole loop gives up after about 5 s.
  for (auto until = SteadyClock::now() + 5s; !noticed && SteadyClock::now() < until;) {
    noticed = o.receiver.wait([](Receiver& r) { return r.closed; }, 50ms) ||
              o.pair.answerer_seen.wait_state(PeerConnectionState::Failed, 50ms);
  }
  EXPECT_TRUE(noticed) << "the peer never noticed the close";
}

}  // namespace
}  // namespace kovalin::rtc
