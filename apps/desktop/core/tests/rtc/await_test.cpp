// The awaitable forms, as runtime tasks use them: from coroutines on an Asio
// executor, never blocking it, always resuming on it. Arguments are named
// values: g++ 12 copies an aggregate temporary built inside a co_await
// expression bytewise and then frees what it points to twice.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "dtls_link.hpp"
#include "pc_pair.hpp"
#include "rtc/api.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer_connection.hpp"

namespace kovalin::rtc {
namespace {

namespace asio = boost::asio;
using namespace test;
using Strand = asio::strand<asio::thread_pool::executor_type>;

// Runs `body` on a strand of a four-thread pool and waits for it; what the
// coroutine found wrong comes back as text (gtest's assertions do not work
// across a co_await).
// (A template, not a std::function: g++ 12 warns of a mismatched delete when
// a coroutine's frame is built through std::function's invoker.)
template <class Body>
std::vector<std::string> run_on_strand(Body body) {
  asio::thread_pool pool(4);
  Strand strand = asio::make_strand(pool.get_executor());
  std::vector<std::string> problems;
  Signal done;
  asio::co_spawn(strand, body(strand, problems), [&](std::exception_ptr e) {
    if (e) problems.emplace_back("the coroutine threw");
    done.set();
  });
  if (!done.wait(60s)) problems.emplace_back("the coroutine did not finish");
  pool.join();
  return problems;
}

// Candidates of one side, held on the strand until the other side has its
// remote description, then added with the awaitable form.
struct CandidateRelay : std::enable_shared_from_this<CandidateRelay> {
  CandidateRelay(Strand s, std::shared_ptr<PeerConnection> pc) : strand(std::move(s)), to(std::move(pc)) {}
  Strand strand;
  std::shared_ptr<PeerConnection> to;
  bool ready = false;
  std::vector<IceCandidateInit> held;

  void take(std::optional<IceCandidateInit> c) {  // on the sending side's loop
    if (!c) return;
    asio::post(strand, [self = shared_from_this(), c = *c] {
      if (self->ready) self->add(c);
      else self->held.push_back(c);
    });
  }
  void open() {  // on the strand
    ready = true;
    for (auto& c : held) add(c);
    held.clear();
  }
  void add(IceCandidateInit c) {
    asio::co_spawn(strand, to->async_add_remote_candidate(std::move(c)), asio::detached);
  }
};

TEST(PeerConnectionAwait, NegotiatesOpensAndClosesResumingOnTheCallersStrand) {
  auto api = Api::create();
  auto problems = run_on_strand([api](Strand strand, std::vector<std::string>& problems) -> asio::awaitable<void> {
    auto check = [&](bool ok, const char* what) {
      if (!ok) problems.emplace_back(what);
      if (!strand.running_in_this_thread()) problems.emplace_back(std::string("not on the strand after: ") + what);
    };
    Configuration config;
    config.host_addresses = {"127.0.0.1"};
    auto made_a = co_await api->async_create_peer_connection(config);
    check(made_a.has_value(), "create a");
    auto made_b = co_await api->async_create_peer_connection(config);
    check(made_b.has_value(), "create b");
    Configuration unusable = config;
    unusable.ice_servers.push_back({{"turns:127.0.0.1:5349"}, "u", "p"});
    check(!co_await api->async_create_peer_connection(unusable), "create with an unusable server fails");
    if (!made_a || !made_b) co_return;
    auto a = *made_a, b = *made_b;

    auto to_a = std::make_shared<CandidateRelay>(strand, a), to_b = std::make_shared<CandidateRelay>(strand, b);
    a->on_local_candidate([to_b](std::optional<IceCandidateInit> c) { to_b->take(std::move(c)); });
    b->on_local_candidate([to_a](std::optional<IceCandidateInit> c) { to_a->take(std::move(c)); });

    std::string label = "kovalin/1";
    auto channel = co_await a->async_create_data_channel(label);
    check(channel.has_value(), "create a channel");
    auto offer = co_await a->async_create_offer();
    check(offer.has_value(), "offer");
    check(!co_await b->async_create_answer(), "answer before an offer fails");
    check((co_await a->async_set_local_description(*offer)).has_value(), "set the local offer");
    check((co_await b->async_set_remote_description(*offer)).has_value(), "set the remote offer");
    to_b->open();
    auto answer = co_await b->async_create_answer();
    check(answer.has_value(), "answer");
    check((co_await b->async_set_local_description(*answer)).has_value(), "set the local answer");
    check((co_await a->async_set_remote_description(*answer)).has_value(), "set the remote answer");
    to_a->open();

    asio::steady_timer timer(strand);
    for (int i = 0; i < 750 && channel && (*channel)->state() != DataChannel::State::Open; ++i) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    check(channel && (*channel)->state() == DataChannel::State::Open, "the channel opens");
    check(a->selected_candidate_pair().has_value(), "a selected pair");

    co_await a->async_close();
    check(a->state() == PeerConnectionState::Closed, "close");
    co_await a->async_close();
    check(true, "close again");
    auto late = co_await a->async_create_offer();
    check(!late && late.error().text() == "peer connection: closed", "offer after close fails as closed");
    IceCandidateInit end_of_candidates{"", "0", 0, std::nullopt};
    check(!co_await a->async_add_remote_candidate(end_of_candidates), "candidate after close fails");
    co_await b->async_close();
    check(b->state() == PeerConnectionState::Closed, "close the other end");
  });
  for (const auto& p : problems) ADD_FAILURE() << p;
}

// A callback on the connection's loop that waits for the runtime (here: for a
// job posted to a one-thread io_context) while a runtime task on that thread
// uses the connection. Nothing the task does may wait for the loop, or
// neither side ever moves again.
TEST(PeerConnectionAwait, CallbackWaitingForTheRuntimeDoesNotDeadlockARuntimeTask) {
  using Op = std::function<asio::awaitable<bool>(PeerConnection&)>;
  const struct {
    const char* name;
    Op op;
  } cases[] = {
      {"create a channel",
       [](PeerConnection& pc) -> asio::awaitable<bool> {
         std::string label = "second";
         co_return (co_await pc.async_create_data_channel(label)).has_value();
       }},
      {"add a candidate",
       [](PeerConnection& pc) -> asio::awaitable<bool> {
         IceCandidateInit end_of_candidates{"", "0", 0, std::nullopt};
         co_return (co_await pc.async_add_remote_candidate(end_of_candidates)).has_value();
       }},
      {"set a handler and read the pair",
       [](PeerConnection& pc) -> asio::awaitable<bool> {
         pc.on_state_change([](PeerConnectionState) {});
         co_return pc.selected_candidate_pair().has_value();
       }},
      {"close",
       [](PeerConnection& pc) -> asio::awaitable<bool> {
         co_await pc.async_close();
         co_return pc.state() == PeerConnectionState::Closed;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Runtime {
      asio::io_context io;
      asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
      std::thread thread{[this] { io.run(); }};
      ~Runtime() {
        guard.reset();
        io.stop();
        thread.join();
      }
    } runtime;
    auto& io = runtime.io;
    std::thread::id runtime_id = runtime.thread.get_id();
    Signal released, finished, handler_returned;
    std::atomic<bool> released_in_time{false}, ok{false}, resumed_on_runtime{false};
    Pair p;  // after what its callbacks use, so it closes first
    ASSERT_TRUE(p.offerer && p.answerer);
    std::weak_ptr<PeerConnection> answerer = p.answerer;
    p.on_remote_channel = [&](const std::shared_ptr<DataChannel>& ch) {
      ch->on_message([&](std::span<const std::uint8_t>, bool) {
        // The task starts first (one thread, jobs in order), then the release.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
              if (auto pc = answerer.lock()) ok = co_await c.op(*pc);
              resumed_on_runtime = std::this_thread::get_id() == runtime_id;
              finished.set();
            },
            asio::detached);
        asio::post(io, [&] { released.set(); });
        released_in_time = released.wait(5s);
        handler_returned.set();
      });
    };
    auto created = p.offerer->create_data_channel("kovalin/1");
    ASSERT_TRUE(created);
    OpenLatch open;
    open.attach(**created);
    ASSERT_TRUE(p.negotiate());
    ASSERT_TRUE(open.wait());
    ASSERT_TRUE((*created)->send(std::string_view("wait for the runtime")));

    EXPECT_TRUE(finished.wait(10s));
    EXPECT_TRUE(handler_returned.wait(10s));
    EXPECT_TRUE(released_in_time) << "the runtime thread was held by the task";
    EXPECT_TRUE(ok);
    EXPECT_TRUE(resumed_on_runtime);
  }
}

}  // namespace
}  // namespace kovalin::rtc
