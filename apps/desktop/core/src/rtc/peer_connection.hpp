#pragma once
// A peer connection that carries data channels only: ICE (libnice) → DTLS
// (OpenSSL) → SCTP (usrsctp) → channels (DCEP), with offer and answer as SDP
// and trickled candidates.
//
// Ownership: the user holds the connection by shared_ptr. It owns one
// EventLoop thread on which every layer and every user callback runs, one
// after another; the layers hold only weak references back to it, so closing
// never cycles. Data channels it hands out are shared with the user.
// Thread-safety: every public method may be called from any thread, including
// from inside a callback; a call from another thread runs on the loop and
// waits for it (so never call one while holding a lock a callback takes).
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

  static Result<std::shared_ptr<PeerConnection>> create(std::shared_ptr<Api> api, const Configuration& config);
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
  std::optional<CandidatePair> selected_candidate_pair() const;
  // Closes every layer and waits for that; later calls do nothing. Bounded:
  // it never waits for the peer.
  void close();

 private:
  struct Impl;
  explicit PeerConnection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kovalin::rtc
