// Throughput of one session between two hosts in one process over loopback:
// chunk frames of 32,785 bytes through Session::write_frame (its 2 MiB
// back-pressure) into the peer's 64-item stream inbox, drained by a reader
// task. Compare with rtc_bench's raw data channel in the same run: the
// difference is what the session layer costs (decode, inbox, back-pressure,
// pause and resume). Reports payload MB/s and CPU seconds per second of each
// connection thread, the ICE (GLib) thread, the runtime threads and the rest.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/log.hpp"
#include "protocol/frame.hpp"
#include "protocol/peer.hpp"
#include "rtc/peer_connection.hpp"
#include "session/host.hpp"
#include "session/peer_connection.hpp"
#include "session/registry.hpp"
#include "session/rtc_link.hpp"

namespace {

using namespace kovalin;
using namespace kovalin::session;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Joins two BenchHost objects into an open session and times data pieces from their encoding to
// the receiver's stream task. The benchmark carries the offer and answer across itself, while the
// candidates pass from host to host through send_signal. After that write_all feeds frames into
// the offering session on a's runtime, and run_incoming_transfer on b counts the piece bytes that
// come out of the inbox. The two meet in b's expect(), whose future becomes ready when the count
// reaches the target. Byte targets and chunk numbers run on from one iteration to the next.
std::map<std::string, double> cpu_by_thread() {
  std::map<std::string, double> out;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (auto* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name field may contain a closing parenthesis, so the last one marks its end.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // The first field after the name is number 3, which puts user time at 14 and system time at
    // 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) stime = std::stoul(field);
    }
    out[name] += (utime + stime) / tick;
  }
  ::closedir(d);
  return out;
}

// One side: a runtime of two threads, a pool, a registry; candidates go
// straight to the other side's connection once it has its description.
class BenchHost final : public SessionHost, public std::enable_shared_from_this<BenchHost> {
 public:
  // The work guard keeps run() from returning while nothing is queued. The threads start in the
  // body, when all members exist.
  BenchHost() : work_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        // The report finds the runtime's CPU time by this name.
        pthread_setname_np(pthread_self(), "session-rt");
        io_.run();
      });
  }
  // stop() makes run() return without finishing queued work. The threads are joined before the
  // pool shuts down and the members go, because what runs on them uses both.
  ~BenchHost() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.shutdown();
  }

  SessionRegistry& sessions() override { return registry_; }
  std::shared_ptr<Clock> clock() override { return clock_; }
  asio::any_io_executor executor() override { return io_.get_executor(); }
  engine::BlockingPool& blocking() override { return pool_; }
  void mark_changed() override {}
  protocol::Settings settings() override { return {}; }
  std::vector<protocol::IceServer> ice_servers() override { return {}; }
  std::vector<std::string> host_addresses() override { return {"127.0.0.1"}; }

  // Takes candidates and refuses any other kind, or a body that does not parse, with false. True
  // means handed over or held, not that the connection accepted it. The state and mutex used are
  // the receiving host's.
  asio::awaitable<bool> send_signal(std::string, std::string, std::string kind, nlohmann::json body) override {
    if (kind != "ice") co_return false;
    auto c = protocol::ice_candidate_from_value(std::move(body));
    if (!c) co_return false;
    rtc::IceCandidateInit init{c->candidate, c->sdpMid, c->sdpMLineIndex, c->usernameFragment};
    std::shared_ptr<rtc::PeerConnection> to;
    {
      std::lock_guard lock(peer->mutex_);
      if (!peer->described_) {
        peer->held_.push_back(std::move(init));
        co_return true;
      }
      to = peer->pc_;
    }
    // Runs on the pool so that a slow call does not hold up a runtime thread. The mutex is
    // released by now, and the references stay valid because this coroutine waits for the result.
    co_await pool_.run([&] { (void)to->add_remote_candidate(init); });
    co_return true;
  }
  // Counts just the bytes of data pieces, over the whole life of the stream. It ends when the
  // inbox gives no more items, and then closes the stream.
  asio::awaitable<void> run_incoming_transfer(std::shared_ptr<Session> session, protocol::TransferNumber s,
                                              Inbox inbox, protocol::control::Offer) override {
    std::uint64_t bytes = 0;
    while (auto item = co_await inbox.next()) {
      if (auto* frame = std::get_if<protocol::DecodedFrame>(&*item)) {
        if (auto* piece = std::get_if<protocol::DataPiece>(frame)) bytes += piece->piece.size();
      }
      std::lock_guard lock(mutex_);
      received_ = bytes;
      // A target of 0 means that nobody is waiting; resetting it keeps the promise from being set
      // twice.
      if (target_ && received_ >= target_) {
        done_.set_value();
        target_ = 0;
      }
    }
    session->close_stream(s);
  }

  // Candidates held so far go in; later ones go straight in.
  void described(std::shared_ptr<rtc::PeerConnection> pc) {
    std::vector<rtc::IceCandidateInit> held;
    {
      // The flag, the connection and the list change under one lock, so a candidate is either held
      // in time for the swap or sees the flag. Call this after the remote description is set.
      std::lock_guard lock(mutex_);
      pc_ = pc;
      described_ = true;
      held.swap(held_);
    }
    for (auto& c : held) (void)pc->add_remote_candidate(c);
  }
  // The target counts from the start of the stream, not from this call. One that is already
  // reached is fulfilled here, as no further piece may come to do it. Each call replaces the
  // promise, so wait for one future before asking for the next.
  std::future<void> expect(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    done_ = {};
    target_ = bytes;
    if (received_ >= target_) {
      done_.set_value();
      target_ = 0;
    }
    return done_.get_future();
  }
  // Blocks the calling thread until the coroutine ends, so it is for threads outside the runtime.
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io_, std::move(a), asio::use_future).get();
  }

  // Not owned, and used without a check, so both hosts are linked before any connection is made.
  BenchHost* peer = nullptr;

 private:
  asio::io_context io_;
  engine::BlockingPool pool_{4};
  // Optional, so that the destructor can drop the guard before the context goes.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<Clock> clock_ = system_clock();
  SessionRegistry registry_;
  // Guards the members below it; the other host locks it too when it passes a candidate.
  std::mutex mutex_;
  bool described_ = false;
  std::shared_ptr<rtc::PeerConnection> pc_;
  std::vector<rtc::IceCandidateInit> held_;
  std::uint64_t received_ = 0;
  std::uint64_t target_ = 0;
  std::promise<void> done_;
};

asio::awaitable<Status> write_all(std::shared_ptr<Session> session, protocol::TransferNumber s, std::uint64_t bytes,
                                  std::uint32_t first_chunk) {
  const Bytes piece(protocol::kPieceSize, 0x5a);
  std::uint32_t chunk = first_chunk;
  // Sends whole pieces, each under its own chunk number: 512 MiB is 16,384 of them. Awaiting each
  // write lets back-pressure slow the loop, and the first failure ends it.
  for (std::uint64_t sent = 0; sent < bytes; sent += piece.size(), ++chunk) {
    const Bytes frame = protocol::encode_data_frame(s, 0, chunk, 0, piece);
    if (auto r = co_await session->write_frame(frame); !r) co_return r;
  }
  co_return Status{};
}

void BM_SessionThroughput(benchmark::State& state) {
  log::set_filter("off");
  auto a = std::make_shared<BenchHost>();
  auto b = std::make_shared<BenchHost>();
  a->peer = b.get();
  b->peer = a.get();
  auto sa = a->run(create_peer_connection(a, "bench", "device-b", true));
  auto sb = b->run(create_peer_connection(b, "bench", "device-a", false));
  if (!sa || !sb) {
    state.SkipWithError("no connection");
    return;
  }
  auto offering = *sa;
  auto answering = *sb;
  auto pa = offering->peer_connection()->rtc();
  auto pb = answering->peer_connection()->rtc();
  // The handler is kept by the connection, so it holds the session weakly and does not keep it
  // alive.
  std::weak_ptr<Session> weak = answering;
  pb->on_data_channel([weak](std::shared_ptr<rtc::DataChannel> ch) {
    data_channel_handler(weak, std::make_shared<RtcChannel>(std::move(ch)));
  });
  // The channel has to exist before the offer is made, or the offer would have no data section to
  // negotiate.
  if (!a->run(open_offering_channel(offering))) {
    state.SkipWithError("no channel");
    return;
  }
  auto offer = pa->create_offer();
  if (!offer || !pa->set_local_description(*offer) || !pb->set_remote_description(*offer)) {
    state.SkipWithError("offer failed");
    return;
  }
  // pb has its remote description now, so the candidates held for it can go in; a's turn comes
  // after the answer.
  b->described(pb);
  auto answer = pb->create_answer();
  if (!answer || !pb->set_local_description(*answer) || !pa->set_remote_description(*answer)) {
    state.SkipWithError("answer failed");
    return;
  }
  a->described(pa);
  // Waits at most about 15 seconds, 1,500 steps of 10 ms, for both ends to open.
  for (int i = 0; i < 1500 && (offering->state() != SessionState::Open || answering->state() != SessionState::Open);
       ++i)
    std::this_thread::sleep_for(10ms);
  if (offering->state() != SessionState::Open) {
    state.SkipWithError("session did not open");
    return;
  }
  auto [s, replies] = offering->open_stream();
  protocol::control::Offer o;
  o.s = s;
  o.id = "0123456789abcdef0123456789abcdef";
  o.kind = "file";
  o.files = 1;
  o.chunk = 65536;
  // Goes ahead of the data: the receiving task is handed the stream together with this offer. It
  // ignores the offer's values and just counts bytes.
  if (!a->run(offering->send_control(o))) {
    state.SkipWithError("offer message failed");
    return;
  }

  const std::uint64_t per_iteration = static_cast<std::uint64_t>(state.range(0)) * 1024 * 1024;
  const std::uint64_t payload_per_frame = protocol::kPieceSize;
  auto cpu_before = cpu_by_thread();
  auto wall_before = std::chrono::steady_clock::now();
  std::uint64_t target = 0;
  std::uint32_t chunk = 0;
  for (auto _ : state) {
    // Rounded down to whole pieces and added to the earlier target, because the receiver's count
    // is never reset.
    target += per_iteration / payload_per_frame * payload_per_frame;
    auto done = b->expect(target);
    if (!a->run(write_all(offering, s, per_iteration, chunk))) {
      state.SkipWithError("write failed");
      return;
    }
    // The next iteration continues the chunk numbers where this one ended.
    chunk += static_cast<std::uint32_t>(per_iteration / payload_per_frame);
    done.wait();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  auto cpu_after = cpu_by_thread();
  // Frames as they travel (header included), as rtc_bench counts its messages.
  const double wire_bytes = static_cast<double>(target) / payload_per_frame * (payload_per_frame + protocol::kFrameHeaderSize);
  // With 17 header bytes on each 32,768-byte piece, one pass of 512 MiB counts as 537,149,440
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(wire_bytes));
  state.counters["MB/s"] = benchmark::Counter(wire_bytes / 1e6 / wall);
  int pc = 0;
  double other = 0;
  for (auto& [name, after] : cpu_after) {
    const double used = after - cpu_before[name];
    if (name.starts_with("rtc-pc-")) {
      state.counters[pc++ == 0 ? "cpu_sender_loop" : "cpu_receiver_loop"] = used / wall;
    } else if (name == "rtc-glib") {
      state.counters["cpu_ice_thread"] = used / wall;
    } else if (name == "session-rt") {
      // Both hosts name their threads alike, so this is the sum of four threads and can exceed
      // 1.0.
      state.counters["cpu_runtime"] = used / wall;
    } else {
      other += used;
    }
  }
  state.counters["cpu_other"] = other / wall;
  offering->close();
  answering->close();
  // Leaves the runtimes running for a moment, so that work started by closing can finish before
  // the hosts are destroyed.
  std::this_thread::sleep_for(200ms);
}
// The same amount as in rtc_bench, and real time because the work is done on other threads.
BENCHMARK(BM_SessionThroughput)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
