/*
 * Runs an SCTP association and its data channels on usrsctp, with packets carried by callbacks in
 * place of network sockets. receive_packet() feeds packets in; usrsctp hands outgoing ones to
 * conn_output(), which finds the transport by a numeric id in a process-wide registry. service()
 * is the pump: it reads messages and notifications, credits acknowledged bytes and sends what the
 * channels have queued. A channel waits in unassigned_ until the association is up and then lives
 * in channels_ under its stream number. The order is create(), set_remote(), start(), close(),
 * with the work done on the loop; usrsctp's timer thread only posts to it.
 */
#include "rtc/sctp_transport.hpp"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "rtc/data_channel.hpp"
#include "rtc/event_loop.hpp"
#include "rtc/log.hpp"

// Not in usrsctp.h, but served by the library: the association's send
// buffer use (queued plus sent and unacknowledged bytes).
#ifndef SCTP_GET_SNDBUF_USE
#define SCTP_GET_SNDBUF_USE 0x00001101
// usrsctp fills this through a raw pointer in refresh_acknowledged(), so the order and size of the
// fields must match the library's own. Only ss_total_sndbuf is read here.
struct sctp_sockstat {
  sctp_assoc_t ss_assoc_id;
  uint32_t ss_total_sndbuf;
  uint32_t ss_total_recv_buf;
};
#endif

namespace kovalin::rtc {
namespace {

using namespace std::chrono_literals;

// Size of a single read, not a limit on messages: read_one() joins longer ones from several reads.
constexpr std::size_t kReadChunk = 64 * 1024;
// Requested for each direction. The two sides use numbers of different parity, so each can open up
// to half of them.
constexpr std::uint16_t kStreams = 1024;
constexpr int kReadBudget = 256;  // messages per service pass before yielding the loop

// usrsctp is process-wide: initialised while any transport lives, its timers
// driven by one thread of ours (usrsctp_init_nothreads, so usrsctp opens no
// raw sockets and starts no threads of its own). The last release lets that
// thread tear usrsctp down; an acquire meanwhile waits for it.
struct Global {
  std::mutex mutex;
  std::condition_variable cv;
  // Weak, because the transports own the runtime through runtime_; this only lets a later
  // transport find the one in use.
  std::weak_ptr<void> current;
  bool timer_thread_alive = false;
  // Can stay true after the timer thread has ended, when usrsctp_finish() kept failing. The next
  // acquire then skips initialisation.
  bool initialised = false;
  std::atomic<bool> stop{false};
  // Live transports by AF_CONN address; usrsctp calls back with the address
  // only, possibly from the timer thread, so it must be checked first.
  std::shared_mutex registry_mutex;
  // Callbacks hold the lock shared for as long as they use the pointer; registering and removing
  // take it exclusively.
  std::unordered_map<std::uintptr_t, SctpTransport*> registry;
  // Starts at 1 so that 0 can mean "not registered" in close(). Numbers are not handed out again,
  // so a late callback for a closed transport finds nothing instead of a newer one.
  std::uintptr_t next_id = 1;
};

Global& global() {
  static Global* g = new Global;  // never destroyed: the timer thread may outlive main
  return *g;
}

void timer_main() {
  auto& g = global();
  auto last = std::chrono::steady_clock::now();
  while (!g.stop.load()) {
    std::this_thread::sleep_for(10ms);
    auto now = std::chrono::steady_clock::now();
    // Passes the time really elapsed, since a sleep may overrun: after 13 ms usrsctp is told 13,
    // not 10, and its timers do not drift.
    usrsctp_handle_timers(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
    last = now;
  }
  // Aborted associations are freed by their timers; finish once they are gone.
  bool finished = false;
  // Up to 500 rounds of 10 ms, so about 5 s. The timers have to keep running meanwhile, or the
  // aborted associations would never be freed.
  for (int i = 0; i < 500 && !finished; ++i) {
    finished = usrsctp_finish() == 0;
    if (!finished) {
      std::this_thread::sleep_for(10ms);
      usrsctp_handle_timers(10);
    }
  }
  if (!finished) logger().warn("sctp: usrsctp still busy at release; it stays initialised");
  // Both flags change under the mutex, so an acquire waiting on `cv` sees the thread gone and the
  // right `initialised` together.
  std::lock_guard lock(g.mutex);
  g.initialised = !finished;
  g.timer_thread_alive = false;
  g.cv.notify_all();
}

// Returns a token shared by the live transports. `output` takes effect only when usrsctp is
// initialised here; a caller that finds a running runtime gets the function set earlier.
std::shared_ptr<void> acquire_runtime(int (*output)(void*, void*, std::size_t, std::uint8_t, std::uint8_t)) {
  auto& g = global();
  std::unique_lock lock(g.mutex);
  // Another transport is alive, so its timer thread and settings are shared.
  if (auto r = g.current.lock()) return r;
  g.cv.wait(lock, [&] { return !g.timer_thread_alive; });
  if (!g.initialised) {
    usrsctp_init_nothreads(0, output, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_auth_enable(0);
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_pr_enable(1);
    usrsctp_sysctl_set_sctp_reconfig_enable(1);
    usrsctp_sysctl_set_sctp_blackhole(2);
    // A 4 MiB window holds ~3,600 full chunks; the default cap of 512
    // queued chunks would shrink it.
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(16 * 1024);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    usrsctp_sysctl_set_sctp_rto_min_default(200);
    usrsctp_sysctl_set_sctp_rto_initial_default(1000);
    // Retransmissions at most 3 s apart, so a link that comes back after an
    // outage is heard again well before the connection's failed timeout.
    usrsctp_sysctl_set_sctp_rto_max_default(3000);
    usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(10000);
    usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(kStreams);
    g.initialised = true;
  }
  // The last release left this true; a new thread would otherwise leave its loop at once.
  g.stop.store(false);
  g.timer_thread_alive = true;
  std::thread(timer_main).detach();
  // The token owns no memory: it points at the permanent Global, and its deleter just raises the
  // stop flag. It takes no lock and does not wait, so the transport that drops the last token is
  // not held up by the teardown.
  std::shared_ptr<void> r(static_cast<void*>(&g), [](void*) { global().stop.store(true); });
  g.current = r;
  return r;
}

// The size comes from T, so the value must have exactly the type the option expects, such as int
// for the on/off options.
template <class T>
int set_option(struct socket* s, int level, int name, const T& value) {
  return usrsctp_setsockopt(s, level, name, &value, static_cast<socklen_t>(sizeof value));
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

SctpTransport::SctpTransport(std::shared_ptr<EventLoop> loop, Options options, SendPacket send, Callbacks callbacks)
    : loop_(std::move(loop)),
      options_(options),
      send_packet_(std::move(send)),
      callbacks_(std::move(callbacks)),
      read_buffer_(kReadChunk) {}

// close() returns at once if it has already run, so an explicit close before destruction does no
// harm.
SctpTransport::~SctpTransport() { close(); }

Result<std::shared_ptr<SctpTransport>> SctpTransport::create(std::shared_ptr<EventLoop> loop, Options options,
                                                             SendPacket send_packet, Callbacks callbacks) {
  std::shared_ptr<SctpTransport> t(
      new SctpTransport(std::move(loop), options, std::move(send_packet), std::move(callbacks)));
  // Must precede every other usrsctp call; close() releases it last.
  t->runtime_ = acquire_runtime(&SctpTransport::conn_output);
  if (auto s = t->open_socket(); !s) {
    // open_socket() may have stopped halfway, with the id registered but no socket. close() tests
    // each resource by itself and undoes what exists.
    t->close();
    return fail(s.error());
  }
  return t;
}

// Registers the transport, then creates, configures and binds its socket. It does not connect:
// that waits for start(), once the peer's port is known.
Status SctpTransport::open_socket() {
  {
    auto& g = global();
    std::unique_lock lock(g.registry_mutex);
    // Registered before the socket exists, so that no callback can arrive for an unknown id. The
    // id is passed to usrsctp as a pointer value but is not dereferenced here.
    id_ = g.next_id++;
    g.registry[id_] = this;
  }
  usrsctp_register_address(reinterpret_cast<void*>(id_));
  sock_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!sock_) return fail(Error::message("sctp", "socket: " + errno_text(errno)));
  auto check = [](int r, const char* what) -> Status {
    if (r < 0) return fail(Error::message("sctp", std::string(what) + ": " + errno_text(errno)));
    return {};
  };
  if (auto s = check(usrsctp_set_non_blocking(sock_, 1), "non-blocking"); !s) return s;
  // Passes the id and not `this`, so that upcall() can check that the transport still exists.
  usrsctp_set_upcall(sock_, &SctpTransport::upcall, reinterpret_cast<void*>(id_));

  linger abort_on_close{1, 0};  // close() sends ABORT instead of a graceful shutdown
  int rcv = static_cast<int>(options_.receive_buffer), snd = static_cast<int>(options_.send_buffer), on = 1;
  sctp_assoc_value reset{SCTP_ALL_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
  sctp_initmsg init{};
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  // Path MTU discovery is off and options_.mtu is used as it stands. Heartbeats stay on; they also
  // keep traffic flowing on an idle connection.
  sctp_paddrparams pmtu{};
  pmtu.spp_flags = SPP_PMTUD_DISABLE | SPP_HB_ENABLE;
  pmtu.spp_pathmtu = static_cast<std::uint32_t>(options_.mtu);
  pmtu.spp_hbinterval = options_.heartbeat_interval_ms;
  // Each further option is set only while `s` is good, so the first failure is the one returned
  // below.
  Status s = check(set_option(sock_, SOL_SOCKET, SO_LINGER, abort_on_close), "linger");
  if (s) s = check(set_option(sock_, SOL_SOCKET, SO_RCVBUF, rcv), "receive buffer");
  if (s) s = check(set_option(sock_, SOL_SOCKET, SO_SNDBUF, snd), "send buffer");
  if (s) s = check(set_option(sock_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset), "stream reset");
  if (s) s = check(set_option(sock_, IPPROTO_SCTP, SCTP_RECVRCVINFO, on), "rcvinfo");
  if (s) s = check(set_option(sock_, IPPROTO_SCTP, SCTP_NODELAY, on), "nodelay");
  if (s) s = check(set_option(sock_, IPPROTO_SCTP, SCTP_INITMSG, init), "initmsg");
  if (s) s = check(set_option(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, pmtu), "path mtu");
  // Subscribed notifications come through the same reads as data and are told apart by
  // MSG_NOTIFICATION in read_one().
  for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SHUTDOWN_EVENT, SCTP_STREAM_RESET_EVENT, SCTP_SEND_FAILED_EVENT,
                             SCTP_REMOTE_ERROR, SCTP_SENDER_DRY_EVENT}) {
    sctp_event ev{SCTP_ALL_ASSOC, type, 1};
    if (s) s = check(set_option(sock_, IPPROTO_SCTP, SCTP_EVENT, ev), "event");
  }
  if (!s) return s;
  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(options_.local_port);
  local.sconn_addr = reinterpret_cast<void*>(id_);
  return check(usrsctp_bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local), "bind");
}

// Ignored once started, because the role fixes the parity of stream numbers and must not change
// under channels that have one. A maximum message size of 0 means that the peer set no limit.
void SctpTransport::set_remote(bool client_role, std::uint16_t remote_port, std::size_t remote_max_message_size) {
  assert(loop_->on_loop_thread());
  if (started_) return;
  options_.client_role = client_role;
  options_.remote_port = remote_port;
  options_.remote_max_message_size = remote_max_message_size;
}

// Success means only that the handshake is under way. SCTP_COMM_UP reports its completion later,
// through on_association_up().
Status SctpTransport::start() {
  assert(loop_->on_loop_thread());
  if (closed_ || started_) return {};
  started_ = true;
  sockaddr_conn remote{};
  remote.sconn_family = AF_CONN;
  remote.sconn_port = htons(options_.remote_port);
  // The peer is given our own id as its address: usrsctp hands this value to conn_output(), which
  // needs it to find the transport.
  remote.sconn_addr = reinterpret_cast<void*>(id_);
  if (usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0 && errno != EINPROGRESS)
    return fail(Error::message("sctp", "connect: " + errno_text(errno)));
  // Upcalls on the loop thread do nothing by themselves, so each call into usrsctp that may
  // produce events is followed by a service pass.
  service();
  return {};
}

void SctpTransport::receive_packet(std::span<const std::uint8_t> packet) {
  assert(loop_->on_loop_thread());
  if (closed_ || !sock_ || packet.empty()) return;
  // usrsctp may answer from within this call, through conn_output(), and queues data and
  // notifications for the service() that follows.
  usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
  service();
}

// The shared lock is held for the whole output() call. close() needs the lock exclusively to
// remove the entry, so the transport cannot vanish while the timer thread is using it. A packet
// for an unknown id is dropped and reported as sent.
int SctpTransport::conn_output(void* addr, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
  auto& g = global();
  std::shared_lock lock(g.registry_mutex);
  auto it = g.registry.find(reinterpret_cast<std::uintptr_t>(addr));
  if (it == g.registry.end()) return 0;
  it->second->output(std::span(static_cast<const std::uint8_t*>(buffer), length));
  return 0;
}

void SctpTransport::output(std::span<const std::uint8_t> packet) {
  if (loop_->on_loop_thread()) {
    // On the loop the packet goes down at once, within the usrsctp call that produced it.
    if (send_packet_) send_packet_(packet);
    return;
  }
  // From usrsctp's timer thread: DTLS runs on the loop only.
  loop_->post([weak = weak_from_this(), copy = std::vector<std::uint8_t>(packet.begin(), packet.end())] {
    // The task owns a copy, as usrsctp's buffer is only lent for the call. send_packet_ is tested
    // here because close() may have cleared it before the task ran.
    if (auto self = weak.lock(); self && self->send_packet_) self->send_packet_(copy);
  });
}

// Leaves the work to service() and does none here: service() can lead to close(), which takes the
// registry lock exclusively and would deadlock with the shared lock held here.
void SctpTransport::upcall(struct socket*, void* arg, int) {
  auto& g = global();
  std::shared_lock lock(g.registry_mutex);
  auto it = g.registry.find(reinterpret_cast<std::uintptr_t>(arg));
  if (it == g.registry.end()) return;
  // On the loop, whoever called into usrsctp runs service() afterwards.
  if (!it->second->loop_->on_loop_thread()) it->second->post_service();
}

void SctpTransport::post_service() {
  // Many upcalls collapse into one pending task; only the first to raise the flag posts it.
  if (service_posted_.exchange(true)) return;
  loop_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      // Lowered before the pass, so an event that arrives during service() posts another one.
      // Lowered afterwards, that event could be lost.
      self->service_posted_.store(false);
      self->service();
    }
  });
}

// A message must fit our send buffer whole (non-blocking sends are all or
// nothing), whatever the peer would take.
std::size_t SctpTransport::send_limit() const {
  // With a send buffer of 1 MiB, a peer limit of 256 KiB gives 256 KiB, while a peer limit of 0 or
  // of 4 MiB gives 1 MiB.
  if (options_.remote_max_message_size == 0) return options_.send_buffer;
  return std::min(options_.remote_max_message_size, options_.send_buffer);
}

bool SctpTransport::any_paused() const {
  // One paused channel stops reading for all, as usrsctp_recvv() cannot skip a channel's messages.
  // Unread data then fills the receive buffer, and SCTP's flow control slows the peer.
  for (const auto& [sid, ch] : channels_)
    if (ch->receiving_paused()) return true;
  return false;
}

// The order matters: reading comes first, then acknowledged bytes are released, and flushing is
// last so that whatever handlers queued on the way leaves in the same pass. Handlers may close the
// transport, so closed_ is tested again after reading.
void SctpTransport::service() {
  if (closed_ || !sock_) return;
  auto self = shared_from_this();  // a callback may drop the last owner
  int budget = kReadBudget;
  while (!closed_ && budget > 0 && !any_paused() && read_one()) --budget;
  if (closed_) return;
  // The budget ran out with messages perhaps still waiting. The rest is left to a new task, so
  // that other work on the loop gets its turn.
  if (budget == 0) post_service();
  refresh_acknowledged();
  flush_channels();
}

// Takes one piece from usrsctp and returns true if there may be more. False means nothing to read,
// an error or the end of the association.
bool SctpTransport::read_one() {
  sctp_rcvinfo info{};
  socklen_t info_len = sizeof info;
  unsigned int info_type = 0;
  int flags = 0;
  sockaddr_conn from{};
  socklen_t from_len = sizeof from;
  ssize_t n = usrsctp_recvv(sock_, read_buffer_.data(), read_buffer_.size(), reinterpret_cast<sockaddr*>(&from),
                            &from_len, &info, &info_len, &info_type, &flags);
  if (n < 0) {
    // Saved at once, as later calls may overwrite errno.
    int e = errno;
    if (e == EWOULDBLOCK || e == EAGAIN) return false;
    if (connected_ || started_) on_association_ended(Error::message("sctp", "receive: " + errno_text(e)));
    return false;
  }
  if (n == 0) {
    if (connected_) on_association_ended(Error::message("sctp", "closed by peer"));
    return false;
  }
  bool notification = flags & MSG_NOTIFICATION;
  bool end = flags & MSG_EOR;
  std::span<const std::uint8_t> piece(read_buffer_.data(), static_cast<std::size_t>(n));
  // With a 64 KiB buffer, a message of 150,000 bytes comes as 65,536, 65,536 and 18,928; only the
  // last piece has MSG_EOR. The first two are collected and return true, the third completes the
  // message.
  if (!end || !incoming_.empty()) {
    // A message larger than one read, or delivered in parts.
    if (!notification && incoming_.size() + piece.size() > options_.max_message_size) incoming_too_large_ = true;
    // Once a message is too large its further pieces are still read but not stored, so that the
    // next message starts at its proper boundary.
    if (!incoming_too_large_) incoming_.insert(incoming_.end(), piece.begin(), piece.end());
    if (!end) return true;
    piece = incoming_;
  }
  if (notification) handle_notification(piece);
  else if (incoming_too_large_) logger().warn("sctp: dropped a message above {} bytes", options_.max_message_size);
  else handle_message(info.rcv_sid, ntohl(info.rcv_ppid), piece);
  // Cleared only after the handlers, because `piece` may point into this buffer.
  incoming_.clear();
  incoming_too_large_ = false;
  return true;
}

void SctpTransport::handle_notification(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sizeof(sctp_notification::sn_header)) return;
  // Copied into an aligned, zeroed buffer: the bytes need not be aligned for the union, and a
  // notification shorter than the union reads as zeros past its end.
  alignas(8) std::uint8_t buf[sizeof(sctp_notification) + 512] = {};
  std::memcpy(buf, bytes.data(), std::min(bytes.size(), sizeof buf));
  const auto* n = reinterpret_cast<const sctp_notification*>(buf);
  switch (n->sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
      switch (n->sn_assoc_change.sac_state) {
        case SCTP_COMM_UP: on_association_up(); break;
        case SCTP_COMM_LOST: on_association_ended(Error::message("sctp", "association lost")); break;
        case SCTP_SHUTDOWN_COMP: on_association_ended(Error::message("sctp", "shut down by peer")); break;
        case SCTP_CANT_STR_ASSOC: on_association_ended(Error::message("sctp", "association could not start")); break;
        default: break;
      }
      break;
    case SCTP_SHUTDOWN_EVENT:
      // A shutdown may be announced here and again by SCTP_SHUTDOWN_COMP; on_association_ended()
      // acts on the first and ignores the second.
      on_association_ended(Error::message("sctp", "shut down by peer"));
      break;
    case SCTP_STREAM_RESET_EVENT: {
      const auto& ev = n->sn_strreset_event;
      // Trusts the event's own length only up to the bytes that really arrived.
      std::size_t length = std::min<std::size_t>(ev.strreset_length, bytes.size());
      if (length < sizeof(sctp_stream_reset_event)) break;
      // Stream numbers take two bytes each after the fixed part, so six bytes there mean three
      // streams. They are copied from `bytes`, since a long list may not fit in `buf`.
      std::size_t count = (length - sizeof(sctp_stream_reset_event)) / 2;
      std::vector<std::uint16_t> streams(count);
      std::memcpy(streams.data(), bytes.data() + sizeof(sctp_stream_reset_event), count * 2);
      handle_stream_reset(ev.strreset_flags, streams);
      break;
    }
    case SCTP_SEND_FAILED_EVENT:
      logger().debug("sctp: send failed (error {})", n->sn_send_failed_event.ssfe_error);
      break;
    case SCTP_REMOTE_ERROR:
      logger().debug("sctp: remote error {}", n->sn_remote_error.sre_error);
      break;
    default:
      break;  // sender dry: refresh_acknowledged() follows every service pass
  }
}

void SctpTransport::handle_message(std::uint16_t sid, std::uint32_t ppid, std::span<const std::uint8_t> bytes) {
  // Handled before the lookup, because an open request arrives on a stream that has no channel
  // yet.
  if (ppid == PpidDcep) return handle_dcep(sid, bytes);
  auto it = channels_.find(sid);
  if (it == channels_.end()) {
    logger().debug("sctp: message on unknown stream {} dropped", sid);
    return;
  }
  // Holds the channel through the delivery, even if a handler has it removed from channels_.
  std::shared_ptr<DataChannel> ch = it->second;
  // User data on a channel waiting for its ACK implies the ACK.
  if (ch->state() == DataChannel::State::Connecting && !ch->remote_initiated_) ch->set_open();
  // Parts sent under the partial PPIDs collect here. Two partial messages of 16 KiB and a closing
  // one of 4 KiB are delivered as one of 36 KiB, as text or binary according to the closing PPID.
  auto& partial = ch->legacy_partial_;
  auto complete = [&](bool is_text) {
    if (partial.empty()) return ch->deliver(bytes, is_text);
    partial.insert(partial.end(), bytes.begin(), bytes.end());
    std::vector<std::uint8_t> whole;
    // Emptied before delivery, so the channel is ready for its next message while the handler
    // still works on this one.
    whole.swap(partial);
    ch->deliver(whole, is_text);
  };
  switch (ppid) {
    case PpidString: complete(true); break;
    case PpidBinary: complete(false); break;
    // SCTP cannot carry an empty message, so the sender uses a special PPID with filler bytes,
    // which are not passed on.
    case PpidStringEmpty: ch->deliver({}, true); break;
    case PpidBinaryEmpty: ch->deliver({}, false); break;
    case PpidStringPartial:
    case PpidBinaryPartial:
      if (partial.size() + bytes.size() > options_.max_message_size) {
        logger().warn("sctp: dropped a fragmented message above {} bytes", options_.max_message_size);
        partial.clear();
        partial.shrink_to_fit();
      } else {
        partial.insert(partial.end(), bytes.begin(), bytes.end());
      }
      break;
    default:
      logger().debug("sctp: message with unknown PPID {} dropped", ppid);
  }
}

void SctpTransport::handle_dcep(std::uint16_t sid, std::span<const std::uint8_t> bytes) {
  auto msg = parse_dcep(bytes);
  if (!msg) {
    logger().warn("sctp: ignored malformed DCEP message on stream {}: {}", sid, msg.error().text());
    return;
  }
  if (std::holds_alternative<DcepAck>(*msg)) {
    auto it = channels_.find(sid);
    // An ACK counts only for a channel we opened; others are ignored.
    if (it != channels_.end() && !it->second->remote_initiated_) it->second->set_open();
    return;
  }
  // The peer opens streams of the other parity only.
  bool ours = (sid % 2 == 0) == options_.client_role;
  // The client role owns the even numbers. As client, stream 4 gives true == true and is ours, so
  // a peer opening it is refused; stream 5 gives false == true and goes on to the other checks. A
  // number in use or beyond the negotiated range is refused too.
  if (ours || channels_.contains(sid) || sid >= max_streams_) {
    logger().warn("sctp: refused DCEP open on stream {}", sid);
    return;
  }
  auto ch = std::make_shared<DataChannel>(DataChannel::Key{}, loop_, weak_from_this(), std::get<DcepOpen>(*msg),
                                          send_limit());
  ch->stream_id_.store(sid);
  ch->remote_initiated_ = true;
  ch->state_.store(DataChannel::State::Open);
  {
    std::lock_guard lock(ch->queue_mutex_);
    auto ack = encode_dcep(DcepAck{});
    // A size of 0 keeps the ACK out of the buffered byte count, as flush_channel() tracks only
    // sizes above 0.
    ch->queue_.push_back({std::move(ack), PpidDcep, 0});
  }
  channels_[sid] = ch;
  // Tries to send the ACK before the user learns of the channel, so it stays ahead of anything the
  // handler queues. If usrsctp is full, it remains at the front of the queue.
  flush_channel(*ch, 1);
  // The user gets the channel before its open event, leaving time to install handlers on it. That
  // handler may also close the transport, hence the test that follows.
  if (callbacks_.on_data_channel) callbacks_.on_data_channel(ch);
  if (!closed_) ch->fire_open_once();
}

void SctpTransport::on_association_up() {
  if (connected_) return;
  connected_ = true;
  sctp_status status{};
  socklen_t len = sizeof status;
  // A channel uses the same number in both directions, so the smaller count is the limit: 1024
  // outgoing and 256 incoming allow numbers below 256.
  if (usrsctp_getsockopt(sock_, IPPROTO_SCTP, SCTP_STATUS, &status, &len) == 0)
    max_streams_ = std::min(status.sstat_outstrms, status.sstat_instrms);
  else max_streams_ = kStreams;
  logger().debug("sctp: association up, {} streams", max_streams_);
  auto pending = std::move(unassigned_);
  unassigned_.clear();
  // Numbers are given in order of creation. The open requests queued here leave in the
  // flush_channels() that ends the same service pass.
  for (auto& ch : pending) assign_stream(ch);
  if (callbacks_.on_connected) callbacks_.on_connected();
}

// Ends the association for the channels and the owner but leaves the socket to close(). It does
// nothing before start() or on a second call.
void SctpTransport::on_association_ended(Error why) {
  if (closed_ || !started_) return;
  connected_ = false;
  started_ = false;  // reports once
  logger().debug("{}", why.text());
  // Moved out first, because set_closed() may run handlers that come back into this transport and
  // would otherwise change the map during the loop.
  auto channels = std::move(channels_);
  channels_.clear();
  auto pending = std::move(unassigned_);
  unassigned_.clear();
  for (auto& [sid, ch] : channels) ch->set_closed(true);
  for (auto& ch : pending) ch->set_closed(true);
  // All callbacks are dropped before this one runs, so it is the last report the owner gets, even
  // if it closes the transport from inside.
  auto on_closed = std::move(callbacks_.on_closed);
  callbacks_ = {};
  if (on_closed) on_closed(std::move(why));
}

void SctpTransport::assign_stream(const std::shared_ptr<DataChannel>& ch) {
  if (ch->state() != DataChannel::State::Connecting) return;  // closed before the association came up
  // Takes the lowest free number of our parity: 0, 2, 4 for the client and 1, 3, 5 for the server,
  // with released ones used again. The counter is 32 bits wide because a 16-bit one would wrap
  // from 65534 to 0 and might never end.
  for (std::uint32_t sid = options_.client_role ? 0 : 1; sid < max_streams_; sid += 2) {
    if (channels_.contains(static_cast<std::uint16_t>(sid))) continue;
    ch->stream_id_.store(static_cast<int>(sid));
    ch->max_message_size_.store(send_limit());  // the remote description may have come after create
    channels_[static_cast<std::uint16_t>(sid)] = ch;
    {
      std::lock_guard lock(ch->queue_mutex_);
      // Put at the front: the user may have queued messages while the channel waited, and the peer
      // drops data on a stream it has not seen opened.
      ch->queue_.push_front({encode_dcep(ch->open_), PpidDcep, 0});
    }
    return;
  }
  ch->report_error(Error::message("sctp", "no free stream"));
  ch->set_closed(true);
}

Result<std::shared_ptr<DataChannel>> SctpTransport::create_data_channel(std::string label, std::string protocol,
                                                                        bool ordered) {
  assert(loop_->on_loop_thread());
  if (closed_) return fail(Errc::closed);
  // DCEP stores both lengths in 16-bit fields.
  if (label.size() > 0xffff || protocol.size() > 0xffff) return fail(Error::message("sctp", "label too long"));
  DcepOpen open;
  open.channel_type = ordered ? ChannelType::Reliable : ChannelType::ReliableUnordered;
  open.label = std::move(label);
  open.protocol = std::move(protocol);
  auto ch = std::make_shared<DataChannel>(DataChannel::Key{}, loop_, weak_from_this(), std::move(open),
                                          send_limit());
  if (connected_) {
    assign_stream(ch);
    flush_channels();
  } else {
    // Kept until on_association_up() gives it a stream, so channels can be created before the
    // connection is up.
    unassigned_.push_back(ch);
  }
  return ch;
}

bool SctpTransport::send_raw(std::uint16_t sid, std::uint32_t ppid, bool unordered, const DcepOpen* reliability,
                             std::span<const std::uint8_t> bytes, int& error) {
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = sid;
  // SCTP_EOR marks each call as one complete message; read_one() on the other side sees the same
  // boundary.
  spa.sendv_sndinfo.snd_flags = SCTP_EOR | (unordered ? SCTP_UNORDERED : 0);
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  if (reliability) {
    // The high bit only says unordered, so it is masked off: 0x81 and 0x01 both limit the number
    // of retransmissions, 0x02 limits the lifetime in milliseconds. A plain reliable type, 0x00,
    // sets no policy.
    auto type = static_cast<std::uint8_t>(reliability->channel_type) & 0x7f;
    if (type == 0x01 || type == 0x02) {
      spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
      spa.sendv_prinfo.pr_policy = type == 0x01 ? SCTP_PR_SCTP_RTX : SCTP_PR_SCTP_TTL;
      spa.sendv_prinfo.pr_value = reliability->reliability;
    }
  }
  ssize_t n = usrsctp_sendv(sock_, bytes.data(), bytes.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
  if (n < 0) {
    error = errno;
    return false;
  }
  return true;
}

// The front message is sent outside the queue's lock, through a pointer:
// other threads only push to the back, which leaves a deque's elements in
// place, and only the loop pops or clears. The asserts hold that to account.
bool SctpTransport::flush_channel(DataChannel& ch, int max_messages) {
  assert(loop_->on_loop_thread());
  int sid = ch.stream_id_.load();
  // No stream yet. True because the send buffer is not the obstacle: false is kept for a full one
  // and makes flush_channels() stop.
  if (sid < 0) return true;
  for (int i = 0; i < max_messages && !closed_ && sock_; ++i) {
    DataChannel::Message* m;
    {
      std::lock_guard lock(ch.queue_mutex_);
      if (ch.queue_.empty()) break;
      m = &ch.queue_.front();
    }
    bool dcep = m->ppid == PpidDcep;
    int error = 0;
    // DCEP messages go ordered and fully reliable whatever the channel's type, as a lost open
    // request would leave the channel unusable.
    bool sent = send_raw(static_cast<std::uint16_t>(sid), m->ppid, !dcep && !ch.ordered(), dcep ? nullptr : &ch.open_,
                         m->bytes, error);
    auto pop_sent = [&] {
      std::lock_guard lock(ch.queue_mutex_);
      assert(!ch.queue_.empty() && &ch.queue_.front() == m && "the front message moved during its send");
      ch.queue_.pop_front();
    };
    if (!sent) {
      // The message stays at the front and is tried again in a later pass. Any other error drops
      // it and goes on to the next.
      if (error == EWOULDBLOCK || error == EAGAIN) return false;
      // Read before the pop, which destroys the message `m` points to.
      std::size_t size = m->size;
      pop_sent();
      // Reported from a task of its own: a handler may close this transport.
      loop_->post([weak = ch.weak_from_this(), size, error] {
        if (auto c = weak.lock()) {
          c->release_buffered(size);
          c->report_error(Error::message("sctp", "send: " + errno_text(error)));
        }
      });
      continue;
    }
    std::size_t size = m->size;
    pop_sent();
    if (size > 0) {
      // A running count of all bytes given to usrsctp. Each entry stores where its message ends:
      // sizes of 100 and 50 give (100, 100) and (150, 50), which refresh_acknowledged() compares
      // with the acknowledged position.
      handed_total_ += size;
      ch.handed_.emplace_back(handed_total_, size);
      ch.in_sctp_ += size;
    }
  }
  return true;
}

void SctpTransport::flush_channels() {
  if (!connected_ || closed_) return;
  // Round robin, a few messages per channel per round.
  for (bool progress = true; progress && !closed_;) {
    progress = false;
    // Failed sends are reported from a posted task, which keeps those handlers from changing
    // channels_ in the middle of this loop.
    for (auto& [sid, ch] : channels_) {
      bool had;
      {
        std::lock_guard lock(ch->queue_mutex_);
        had = !ch->queue_.empty();
      }
      if (had) {
        if (!flush_channel(*ch, 4)) return;  // send buffer full: the write upcall brings us back
        progress = true;
      }
    }
  }
  // A closing channel is reset only once its queue is empty, so that messages queued before the
  // close still go out. A return above for a full buffer puts this off to a later pass.
  std::vector<std::shared_ptr<DataChannel>> to_reset;
  for (auto& [sid, ch] : channels_) {
    if (ch->state() != DataChannel::State::Closing || ch->reset_sent_) continue;
    std::lock_guard lock(ch->queue_mutex_);
    if (ch->queue_.empty()) to_reset.push_back(ch);
  }
  for (auto& ch : to_reset) reset_stream(*ch);
}

// usrsctp gives one figure for the whole association, so bytes are credited in the order they were
// handed over, across all channels.
void SctpTransport::refresh_acknowledged() {
  if (handed_total_ == acked_total_ || !sock_) return;
  sctp_sockstat stat{};
  socklen_t len = sizeof stat;
  if (usrsctp_getsockopt(sock_, IPPROTO_SCTP, SCTP_GET_SNDBUF_USE, &stat, &len) != 0) return;
  // The figure includes chunk overhead, so this errs towards "still buffered".
  std::uint64_t outstanding = std::min<std::uint64_t>(stat.ss_total_sndbuf, handed_total_ - acked_total_);
  // With 1000 bytes handed over and 400 acknowledged, a use of 200 moves the mark to 800. A use of
  // 700 is first cut to 600, which leaves it at 400, so the mark does not go back.
  std::uint64_t acked = handed_total_ - outstanding;
  if (acked <= acked_total_) return;
  acked_total_ = acked;
  std::vector<std::pair<std::shared_ptr<DataChannel>, std::size_t>> released;
  for (auto& [sid, ch] : channels_) {
    std::size_t bytes = 0;
    // A message is released only as a whole. With the mark at 800, one ending at 500 is released
    // and one ending at 900 waits.
    while (!ch->handed_.empty() && ch->handed_.front().first <= acked_total_) {
      bytes += ch->handed_.front().second;
      ch->handed_.pop_front();
    }
    if (bytes) {
      ch->in_sctp_ -= bytes;
      released.emplace_back(ch, bytes);
    }
  }
  // Run after the loop, since release_buffered() may reach a handler that changes channels_.
  for (auto& [ch, bytes] : released) ch->release_buffered(bytes);
}

void SctpTransport::reset_stream(DataChannel& ch) {
  int sid = ch.stream_id_.load();
  if (sid < 0 || ch.reset_sent_ || !sock_) return;
  // The option's struct ends in a list without a size of its own, so the buffer adds room for the
  // one number sent.
  alignas(sctp_reset_streams) std::uint8_t buf[sizeof(sctp_reset_streams) + sizeof(std::uint16_t)] = {};
  auto* srs = reinterpret_cast<sctp_reset_streams*>(buf);
  srs->srs_assoc_id = SCTP_ALL_ASSOC;
  srs->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  srs->srs_number_streams = 1;
  srs->srs_stream_list[0] = static_cast<std::uint16_t>(sid);
  if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buf, sizeof buf) == 0) {
    // Set only on success; after a failure flush_channels() finds the channel still closing and
    // asks again.
    ch.reset_sent_ = true;
  } else {
    logger().debug("sctp: reset of stream {} deferred: {}", sid, errno_text(errno));
    post_service();  // try again on the next pass
  }
}

void SctpTransport::handle_stream_reset(std::uint16_t flags, std::span<const std::uint16_t> streams) {
  for (std::uint16_t sid : streams) {
    auto it = channels_.find(sid);
    if (it == channels_.end()) continue;
    std::shared_ptr<DataChannel> ch = it->second;
    if (flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) {
      // A refused reset would leave a closing channel waiting for good, so it is closed on our
      // side alone. In other states the refusal is ignored.
      if (ch->state() == DataChannel::State::Closing) {
        ch->set_closed(false);
        forget_channel(sid);
      }
      continue;
    }
    if (flags & SCTP_STREAM_RESET_INCOMING_SSN) {
      // The peer closed its direction: close ours too and free the stream.
      bool ours = ch->state() == DataChannel::State::Closing || ch->state() == DataChannel::State::Closed;
      // Does nothing if our reset has already gone out. `ours` was read before these calls,
      // because set_closed() changes the state it depends on. A reset of our own direction alone
      // is not acted on: the channel ends when the peer resets its side.
      reset_stream(*ch);
      forget_channel(sid);
      ch->set_closed(!ours);
    }
  }
}

// Gives back the bytes still counted as inside usrsctp, as no acknowledgement will be matched to
// this channel again. `ch` refers into the map entry, so the erase comes last.
void SctpTransport::forget_channel(std::uint16_t sid) {
  auto it = channels_.find(sid);
  if (it == channels_.end()) return;
  auto& ch = *it->second;
  std::size_t unacked = ch.in_sctp_;
  ch.in_sctp_ = 0;
  ch.handed_.clear();
  ch.release_buffered(unacked);
  channels_.erase(it);
}

void SctpTransport::close_channel(const std::shared_ptr<DataChannel>& ch) {
  // With no association there is no stream to reset. A channel still in unassigned_ may stay
  // there: assign_stream() skips any that is no longer connecting.
  if (closed_ || !connected_) return ch->set_closed(false);
  if (std::erase(unassigned_, ch)) return ch->set_closed(false);
  int sid = ch->stream_id_.load();
  if (sid < 0 || !channels_.contains(static_cast<std::uint16_t>(sid))) return ch->set_closed(false);
  service();  // sends what is queued, then the reset
}

void SctpTransport::lower_layer_ended(Error why) {
  assert(loop_->on_loop_thread());
  // First, so that the channels and the owner are told the reason; close() alone would drop the
  // callbacks without reporting. If the association never started, this does nothing and close()
  // closes the channels.
  on_association_ended(std::move(why));
  close();
}

void SctpTransport::close() {
  if (closed_) return;
  // Set first, so that handlers run by set_closed() below find the transport closed and a nested
  // close() returns at once.
  closed_ = true;
  connected_ = false;
  auto channels = std::move(channels_);
  channels_.clear();
  for (auto& [sid, ch] : channels) ch->set_closed(false);
  for (auto& ch : unassigned_) ch->set_closed(false);
  unassigned_.clear();
  callbacks_ = {};
  if (sock_) {
    usrsctp_set_upcall(sock_, nullptr, nullptr);
    // The abort leaves through conn_output() during this call, so the registry entry and
    // send_packet_ must still be there, and the registry lock must not be held.
    usrsctp_close(sock_);  // SO_LINGER 0: an ABORT goes out now, nothing waits
    sock_ = nullptr;
  }
  if (id_) {
    {
      auto& g = global();
      // Waits for a callback still running on the timer thread under the shared lock. Once the
      // entry is gone, no later callback can reach this object.
      std::unique_lock lock(g.registry_mutex);
      g.registry.erase(id_);
    }
    usrsctp_deregister_address(reinterpret_cast<void*>(id_));
    id_ = 0;
  }
  send_packet_ = nullptr;
  // Last, after every usrsctp call: if this was the last token, the timer thread starts to tear
  // the library down.
  runtime_.reset();
}

}  // namespace kovalin::rtc
