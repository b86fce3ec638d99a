/*
 * Queues outgoing messages and passes opening, incoming data, errors and closing to the user's
 * handlers. `send` stores a message and posts a task to the event loop, which asks the transport
 * to service its channels. The state is atomic, while the queue and the handlers each have their
 * own mutex. The transport is held weakly, so every task must lock it first and cope with its
 * being gone.
 */
#include "rtc/data_channel.hpp"

#include <cassert>

#include "rtc/event_loop.hpp"
#include "rtc/sctp_transport.hpp"

namespace kovalin::rtc {

DataChannel::DataChannel(Key, std::shared_ptr<EventLoop> loop, std::weak_ptr<SctpTransport> transport, DcepOpen open,
                         std::size_t max_message_size)
    : loop_(std::move(loop)),
      transport_(std::move(transport)),
      open_(std::move(open)),
      max_message_size_(max_message_size) {}

// The high bit of the DCEP channel type marks unordered delivery: 0x00 gives true, 0x80 and 0x81
// give false.
bool DataChannel::ordered() const { return (static_cast<std::uint8_t>(open_.channel_type) & 0x80) == 0; }

std::optional<std::uint16_t> DataChannel::stream_id() const {
  // A negative value stands for no stream id yet.
  int id = stream_id_.load();
  if (id < 0) return std::nullopt;
  return static_cast<std::uint16_t>(id);
}

Status DataChannel::send(std::span<const std::uint8_t> binary) { return enqueue(binary, false); }

Status DataChannel::send(std::string_view text) {
  return enqueue(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true);
}

Status DataChannel::enqueue(std::span<const std::uint8_t> bytes, bool is_text) {
  State s = state_.load();
  if (s == State::Connecting) return kovalin::fail(Errc::not_open);
  if (s != State::Open) return kovalin::fail(Errc::closed);
  if (bytes.size() > max_message_size_) return kovalin::fail(Errc::message_too_large);
  Message m;
  if (bytes.empty()) {
    // SCTP cannot carry an empty message: one byte under the "empty" PPID.
    m.bytes.assign(1, 0);
    m.ppid = is_text ? PpidStringEmpty : PpidBinaryEmpty;
    // The filler byte is not the user's data, so it does not count as buffered.
    m.size = 0;
  } else {
    m.bytes.assign(bytes.begin(), bytes.end());
    m.ppid = is_text ? PpidString : PpidBinary;
    m.size = bytes.size();
  }
  bool post;
  {
    std::lock_guard lock(queue_mutex_);
    buffered_.fetch_add(m.size);
    queue_.push_back(std::move(m));
    // One pending task serves many sends: three messages queued before it runs cause a single
    // post.
    post = !flush_posted_;
    flush_posted_ = true;
  }
  if (post) {
    loop_->post([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->queue_mutex_);
        // Cleared before the transport is serviced, so a send arriving meanwhile posts a new task
        // and its message is not left waiting.
        self->flush_posted_ = false;
      }
      if (auto t = self->transport_.lock()) t->service();
    });
  }
  return {};
}

void DataChannel::on_open(std::function<void()> handler) {
  set_handler(&Handlers::open, std::move(handler));
  // The handler is stored before the state is read, so an opening in between is not missed;
  // `open_fired_` stops a second call.
  if (state_.load() == State::Open) {
    loop_->post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->fire_open_once();
    });
  }
}

void DataChannel::on_message(MessageHandler handler) { set_handler(&Handlers::message, std::move(handler)); }

void DataChannel::on_buffered_amount_low(std::function<void()> handler) {
  set_handler(&Handlers::low, std::move(handler));
}

void DataChannel::on_close(std::function<void()> handler) { set_handler(&Handlers::close, std::move(handler)); }

void DataChannel::on_error(std::function<void(Error)> handler) { set_handler(&Handlers::error, std::move(handler)); }

void DataChannel::pause_receiving() { paused_.store(true); }

void DataChannel::resume_receiving() {
  if (!paused_.exchange(false)) return;
  loop_->post([weak = transport_] {
    if (auto t = weak.lock()) t->service();
  });
}

void DataChannel::close() {
  State s = state_.load();
  do {
    // A failed exchange reloads `s`, so this test runs again and only one caller goes on to post
    // the close.
    if (s == State::Closing || s == State::Closed) return;
  } while (!state_.compare_exchange_weak(s, State::Closing));
  {
    std::lock_guard lock(handlers_mutex_);
    handlers_ = {};
  }
  loop_->post([weak = transport_, self = shared_from_this()] {
    if (auto t = weak.lock()) t->close_channel(self);
    else self->set_closed(false);
  });
}

void DataChannel::set_open() {
  State expected = State::Connecting;
  // A channel already closing stays so; a late open cannot revive it.
  if (!state_.compare_exchange_strong(expected, State::Open)) return;
  fire_open_once();
}

void DataChannel::fire_open_once() {
  if (open_fired_ || state_.load() != State::Open) return;
  auto h = handler(&Handlers::open);
  // Returning before the flag is set lets a handler added later still get its call.
  if (!h) return;
  open_fired_ = true;
  (*h)();
}

void DataChannel::deliver(std::span<const std::uint8_t> bytes, bool is_text) {
  if (auto h = handler(&Handlers::message)) (*h)(bytes, is_text);
}

void DataChannel::report_error(Error error) {
  if (auto h = handler(&Handlers::error)) (*h)(std::move(error));
}

void DataChannel::set_closed(bool notify) {
  if (state_.exchange(State::Closed) == State::Closed) return;
  {
    // The transport sends the front message through a pointer (see
    // SctpTransport::flush_channel); clearing off the loop could free it.
    assert(loop_->on_loop_thread() || !transport_.lock());
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
  }
  std::shared_ptr<std::function<void()>> h;
  {
    std::lock_guard lock(handlers_mutex_);
    if (notify) h = handlers_.close;
    handlers_ = {};
  }
  // Called with no lock held, so the handler may call back into the channel.
  if (h) (*h)();
}

void DataChannel::release_buffered(std::size_t bytes) {
  if (bytes == 0) return;
  std::size_t before = buffered_.fetch_sub(bytes);
  std::size_t after = before - bytes;
  std::size_t threshold = low_threshold_.load();
  // Fires only on crossing: with a threshold of 100, going from 150 to 90 calls the handler, and
  // 90 to 40 does not.
  if (before > threshold && after <= threshold) {
    if (auto h = handler(&Handlers::low)) (*h)();
  }
}

}  // namespace kovalin::rtc
