/*
 * Connects a libnice agent, whose signals fire on the GLib context thread, to a connection's event
 * loop. Setup parses and resolves the server URLs, configures the agent and its stream, then hooks
 * up the handlers. Incoming datagrams collect in a locked inbox that one loop task drains into the
 * receiver; states and candidates are posted to the loop as tasks holding weak references.
 * Outgoing datagrams use a cached socket for a direct pair and the agent otherwise. Closing first
 * sets a flag that queued tasks check, then detaches the handlers on the context thread.
 */
#include "rtc/ice_transport.hpp"

#include <glib.h>
#include <netdb.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <charconv>
#include <cerrno>

#include "rtc/event_loop.hpp"
#include "rtc/glib_context.hpp"
#include "rtc/log.hpp"
#include "rtc/sdp.hpp"

namespace kovalin::rtc {
namespace {

constexpr std::size_t kMaxQueuedPackets = 8192;  // beyond this the loop is behind: drop, like a full socket
constexpr int kSocketBuffer = 4 * 1024 * 1024;   // the kernel caps it at net.core.[rw]mem_max

// Monotonic time as a plain integer, so the receive handler can store it in an atomic;
// last_received() turns it back into a time_point.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CandidateType to_type(NiceCandidateType t) {
  switch (t) {
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return CandidateType::ServerReflexive;
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return CandidateType::PeerReflexive;
    case NICE_CANDIDATE_TYPE_RELAYED: return CandidateType::Relay;
    default: return CandidateType::Host;
  }
}

std::string address_text(const NiceAddress& a) {
  char buf[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&a, buf);
  return std::string(buf) + ":" + std::to_string(nice_address_get_port(&a));
}

// libnice wants numeric addresses; resolve ourselves, IPv4 first.
Result<std::string> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0)
    return fail(Error::message("ice server " + host, gai_strerror(rc)));
  std::string best;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char buf[NI_MAXHOST];
    if (getnameinfo(p->ai_addr, p->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    if (p->ai_family == AF_INET) {
      best = buf;
      break;
    }
    if (best.empty()) best = buf;
  }
  freeaddrinfo(res);
  if (best.empty()) return fail(Error::message("ice server " + host, "no address"));
  return best;
}

}  // namespace

// Cuts off scheme, then query, then splits host from port. "turn:[::1]:3479?transport=udp" gives
// turn set, host ::1 and port 3479; "stun:host" keeps the default port 3478.
Result<IceUrl> parse_ice_url(std::string_view url) {
  IceUrl u;
  std::string_view rest;
  if (url.starts_with("stun:")) rest = url.substr(5);
  else if (url.starts_with("turn:")) u.turn = true, rest = url.substr(5);
  else return fail(Error::message("ice server url", "unsupported scheme: " + std::string(url)));
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    auto query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (query.find("transport=tcp") != std::string_view::npos)
      return fail(Error::message("ice server url", "only UDP is supported"));
  }
  std::string_view port_text;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return fail(Error::message("ice server url", "bad host"));
    u.host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return fail(Error::message("ice server url", "bad host"));
      port_text = rest.substr(close + 2);
    }
  } else {
    auto colon = rest.rfind(':');
    u.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  if (u.host.empty()) return fail(Error::message("ice server url", "no host"));
  // A trailing colon without digits also enters this branch, so "stun:host:" fails as a bad port
  // instead of falling back to 3478.
  if (!port_text.empty() || rest.ends_with(":")) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), v);
    // The end-pointer check rejects leftovers such as "3478x". Parsing into a wider type lets
    // 70000 be read and refused rather than cut to 16 bits.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || v == 0 || v > 65535)
      return fail(Error::message("ice server url", "bad port"));
    u.port = static_cast<std::uint16_t>(v);
  }
  return u;
}

Result<std::shared_ptr<IceTransport>> IceTransport::create(const Configuration& config, bool controlling,
                                                           std::shared_ptr<EventLoop> loop, Callbacks callbacks) {
  // Resolve servers on the caller's thread before touching the agent.
  struct Server {
    IceUrl url;
    std::string address;
    // Points into config.ice_servers, which outlives this local list; the TURN login is read
    // through it further down.
    const IceServer* entry;
  };
  std::vector<Server> servers;
  for (const auto& s : config.ice_servers) {
    for (const auto& text : s.urls) {
      auto url = parse_ice_url(text);
      if (!url) return fail(url.error());
      // A server that cannot be resolved now (no DNS on a LAN-only link) only
      // costs its candidates; host candidates still reach a peer nearby.
      auto addr = resolve(url->host);
      if (!addr) {
        logger().warn("ice: skipped server: {}", addr.error().text());
        continue;
      }
      servers.push_back({*url, *addr, &s});
    }
  }

  // Plain new because the constructor is private. A shared_ptr must own the object before the
  // handlers can use weak_from_this().
  std::shared_ptr<IceTransport> t(new IceTransport());
  t->glib_ = GlibContext::acquire();
  t->loop_ = std::move(loop);
  t->callbacks_ = std::move(callbacks);
  t->agent_ = nice_agent_new_full(t->glib_->context(), NICE_COMPATIBILITY_RFC5245,
                                    static_cast<NiceAgentOption>(NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_REGULAR_NOMINATION));
  if (!t->agent_) return fail(Error::message("ice", "cannot create agent"));
  g_object_set(t->agent_, "controlling-mode", controlling ? TRUE : FALSE, "ice-tcp", FALSE, "ice-udp", TRUE,
               "upnp", FALSE, NULL);
  if (config.ice_transport_policy == IceTransportPolicy::Relay) g_object_set(t->agent_, "force-relay", TRUE, NULL);
  for (const auto& a : config.host_addresses) {
    NiceAddress addr;
    if (!nice_address_set_from_string(&addr, a.c_str()))
      return fail(Error::message("ice", "bad host address " + a));
    nice_agent_add_local_address(t->agent_, &addr);
  }
  t->stream_ = nice_agent_add_stream(t->agent_, 1);
  if (t->stream_ == 0) return fail(Error::message("ice", "cannot add stream"));
  // The first STUN server that resolved is used and later ones are skipped, while every resolved
  // TURN server is handed to the agent.
  bool stun_set = false;
  for (const auto& s : servers) {
    if (!s.url.turn) {
      if (stun_set) continue;  // libnice takes one STUN server
      g_object_set(t->agent_, "stun-server", s.address.c_str(), "stun-server-port", guint(s.url.port), NULL);
      stun_set = true;
    } else if (!nice_agent_set_relay_info(t->agent_, t->stream_, 1, s.address.c_str(), s.url.port,
                                          s.entry->username.c_str(), s.entry->credential.c_str(),
                                          NICE_RELAY_TYPE_TURN_UDP)) {
      return fail(Error::message("ice", "TURN server refused: " + s.address));
    }
  }
  // libnice allocates both strings for the caller. They are copied so that local_ufrag() and
  // local_pwd() need not touch the agent; g_free accepts null.
  gchar *ufrag = nullptr, *pwd = nullptr;
  nice_agent_get_local_credentials(t->agent_, t->stream_, &ufrag, &pwd);
  t->ufrag_ = ufrag ? ufrag : "";
  t->pwd_ = pwd ? pwd : "";
  g_free(ufrag);
  g_free(pwd);

  IceTransport* raw = t.get();
  // The handlers get a bare pointer. That holds because close(), which the destructor also calls,
  // disconnects them on the same thread that runs them.
  t->glib_->invoke_sync([raw] {
    g_signal_connect(raw->agent_, "component-state-changed", G_CALLBACK(on_component_state), raw);
    g_signal_connect(raw->agent_, "new-candidate-full", G_CALLBACK(on_new_candidate), raw);
    g_signal_connect(raw->agent_, "candidate-gathering-done", G_CALLBACK(on_gathering_done), raw);
    g_signal_connect(raw->agent_, "new-selected-pair-full", G_CALLBACK(on_selected_pair), raw);
    nice_agent_attach_recv(raw->agent_, raw->stream_, 1, raw->glib_->context(),
                           reinterpret_cast<NiceAgentRecvFunc>(on_receive), raw);
  });
  // Creation counts as the last receipt, so a transport that has heard nothing yet does not look
  // silent since the clock's epoch.
  t->last_rx_ns_ = now_ns();
  return t;
}

IceTransport::~IceTransport() {
  close();
  if (!agent_) return;
  // Let libnice release its TURN allocations on the servers before the agent
  // goes; the context thread lives on until that has finished.
  struct Release {
    NiceAgent* agent;
    // Keeps the context thread running until the asynchronous close calls back. If this is the
    // last reference, deleting it there destroys the GlibContext on its own thread, which its
    // destructor handles by detaching.
    std::shared_ptr<GlibContext> glib;
  };
  auto* release = new Release{agent_, glib_};
  // Not waited for: the last owner may be a runtime thread.
  glib_->post([release] {
    nice_agent_close_async(
        release->agent,
        [](GObject*, GAsyncResult*, gpointer data) {
          auto* r = static_cast<Release*>(data);
          g_object_unref(r->agent);
          delete r;
        },
        release);
  });
}

void IceTransport::set_receiver(Receiver receiver) {
  std::lock_guard lock(receiver_mutex_);
  // Held by shared_ptr so drain_inbox() can copy the pointer under the lock and call the receiver
  // without it, even if close() resets the member meanwhile.
  receiver_ = std::make_shared<Receiver>(std::move(receiver));
}

void IceTransport::set_controlling(bool controlling) {
  g_object_set(agent_, "controlling-mode", controlling ? TRUE : FALSE, NULL);
}

void IceTransport::gather() {
  glib_->invoke_sync([this] {
    // Tested on the context thread, because close() may have run between the request and its turn
    // there.
    if (!closed_ && !nice_agent_gather_candidates(agent_, stream_)) logger().warn("ice: gathering failed to start");
  });
}

void IceTransport::set_remote_credentials(const std::string& ufrag, const std::string& pwd) {
  nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str());
}

Status IceTransport::add_remote_candidate(const std::string& candidate) {
  // libnice wraps out-of-range numbers and cuts long fields without a word.
  if (auto st = check_candidate(candidate); !st) return st;
  // Puts back the attribute prefix that on_new_candidate() strips from local candidates.
  std::string line = "a=" + candidate;
  NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent_, stream_, line.c_str());
  if (!c) return fail(Error::message("ice", "cannot parse candidate"));
  if (c->transport != NICE_CANDIDATE_TRANSPORT_UDP) {
    nice_candidate_free(c);
    return {};  // we speak ICE over UDP only; other transports are skipped
  }
  GSList* list = g_slist_append(nullptr, c);
  // libnice copies the candidates, so the list and its entry are freed here whatever the result.
  // Zero added is accepted; only a negative count is a failure.
  int added = nice_agent_set_remote_candidates(agent_, stream_, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  if (added < 0) return fail(Error::message("ice", "candidate refused"));
  return {};
}

void IceTransport::remote_gathering_done() { nice_agent_peer_candidate_gathering_done(agent_, stream_); }

bool IceTransport::send(std::span<const std::uint8_t> packet) {
  if (closed_ || !connected_) return false;
  {
    // Held across sendto so that a concurrent close() or pair change cannot drop the socket
    // reference, and with it the descriptor, in mid-call. MSG_DONTWAIT keeps the hold short.
    std::lock_guard lock(direct_mutex_);
    if (direct_.fd >= 0) {
      // A full socket buffer drops the datagram, as the network would.
      auto n = ::sendto(direct_.fd, packet.data(), packet.size(), MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&direct_.address), direct_.address_length);
      // A full buffer is reported as sent, so the caller sees false only for other socket errors.
      return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }
  return nice_agent_send(agent_, stream_, 1, static_cast<guint>(packet.size()),
                         reinterpret_cast<const gchar*>(packet.data())) >= 0;
}

std::optional<CandidatePair> IceTransport::selected_pair() const {
  std::lock_guard lock(direct_mutex_);
  if (closed_) return std::nullopt;
  return selected_;
}

std::chrono::steady_clock::time_point IceTransport::last_received() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_rx_ns_.load()));
}

void IceTransport::close() {
  // Only the first caller gets past the exchange; a later call, such as the destructor's after an
  // explicit close(), returns at once.
  if (closed_.exchange(true)) return;
  if (!agent_) return;
  // Detach everything on the context thread, so no handler of ours runs after this.
  {
    // closed_ is already set, so refresh_direct_path() either stored its path before this clearing
    // or sees the flag under the same lock and stores nothing.
    std::lock_guard lock(direct_mutex_);
    direct_ = {};
    selected_.reset();
  }
  // Waits with neither mutex held: a handler running on the context thread may need one of them,
  // and holding it here would deadlock.
  glib_->invoke_sync([this] {
    nice_agent_attach_recv(agent_, stream_, 1, glib_->context(), nullptr, nullptr);
    g_signal_handlers_disconnect_by_data(agent_, this);
    nice_agent_remove_stream(agent_, stream_);
  });
  std::lock_guard lock(receiver_mutex_);
  receiver_.reset();
  inbox_.clear();
}

void IceTransport::post_state(State s) {
  // The weak reference lets a queued task outlive the transport, and closed_ is tested when the
  // task runs, so states still queued at close() go unreported.
  loop_->post([weak = weak_from_this(), s] {
    auto self = weak.lock();
    if (!self || self->closed_ || !self->callbacks_.on_state) return;
    self->callbacks_.on_state(s);
  });
}

void IceTransport::on_receive(NiceAgent*, unsigned, unsigned, unsigned len, char* buf, void* data) {
  auto* self = static_cast<IceTransport*>(data);
  // Stamped before the drop checks, so a datagram discarded for want of a receiver or of inbox
  // space still counts as received.
  self->last_rx_ns_.store(now_ns(), std::memory_order_relaxed);
  // Packets queue up here and one drain task hands them all to the loop: a
  // post (and a wake-up of the loop thread) per batch, not per packet.
  bool schedule = false;
  {
    std::lock_guard lock(self->receiver_mutex_);
    if (!self->receiver_ || self->inbox_.size() >= kMaxQueuedPackets) return;
    // If three packets arrive before the loop gets to run, the first posts the drain, the other
    // two only append, and one task hands over all three.
    schedule = self->inbox_.empty() && !self->drain_posted_;
    self->inbox_.emplace_back(reinterpret_cast<std::uint8_t*>(buf), reinterpret_cast<std::uint8_t*>(buf) + len);
    if (schedule) self->drain_posted_ = true;
  }
  if (schedule) self->loop_->post([weak = self->weak_from_this()] {
    if (auto self = weak.lock()) self->drain_inbox();
  });
}

void IceTransport::drain_inbox() {
  std::shared_ptr<Receiver> receiver;
  std::vector<std::vector<std::uint8_t>> batch;
  {
    std::lock_guard lock(receiver_mutex_);
    // Cleared in the same critical section as the swap. A packet arriving afterwards finds an
    // empty inbox and posts a new drain, so it is not left stranded.
    drain_posted_ = false;
    batch.swap(inbox_);
    receiver = receiver_;
  }
  for (const auto& packet : batch) {
    // Tested before each packet because the transport may be closed in mid-batch, even by the
    // receiver itself.
    if (closed_ || !receiver) return;
    (*receiver)(packet);
  }
}

void IceTransport::on_component_state(NiceAgent*, unsigned, unsigned, unsigned state, void* data) {
  auto* self = static_cast<IceTransport*>(data);
  logger().debug("ice: component state {}", nice_component_state_to_string(static_cast<NiceComponentState>(state)));
  // Other states re-read the pair too, so send() does not hold on to a socket the agent no longer
  // reports as selected.
  if (state != NICE_COMPONENT_STATE_CONNECTED && state != NICE_COMPONENT_STATE_READY) self->refresh_direct_path();
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING: self->post_state(State::Checking); break;  // gathering alone is not
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY:
      // The path is stored before connected_ lets send() through. Both states report Connected, so
      // on_state can receive it twice in a row.
      self->refresh_direct_path();
      self->connected_ = true;
      self->post_state(State::Connected);
      break;
    case NICE_COMPONENT_STATE_FAILED: self->post_state(State::Failed); break;
    default: break;
  }
}

void IceTransport::on_selected_pair(NiceAgent*, unsigned, unsigned, void*, void*, void* data) {
  static_cast<IceTransport*>(data)->refresh_direct_path();
}

// On the GLib context thread (signal handlers run there, outside the agent
// lock): the pair's candidates belong to the agent and are freed there (a new
// pair, the stream removed by close()), so they are read and copied here.
void IceTransport::refresh_direct_path() {
  DirectPath path;
  std::optional<CandidatePair> selected;
  NiceCandidate *local = nullptr, *remote = nullptr;
  bool have = !closed_ && nice_agent_get_selected_pair(agent_, stream_, 1, &local, &remote) && local && remote;
  if (have) {
    selected = CandidatePair{to_type(local->type), to_type(remote->type), address_text(local->addr),
                             address_text(remote->addr)};
  }
  // A relayed pair leaves fd at -1, which sends its packets through libnice.
  if (have && local->type != NICE_CANDIDATE_TYPE_RELAYED && local->transport == NICE_CANDIDATE_TRANSPORT_UDP) {
    if (GSocket* socket = nice_agent_get_selected_socket(agent_, stream_, 1)) {
      // Takes over the reference libnice returned; the descriptor stays open as long as a copy of
      // this path exists.
      path.socket = std::shared_ptr<void>(socket, [](void* s) { g_object_unref(s); });
      path.fd = g_socket_get_fd(socket);
      // The default socket buffers overflow at data-channel rates on a fast link.
      int size = kSocketBuffer;
      ::setsockopt(path.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      ::setsockopt(path.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      nice_address_copy_to_sockaddr(&remote->addr, reinterpret_cast<sockaddr*>(&path.address));
      path.address_length = path.address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }
  }
  // The new path was built without the lock, so send() is held up only for the two moves.
  std::lock_guard lock(direct_mutex_);
  if (closed_) return;
  direct_ = std::move(path);
  selected_ = std::move(selected);
}

void IceTransport::on_new_candidate(NiceAgent* agent, void* candidate, void* data) {
  auto* self = static_cast<IceTransport*>(data);
  gchar* sdp = nice_agent_generate_local_candidate_sdp(agent, static_cast<NiceCandidate*>(candidate));
  if (!sdp) return;
  std::string text(sdp);
  g_free(sdp);
  if (text.starts_with("a=")) text.erase(0, 2);
  // Only the copied text crosses to the loop; the candidate itself is not kept beyond this
  // handler.
  self->loop_->post([weak = self->weak_from_this(), text = std::move(text)] {
    auto self = weak.lock();
    if (self && !self->closed_ && self->callbacks_.on_candidate) self->callbacks_.on_candidate(text);
  });
}

void IceTransport::on_gathering_done(NiceAgent*, unsigned, void* data) {
  auto* self = static_cast<IceTransport*>(data);
  // Uses the same first-in, first-out queue as the candidates, so nullopt arrives after those
  // posted before it.
  self->loop_->post([weak = self->weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->closed_ && self->callbacks_.on_candidate) self->callbacks_.on_candidate(std::nullopt);
  });
}

}  // namespace kovalin::rtc
