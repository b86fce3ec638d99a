#pragma once
// ICE through one libnice agent (one stream, one component). The agent lives on
// the process-wide GLib context thread; every callback of this class is posted
// to the connection's EventLoop, so the layer above sees them on its thread.
//
// Received datagrams reach the loop in batches (one posted task per burst).
// On a pair that is not relayed, send() writes to the pair's own UDP socket,
// bypassing libnice's process-wide agent lock; relayed pairs go through
// libnice, which frames them for TURN.
//
// Owns: the agent (released after libnice has freed its TURN allocations).
// Holds a reference to the GLib context and the loop.
// Thread-safety: every public method may be called from any thread; send() is
// the hot path and takes one uncontended lock of ours. After close() returns
// no callback starts. gather() and close() wait for the GLib thread (the
// connection calls them on its loop, which the GLib thread never waits for);
// selected_pair() reads a copy and the destructor hands the agent's release
// to the GLib thread without waiting. Fails: create() (server URL, agent set-up; a server
// whose name does not resolve is skipped), add_remote_candidate()
// (unparsable candidate).
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "rtc/types.hpp"

typedef struct _NiceAgent NiceAgent;

namespace kovalin::rtc {

class EventLoop;
class GlibContext;

class IceTransport : public std::enable_shared_from_this<IceTransport> {
 public:
  enum class State { New, Checking, Connected, Failed, Closed };
  using Receiver = std::function<void(std::span<const std::uint8_t>)>;
  struct Callbacks {
    std::function<void(State)> on_state;
    // A local candidate ("candidate:…"), or nullopt when gathering is done.
    std::function<void(std::optional<std::string>)> on_candidate;
  };

  static Result<std::shared_ptr<IceTransport>> create(const Configuration& config, bool controlling,
                                                      std::shared_ptr<EventLoop> loop, Callbacks callbacks);
  ~IceTransport();

  // The layer above installs its receiver once; packets before that are dropped.
  void set_receiver(Receiver receiver);

  std::string local_ufrag() const { return ufrag_; }
  std::string local_pwd() const { return pwd_; }
  void set_controlling(bool controlling);
  void gather();
  void set_remote_credentials(const std::string& ufrag, const std::string& pwd);
  Status add_remote_candidate(const std::string& candidate);
  void remote_gathering_done();
  // Sends one datagram on the selected pair; false when none is selected yet.
  bool send(std::span<const std::uint8_t> packet);
  // As libnice last reported it (refreshed on every pair and state change).
  std::optional<CandidatePair> selected_pair() const;
  // Time of the last datagram received for the layer above (STUN excluded).
  std::chrono::steady_clock::time_point last_received() const;
  void close();

 private:
  IceTransport() = default;
  static void on_receive(NiceAgent*, unsigned, unsigned, unsigned, char*, void*);
  static void on_component_state(NiceAgent*, unsigned, unsigned, unsigned, void*);
  static void on_new_candidate(NiceAgent*, void*, void*);
  static void on_gathering_done(NiceAgent*, unsigned, void*);
  static void on_selected_pair(NiceAgent*, unsigned, unsigned, void*, void*, void*);
  void refresh_direct_path();
  void post_state(State s);
  void drain_inbox();

  std::shared_ptr<GlibContext> glib_;
  std::shared_ptr<EventLoop> loop_;
  Callbacks callbacks_;
  NiceAgent* agent_ = nullptr;
  unsigned stream_ = 0;
  std::string ufrag_, pwd_;
  std::mutex receiver_mutex_;
  std::shared_ptr<Receiver> receiver_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> connected_{false};
  // The selected pair's own UDP socket and remote address when the pair is
  // not relayed: sending there directly keeps the hot path off libnice's
  // process-wide agent lock, which its receive thread holds for every packet.
  struct DirectPath {
    std::shared_ptr<void> socket;  // a GSocket reference keeps the fd open
    int fd = -1;
    sockaddr_storage address{};
    socklen_t address_length = 0;
  };
  mutable std::mutex direct_mutex_;
  DirectPath direct_;                       // under direct_mutex_
  std::optional<CandidatePair> selected_;  // under direct_mutex_
  std::vector<std::vector<std::uint8_t>> inbox_;  // under receiver_mutex_
  bool drain_posted_ = false;                     // under receiver_mutex_
  std::atomic<std::int64_t> last_rx_ns_{0};
};

// "stun:host:port" / "turn:host:port?transport=udp" → kind, host, port.
struct IceUrl {
  bool turn = false;
  std::string host;
  std::uint16_t port = 3478;
};
Result<IceUrl> parse_ice_url(std::string_view url);

}  // namespace kovalin::rtc
