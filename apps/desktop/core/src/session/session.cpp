#include "session/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

#include "common/log.hpp"
#include "session/host.hpp"
#include "session/registry.hpp"

namespace kovalin::session {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto l = log::get("kovalin_core::session");
  return l;
}

// Closes a peer connection and waits for it; its failures are not ours.
void close_session_task(const std::shared_ptr<Connection>& pc) {
  if (pc) pc->close();
}

// Runs on a strand (see write_frame): the operator's two branches share it.
asio::awaitable<void> woken_or_timeout(engine::Watch<std::uint64_t>::Receiver& woken, const Clock& clock) {
  (void)co_await (woken.changed() || clock.sleep_for(kBufferWaitLimit));
}

}  // namespace

std::shared_ptr<Session> Session::create(std::weak_ptr<SessionHost> host, std::shared_ptr<Clock> clock,
                                         std::string sid, std::string peer_device, bool initiator,
                                         std::shared_ptr<Connection> peer_connection) {
  return std::make_shared<Session>(Private{}, std::move(host), std::move(clock), std::move(sid),
                                   std::move(peer_device), initiator, std::move(peer_connection));
}

Session::Session(Private, std::weak_ptr<SessionHost> host, std::shared_ptr<Clock> clock, std::string sid,
                 std::string peer_device, bool initiator, std::shared_ptr<Connection> peer_connection)
    : host_(std::move(host)),
      clock_(std::move(clock)),
      sid_(std::move(sid)),
      peer_device_(std::move(peer_device)),
      initiator_(initiator),
      peer_connection_(std::move(peer_connection)),
      last_activity_(clock_->monotonic()) {}

std::shared_ptr<Channel> Session::data_channel() const {
  std::lock_guard lock(channel_mutex_);
  return channel_;
}

SessionState Session::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::size_t Session::stream_count() const {
  std::lock_guard lock(inboxes_mutex_);
  return inboxes_.size();
}

// ---------------------------------------------------------------- streams

std::pair<protocol::TransferNumber, Inbox> Session::open_stream() {
  const protocol::TransferNumber n = next_stream_.fetch_add(1);
  auto [sender, reader] = make_inbox(kOutgoingInboxCapacity);
  std::optional<InboxSender> replaced;
  {
    std::lock_guard lock(inboxes_mutex_);
    auto [it, inserted] = inboxes_.try_emplace(n, sender);
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(sender);
    }
  }
  // A close that ran between taking the number and storing the inbox emptied
  // the table before ours was in it: empty it again so this inbox ends too.
  if (state() == SessionState::Closed) {
    std::map<protocol::TransferNumber, InboxSender> dropped;
    std::lock_guard lock(inboxes_mutex_);
    dropped.swap(inboxes_);
  }
  return {n, std::move(reader)};
}

void Session::close_stream(protocol::TransferNumber s) {
  std::optional<InboxSender> dropped;
  {
    std::lock_guard lock(inboxes_mutex_);
    if (auto it = inboxes_.find(s); it != inboxes_.end()) {
      dropped.emplace(std::move(it->second));
      inboxes_.erase(it);
    }
  }
  std::lock_guard lock(activity_mutex_);
  last_activity_ = clock_->monotonic();
}

std::chrono::steady_clock::duration Session::idle_for() const {
  {
    std::lock_guard lock(inboxes_mutex_);
    if (!inboxes_.empty()) return {};
  }
  const auto now = clock_->monotonic();
  std::lock_guard lock(activity_mutex_);
  if (now < last_activity_) return {};
  return now - last_activity_;
}

void Session::accept_incoming_stream(protocol::TransferNumber s, protocol::control::Offer offer) {
  if (initiator_) return;
  {
    std::lock_guard lock(inboxes_mutex_);
    if (inboxes_.size() >= kMaxIncomingStreams) return;
  }
  auto host = host_.lock();
  if (!host) return;
  auto [sender, reader] = make_inbox(kIncomingInboxCapacity);
  bool replaced = false;
  std::optional<InboxSender> old;
  {
    std::lock_guard lock(inboxes_mutex_);
    auto [it, inserted] = inboxes_.try_emplace(s, sender);
    if (!inserted) {
      replaced = true;
      old.emplace(std::move(it->second));
      it->second = std::move(sender);
    }
  }
  // A repeated offer under a running number ends that stream; the new inbox
  // has no reader and the number stays taken until the stream is closed.
  if (replaced) return;
  // The task holds the host for its whole run, as any task of the engine does.
  auto ex = host->executor();
  asio::co_spawn(
      ex,
      [](std::shared_ptr<SessionHost> host, std::shared_ptr<Session> session, protocol::TransferNumber s,
         Inbox inbox, protocol::control::Offer offer) -> asio::awaitable<void> {
        co_await host->run_incoming_transfer(std::move(session), s, std::move(inbox), std::move(offer));
      }(std::move(host), shared_from_this(), s, std::move(reader), std::move(offer)),
      asio::detached);
}

// ---------------------------------------------------------------- close

void Session::close() {
  auto self = shared_from_this();  // leaving the registry must not end us mid-call
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == SessionState::Closed) return;
    state_ = SessionState::Closed;
    state_watch_.send(SessionState::Closed);
  }
  {
    std::map<protocol::TransferNumber, InboxSender> dropped;
    {
      std::lock_guard lock(inboxes_mutex_);
      dropped.swap(inboxes_);
    }
  }
  wake_writers();
  auto host = host_.lock();
  if (host) {
    host->sessions().remove(*this);
    host->mark_changed();
  }
  // The connection's close waits for its own thread: never on a runtime or
  // transport thread when a pool is there to take it.
  if (host && host->blocking().post([pc = peer_connection_] { close_session_task(pc); })) return;
  close_session_task(peer_connection_);
}

void Session::wake_writers() {
  wakeup_.modify([](std::uint64_t& v) { ++v; });
}

// ---------------------------------------------------------------- sending

boost::asio::awaitable<Status> Session::send_control(const protocol::Control& message) {
  auto channel = data_channel();
  if (!channel) co_return fail(Errc::not_open);
  std::string text = protocol::serialize_control(message);
  if (state() == SessionState::Closed) co_return fail(Errc::closed);
  co_return channel->send_text(text);
}

boost::asio::awaitable<Status> Session::write_frame(std::span<const std::uint8_t> frame) {
  auto channel = data_channel();
  if (!channel) co_return fail(Errc::not_open);
  while (channel->buffered_amount() > kMaxBufferedAmount) {
    // Armed before the amount is read again: a low event in between is seen,
    // not lost for a whole wait.
    auto woken = wakeup_.subscribe();
    if (channel->buffered_amount() <= kMaxBufferedAmount) break;
    if (state() == SessionState::Closed) co_return fail(Errc::closed);
    // On a strand of its own: on a multi-threaded runtime the two branches of
    // `||` would otherwise run, and cancel each other, on two threads at once.
    co_await asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor), woken_or_timeout(woken, *clock_),
                            asio::use_awaitable);
  }
  if (state() == SessionState::Closed) co_return fail(Errc::closed);
  co_return channel->send_binary(frame);
}

// ---------------------------------------------------------------- channel

void Session::attach_channel(std::shared_ptr<Channel> channel) {
  if (!channel) return;
  {
    std::lock_guard lock(channel_mutex_);
    if (channel_) return;
    channel_ = channel;
  }
  std::weak_ptr<Session> weak = weak_from_this();
  channel->on_message([weak](std::span<const std::uint8_t> bytes, bool is_text) {
    if (auto self = weak.lock()) self->handle_channel_message(bytes, is_text);
  });
  channel->on_close([weak] {
    if (auto self = weak.lock()) self->close();
  });
  // The open handler reaches the channel through the session: a handler
  // holding its own channel would keep it alive for ever.
  channel->on_open([weak] {
    if (auto self = weak.lock()) {
      if (auto ch = self->data_channel()) self->on_channel_open(ch);
    }
  });
}

void Session::on_channel_open(const std::shared_ptr<Channel>& channel) {
  channel->set_buffered_amount_low_threshold(kBufferedAmountLow);
  std::weak_ptr<Session> weak = weak_from_this();
  channel->on_buffered_amount_low([weak] {
    if (auto self = weak.lock()) self->wake_writers();
  });
  if (peer_connection_) {
    if (auto pair = peer_connection_->selected_candidate_pair()) relay_.store(pair->relayed());
  }
  {
    // Only from connecting: a session closed meanwhile stays closed.
    std::lock_guard lock(state_mutex_);
    if (state_ == SessionState::Connecting) {
      state_ = SessionState::Open;
      state_watch_.send(SessionState::Open);
    }
  }
  if (auto host = host_.lock()) host->mark_changed();
}

void Session::handle_channel_message(std::span<const std::uint8_t> bytes, bool is_text) {
  InboxItem item;
  protocol::TransferNumber s = 0;
  if (is_text) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto message = protocol::deserialize_control(text);
    if (!message) {
      logger()->warn("ignored malformed control message");
      return;
    }
    if (auto* offer = std::get_if<protocol::control::Offer>(&*message)) {
      const auto number = offer->s;
      accept_incoming_stream(number, std::move(*offer));
      return;
    }
    s = protocol::control_transfer_number(*message);
    item = std::move(*message);
  } else {
    auto frame = protocol::decode_frame(Bytes(bytes.begin(), bytes.end()));
    if (!frame) {
      logger()->warn("ignored malformed frame");
      return;
    }
    s = std::visit([](const auto& f) { return f.transfer; }, *frame);
    item = std::move(*frame);
  }

  std::optional<InboxSender> sender;
  {
    std::lock_guard lock(inboxes_mutex_);
    if (auto it = inboxes_.find(s); it != inboxes_.end()) sender.emplace(it->second);
  }
  if (!sender) return;
  if (sender->try_send(item) != InboxSender::Put::full) return;  // sent, or the reader is gone
  // A full inbox: hold this message and everything after it until the reader
  // makes room. The transport thread must not wait, so a runtime task does.
  auto channel = data_channel();
  deliver_later(std::move(*sender), std::move(item), std::move(channel));
}

void Session::deliver_later(InboxSender sender, InboxItem item, std::shared_ptr<Channel> channel) {
  auto host = host_.lock();
  if (!host || !channel) return;  // no runtime left to wait on: the message is dropped
  channel->pause_receiving();
  asio::co_spawn(
      host->executor(),
      [](InboxSender sender, InboxItem item, std::shared_ptr<Channel> channel) -> asio::awaitable<void> {
        (void)co_await sender.send(std::move(item));
        channel->resume_receiving();
      }(std::move(sender), std::move(item), std::move(channel)),
      asio::detached);
}

void data_channel_handler(const std::weak_ptr<Session>& session, std::shared_ptr<Channel> channel) {
  auto self = session.lock();
  if (!self || !channel) return;
  if (channel->label() == kChannelLabel) self->attach_channel(std::move(channel));
}

}  // namespace kovalin::session
