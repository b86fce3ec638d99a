// Messages per second over one LAN link on loopback: B pushes a burst of
// small texts onto its link to A; the burst ends with a signed signal, and
// the time runs until A has handled it (A handles a link's messages in
// order, so every text before it was read and handled too).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <thread>

#include "engine/engine.hpp"
#include "identity/signed_envelope.hpp"
#include "lan/link.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace kovalin;

// Runs two engines on one shared runtime, A listening on a loopback port and B dialling it, and
// times how fast A works through what B pushes. The constructor does all the wiring, the benchmark
// then pushes straight onto B's end of the link, and the destructor takes everything down in
// order. The sign that a burst is through is B's entry in A's route table, so that table is
// cleared before each burst.
struct Pair {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kovalin-lan-bench-" + std::to_string(::getpid()));
  std::unique_ptr<engine::Runtime> runtime = std::make_unique<engine::Runtime>(4, 4);
  std::shared_ptr<engine::Engine> a, b;
  std::optional<tcp::acceptor> acceptor;
  lan::LanRoute link;

  std::shared_ptr<engine::Engine> make(const std::string& tag) {
    engine::EngineConfig c;
    c.data_dir = dir / tag;
    c.default_receive_dir = dir / (tag + "-in");
    c.default_device_name = tag;
    return *engine::Engine::create(c, *runtime, engine::EngineDeps{nullptr, nullptr, false});
  }
  Pair() {
    a = make("a");
    b = make("b");
    a->trust_device(b->self_info(), "sas");
    b->trust_device(a->self_info(), "sas");
    // Port 0 lets the system pick a free port; it is read back below and given to B as A's
    // address.
    acceptor.emplace(asio::make_strand(runtime->executor()), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(acceptor->get_executor(), accept(), asio::detached);
    const std::string at = "127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());
    b->nearby().with([&](auto& m) { m[a->identity().id] = engine::NearbyPeer{a->identity().id, "a", "", "", {at}, 0, ""}; });
    // Blocks until B's attempt has ended, so the accept loop has to be running by now.
    link = asio::co_spawn(asio::make_strand(runtime->executor()), lan::lan_route_to_peer(b, a->identity().id),
                          asio::use_future)
               .get();
  }
  // The acceptor closes first, which ends accept() with an error. The folder goes last because the
  // engines keep their data in it.
  ~Pair() {
    boost::system::error_code ec;
    acceptor->close(ec);
    acceptor.reset();
    link.reset();
    a.reset();
    b.reset();
    runtime.reset();
    std::filesystem::remove_all(dir, ec);
  }
  asio::awaitable<void> accept() {
    auto counter = std::make_shared<std::atomic<int>>(0);
    for (;;) {
      auto [ec, s] = co_await acceptor->async_accept(asio::make_strand(runtime->executor()),
                                                    asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Counted before the connection's coroutine starts; that coroutine shares the same counter.
      ++*counter;
      auto ex = s.get_executor();
      asio::co_spawn(ex, lan::accept_lan_connection(std::move(s), a, counter), asio::detached);
    }
  }
  bool routed() {
    return a->lan_routes().with([&](auto& m) { return m.contains(b->identity().id); });
  }
};

void BM_LinkMessages(benchmark::State& state) {
  Pair p;
  if (!p.link) {
    state.SkipWithError("no link");
    return;
  }
  const std::string text = R"({"t":"x","pad":")" + std::string(80, 'p') + R"("})";
  const std::string marker =
      lan::lan_signal_text(*identity::sign_envelope(p.b->identity(), p.a->identity().id, "-", "poke", {{"id", "t"}}));
  const auto burst = state.range(0);
  for (auto _ : state) {
    p.a->lan_routes().with([](auto& m) { m.clear(); });
    for (std::int64_t i = 0; i < burst; ++i) p.link->push(text);
    // Handling the signed marker puts B back into the table, which ends the wait below.
    p.link->push(marker);
    while (!p.routed()) std::this_thread::yield();
  }
  // The marker counts as a message too: a burst of 10,000 gives 10,001 items.
  state.SetItemsProcessed(state.iterations() * (burst + 1));
}
BENCHMARK(BM_LinkMessages)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
