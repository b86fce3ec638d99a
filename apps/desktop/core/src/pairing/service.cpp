/*
 * Drives one pairing attempt at a time, held in a locked slot, from start to trust or failure.
 * User actions, signaling server messages and LAN link messages each become a step that
 * update_pairing runs on the stored session. A step's messages go out once the lock is released.
 * An attempt without a link listens to the server; once a LAN link is stored in it, server
 * messages are ignored and messages must come from that link. When the server can't take a join or
 * doesn't know its code, a coroutine tries the code on nearby devices one by one. Serials tie
 * delayed work to the attempt that started it.
 */
#include "pairing/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <utility>
#include <vector>

#include "identity/labelled_text.hpp"
#include "pairing/exchange.hpp"
#include "pairing/link.hpp"
#include "pairing/messages.hpp"
#include "protocol/strict_json.hpp"

namespace kovalin::pairing {

namespace {

using nlohmann::json;

std::string text_of(const json& message) { return protocol::write_generic(message); }

void answer(const LinkHandle& link, const json& step) { link->send(text_of(lan_step_message(step))); }

// The step that applies `f` to every stored session.
template <class F>
Step always(F f) {
  // The result is an engaged optional even when f returns no messages, so update_pairing counts
  // the step as run and marks the state changed.
  return [f = std::move(f)](PairingSession& s) -> std::optional<StepMessages> { return f(s); };
}

// What ending an attempt leaves to do once the slot's lock is released.
struct Ended {
  std::optional<PairingSession> session;
  StepMessages to_peer;
};

Ended take_out(std::optional<PairingSession>& slot) {
  Ended out;
  if (!slot) return out;
  // Only an unfinished attempt with a known peer has someone to tell. A done or failed one is
  // taken out without a reject.
  if (slot->peer && !slot->finished()) out.to_peer = {reject_step()};
  out.session = std::move(slot);
  // Moving from an optional leaves it engaged with a moved-from session, so without the reset the
  // slot would still look occupied.
  slot.reset();
  return out;
}

}  // namespace

PairingService::PairingService(PairingHost& host, std::weak_ptr<PairingHost> host_keep,
                               std::shared_ptr<PairingTransport> transport)
    : host_(host), host_keep_(std::move(host_keep)), transport_(std::move(transport)) {}

// ------------------------------------------------------------ the slot

bool PairingService::update_pairing(const Step& step, std::optional<std::uint64_t> serial) {
  // Carries everything needed after the lock is released. Another thread may replace the session
  // by then, so the slot is not read again.
  struct After {
    bool ran = false;
    StepMessages messages;
    LinkHandle link;
    std::optional<protocol::PeerInfo> peer;
    std::string_view verified;
  };
  After after = slot_.with([&](std::optional<PairingSession>& slot) {
    After a;
    if (!slot || (serial && slot->serial != *serial)) return a;
    // Taken before the step so that only the move into done sets verified. A later step on a
    // session already done runs without trusting the peer a second time.
    const bool was_done = slot->stage == stage::done;
    auto messages = step(*slot);
    // An empty optional means the step did not apply: nothing is sent, trusted or announced,
    // though small changes the step made to the session stay.
    if (!messages) return a;
    a.ran = true;
    a.messages = std::move(*messages);
    // Link and peer are copied after the step, so a step that has just set the peer can already
    // send to it. The joiner's nonce leaves this way, in the same step that accepts the creator's
    // identity.
    a.link = slot->link;
    a.peer = slot->peer;
    if (slot->stage == stage::done && !was_done) a.verified = slot->qr_verified ? "qr" : "code";
    return a;
  });
  if (!after.ran) return false;
  // Delivery goes by the copied peer, not by the stage, so a step that fails the session can still
  // send its reject.
  if (after.peer) deliver_pairing_messages(after.link, *after.peer, after.messages);
  if (!after.verified.empty() && after.peer) host_.trust_paired_device(*after.peer, after.verified);
  host_.pairing_changed();
  return true;
}

void PairingService::deliver_pairing_messages(const LinkHandle& link, const protocol::PeerInfo& peer,
                                              const StepMessages& messages) {
  for (const auto& m : messages) {
    if (link) {
      // The link itself identifies the receiver. The server route below needs the peer's device id
      // to address the message.
      answer(link, m);
    } else {
      (void)transport_->queue_signaling_message(server_step_message(peer.deviceId, m));
    }
  }
}

std::uint64_t PairingService::set_pairing(PairingSession session) {
  // fetch_add returns the old value, so the first attempt gets 1 and 0 stays the mark of a session
  // that was never stored.
  const std::uint64_t serial = serial_.fetch_add(1) + 1;
  session.serial = serial;
  // The old session (and its link handle) is destroyed outside the lock.
  std::optional<PairingSession> old = slot_.with([&](auto& slot) {
    std::optional<PairingSession> out = std::move(slot);
    slot = std::move(session);
    return out;
  });
  old.reset();
  host_.pairing_changed();
  return serial;
}

std::uint64_t PairingService::start_attempt(PairingSession session) {
  const std::uint64_t serial = serial_.fetch_add(1) + 1;
  session.serial = serial;
  // The reject for the old peer is decided in the same locked section that stores the new session,
  // so no step can slip in between and change the old attempt after the decision.
  Ended ended = slot_.with([&](std::optional<PairingSession>& slot) {
    Ended out = take_out(slot);
    slot = std::move(session);
    return out;
  });
  if (ended.session) {
    if (ended.session->peer) deliver_pairing_messages(ended.session->link, *ended.session->peer, ended.to_peer);
    // An attempt without a link may still be open at the server, so it is cancelled there. This
    // comes after the reject, and before the caller queues its own pair-create or pair-join, so
    // the cancel is queued ahead of the new request.
    if (!ended.session->link) (void)transport_->queue_signaling_message(json{{"t", "pair-cancel"}});
  }
  ended.session.reset();
  host_.pairing_changed();
  return serial;
}

std::optional<protocol::PairingView> PairingService::pairing_view() const {
  // The view is built under the lock, so its fields all belong to the same moment of one attempt.
  return slot_.with([](const auto& slot) -> std::optional<protocol::PairingView> {
    if (!slot) return std::nullopt;
    return slot->view();
  });
}

bool PairingService::pairing_joiner_starting(std::optional<std::uint64_t> serial) const {
  return slot_.with([&](const std::optional<PairingSession>& slot) {
    return slot && (!serial || slot->serial == *serial) && slot->joiner_starting();
  });
}

LinkHandle PairingService::pairing_link() const {
  return slot_.with([](const std::optional<PairingSession>& slot) { return slot ? slot->link : nullptr; });
}

// ------------------------------------------------------------ starting and ending

void PairingService::close_pairing() {
  // Same ending as in start_attempt, but the slot stays empty. With no attempt stored, only the
  // state change is announced.
  Ended ended = slot_.with([](std::optional<PairingSession>& slot) { return take_out(slot); });
  if (ended.session) {
    if (ended.session->peer) deliver_pairing_messages(ended.session->link, *ended.session->peer, ended.to_peer);
    if (!ended.session->link) (void)transport_->queue_signaling_message(json{{"t", "pair-cancel"}});
  }
  ended.session.reset();
  host_.pairing_changed();
}

void PairingService::create_pairing() {
  PairingSession s = PairingSession::create(kCreator, nullptr, now_ms());
  // The secret is put into the pairing link when the server's code arrives, and it is later used
  // to check the joiner's nonce message.
  s.qr_secret = make_pairing_nonce();
  // Computed before the session is moved into the slot. It binds the creator to its nonce and
  // public key before the joiner's nonce is known.
  const std::string commit = identity::pairing_commitment(s.nonce, host_.identity().public_key);
  // The attempt is stored before the request is queued, so the server's answer finds a session in
  // the starting stage.
  const std::uint64_t serial = start_attempt(std::move(s));
  if (transport_->queue_signaling_message(json{{"t", "pair-create"}, {"commit", commit}})) return;

  // No signaling connection: a code of our own, when the LAN can carry it.
  const bool usable = host_.lan_pairing_usable();
  // Runs with the serial of this attempt, so if the user has started another one in the meantime,
  // that one gets neither the code nor the failure.
  update_pairing(always([usable](PairingSession& s) -> StepMessages {
                   if (!usable) return s.fail(kOffline);
                   if (s.stage != stage::starting) return {};
                   // The expiry set at creation stays in force here, and qr stays empty because
                   // only the server's code message fills it.
                   s.code = draw_pairing_code();
                   s.stage = stage::code;
                   return {};
                 }),
                 serial);
}

void PairingService::join_pairing(std::string_view input) {
  PairingSession s = PairingSession::create(kJoiner, nullptr, now_ms());
  auto parsed = read_pairing_input(input);
  if (!parsed) {
    // Failed before it is stored, so bad input still ends the previous attempt and shows its
    // reason, while nothing goes out for the new one.
    s.fail(kBadCode);
    start_attempt(std::move(s));
    return;
  }
  s.code = parsed->code;
  // Both may be absent when the input carries no more than a code. When present, the peer id is
  // checked against the claimed identity and the secret feeds the joiner's nonce message.
  s.expected_peer = std::move(parsed->expected_peer);
  s.qr_secret = std::move(parsed->qr_secret);
  const std::uint64_t serial = start_attempt(std::move(s));
  // Only the code goes to the server, never a link's device id or secret.
  if (transport_->queue_signaling_message(json{{"t", "pair-join"}, {"code", parsed->code}})) return;
  // With no server to ask, the search over nearby devices starts at once. The serial makes it stop
  // when this attempt is replaced.
  spawn_pairing_task(parsed->code, serial);
}

namespace {

// The service and host arrive as shared pointers by value, so the coroutine frame owns them across
// the await.
boost::asio::awaitable<void> nearby_pairing(std::shared_ptr<PairingService> self, std::shared_ptr<PairingHost> host,
                                            std::string device_id) {
  if (!host) co_return;
  // The previous attempt ends before the wait for a route, which leaves the slot empty in the
  // meantime. The new session is stored only once the outcome of the route is known.
  self->close_pairing();
  LinkHandle link = co_await self->transport().lan_route_to_peer(device_id);
  PairingSession s = PairingSession::create(kJoiner, link, host->clock().wall_millis());
  s.expected_peer = device_id;
  // Stored before the knock is sent: the reply is accepted only when the stored session already
  // holds this same link. It is stored without a link too, so that the failure below has a session
  // to show.
  const std::uint64_t serial = self->set_pairing(std::move(s));
  if (link) {
    link->send(text_of(knock_message(host->self_info(), std::nullopt)));
    co_return;
  }
  self->update_pairing(always([](PairingSession& s) { return s.fail(kUnreachable); }), serial);
}

}  // namespace

boost::asio::awaitable<void> PairingService::pair_nearby(std::string device_id) {
  // This function is not itself a coroutine, so both owners are taken when it is called and not
  // when the returned awaitable first runs.
  return nearby_pairing(shared_from_this(), host_keep_.lock(), std::move(device_id));
}

void PairingService::confirm_pairing(bool yes) {
  // Given no serial, the answer goes to whichever attempt is stored. Outside the confirm stage the
  // session ignores it.
  update_pairing(always([this, yes](PairingSession& s) { return s.confirm(host_.identity(), yes); }));
}

// ------------------------------------------------------------ the signaling server

void PairingService::handle_pair_message(const json& message) {
  const auto m = read_pairing_message(message);
  if (!m) return;
  const auto& own = host_.identity();
  // Only a live attempt that runs through the server listens to it.
  auto on_server = [](const PairingSession& s) { return !s.link && !s.finished(); };

  switch (m->type) {
    case PairingMessageType::error: {
      // Asked before the step, so the host is not queried for devices while the slot is locked.
      const bool nearby = !host_.nearby_device_ids().empty();
      std::optional<std::pair<std::string, std::uint64_t>> search;
      update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
        if (!on_server(s)) return std::nullopt;
        // The server does not know the code, but a nearby creator may have drawn it itself. The
        // session stays in starting and the empty result announces nothing, so to the user the
        // attempt simply continues.
        if (m->code == kPairInvalid && s.role == kJoiner && nearby) {
          search.emplace(s.code, s.serial);
          return std::nullopt;
        }
        // An empty code would leave a failed attempt without its reason.
        return s.fail(m->code && !m->code->empty() ? *m->code : std::string("error"));
      });
      // Spawned outside the step, with the code and serial copied under the lock, so the search
      // belongs to exactly the attempt that got the error.
      if (search) spawn_pairing_task(search->first, search->second);
      return;
    }
    case PairingMessageType::msg:
      update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
        // A message relayed from another device id is dropped, so a third device cannot feed steps
        // into the running exchange.
        if (!on_server(s) || !s.peer || m->from != s.peer->deviceId) return std::nullopt;
        return s.handle_step(own, m->data);
      });
      return;
    case PairingMessageType::code: {
      const std::int64_t now = now_ms();
      const std::string base = host_.pairing_web_address();
      update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
        // Only the creator waiting for its code takes one.
        if (!on_server(s) || !s.is_creator() || s.stage != stage::starting) return std::nullopt;
        s.code = m->code.value_or("");
        // The lifetime starts anew here: a code that arrives at 1,000,000 ms expires at 1,300,000
        // ms, however long the server took.
        s.expires_at = now + kCodeLifetimeMs;
        s.qr = pairing_link_text(base, s.code, own.id, s.qr_secret.value_or(""));
        s.stage = stage::code;
        // The explicit type matters. A bare pair of braces would make an empty optional, and the
        // new code would not be announced.
        return StepMessages{};
      });
      return;
    }
    case PairingMessageType::found:
      update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
        if (!on_server(s) || s.is_creator() || s.peer) return std::nullopt;
        // On success this returns the joiner's nonce step, which update_pairing sends to the
        // creator through the server.
        return s.verify_identity(own, *m->peer, m->commit);
      });
      return;
    case PairingMessageType::request: {
      bool fresh = false;
      update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
        // Once a peer is set, a second identity is ignored, notice and all.
        if (!on_server(s) || s.peer) return std::nullopt;
        fresh = true;
        // A joiner takes its peer from a found message, not from a request, so here the request
        // leads only to the notices.
        if (!s.is_creator()) return StepMessages{};
        return s.verify_identity(own, *m->peer, "");
      });
      if (fresh) host_.pair_request(clean_peer_name(m->peer->name));
      return;
    }
    case PairingMessageType::expired:
      update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
        if (!on_server(s)) return std::nullopt;
        return s.fail(kExpired);
      });
      return;
    case PairingMessageType::knock:
      return;
  }
}

void PairingService::pairing_signaling_lost() {
  update_pairing([](PairingSession& s) -> std::optional<StepMessages> {
    // An attempt on a LAN link does not depend on the server and goes on. For a finished one, fail
    // changes nothing.
    if (s.link) return std::nullopt;
    return s.fail(kConnection);
  });
}

// ------------------------------------------------------------ LAN links

// The creator's side of a knock it took, nearby or by code: the knocker's
// identity is checked, our own identity and commitment go back — only while
// the attempt the knock started or matched is still the stored one.
void PairingService::take_knock(const PairingMessage& m, const LinkHandle& link, std::uint64_t serial,
                                const std::string& commit) {
  // The commitment is empty because the knocker is the joiner, and only the creator commits to its
  // nonce.
  const bool ran = update_pairing(
      always([&](PairingSession& s) { return s.verify_identity(host_.identity(), *m.peer, ""); }), serial);
  if (!ran) return;
  // The joiner answers this with its nonce, so it follows the step that stored the knocker as
  // peer. Sent earlier, the nonce could arrive while no peer is set and be dropped.
  link->send(text_of(found_message(host_.self_info(), commit)));
  host_.pair_request(clean_peer_name(m.peer->name));
}

void PairingService::nearby_knock(const PairingMessage& m, const LinkHandle& link) {
  // With a limit of 20, a knock at 20 pending approvals is still taken and one at 21 is rejected.
  if (host_.pending_approvals() > kMaxPendingApprovalsForKnock) {
    answer(link, reject_step());
    return;
  }
  PairingSession s = PairingSession::create(kCreator, link, now_ms());
  // Computed while s still holds its nonce; the locked section below moves s into the slot.
  const std::string commit = identity::pairing_commitment(s.nonce, host_.identity().public_key);
  // Checked and stored under one lock: two knocks never both take the slot.
  std::optional<PairingSession> old;
  const std::optional<std::uint64_t> serial =
      slot_.with([&](std::optional<PairingSession>& slot) -> std::optional<std::uint64_t> {
        // Any running attempt, whichever side started it, keeps the slot and the knocker is
        // rejected. A finished one is replaced, and its peer needs no message.
        if (slot && !slot->finished()) return std::nullopt;
        s.serial = serial_.fetch_add(1) + 1;
        old = std::move(slot);
        slot = std::move(s);
        return slot->serial;
      });
  // Destroyed here, after the lock is released, because dropping the old session also drops its
  // link handle.
  old.reset();
  if (!serial) {
    answer(link, reject_step());
    return;
  }
  host_.pairing_changed();
  take_knock(m, link, *serial, commit);
}

void PairingService::code_knock(const PairingMessage& m, const LinkHandle& link) {
  const std::int64_t now = now_ms();
  struct Outcome {
    bool matched = false;
    std::uint64_t serial = 0;
    std::string commit;
  };
  Outcome out = slot_.with([&](std::optional<PairingSession>& slot) {
    Outcome o;
    // A knock outside the code stage counts no miss, yet the knocker gets the same miss answer as
    // for a wrong code.
    if (!slot || !slot->is_creator() || slot->stage != stage::code) return o;
    if (m.code == slot->code && now < slot->expires_at) {
      o.matched = true;
      o.serial = slot->serial;
      // From here on the attempt belongs to the link: server messages no longer apply to it, and
      // the loss of this link fails it.
      slot->link = link;
      o.commit = identity::pairing_commitment(slot->nonce, host_.identity().public_key);
      return o;
    }
    // An expired code counts as a miss too. With a limit of 4, the fourth miss leaves misses at 4
    // and the code valid; the fifth makes it 5 and fails the attempt.
    if (++slot->misses > kMaxCodeMisses) slot->fail(kExpired);
    return o;
  });
  if (!out.matched) {
    // The searching joiner reads this as a sign to try the next device without waiting out its
    // checks.
    answer(link, miss_step());
    host_.pairing_changed();
    return;
  }
  (void)transport_->queue_signaling_message(json{{"t", "pair-cancel"}});
  take_knock(m, link, out.serial, out.commit);
}

void PairingService::handle_pairing(const json& message, const LinkHandle& link) {
  if (!link) return;
  const auto m = read_pairing_message(message);
  if (!m) return;
  const auto& own = host_.identity();
  switch (m->type) {
    case PairingMessageType::knock:
      if (m->code) {
        code_knock(*m, link);
      } else {
        nearby_knock(*m, link);
      }
      return;
    case PairingMessageType::found:
      update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
        // The link must be the stored one, so a late answer from a device the search has already
        // left is ignored.
        if (s.link != link || s.is_creator() || s.peer || s.finished()) return std::nullopt;
        return s.verify_identity(own, *m->peer, m->commit);
      });
      return;
    case PairingMessageType::msg: {
      // Parsed before the lock is taken, because miss and reject are handled here and not by the
      // session alone.
      const auto step = read_step(m->data);
      update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
        if (s.link != link || !step) return std::nullopt;
        if (step->kind == StepKind::miss) {
          s.miss_seen = true;
          return std::nullopt;  // read by the search; nothing shown changes
        }
        // handle_step ignores everything while no peer is set, so a refused knock has to fail the
        // attempt here. A running search sees the changed stage at its next check and ends.
        if (step->kind == StepKind::reject && !s.peer) return s.fail(kRejected);
        return s.handle_step(own, m->data);
      });
      return;
    }
    default:
      return;  // server-only messages mean nothing on a LAN link
  }
}

void PairingService::pairing_link_lost(const LinkHandle& link) {
  if (!link) return;
  update_pairing([&](PairingSession& s) -> std::optional<StepMessages> {
    // The search replaces the stored link as it moves on, so losing the link to an earlier device
    // does not fail the attempt.
    if (s.link != link) return std::nullopt;
    return s.fail(kConnection);
  });
}

// ------------------------------------------------------------ the LAN code search

void PairingService::spawn_pairing_task(std::string code, std::uint64_t serial) {
  // Each task gets a strand of its own, so its resumptions never overlap even when several threads
  // run the executor.
  boost::asio::co_spawn(boost::asio::make_strand(host_.executor()), pairing_task(std::move(code), serial),
                        boost::asio::detached);
}

namespace {

// Which way the search goes after one check.
enum class Next { wait, end, skip };

boost::asio::awaitable<void> code_search(std::shared_ptr<PairingService> self, std::shared_ptr<PairingHost> host,
                                         std::string code, std::uint64_t serial,
                                         std::function<bool(LinkHandle)> store_link,
                                         std::function<Next()> check) {
  if (!host) co_return;
  // A snapshot: devices that appear during the search are not knocked on.
  const std::vector<std::string> ids = host->nearby_device_ids();
  const std::string knock = text_of(knock_message(host->self_info(), code));

  for (const auto& id : ids) {
    LinkHandle link = co_await self->transport().lan_route_to_peer(id);
    // A device without a route is passed over, and the session keeps whatever link it had.
    if (!link) continue;
    // Stored before the knock is sent, since the answer is matched against the session's link. A
    // refusal means the attempt has moved on or been replaced, so the search stops.
    if (!store_link(link)) co_return;
    link->send(knock);

    // At most 60 checks 50 ms apart, so a silent device holds the search for about 3 seconds
    // before the next one is tried.
    for (int i = 0; i < kKnockChecks; ++i) {
      // The awaited value in a variable: g++ 12 miscompiles a co_await
      // inside a negated if followed by co_return.
      const bool slept = co_await host->clock().sleep_for(kKnockCheckInterval);
      if (!slept) co_return;
      const Next next = check();
      if (next == Next::end) co_return;
      if (next == Next::skip) break;
    }
  }

  // Read again at the end: with no device nearby any more the attempt fails as offline, otherwise
  // the code counts as invalid.
  const bool none_nearby = host->nearby_device_ids().empty();
  self->update_pairing(
      [none_nearby](PairingSession& s) -> std::optional<StepMessages> {
        // A creator may have been found, or the attempt ended, after the last check. Such a
        // session must keep its stage.
        if (!s.joiner_starting()) return std::nullopt;
        return s.fail(none_nearby ? kOffline : kPairInvalid);
      },
      serial);
}

}  // namespace

boost::asio::awaitable<void> PairingService::pairing_task(std::string code, std::uint64_t serial) {
  // Checked and stored under one lock: a session started since the check
  // can never be handed this link.
  auto store_link = [this, serial](LinkHandle link) {
    return slot_.with([&](std::optional<PairingSession>& slot) {
      if (!slot || slot->serial != serial || !slot->joiner_starting()) return false;
      slot->link = std::move(link);
      // Cleared together with the new link, so the miss of the previous device is not taken for an
      // answer from this one.
      slot->miss_seen = false;
      return true;
    });
  };
  auto check = [this, serial] {
    return slot_.with([&](const std::optional<PairingSession>& slot) {
      // Taking a peer, failing and being replaced all make this condition true, so the search
      // needs no separate stop signal.
      if (!slot || slot->serial != serial || !slot->joiner_starting()) return Next::end;
      return slot->miss_seen ? Next::skip : Next::wait;
    });
  };
  // The lambdas' `this` is kept alive by `self` in the search's frame.
  return code_search(shared_from_this(), host_keep_.lock(), std::move(code), serial, std::move(store_link),
                     std::move(check));
}

}  // namespace kovalin::pairing
