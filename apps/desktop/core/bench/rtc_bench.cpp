// Throughput of one data channel between two connections in one process over
// loopback, written with the sessions' back-pressure (write while at most
// 2 MiB is buffered, resume at the 512 KiB low-threshold event), in binary
// messages of 32,785 bytes. Reports payload MB/s and the CPU seconds of each
// end's connection thread, of the shared ICE (GLib) thread and of the rest.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "rtc/api.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer_connection.hpp"

namespace {

using namespace kovalin::rtc;
using namespace std::chrono_literals;

// Connects two peer connections through an offer and answer made in place, then pushes messages
// from a to b and waits until b has counted them. Link holds the connections and the state that
// their callbacks share under one mutex: the open flag, the received bytes and the candidates that
// came too early. The writer has a mutex and condition variable of its own for back-pressure. CPU
// use is the difference between two readings of the thread table, taken just outside the timed
// stretch.
constexpr std::size_t kMessage = 32785;
constexpr std::size_t kHigh = 2 * 1024 * 1024;
constexpr std::size_t kLow = 512 * 1024;

// CPU seconds per thread name, from /proc/self/task.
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
    // The thread name stands in parentheses and may itself hold spaces or a closing one, so fields
    // are counted from the last. A thread that ended in the meantime gives an empty line and is
    // skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // What follows the name starts at field 3; fields 14 and 15 are user and system time in clock
    // ticks.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) stime = std::stoul(field);
    }
    // Threads that share a name are added up.
    out[name] += (utime + stime) / tick;
  }
  ::closedir(d);
  return out;
}

struct Link {
  std::shared_ptr<Api> api = Api::create();
  std::shared_ptr<PeerConnection> a, b;
  std::shared_ptr<DataChannel> out;
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::uint64_t received = 0;
  std::vector<IceCandidateInit> to_a, to_b;
  bool a_ready = false, b_ready = false;

  // The callbacks are set before any description is, since candidates can come as soon as a local
  // one is applied. Returns false if a step fails or the channel has not opened within 15 seconds.
  bool connect() {
    Configuration config;
    config.host_addresses = {"127.0.0.1"};
    auto pa = api->create_peer_connection(config);
    auto pb = api->create_peer_connection(config);
    if (!pa || !pb) return false;
    a = *pa;
    b = *pb;
    // Candidates are held until the other side has its remote description.
    a->on_local_candidate([this](std::optional<IceCandidateInit> c) { relay(c, to_b, b_ready, b); });
    b->on_local_candidate([this](std::optional<IceCandidateInit> c) { relay(c, to_a, a_ready, a); });
    b->on_data_channel([this](std::shared_ptr<DataChannel> ch) {
      ch->on_message([this](std::span<const std::uint8_t> data, bool) {
        std::lock_guard l(m);
        received += data.size();
        cv.notify_all();
      });
    });
    auto ch = a->create_data_channel("kovalin/1");
    if (!ch) return false;
    out = *ch;
    out->on_open([this] {
      std::lock_guard l(m);
      open = true;
      cv.notify_all();
    });
    auto offer = a->create_offer();
    if (!offer || !a->set_local_description(*offer) || !b->set_remote_description(*offer)) return false;
    flush(to_b, b_ready, b);
    auto answer = b->create_answer();
    if (!answer || !b->set_local_description(*answer) || !a->set_remote_description(*answer)) return false;
    flush(to_a, a_ready, a);
    std::unique_lock l(m);
    // The flag is tested under the lock, so an opening that came before this wait still counts.
    return cv.wait_for(l, 15s, [&] { return open; });
  }
  void relay(std::optional<IceCandidateInit> c, std::vector<IceCandidateInit>& held, bool& ready,
             std::shared_ptr<PeerConnection>& to) {
    if (!c) return;
    std::unique_lock l(m);
    if (!ready) {
      held.push_back(*c);
      return;
    }
    l.unlock();
    // A thread of its own keeps the reporting callback from waiting on the other connection; the
    // weak pointer keeps that thread from prolonging the connection's life.
    std::thread([c = *c, weak = std::weak_ptr<PeerConnection>(to)] {
      if (auto p = weak.lock()) (void)p->add_remote_candidate(c);
    }).detach();
  }
  // Call it once `to` has its remote description. Setting the flag and taking the list under one
  // lock means a candidate is either in the list or sees the flag, so none is lost between the
  // two.
  void flush(std::vector<IceCandidateInit>& held, bool& ready, std::shared_ptr<PeerConnection>& to) {
    std::vector<IceCandidateInit> now;
    {
      std::lock_guard l(m);
      ready = true;
      now.swap(held);
    }
    for (auto& c : now) (void)to->add_remote_candidate(c);
  }
};

void BM_DataChannelThroughput(benchmark::State& state) {
  Link link;
  if (!link.connect()) {
    state.SkipWithError("connection did not open");
    return;
  }
  std::mutex wm;
  std::condition_variable wcv;
  // The low event notifies without holding wm, so it can fall between the check and the wait
  // below; the 200 ms limit then makes the writer look again.
  link.out->set_buffered_amount_low_threshold(kLow);
  link.out->on_buffered_amount_low([&] { wcv.notify_all(); });
  const std::uint64_t per_iteration = static_cast<std::uint64_t>(state.range(0)) * 1024 * 1024;
  std::vector<std::uint8_t> buf(kMessage, 0x5A);
  auto cpu_before = cpu_by_thread();
  auto wall_before = std::chrono::steady_clock::now();
  std::uint64_t target = 0;
  for (auto _ : state) {
    target += per_iteration;
    for (std::uint64_t sent = 0; sent < per_iteration; sent += buf.size()) {
      std::unique_lock l(wm);
      while (link.out->buffered_amount() > kHigh) wcv.wait_for(l, 200ms);
      l.unlock();
      if (!link.out->send(buf)) {
        state.SkipWithError("send failed");
        return;
      }
    }
    std::unique_lock l(link.m);
    // The target is rounded down to whole messages: 512 MiB takes 16,376 messages to cover, and
    // the wait ends with 16,375 of them, 536,854,375 bytes.
    link.cv.wait(l, [&] { return link.received >= target - target % kMessage; });
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  auto cpu_after = cpu_by_thread();
  state.SetBytesProcessed(static_cast<std::int64_t>(link.received));
  state.counters["MB/s"] = benchmark::Counter(link.received / 1e6 / wall);
  // Connection threads are numbered in creation order: the sender's first.
  int pc = 0;
  double other = 0;
  for (auto& [name, after] : cpu_after) {
    // A name that was absent from the first reading counts from zero.
    double used = after - cpu_before[name];
    if (name.starts_with("rtc-pc-")) {
      // The map is walked in the order of its names, so the first match is taken as the sender.
      // Divided by wall time, 1.0 means one core kept busy.
      state.counters[pc++ == 0 ? "cpu_sender_loop" : "cpu_receiver_loop"] = used / wall;
    } else if (name == "rtc-glib") {
      state.counters["cpu_ice_thread"] = used / wall;
    } else {
      other += used;
    }
  }
  state.counters["cpu_other"] = other / wall;
  link.a->close();
  link.b->close();
}
BENCHMARK(BM_DataChannelThroughput)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
