#pragma once
// A peer connection that carries data channels only: ICE (libnice) → DTLS
// (OpenSSL) → SCTP (usrsctp) → channels (DCEP), with offer and answer as SDP
// and trickled candidates.
//
// Two forms of every operation that needs the connection's loop:
//  - async_…() returns an Asio awaitable: the work is posted to the loop and
//    the awaiting coroutine resumes on its own executor (a strand stays on its
//    strand) with the same result the plain form returns. It never blocks the
//    awaiting thread, so a runtime task never waits on the loop or on the
//    GLib thread, and a callback that waits for the runtime cannot deadlock
//    against it. Not cancellable; every operation is bounded. Once the
//    connection is closed each one completes at once with "closed" (close
//    with nothing). Use these from runtime tasks (sessions). Pass named
//    values: g++ 12 copies an aggregate temporary built inside a co_await
//    expression bytewise and frees what it owns twice.
//  - the plain form runs inline when called on the loop (from inside one of
//    this connection's callbacks); from any other thread it posts the work
//    and blocks until it has run. For threads that are not the runtime's:
//    tests, tools, destructors, and this connection's own callbacks. Never
//    call it while holding a lock a callback takes.
// Never wait on another thread: state(), selected_candidate_pair() (a copy
// kept up to date by the ICE layer) and the on_… setters (a handler takes
// effect at once; a call of the previous one already running may finish).
//
// Ownership: the user holds the connection by shared_ptr. It owns one
// EventLoop thread on which every layer and every user callback runs, one
// after another; the layers hold only weak references back to it, so closing
// never cycles. Data channels it hands out are shared with the user. Dropping
// the last reference to a connection that is still open closes it with the
// plain (blocking) form: a runtime task co_awaits async_close() first.
// Errors: descriptions and candidates that cannot be used fail with a message;
// connection failures are reported through the state handler, never thrown.
//
// States: New → Connecting (both descriptions set) → Connected (DTLS
// handshake done, peer certificate checked) ⇄ Disconnected (nothing received
// for Settings::ice_disconnected_timeout) → Failed (nothing received for
// Settings::ice_failed_timeout, ICE failure, DTLS failure). close() → Closed.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "rtc/types.hpp"

namespace kovalin::rtc {

class Api;
class DataChannel;
class EventLoop;

struct SessionDescription {
  SdpType type = SdpType::Offer;
  std::string sdp;
};

// Parses SDP text into a description of the given type; fails with the
// parser's message when the text cannot carry a data-channel session.
Result<SessionDescription> make_session_description(SdpType type, std::string sdp);

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  using StateHandler = std::function<void(PeerConnectionState)>;
  // A local candidate, or nullopt once gathering is complete.
  using CandidateHandler = std::function<void(std::optional<IceCandidateInit>)>;
  using DataChannelHandler = std::function<void(std::shared_ptr<DataChannel>)>;

  // Builds the connection on the calling thread: resolves the ICE servers'
  // names and sets up the agent on the GLib thread, waiting for both.
  // Api::async_create_peer_connection is the awaitable form.
  static Result<std::shared_ptr<PeerConnection>> create(std::shared_ptr<Api> api, const Configuration& config);
  static boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>>> async_create(std::shared_ptr<Api> api,
                                                                                     Configuration config);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void on_state_change(StateHandler handler);
  void on_local_candidate(CandidateHandler handler);
  // Channels the peer opens.
  void on_data_channel(DataChannelHandler handler);

  Result<SessionDescription> create_offer();
  Result<SessionDescription> create_answer();  // after a remote offer
  Status set_local_description(const SessionDescription& description);
  Status set_remote_description(const SessionDescription& description);
  // Fails before the remote description is set, for a candidate of another
  // ICE generation, and for one libnice cannot parse. An empty candidate
  // text means the peer has finished gathering.
  Status add_remote_candidate(const IceCandidateInit& candidate);

  // A reliable, ordered channel negotiated in band; it opens once the
  // connection is up.
  Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label,
                                                           const std::string& protocol = "");

  PeerConnectionState state() const;
  // The pair ICE selected, as last reported by libnice; none before that and
  // after close.
  std::optional<CandidatePair> selected_candidate_pair() const;
  // Closes every layer; later calls do nothing. Bounded: it never waits for
  // the peer. When it returns (or its await completes) no callback of this
  // connection runs any more.
  void close();

  // The awaitable forms of the operations above (see the top of this file).
  boost::asio::awaitable<Result<SessionDescription>> async_create_offer();
  boost::asio::awaitable<Result<SessionDescription>> async_create_answer();
  boost::asio::awaitable<Status> async_set_local_description(SessionDescription description);
  boost::asio::awaitable<Status> async_set_remote_description(SessionDescription description);
  boost::asio::awaitable<Status> async_add_remote_candidate(IceCandidateInit candidate);
  boost::asio::awaitable<Result<std::shared_ptr<DataChannel>>> async_create_data_channel(std::string label,
                                                                                        std::string protocol = "");
  boost::asio::awaitable<void> async_close();

 private:
  struct Impl;
  explicit PeerConnection(std::shared_ptr<Impl> impl);
  static std::shared_ptr<Impl> new_impl(std::shared_ptr<Api> api);
  static Result<std::shared_ptr<PeerConnection>> build(std::shared_ptr<Impl> impl, const Configuration& config);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kovalin::rtc
