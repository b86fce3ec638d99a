/*
 * Joins ICE, DTLS and SCTP into one connection and drives them from one event loop. build()
 * creates the certificate, ICE and SCTP; DTLS follows in maybe_start_dtls() once ICE is connected
 * and the remote description is set, and its finished handshake starts SCTP. Incoming packets
 * climb from on_packet() through DTLS to SCTP, outgoing ones go down through the send lambdas. The
 * public methods run a method of Impl on the loop through call() or await(). An offerer applies
 * its local offer and then the remote answer; an answerer applies the remote offer before its
 * local answer.
 */
#include "rtc/peer_connection.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "common/random.hpp"
#include "rtc/api.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/demux.hpp"
#include "rtc/dtls_transport.hpp"
#include "rtc/event_loop.hpp"
#include "rtc/ice_transport.hpp"
#include "rtc/log.hpp"
#include "rtc/loop_await.hpp"
#include "rtc/sctp_transport.hpp"
#include "rtc/sdp.hpp"

namespace kovalin::rtc {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxEarlyPackets = 64;  // DTLS flights that beat our own ICE "connected"

Error closed_error() { return Error::message("peer connection", "closed"); }

std::uint64_t random_session_id() {
  std::uint8_t bytes[8];
  random_bytes(bytes);
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  // The shift clears the top bit, so the largest result is 2^63 - 1.
  return v >> 1;  // SDP wants it to fit a signed 64-bit number
}

// The result points into `fps`, so it is valid only as long as the caller keeps that vector. Null
// means that no sha-256 entry exists, which apply_remote() turns into an error.
const Fingerprint* pick_fingerprint(const std::vector<Fingerprint>& fps) {
  for (const auto& f : fps)
    if (f.algorithm == "sha-256") return &f;
  return nullptr;
}

}  // namespace

// Parses only to reject bad text early. The parsed form is dropped and the text kept as given, so
// apply_remote() parses it again.
Result<SessionDescription> make_session_description(SdpType type, std::string sdp) {
  auto parsed = parse_sdp(sdp);
  if (!parsed) return fail(parsed.error());
  return SessionDescription{type, std::move(sdp)};
}

// The state behind the public class. It is held by shared_ptr so that callbacks of the layers can
// keep a weak_ptr to it and do nothing once it is gone. Apart from `current` and the handlers, the
// negotiation fields below have no lock: they rely on being touched on the loop.
struct PeerConnection::Impl : std::enable_shared_from_this<Impl> {
  std::shared_ptr<Api> api;
  Settings settings;
  std::shared_ptr<EventLoop> loop;
  std::shared_ptr<IceTransport> ice;
  std::optional<Certificate> certificate;
  std::shared_ptr<DtlsTransport> dtls;
  std::shared_ptr<SctpTransport> sctp;

  // Set from any thread, called on the loop: a copy is taken under the lock
  // and called outside it (the handler may close the connection, which drops
  // the stored one).
  mutable std::mutex handlers_mutex;
  StateHandler state_handler;
  CandidateHandler candidate_handler;
  DataChannelHandler channel_handler;

  // Atomic because state() reads it from any thread without going through the loop.
  std::atomic<PeerConnectionState> current{PeerConnectionState::New};
  // Three cases matter: empty (no role yet), true and false. Checks for a remote offer use
  // value_or(false), so an empty role passes; checks for an answer use value_or(true), so an empty
  // role is refused.
  std::optional<bool> offerer;  // set by the first description, ours or theirs
  bool local_set = false;
  bool remote_set = false;
  bool ice_connected = false;
  bool dtls_client = false;
  bool gathering = false;
  // Our own offer uses this default. A remote offer replaces it in apply_remote(), so that the
  // answer and our candidates name the peer's section.
  std::string mid = "0";
  std::string remote_ufrag;
  std::string remote_fingerprint;  // "sha-256 AB:CD:…"
  std::uint64_t session_id = random_session_id();
  // DTLS packets that arrived before `dtls` exists; maybe_start_dtls() replays them in order of
  // arrival.
  std::vector<std::vector<std::uint8_t>> early_packets;

  // Runs fn on the loop and waits; inline when already there. Fails once the
  // loop has stopped (the connection is closed).
  template <class F>
  auto call(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    // Posting and then waiting from the loop's own thread would block forever, as the task could
    // not run until the wait ended.
    if (loop->on_loop_thread()) return fn();
    std::packaged_task<R()> task(std::move(fn));
    auto future = task.get_future();
    // A packaged_task can only be moved; behind a shared_ptr the posted lambda can be copied as
    // well.
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    if (!loop->post([shared] { (*shared)(); })) {
      if constexpr (std::is_same_v<R, void>) return;
      else return R(fail(closed_error()));
    }
    return future.get();
  }

  bool closed() const { return current.load() == PeerConnectionState::Closed; }

  // The awaitable form of call(): `fn` runs on the loop, the awaiting
  // coroutine resumes on its own executor; "closed" once the loop has stopped.
  template <class R, class F>
  boost::asio::awaitable<R> await(F fn) {
    return detail::await_on_loop<R>(loop, std::move(fn), R(fail(closed_error())));
  }

  template <class H>
  H handler(H Impl::*slot) const {
    std::lock_guard lock(handlers_mutex);
    return this->*slot;
  }
  // Dropped once closed: a stored handler would never run, and what it
  // captured would live as long as the connection.
  template <class H>
  void set_handler(H Impl::*slot, H h) {
    std::lock_guard lock(handlers_mutex);
    if (!closed()) this->*slot = std::move(h);
  }

  // The one place that changes the state. Repeats are dropped, so callers such as watchdog() may
  // set the same state on every tick and the handler hears only of changes. The new value is
  // stored before the handler runs, so state() agrees with the argument. The handler may call
  // close() inline, which is why callers with more to do test closed() again afterwards.
  void set_state(PeerConnectionState s) {
    auto old = current.load();
    if (old == s || old == PeerConnectionState::Closed) return;
    if (old == PeerConnectionState::Failed && s != PeerConnectionState::Closed) return;  // final but for close
    current.store(s);
    logger().debug("peer connection {}", to_string(s));
    if (auto h = handler(&Impl::state_handler)) h(s);
  }

  std::string local_sdp(SdpType type) {
    SdpDescription d;
    d.mid = mid;
    d.ice_ufrag = ice->local_ufrag();
    d.ice_pwd = ice->local_pwd();
    auto fp = certificate->fingerprint();  // "sha-256 AB:…"
    // With "sha-256 AB:CD" the space is at index 7: substr(0, 7) gives the algorithm and substr(8)
    // the hex pairs.
    auto space = fp.find(' ');
    auto bytes = parse_fingerprint_hex(fp.substr(space + 1));
    if (bytes) d.fingerprints.push_back({fp.substr(0, space), std::move(*bytes)});
    // An offer leaves the DTLS role open. An answer must settle it, and uses the role that
    // apply_remote() derived from the offer: client is active, server is passive.
    d.setup = type == SdpType::Offer ? DtlsSetup::ActPass : dtls_client ? DtlsSetup::Active : DtlsSetup::Passive;
    d.max_message_size = static_cast<std::uint32_t>(kMaxMessageSize);
    // No candidates are written into the text; they reach the peer one by one through the
    // candidate handler.
    d.trickle = true;
    return write_sdp(d, session_id);
  }

  void on_ice_state(IceTransport::State s) {
    if (closed()) return;
    switch (s) {
      case IceTransport::State::Checking:
        // Only a fresh connection moves on here. Without the test, ICE checking again later would
        // take a Connected connection back to Connecting.
        if (current.load() == PeerConnectionState::New) set_state(PeerConnectionState::Connecting);
        break;
      case IceTransport::State::Connected:
        // Not yet Connected for the user: that state waits for the DTLS handshake in
        // on_dtls_connected().
        ice_connected = true;
        maybe_start_dtls();
        break;
      case IceTransport::State::Failed:
        logger().info("ice: failed");
        set_state(PeerConnectionState::Failed);
        break;
      default: break;
    }
  }

  void on_ice_candidate(std::optional<std::string> text) {
    if (closed()) return;
    auto h = handler(&Impl::candidate_handler);
    if (!h) return;
    if (!text) {
      h(std::nullopt);
      return;
    }
    // Carrying our ufrag lets the receiver tell which ICE generation the candidate belongs to, the
    // same test add_candidate() makes on the peer's candidates.
    h(IceCandidateInit{*text, mid, 0, ice->local_ufrag()});
  }

  void on_packet(std::span<const std::uint8_t> packet) {
    if (classify_packet(packet) != PacketKind::Dtls) return;  // nothing else rides on a data-only connection
    if (dtls) {
      dtls->receive_datagram(packet);
    } else if (early_packets.size() < kMaxEarlyPackets) {
      // Copied, since the span belongs to the caller. Beyond the limit packets are dropped, which
      // bounds memory; DTLS sends lost handshake flights again.
      early_packets.emplace_back(packet.begin(), packet.end());
    }
  }

  // Called both when ICE connects and when the remote description is applied; whichever comes last
  // gets past the test. The remote description is needed because it supplies the DTLS role and the
  // expected fingerprint. An existing `dtls` makes further calls do nothing.
  void maybe_start_dtls() {
    if (dtls || !remote_set || !ice_connected || closed()) return;
    // Impl owns the transport and the transport owns these callbacks, so a strong reference here
    // would form a cycle and neither would be freed.
    std::weak_ptr<Impl> weak = weak_from_this();
    DtlsTransport::Callbacks cb;
    cb.on_connected = [weak] {
      if (auto self = weak.lock()) self->on_dtls_connected();
    };
    cb.on_failed = [weak](Error e) {
      if (auto self = weak.lock()) self->on_dtls_failed(std::move(e));
    };
    cb.on_data = [weak](std::span<const std::uint8_t> data) {
      if (auto self = weak.lock(); self && self->sctp) self->sctp->receive_packet(data);
    };
    cb.on_closed = [weak] {
      // An orderly close by the peer also ends in Failed, because Closed is kept for our own
      // close().
      if (auto self = weak.lock()) self->on_dtls_failed(Error::message("dtls", "closed by the peer"));
    };
    std::weak_ptr<IceTransport> weak_ice = ice;
    auto send = [weak_ice](std::span<const std::uint8_t> datagram) {
      if (auto i = weak_ice.lock()) i->send(datagram);
    };
    auto created = DtlsTransport::create(loop, dtls_client, *certificate, remote_fingerprint, std::move(send),
                                         std::move(cb));
    if (!created) {
      on_dtls_failed(created.error());
      return;
    }
    // Stored before start(), since SCTP finds the transport through this field when it sends, and
    // on_packet() stops queueing once it is set.
    dtls = std::move(*created);
    dtls->start();
    // Replayed from a local vector: handling a packet may close the connection, and shutdown()
    // clears `early_packets`, which would pull the elements from under the loop.
    auto early = std::move(early_packets);
    early_packets.clear();
    for (const auto& p : early) dtls->receive_datagram(p);
  }

  void on_dtls_connected() {
    if (closed()) return;
    // Connected is reported before SCTP has its association, so a data channel may still be
    // connecting when the user's handler runs.
    set_state(PeerConnectionState::Connected);
    if (closed()) return;  // the state handler closed it
    schedule_watchdog();
    if (auto st = sctp->start(); !st) on_sctp_closed(st.error());
  }

  // The state changes first, then the channels are closed. lower_layer_ended() may come back
  // through on_sctp_closed(), whose second Failed is ignored by set_state().
  void on_dtls_failed(Error e) {
    if (closed()) return;
    logger().info("{}", e.text());
    set_state(PeerConnectionState::Failed);
    if (closed()) return;  // the state handler closed it
    // Channels learn of it too: a user watching only its channel sees it close.
    if (sctp) sctp->lower_layer_ended(std::move(e));
  }

  void on_sctp_closed(Error e) {
    if (closed()) return;
    logger().info("sctp: {}", e.text());
    set_state(PeerConnectionState::Failed);
  }

  // Our liveness rule on top of libnice, whose consent timers are fixed:
  // everything counts that reaches the layers above ICE (DTLS records of data,
  // acknowledgements and SCTP heartbeats sent at the keep-alive interval).
  void schedule_watchdog() {
    auto tick = std::clamp(settings.ice_disconnected_timeout / 8, std::chrono::milliseconds(20),
                           std::chrono::milliseconds(250));
    loop->post_after(tick, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->watchdog();
    });
  }

  void watchdog() {
    auto s = current.load();
    // In any other state the chain of timers ends here, as nothing is scheduled again.
    if (s != PeerConnectionState::Connected && s != PeerConnectionState::Disconnected) return;
    auto silent = Clock::now() - ice->last_received();
    // The longer timeout is tested first. With limits of 5 s and 15 s, 6 s of silence gives
    // Disconnected and 16 s gives Failed; a packet in between makes the next tick report Connected
    // again.
    if (silent >= settings.ice_failed_timeout) {
      logger().info("ice: nothing received for {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(silent).count());
      set_state(PeerConnectionState::Failed);
      return;
    }
    if (silent >= settings.ice_disconnected_timeout) set_state(PeerConnectionState::Disconnected);
    else set_state(PeerConnectionState::Connected);
    schedule_watchdog();
  }

  // Every check that can refuse the description comes before the first change, so a refused one
  // leaves the connection as it was and another can be applied. After that point a bad candidate
  // is only logged. A description can be applied once; there is no renegotiation.
  Status apply_remote(const SessionDescription& desc) {
    if (closed()) return fail(closed_error());
    auto parsed = parse_sdp(desc.sdp);
    if (!parsed) return fail(parsed.error());
    if (desc.type == SdpType::Offer) {
      if (offerer.value_or(false)) return fail(Error::message("remote offer", "we are the offerer"));
      if (remote_set) return fail(Error::message("remote offer", "renegotiation is not supported"));
    } else {
      if (!offerer.value_or(false) || !local_set) return fail(Error::message("remote answer", "no local offer"));
      if (remote_set) return fail(Error::message("remote answer", "already set"));
      // The offer already left the choice to the answerer, so an answer that leaves it open too
      // would give neither side a role.
      if (parsed->setup == DtlsSetup::ActPass)
        return fail(Error::message("remote answer", "a=setup:actpass is not an answer"));
    }
    const Fingerprint* fp = pick_fingerprint(parsed->fingerprints);
    if (!fp) return fail(Error::message("sdp", "no sha-256 fingerprint"));

    if (desc.type == SdpType::Offer) {
      offerer = false;
      // ICE was created as the controlling side in build(); the answerer hands that role to the
      // offerer.
      ice->set_controlling(false);
      mid = parsed->mid;
      // The answerer takes the client role unless the offer insists on it.
      dtls_client = parsed->setup != DtlsSetup::Active;
    } else {
      // The answer names the peer's role and ours is the opposite: passive makes us the client,
      // active makes us the server.
      dtls_client = parsed->setup == DtlsSetup::Passive;
    }
    remote_fingerprint = fp->algorithm + " " + format_fingerprint(fp->value);
    // Must come before SCTP starts, since set_remote() is ignored afterwards. That holds here
    // because DTLS, which starts SCTP, cannot begin until `remote_set` is true. The role also
    // decides which stream numbers each side may open.
    sctp->set_remote(dtls_client, parsed->sctp_port, parsed->max_message_size);  // 0: no limit
    remote_ufrag = parsed->ice_ufrag;
    ice->set_remote_credentials(parsed->ice_ufrag, parsed->ice_pwd);
    remote_set = true;
    for (const auto& c : parsed->candidates) {
      // One unusable candidate does not spoil the description, as another may still connect.
      if (auto st = ice->add_remote_candidate(c); !st) logger().debug("ice: skipped remote candidate: {}", st.error().text());
    }
    if (parsed->end_of_candidates) ice->remote_gathering_done();
    if (local_set) set_state(PeerConnectionState::Connecting);
    maybe_start_dtls();
    return {};
  }

  // Only the type is used; the text is not read, so edits to it have no effect here. ICE and the
  // certificate already hold the values that local_sdp() wrote.
  Status apply_local(const SessionDescription& desc) {
    if (closed()) return fail(closed_error());
    if (local_set) return fail(Error::message("local description", "already set"));
    if (desc.type == SdpType::Offer) {
      if (remote_set) return fail(Error::message("local offer", "a remote offer is set"));
      offerer = true;
      ice->set_controlling(true);
    } else if (!remote_set || offerer.value_or(true)) {
      return fail(Error::message("local answer", "no remote offer"));
    }
    local_set = true;
    // Gathering starts here and not in offer() or answer(), so the user can create a description
    // and send it before the first candidate is reported.
    if (!gathering) {
      gathering = true;
      ice->gather();
    }
    if (remote_set) set_state(PeerConnectionState::Connecting);
    return {};
  }

  // Changes no state and may be called again; the role is fixed only when apply_local() takes the
  // offer. Repeated calls carry the same session id.
  Result<SessionDescription> offer() {
    if (closed()) return fail(closed_error());
    if (remote_set) return fail(Error::message("offer", "a remote offer is set"));
    return SessionDescription{SdpType::Offer, local_sdp(SdpType::Offer)};
  }

  Result<SessionDescription> answer() {
    if (closed()) return fail(closed_error());
    if (!remote_set || offerer.value_or(true)) return fail(Error::message("answer", "no remote offer"));
    return SessionDescription{SdpType::Answer, local_sdp(SdpType::Answer)};
  }

  // A candidate that comes before the remote description is refused, not queued, so the caller has
  // to hold it back.
  Status add_candidate(const IceCandidateInit& candidate) {
    if (closed()) return fail(closed_error());
    if (!remote_set) return fail(Error::message("candidate", "no remote description"));
    // A missing or empty fragment is accepted and taken to belong to the current generation.
    if (candidate.username_fragment && !candidate.username_fragment->empty() &&
        *candidate.username_fragment != remote_ufrag)
      return fail(Error::message("candidate", "of another ICE generation"));
    std::string_view text = candidate.candidate;
    // Accepts the SDP line form too: "a=candidate:1 …" becomes "candidate:1 …".
    if (text.starts_with("a=")) text.remove_prefix(2);
    if (text.empty()) {
      ice->remote_gathering_done();
      return {};
    }
    return ice->add_remote_candidate(std::string(text));
  }

  Result<std::shared_ptr<DataChannel>> new_channel(const std::string& label, const std::string& protocol) {
    if (closed()) return fail(closed_error());
    return sctp->create_data_channel(label, protocol);
  }

  // Closes from the top down, because the SCTP abort still has to pass through DTLS and ICE. A
  // second call, including one from the state handler, returns at the first line.
  void shutdown() {
    if (closed()) return;
    // Set before the handlers are cleared: it lets the state handler hear Closed, and a
    // set_handler() that runs at the same time either sees Closed or has its handler removed
    // below.
    set_state(PeerConnectionState::Closed);
    if (sctp) sctp->close();
    if (dtls) dtls->close();
    ice->close();
    {
      std::lock_guard lock(handlers_mutex);
      state_handler = nullptr;
      candidate_handler = nullptr;
      channel_handler = nullptr;
    }
    early_packets.clear();
    // Last, since from here on posts are refused and call() answers "closed".
    loop->stop();
  }
};

std::shared_ptr<PeerConnection::Impl> PeerConnection::new_impl(std::shared_ptr<Api> api) {
  auto impl = std::make_shared<PeerConnection::Impl>();
  impl->api = std::move(api);
  impl->settings = impl->api->settings();
  static std::atomic<unsigned> serial{0};
  impl->loop = std::make_shared<EventLoop>("rtc-pc-" + std::to_string(++serial));
  return impl;
}

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(std::shared_ptr<Api> api, const Configuration& config) {
  return build(new_impl(std::move(api)), config);
}

boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>>> PeerConnection::async_create(
    std::shared_ptr<Api> api, Configuration config) {
  auto impl = new_impl(std::move(api));
  // Taken out first, because `impl` is moved into the lambda within the same call.
  auto loop = impl->loop;
  // Built on its own loop: name resolution and the agent set-up wait there.
  return detail::await_on_loop<Result<std::shared_ptr<PeerConnection>>>(
      std::move(loop), [impl = std::move(impl), config = std::move(config)]() mutable {
        return build(std::move(impl), config);
      },
      fail(closed_error()));
}

// Shared by both creation forms. DTLS is left out, as it needs the peer's fingerprint. On an error
// the half-built Impl is released with the last reference to it.
Result<std::shared_ptr<PeerConnection>> PeerConnection::build(std::shared_ptr<Impl> impl, const Configuration& config) {
  auto cert = Certificate::generate();
  if (!cert) return fail(cert.error());
  impl->certificate = std::move(*cert);

  std::weak_ptr<Impl> weak = impl;
  IceTransport::Callbacks ice_cb;
  ice_cb.on_state = [weak](IceTransport::State s) {
    if (auto self = weak.lock()) self->on_ice_state(s);
  };
  ice_cb.on_candidate = [weak](std::optional<std::string> c) {
    if (auto self = weak.lock()) self->on_ice_candidate(std::move(c));
  };
  auto ice = IceTransport::create(config, /*controlling=*/true, impl->loop, std::move(ice_cb));
  if (!ice) return fail(ice.error());
  impl->ice = std::move(*ice);
  impl->ice->set_receiver([weak](std::span<const std::uint8_t> p) {
    if (auto self = weak.lock()) self->on_packet(p);
  });

  SctpTransport::Callbacks sctp_cb;
  sctp_cb.on_data_channel = [weak](std::shared_ptr<DataChannel> channel) {
    auto self = weak.lock();
    if (!self || self->closed()) return;
    if (auto h = self->handler(&Impl::channel_handler)) h(std::move(channel));
  };
  sctp_cb.on_closed = [weak](Error e) {
    if (auto self = weak.lock()) self->on_sctp_closed(std::move(e));
  };
  auto send = [weak](std::span<const std::uint8_t> packet) {
    // Before DTLS exists packets are dropped. Normally there are none, because SCTP is started by
    // the finished handshake.
    if (auto self = weak.lock(); self && self->dtls) (void)self->dtls->send(packet);
  };
  SctpTransport::Options options;
  options.receive_buffer = impl->settings.sctp_receive_buffer;
  // Heartbeats follow the ICE keep-alive interval, so that an idle but healthy link still produces
  // traffic for watchdog() to see.
  options.heartbeat_interval_ms = static_cast<std::uint32_t>(impl->settings.ice_keepalive_interval.count());
  auto sctp = SctpTransport::create(impl->loop, options, std::move(send), std::move(sctp_cb));
  if (!sctp) return fail(sctp.error());
  impl->sctp = std::move(*sctp);
  // The constructor is private, so make_shared cannot call it.
  return std::shared_ptr<PeerConnection>(new PeerConnection(std::move(impl)));
}

PeerConnection::PeerConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// If close() has already run, the loop has stopped and this has no further effect.
PeerConnection::~PeerConnection() { close(); }

void PeerConnection::on_state_change(StateHandler handler) {
  impl_->set_handler(&Impl::state_handler, std::move(handler));
}
void PeerConnection::on_local_candidate(CandidateHandler handler) {
  impl_->set_handler(&Impl::candidate_handler, std::move(handler));
}
void PeerConnection::on_data_channel(DataChannelHandler handler) {
  impl_->set_handler(&Impl::channel_handler, std::move(handler));
}

Result<SessionDescription> PeerConnection::create_offer() {
  // A raw pointer is enough, as call() does not return before the task has run. The reference
  // captures below rest on the same wait.
  return impl_->call([d = impl_.get()] { return d->offer(); });
}
Result<SessionDescription> PeerConnection::create_answer() {
  return impl_->call([d = impl_.get()] { return d->answer(); });
}
Status PeerConnection::set_local_description(const SessionDescription& description) {
  return impl_->call([&] { return impl_->apply_local(description); });
}
Status PeerConnection::set_remote_description(const SessionDescription& description) {
  return impl_->call([&] { return impl_->apply_remote(description); });
}
Status PeerConnection::add_remote_candidate(const IceCandidateInit& candidate) {
  return impl_->call([&] { return impl_->add_candidate(candidate); });
}
Result<std::shared_ptr<DataChannel>> PeerConnection::create_data_channel(const std::string& label,
                                                                         const std::string& protocol) {
  return impl_->call([&] { return impl_->new_channel(label, protocol); });
}
void PeerConnection::close() {
  impl_->call([d = impl_.get()] { d->shutdown(); });
}

// The awaitable forms hold the connection's state until their task has run:
// the user may drop the connection meanwhile.
boost::asio::awaitable<Result<SessionDescription>> PeerConnection::async_create_offer() {
  return impl_->await<Result<SessionDescription>>([d = impl_] { return d->offer(); });
}
boost::asio::awaitable<Result<SessionDescription>> PeerConnection::async_create_answer() {
  return impl_->await<Result<SessionDescription>>([d = impl_] { return d->answer(); });
}
boost::asio::awaitable<Status> PeerConnection::async_set_local_description(SessionDescription description) {
  // The description is moved into the task, because a reference to the caller's value could dangle
  // by the time the loop gets to it.
  return impl_->await<Status>([d = impl_, description = std::move(description)] { return d->apply_local(description); });
}
boost::asio::awaitable<Status> PeerConnection::async_set_remote_description(SessionDescription description) {
  return impl_->await<Status>(
      [d = impl_, description = std::move(description)] { return d->apply_remote(description); });
}
boost::asio::awaitable<Status> PeerConnection::async_add_remote_candidate(IceCandidateInit candidate) {
  return impl_->await<Status>([d = impl_, candidate = std::move(candidate)] { return d->add_candidate(candidate); });
}
boost::asio::awaitable<Result<std::shared_ptr<DataChannel>>> PeerConnection::async_create_data_channel(
    std::string label, std::string protocol) {
  return impl_->await<Result<std::shared_ptr<DataChannel>>>(
      [d = impl_, label = std::move(label), protocol = std::move(protocol)] { return d->new_channel(label, protocol); });
}
boost::asio::awaitable<void> PeerConnection::async_close() {
  // The empty fallback is what a stopped loop yields, so closing twice completes without an error.
  return detail::await_on_loop<void>(impl_->loop, [d = impl_] { d->shutdown(); }, {});
}

PeerConnectionState PeerConnection::state() const { return impl_->current.load(); }

// Goes to ICE directly, without the loop; `ice` is set in build() and not replaced later.
std::optional<CandidatePair> PeerConnection::selected_candidate_pair() const { return impl_->ice->selected_pair(); }

}  // namespace kovalin::rtc
