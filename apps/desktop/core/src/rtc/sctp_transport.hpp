#pragma once
// SCTP over DTLS with usrsctp (AF_CONN: packets go through a function, not a
// socket), carrying DCEP-negotiated data channels.
//
// Ownership: held by shared_ptr (the connection's stack). It owns its
// channels' stream state; channels point back weakly. usrsctp itself is
// initialised once per process while any transport lives (its timers run on
// one thread of ours); packets usrsctp emits from that thread are posted to
// this transport's loop, so DTLS only ever runs on the loop.
//
// The send function runs on the loop with an internal lock held: it must not
// call back into this transport (DTLS send and the ICE layer do not).
//
// Threading: create() anywhere; every other method only on `loop`, and all
// callbacks (ours and the channels') run there. close() aborts the
// association (no wait for the peer, no hang with data in flight); no
// callback runs after it.
//
// Limits: the receive buffer (the advertised window) is
// Options::receive_buffer; nothing is read out of it while a channel pauses,
// and a message is assembled in memory only up to max_message_size.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "rtc/dcep.hpp"
#include "rtc/dtls_transport.hpp"

struct socket;

namespace kovalin::rtc {

class DataChannel;
class EventLoop;

inline constexpr std::size_t kMaxMessageSize = 256 * 1024;

class SctpTransport : public std::enable_shared_from_this<SctpTransport> {
 public:
  using SendPacket = std::function<void(std::span<const std::uint8_t>)>;
  struct Options {
    bool client_role = true;  // the DTLS client uses even stream ids
    std::size_t receive_buffer = 4 * 1024 * 1024;
    std::size_t send_buffer = 1024 * 1024;
    std::size_t max_message_size = kMaxMessageSize;         // largest we accept
    std::size_t remote_max_message_size = kMaxMessageSize;  // largest the peer accepts (SDP; 0 = no limit)
    std::uint16_t local_port = 5000;
    std::uint16_t remote_port = 5000;
    std::size_t mtu = kDtlsMtu - kDtlsRecordOverhead;  // SCTP packet size
    // Idle links carry a HEARTBEAT this often, so both ends keep hearing
    // each other (the connection's liveness timers count on it).
    std::uint32_t heartbeat_interval_ms = 2000;
  };
  struct Callbacks {
    std::function<void()> on_connected;
    // The association ended without our close(): peer abort or shutdown,
    // too many retransmissions, or it never came up. Final.
    std::function<void(Error)> on_closed;
    // A channel the peer opened; install its handlers inside this call.
    std::function<void(std::shared_ptr<DataChannel>)> on_data_channel;
  };

  static Result<std::shared_ptr<SctpTransport>> create(std::shared_ptr<EventLoop> loop, Options options,
                                                       SendPacket send_packet, Callbacks callbacks);
  ~SctpTransport();
  SctpTransport(const SctpTransport&) = delete;
  SctpTransport& operator=(const SctpTransport&) = delete;

  // Starts the association (both ends connect; SCTP resolves the collision).
  // Call once the layer below (DTLS) is connected.
  Status start();
  // What only the remote description tells (the DTLS role decides the
  // stream-id parity). Before start(), on the loop.
  void set_remote(bool client_role, std::uint16_t remote_port, std::size_t remote_max_message_size);
  // One packet from the layer below.
  void receive_packet(std::span<const std::uint8_t> packet);
  // A reliable channel (ordered unless told otherwise); it opens once the
  // association is up and the peer acknowledged it.
  Result<std::shared_ptr<DataChannel>> create_data_channel(std::string label, std::string protocol = "",
                                                           bool ordered = true);
  void close();
  // The layer below ended (DTLS failed or closed by the peer): the
  // association is gone as if aborted, so on_closed and every channel's close
  // handler run, then close().
  void lower_layer_ended(Error why);
  bool connected() const { return connected_; }

  // Called by DataChannel (any thread): there is something to send or to
  // read again.
  void post_service();

 private:
  friend class DataChannel;
  SctpTransport(std::shared_ptr<EventLoop> loop, Options options, SendPacket send, Callbacks callbacks);
  Status open_socket();

  static int conn_output(void* addr, void* buffer, std::size_t length, std::uint8_t tos, std::uint8_t set_df);
  static void upcall(struct socket* sock, void* arg, int flags);
  void output(std::span<const std::uint8_t> packet);

  void service();
  bool read_one();
  void handle_notification(std::span<const std::uint8_t> bytes);
  void handle_message(std::uint16_t sid, std::uint32_t ppid, std::span<const std::uint8_t> bytes);
  void handle_dcep(std::uint16_t sid, std::span<const std::uint8_t> bytes);
  void handle_stream_reset(std::uint16_t flags, std::span<const std::uint16_t> streams);
  void on_association_up();
  void on_association_ended(Error why);
  void flush_channels();
  bool flush_channel(DataChannel& ch, int max_messages);
  bool send_raw(std::uint16_t sid, std::uint32_t ppid, bool unordered, const DcepOpen* reliability,
                std::span<const std::uint8_t> bytes, int& error);
  void refresh_acknowledged();
  void assign_stream(const std::shared_ptr<DataChannel>& ch);
  void send_open(DataChannel& ch);
  void reset_stream(DataChannel& ch);
  void close_channel(const std::shared_ptr<DataChannel>& ch);
  void forget_channel(std::uint16_t sid);
  bool any_paused() const;
  std::size_t send_limit() const;

  std::shared_ptr<EventLoop> loop_;
  Options options_;
  SendPacket send_packet_;
  Callbacks callbacks_;
  std::shared_ptr<void> runtime_;  // keeps usrsctp initialised
  std::uintptr_t id_ = 0;          // our AF_CONN address, a registry key
  struct socket* sock_ = nullptr;
  bool started_ = false;
  bool connected_ = false;
  bool closed_ = false;
  std::uint16_t max_streams_ = 0;
  std::map<std::uint16_t, std::shared_ptr<DataChannel>> channels_;  // by stream id
  std::vector<std::shared_ptr<DataChannel>> unassigned_;           // created before the association was up
  std::atomic<bool> service_posted_{false};
  std::vector<std::uint8_t> read_buffer_;
  std::vector<std::uint8_t> incoming_;  // the message being assembled
  bool incoming_too_large_ = false;
  std::uint64_t handed_total_ = 0;  // bytes ever handed to usrsctp, in order
  std::uint64_t acked_total_ = 0;   // of which acknowledged
};

}  // namespace kovalin::rtc
