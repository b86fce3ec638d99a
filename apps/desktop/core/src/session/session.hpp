#pragma once
// One peer session: a peer connection to one device with its single data
// channel "kovalin/1", over which transfers run as numbered streams, each
// with a bounded inbox (1024 items when this device sends, 64 when the peer
// does).
//
// Ownership: always held by shared_ptr. The registry and the tasks that use
// a session hold it; every handler it installs on the channel or connection
// holds it weakly, so a released session is not kept alive by its own
// transport. The host is held weakly too.
//
// Locks: `state` (a leaf, taken with the state watch's own lock inside it),
// `inboxes` and `last_activity` are plain mutexes held for a few operations,
// never across a wait and never two at a time. `close` takes the registry's
// lock after releasing them, so it must not be called under that lock: scans
// collect sessions under it and close them afterwards. No transport call is
// made under any of these locks.
//
// Threads: `handle_channel_message` and the other channel handlers run on
// the transport's thread and never block. A message for a full inbox is kept,
// the channel's receiving paused (the whole association stalls, in order, and
// the peer's window closes) and a runtime task waits for room or for the
// reader's end, puts the message and resumes receiving. `close` never waits:
// the connection is closed on the blocking pool.
//
// Errors: `send_control` and `write_frame` fail "not open" before a channel
// is attached, "closed" once the session is closed, or with the channel's own
// refusal.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "runtime/watch.hpp"
#include "protocol/control.hpp"
#include "session/inbox.hpp"
#include "session/link.hpp"

namespace kovalin::session {

class SessionHost;

enum class SessionState : std::uint8_t { Connecting = 0, Open = 1, Closed = 2 };

// Bytes buffered on the channel above which `write_frame` waits, the
// threshold at which the channel wakes it again, and the longest wait.
inline constexpr std::size_t kMaxBufferedAmount = 2'097'152;
inline constexpr std::size_t kBufferedAmountLow = 524'288;
inline constexpr std::chrono::milliseconds kBufferWaitLimit{200};
// Streams the peer may run at once on a session it opened.
inline constexpr std::size_t kMaxIncomingStreams = 32;
inline constexpr std::string_view kChannelLabel = "kovalin/1";

class Session : public std::enable_shared_from_this<Session> {
  struct Private {};

 public:
  static std::shared_ptr<Session> create(std::weak_ptr<SessionHost> host, std::shared_ptr<Clock> clock,
                                         std::string sid, std::string peer_device, bool initiator,
                                         std::shared_ptr<Connection> peer_connection);
  Session(Private, std::weak_ptr<SessionHost> host, std::shared_ptr<Clock> clock, std::string sid,
          std::string peer_device, bool initiator, std::shared_ptr<Connection> peer_connection);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& sid() const { return sid_; }
  const std::string& peer_device() const { return peer_device_; }
  // True when this device sent the offer.
  bool initiator() const { return initiator_; }
  // True when the channel opened over a relay (TURN) candidate pair.
  bool relay() const { return relay_.load(); }
  const std::shared_ptr<Connection>& peer_connection() const { return peer_connection_; }
  // Null once the host is gone.
  std::shared_ptr<SessionHost> host() const { return host_.lock(); }
  const std::shared_ptr<Clock>& clock() const { return clock_; }
  // Null until `attach_channel`.
  std::shared_ptr<Channel> data_channel() const;

  SessionState state() const;
  // A receiver that has seen the current state; every change wakes it.
  engine::Watch<SessionState>::Receiver subscribe() { return state_watch_.subscribe(); }

  // Stores the channel once and installs its handlers; a second channel is
  // ignored and gets none.
  void attach_channel(std::shared_ptr<Channel> channel);

  // A new outgoing stream: numbers count from 1. On a closed session the
  // number is used up and the inbox ends at once.
  std::pair<protocol::TransferNumber, Inbox> open_stream();
  // Ends stream `s`'s inbox (after what is queued) and restarts the idle time.
  void close_stream(protocol::TransferNumber s);
  // Closes once; later calls do nothing. Every inbox ends, waiting writers
  // wake, the registry entry goes (only if it holds this session) and the
  // connection is closed in the background.
  void close();

  // Zero while any stream exists.
  std::chrono::steady_clock::duration idle_for() const;

  // A stream the peer opens with an offer: ignored on a session this device
  // opened or beyond 32 streams; an offer under a running number ends that
  // stream and starts nothing; otherwise the host's incoming-transfer task
  // starts with a 64-item inbox.
  void accept_incoming_stream(protocol::TransferNumber s, protocol::control::Offer offer);

  boost::asio::awaitable<Status> send_control(const protocol::Control& message);
  // Waits while more than 2 MiB are buffered (woken at the 512 KiB low mark,
  // or every 200 ms), then sends one binary message.
  boost::asio::awaitable<Status> write_frame(std::span<const std::uint8_t> frame);

  // The channel's message handler: decodes one message and routes it to its
  // stream. Public for the fuzz target and the stand-in transports.
  void handle_channel_message(std::span<const std::uint8_t> bytes, bool is_text);

  // Number of streams with an inbox (tests, the UI).
  std::size_t stream_count() const;

 private:
  void on_channel_open(const std::shared_ptr<Channel>& channel);
  void wake_writers();
  void deliver_later(InboxSender sender, InboxItem item, std::shared_ptr<Channel> channel);

  const std::weak_ptr<SessionHost> host_;
  const std::shared_ptr<Clock> clock_;
  const std::string sid_;
  const std::string peer_device_;
  const bool initiator_;
  const std::shared_ptr<Connection> peer_connection_;
  std::atomic<bool> relay_{false};

  mutable std::mutex state_mutex_;
  SessionState state_ = SessionState::Connecting;
  engine::Watch<SessionState> state_watch_{SessionState::Connecting};

  mutable std::mutex channel_mutex_;
  std::shared_ptr<Channel> channel_;

  // Wakes every writer waiting for buffer room.
  engine::Watch<std::uint64_t> wakeup_{0};

  mutable std::mutex inboxes_mutex_;
  std::map<protocol::TransferNumber, InboxSender> inboxes_;

  mutable std::mutex activity_mutex_;
  Clock::TimePoint last_activity_;

  std::atomic<protocol::TransferNumber> next_stream_{1};
};

// The answering side's handler for a channel the peer opens: attaches it
// when its label is exactly "kovalin/1"; any other channel is ignored (not
// attached, not closed).
void data_channel_handler(const std::weak_ptr<Session>& session, std::shared_ptr<Channel> channel);

}  // namespace kovalin::session
