// One data channel over SCTP over DTLS over an in-memory datagram link, both
// ends in this process on their own event loops, with the sessions'
// back-pressure: write 32,785-byte messages while at most 2 MiB is buffered,
// resume at the 512 KiB low threshold. Reports payload MB/s and the CPU time
// of each end's loop thread per second of wall time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "rtc/data_channel.hpp"
#include "rtc/dtls_transport.hpp"
#include "rtc/event_loop.hpp"
#include "rtc/sctp_transport.hpp"

namespace {

using namespace kovalin::rtc;

// Stacks SCTP on DTLS for two ends, joins them by posting datagram copies between their event
// loops, and sends a fixed number of bytes from a to b. An outgoing packet goes from a's SCTP
// through its DTLS to b's loop, and there up through DTLS into SCTP and the channel's message
// handler. The benchmark's thread does no transport work itself: it runs steps on the loops
// through run_on and waits on promises. The connection is made once and serves all iterations.
constexpr std::size_t kHigh = 2 * 1024 * 1024;
constexpr std::size_t kLow = 512 * 1024;
constexpr std::size_t kMessage = 32'785;

// Runs f on the loop's thread and blocks the caller until its result, or its exception, is there.
// Call it from outside the loop, as the wait would hold up the thread that has to run the task.
template <class F>
auto run_on(EventLoop& loop, F f) -> decltype(f()) {
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto result = task.get_future();
  loop.post([&task] { task(); });
  return result.get();
}

// Reads the clock of the calling thread alone, so it has to go through run_on to measure a loop.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct End {
  std::shared_ptr<EventLoop> loop;
  std::shared_ptr<DtlsTransport> dtls;
  std::shared_ptr<SctpTransport> sctp;
  std::shared_ptr<DataChannel> channel;
};

// Datagrams from one end's loop to the other's.
auto link_to(std::shared_ptr<EventLoop> to, std::shared_ptr<std::weak_ptr<DtlsTransport>> peer) {
  // The peer is a shared slot, filled later, because each DTLS transport needs its way out before
  // the other one exists.
  return [to, peer](std::span<const std::uint8_t> d) {
    // The span is just a view and the task runs later, so the bytes are copied.
    to->post([peer, copy = std::vector<std::uint8_t>(d.begin(), d.end())] {
      if (auto t = peer->lock()) t->receive_datagram(copy);
    });
  };
}

struct Pair {
  End a, b;  // a: DTLS client and writer
  // Each is set once per Pair; a second channel arriving at b would make set_value throw.
  std::promise<void> a_open, b_channel;

  Pair() {
    a.loop = std::make_shared<EventLoop>("bench-a");
    b.loop = std::make_shared<EventLoop>("bench-b");
    auto ca = Certificate::generate().value(), cb = Certificate::generate().value();
    auto peer_of_a = std::make_shared<std::weak_ptr<DtlsTransport>>();
    auto peer_of_b = std::make_shared<std::weak_ptr<DtlsTransport>>();
    // Each end is built with the fingerprint of the other's certificate. Both slots are filled
    // right after this, before either transport starts.
    build(a, true, ca, cb.fingerprint(), link_to(b.loop, peer_of_a));
    build(b, false, cb, ca.fingerprint(), link_to(a.loop, peer_of_b));
    *peer_of_a = b.dtls;
    *peer_of_b = a.dtls;
    // The channel and its open handler are in place before the handshake, so the opening cannot be
    // missed.
    run_on(*a.loop, [&] {
      a.channel = a.sctp->create_data_channel("bench").value();
      a.channel->on_open([this] { a_open.set_value(); });
    });
    // The server end starts first, so the client's first datagram finds it started.
    run_on(*b.loop, [&] { b.dtls->start(); });
    run_on(*a.loop, [&] { a.dtls->start(); });
    a_open.get_future().wait();
    b_channel.get_future().wait();
  }
  // The transports are closed and released on their own loop, the upper layer first, and the loop
  // stops after that.
  ~Pair() {
    for (End* e : {&a, &b}) {
      run_on(*e->loop, [e] {
        e->sctp->close();
        e->dtls->close();
        e->channel.reset();
        e->sctp.reset();
        e->dtls.reset();
      });
      e->loop->stop();
    }
  }
  void build(End& e, bool client, const Certificate& cert, std::string expected,
             std::function<void(std::span<const std::uint8_t>)> out) {
    // SCTP sends through DTLS and DTLS delivers to SCTP. Weak pointers in both directions avoid an
    // ownership cycle, so the resets in the destructor can free them.
    auto weak_dtls = std::make_shared<std::weak_ptr<DtlsTransport>>();
    SctpTransport::Options opts;
    opts.client_role = client;
    SctpTransport::Callbacks scb;
    if (!client)
      scb.on_data_channel = [this, &e](std::shared_ptr<DataChannel> ch) {
        e.channel = ch;
        b_channel.set_value();
      };
    e.sctp = SctpTransport::create(
                 e.loop, opts,
                 [weak_dtls](std::span<const std::uint8_t> p) {
                   if (auto d = weak_dtls->lock()) (void)d->send(p);
                 },
                 std::move(scb))
                 .value();
    std::weak_ptr<SctpTransport> weak_sctp = e.sctp;
    DtlsTransport::Callbacks dcb;
    // SCTP starts once DTLS is connected, since its packets travel inside.
    dcb.on_connected = [weak_sctp] {
      if (auto t = weak_sctp.lock()) (void)t->start();
    };
    dcb.on_data = [weak_sctp](std::span<const std::uint8_t> p) {
      if (auto t = weak_sctp.lock()) t->receive_packet(p);
    };
    e.dtls = DtlsTransport::create(e.loop, client, cert, std::move(expected), std::move(out), std::move(dcb)).value();
    *weak_dtls = e.dtls;
  }
};

void BM_DataChannelInMemory(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  Pair p;
  std::vector<std::uint8_t> message(kMessage, 0x5a);
  double cpu_a = 0, cpu_b = 0, wall = 0;
  for (auto _ : state) {
    std::promise<void> done;
    std::size_t received = 0, sent = 0;
    run_on(*p.b.loop, [&] {
      p.b.channel->on_message([&](std::span<const std::uint8_t> m, bool) {
        received += m.size();
        // The writer trims its last message, so the sum meets the total exactly and the promise is
        // set once. 256 MiB is 8,187 full messages and one of 24,661 bytes.
        if (received == total) done.set_value();
      });
    });
    double a0 = run_on(*p.a.loop, thread_cpu_seconds), b0 = run_on(*p.b.loop, thread_cpu_seconds);
    auto t0 = std::chrono::steady_clock::now();
    run_on(*p.a.loop, [&] {
      // Writes until the buffer is above the high mark and then returns instead of waiting,
      // because this loop has to drain it. The low event calls it again and it goes on from
      // `sent`.
      auto pump = [&] {
        while (sent < total && p.a.channel->buffered_amount() <= kHigh) {
          std::size_t n = std::min(kMessage, total - sent);
          if (!p.a.channel->send(std::span(message.data(), n))) return;
          sent += n;
        }
      };
      p.a.channel->set_buffered_amount_low_threshold(kLow);
      p.a.channel->on_buffered_amount_low(pump);
      pump();
    });
    done.get_future().wait();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu_a += run_on(*p.a.loop, thread_cpu_seconds) - a0;
    cpu_b += run_on(*p.b.loop, thread_cpu_seconds) - b0;
    // The handler refers to this iteration's `sent`, so it is removed before that goes out of
    // scope.
    run_on(*p.a.loop, [&] { p.a.channel->on_buffered_amount_low(nullptr); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["MBps"] = state.iterations() * total / wall / 1e6;
  state.counters["cpu_sender"] = cpu_a / wall;
  state.counters["cpu_receiver"] = cpu_b / wall;
}
BENCHMARK(BM_DataChannelInMemory)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
