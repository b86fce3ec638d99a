// Data-channel messages from a peer, decoded and routed by two sessions: one
// the peer opened (its offers start streams) and one this device opened with
// two outgoing streams. Input: records of [flags][length: 2 bytes][message];
// flags bit 0 = text, bit 1 = to the outgoing session. Streams are read at
// the end, so full inboxes and held messages are reached too.
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/log.hpp"
#include "session/host.hpp"
#include "session/registry.hpp"
#include "session/session.hpp"

using namespace kovalin;
using namespace kovalin::session;

namespace {

// Every send succeeds at once and the buffered amount stays at zero, so a session writing here
// never sees back-pressure. The message handler is dropped because the fuzz loop calls
// handle_channel_message directly.
class QuietChannel final : public Channel {
 public:
  const std::string& label() const override { return label_; }
  Status send_text(std::string_view) override { return {}; }
  Status send_binary(std::span<const std::uint8_t>) override { return {}; }
  std::size_t buffered_amount() const override { return 0; }
  void set_buffered_amount_low_threshold(std::size_t) override {}
  // Runs the handler inside the registration call, so whoever registers must be ready to be told
  // the channel is open before on_open returns.
  void on_open(std::function<void()> h) override { h(); }
  void on_message(MessageHandler) override {}
  void on_close(std::function<void()>) override {}
  void on_buffered_amount_low(std::function<void()>) override {}
  void pause_receiving() override {}
  void resume_receiving() override {}
  void close() override {}

 private:
  std::string label_ = "kovalin/1";
};

class QuietConnection final : public Connection {
 public:
  rtc::PeerConnectionState state() const override { return rtc::PeerConnectionState::Connected; }
  std::optional<rtc::CandidatePair> selected_candidate_pair() const override { return std::nullopt; }
  void close() override {}
};

// Everything asynchronous is given this one io_context, which runs only inside settle, so the same
// input replays in the same order. Members are destroyed in reverse: the kept inboxes go first and
// io last, after all that may still refer to its executor.
class FuzzHost final : public SessionHost {
 public:
  SessionRegistry& sessions() override { return registry; }
  std::shared_ptr<Clock> clock() override { return fake; }
  boost::asio::any_io_executor executor() override { return io.get_executor(); }
  engine::BlockingPool& blocking() override { return pool; }
  void mark_changed() override {}
  protocol::Settings settings() override { return {}; }
  std::vector<protocol::IceServer> ice_servers() override { return {}; }
  boost::asio::awaitable<bool> send_signal(std::string, std::string, std::string, nlohmann::json) override {
    co_return true;
  }
  boost::asio::awaitable<void> run_incoming_transfer(std::shared_ptr<Session>, protocol::TransferNumber, Inbox inbox,
                                                     protocol::control::Offer) override {
    // Parks the inbox unread and finishes. Moving it into kept lets it outlive this coroutine, so
    // later messages for the stream pile up towards the capacity checked at the end.
    kept.push_back(std::move(inbox));
    co_return;
  }

  boost::asio::io_context io;
  engine::BlockingPool pool{1};
  std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
  SessionRegistry registry;
  std::vector<Inbox> kept;
};

void settle(FuzzHost& host) {
  // An io_context that has run out of work stays stopped, and poll would then return without
  // running anything; restart clears that state. poll runs only handlers that are ready and never
  // waits.
  host.io.restart();
  host.io.poll();
}

void drain(Inbox& inbox) {
  while (inbox.try_next()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::set_filter("off");  // malformed input is the point; its warnings are not
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto host = std::make_shared<FuzzHost>();
  auto theirs = Session::create(host, host->fake, "sid-a", "peer", false, std::make_shared<QuietConnection>());
  auto ours = Session::create(host, host->fake, "sid-b", "peer", true, std::make_shared<QuietConnection>());
  theirs->attach_channel(std::make_shared<QuietChannel>());
  ours->attach_channel(std::make_shared<QuietChannel>());
  auto [n1, out1] = ours->open_stream();
  auto [n2, out2] = ours->open_stream();

  std::size_t pos = 0;
  // A record needs its three header bytes; one or two bytes left at the end are ignored.
  while (pos + 3 <= size) {
    const std::uint8_t flags = data[pos];
    // The length is big-endian: bytes 01 02 mean 258. It is then cut to what remains, so with size
    // 10 and pos 3 the message is 7 bytes. A length of zero still delivers an empty message.
    std::size_t len = (std::size_t{data[pos + 1]} << 8) | data[pos + 2];
    pos += 3;
    len = std::min(len, size - pos);
    auto& target = (flags & 2) ? ours : theirs;
    target->handle_channel_message(std::span(data + pos, len), flags & 1);
    pos += len;
    // Runs the work this message started before the next one arrives, so an accepted offer can
    // have its inbox parked before data for it follows.
    settle(*host);
  }
  if (theirs->stream_count() > kMaxIncomingStreams) __builtin_trap();
  for (auto& inbox : host->kept) {
    // The size is checked before draining, since reading first would hide an overfilled inbox.
    if (inbox.size() > kIncomingInboxCapacity) __builtin_trap();
    drain(inbox);
  }
  drain(out1);
  drain(out2);
  // Lets work made ready by the reads run while both sessions are still open; the pool is shut
  // down only after the closes have settled too.
  settle(*host);
  theirs->close();
  ours->close();
  settle(*host);
  host->pool.shutdown();
  return 0;
}
