#include "pairing/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "identity/labelled_text.hpp"
#include "pairing/exchange.hpp"
#include "pairing/link.hpp"
#include "pairing/messages.hpp"
#include "protocol/strict_json.hpp"

namespace kovalin::pairing {

namespace {

using nlohmann::json;

std::int64_t now_ms(const Engine& e) { return e.clock().wall_millis(); }

std::string text_of(const json& message) { return protocol::write_generic(message); }

void answer(const LinkHandle& link, const json& step) { link->send(text_of(lan_step_message(step))); }

// The step that applies `f` to every stored session.
template <class F>
Step always(F f) {
  return [f = std::move(f)](PairingSession& s) -> std::optional<StepMessages> { return f(s); };
}

// Incoming transfers waiting for the user. The approvals part of the engine
// comes with the incoming-transfer code; until then none can wait.
std::size_t pending_approvals(Engine&) { return 0; }

void notify_pair_request(Engine& e, std::string_view name) {
  e.emit(engine::EngineEvent::notice("pairRequest", clean_peer_name(name), ""));
}

class EngineTransport final : public PairingTransport {
 public:
  explicit EngineTransport(Engine& engine) : engine_(engine) {}
  bool queue_signaling_message(json message) override { return engine_.queue_signaling_message(std::move(message)); }
  boost::asio::awaitable<LinkHandle> lan_route_to_peer(std::string) override { co_return nullptr; }

 private:
  Engine& engine_;
};

}  // namespace

std::shared_ptr<PairingTransport> make_engine_pairing_transport(Engine& engine) {
  return std::make_shared<EngineTransport>(engine);
}

// ------------------------------------------------------------ the slot

bool update_pairing(Engine& e, const Step& step, std::optional<std::uint64_t> serial) {
  struct After {
    bool ran = false;
    StepMessages messages;
    LinkHandle link;
    std::optional<protocol::PeerInfo> peer;
    std::string_view verified;
  };
  After after = e.pairing_slot().with([&](std::optional<PairingSession>& slot) {
    After a;
    if (!slot || (serial && slot->serial != *serial)) return a;
    const bool was_done = slot->stage == stage::done;
    auto messages = step(*slot);
    if (!messages) return a;
    a.ran = true;
    a.messages = std::move(*messages);
    a.link = slot->link;
    a.peer = slot->peer;
    if (slot->stage == stage::done && !was_done) a.verified = slot->qr_verified ? "qr" : "code";
    return a;
  });
  if (!after.ran) return false;
  if (after.peer) deliver_pairing_messages(e, after.link, *after.peer, after.messages);
  if (!after.verified.empty() && after.peer) e.trust_device(*after.peer, after.verified);
  e.mark_changed();
  return true;
}

void deliver_pairing_messages(Engine& e, const LinkHandle& link, const protocol::PeerInfo& peer,
                              const StepMessages& messages) {
  for (const auto& m : messages) {
    if (link) {
      answer(link, m);
    } else {
      (void)e.pairing_transport().queue_signaling_message(server_step_message(peer.deviceId, m));
    }
  }
}

bool pairing_joiner_starting(Engine& e, std::optional<std::uint64_t> serial) {
  return e.pairing_slot().with([&](const std::optional<PairingSession>& slot) {
    return slot && (!serial || slot->serial == *serial) && slot->joiner_starting();
  });
}

// ------------------------------------------------------------ starting and ending

void close_pairing(Engine& e) {
  update_pairing(e, always([](PairingSession& s) -> StepMessages {
                   if (s.peer && !s.finished()) return {reject_step()};
                   return {};
                 }));
  std::optional<PairingSession> taken = e.pairing_slot().with([](std::optional<PairingSession>& slot) {
    std::optional<PairingSession> out = std::move(slot);
    slot.reset();
    return out;
  });
  if (taken && !taken->link) (void)e.pairing_transport().queue_signaling_message(json{{"t", "pair-cancel"}});
  taken.reset();
  e.mark_changed();
}

void create_pairing(Engine& e) {
  close_pairing(e);
  PairingSession s = PairingSession::create(kCreator, nullptr, now_ms(e));
  s.qr_secret = make_pairing_nonce();
  const std::string commit = identity::pairing_commitment(s.nonce, e.identity().public_key);
  const std::uint64_t serial = e.set_pairing(std::move(s));
  if (e.pairing_transport().queue_signaling_message(json{{"t", "pair-create"}, {"commit", commit}})) return;

  // No signaling connection: a code of our own, when the LAN can carry it.
  const bool usable = e.lan_status() == "on" && e.settings().visible;
  update_pairing(
      e, always([usable](PairingSession& s) -> StepMessages {
        if (!usable) return s.fail(kOffline);
        if (s.stage != stage::starting) return {};
        s.code = draw_pairing_code();
        s.stage = stage::code;
        return {};
      }),
      serial);
}

void join_pairing(const std::shared_ptr<Engine>& e, std::string_view input) {
  close_pairing(*e);
  PairingSession s = PairingSession::create(kJoiner, nullptr, now_ms(*e));
  auto parsed = read_pairing_input(input);
  if (!parsed) {
    s.fail(kBadCode);
    e->set_pairing(std::move(s));
    return;
  }
  s.code = parsed->code;
  s.expected_peer = std::move(parsed->expected_peer);
  s.qr_secret = std::move(parsed->qr_secret);
  const std::uint64_t serial = e->set_pairing(std::move(s));
  // Only the code goes to the server, never a link's device id or secret.
  if (e->pairing_transport().queue_signaling_message(json{{"t", "pair-join"}, {"code", parsed->code}})) return;
  spawn_pairing_task(e, parsed->code, serial);
}

boost::asio::awaitable<void> pair_nearby(std::shared_ptr<Engine> e, std::string device_id) {
  close_pairing(*e);
  LinkHandle link = co_await e->pairing_transport().lan_route_to_peer(device_id);
  PairingSession s = PairingSession::create(kJoiner, link, now_ms(*e));
  s.expected_peer = device_id;
  const std::uint64_t serial = e->set_pairing(std::move(s));
  if (link) {
    link->send(text_of(knock_message(e->self_info(), std::nullopt)));
    co_return;
  }
  update_pairing(*e, always([](PairingSession& s) { return s.fail(kUnreachable); }), serial);
}

void confirm_pairing(Engine& e, bool yes) {
  update_pairing(e, always([&e, yes](PairingSession& s) { return s.confirm(e.identity(), yes); }));
}

// ------------------------------------------------------------ the signaling server

void handle_pair_message(const std::shared_ptr<Engine>& e, const json& message) {
  const auto m = read_pairing_message(message);
  if (!m) return;
  const auto& own = e->identity();
  // Only a live attempt that runs through the server listens to it.
  auto on_server = [](const PairingSession& s) { return !s.link && !s.finished(); };

  switch (m->type) {
    case PairingMessageType::error: {
      const bool nearby = !e->nearby().with([](const auto& map) { return map.empty(); });
      std::optional<std::pair<std::string, std::uint64_t>> search;
      update_pairing(*e, [&](PairingSession& s) -> std::optional<StepMessages> {
        if (!on_server(s)) return std::nullopt;
        if (m->code == kPairInvalid && s.role == kJoiner && nearby) {
          search.emplace(s.code, s.serial);
          return std::nullopt;
        }
        return s.fail(m->code.value_or("error"));
      });
      if (search) spawn_pairing_task(e, search->first, search->second);
      return;
    }
    case PairingMessageType::msg:
      update_pairing(*e, [&](PairingSession& s) -> std::optional<StepMessages> {
        if (!on_server(s) || !s.peer || m->from != s.peer->deviceId) return std::nullopt;
        return s.handle_step(own, m->data);
      });
      return;
    case PairingMessageType::code: {
      const std::int64_t now = now_ms(*e);
      const std::string& base = e->config().pairing_web_address;
      update_pairing(*e, [&](PairingSession& s) -> std::optional<StepMessages> {
        // Only the creator waiting for its code takes one.
        if (!on_server(s) || !s.is_creator() || s.stage != stage::starting) return std::nullopt;
        s.code = m->code.value_or("");
        s.expires_at = now + kCodeLifetimeMs;
        s.qr = pairing_link_text(base, s.code, own.id, s.qr_secret.value_or(""));
        s.stage = stage::code;
        return StepMessages{};
      });
      return;
    }
    case PairingMessageType::found:
      update_pairing(*e, [&](PairingSession& s) -> std::optional<StepMessages> {
        if (!on_server(s) || s.is_creator() || s.peer) return std::nullopt;
        return s.verify_identity(own, *m->peer, m->commit);
      });
      return;
    case PairingMessageType::request: {
      bool fresh = false;
      update_pairing(*e, [&](PairingSession& s) -> std::optional<StepMessages> {
        // Once a peer is set, a second identity is ignored, notice and all.
        if (!on_server(s) || s.peer) return std::nullopt;
        fresh = true;
        if (!s.is_creator()) return StepMessages{};
        return s.verify_identity(own, *m->peer, "");
      });
      if (fresh) notify_pair_request(*e, m->peer->name);
      return;
    }
    case PairingMessageType::expired:
      update_pairing(*e, [&](PairingSession& s) -> std::optional<StepMessages> {
        if (!on_server(s)) return std::nullopt;
        return s.fail(kExpired);
      });
      return;
    case PairingMessageType::knock:
      return;
  }
}

void pairing_signaling_lost(Engine& e) {
  update_pairing(e, [](PairingSession& s) -> std::optional<StepMessages> {
    if (s.link) return std::nullopt;
    return s.fail(kConnection);
  });
}

// ------------------------------------------------------------ LAN links

namespace {

// The creator's side of a knock it took, nearby or by code: the knocker's
// identity is checked, our own identity and commitment go back.
void take_knock(Engine& e, const PairingMessage& m, const LinkHandle& link, std::uint64_t serial,
                const std::string& commit) {
  update_pairing(e, always([&](PairingSession& s) { return s.verify_identity(e.identity(), *m.peer, ""); }), serial);
  link->send(text_of(found_message(e.self_info(), commit)));
  notify_pair_request(e, m.peer->name);
}

void nearby_knock(Engine& e, const PairingMessage& m, const LinkHandle& link) {
  const bool busy = e.pairing_slot().with(
      [](const std::optional<PairingSession>& slot) { return slot && !slot->finished(); });
  if (busy || pending_approvals(e) > kMaxPendingApprovalsForKnock) {
    answer(link, reject_step());
    return;
  }
  PairingSession s = PairingSession::create(kCreator, link, now_ms(e));
  const std::string commit = identity::pairing_commitment(s.nonce, e.identity().public_key);
  take_knock(e, m, link, e.set_pairing(std::move(s)), commit);
}

void code_knock(Engine& e, const PairingMessage& m, const LinkHandle& link) {
  const std::int64_t now = now_ms(e);
  struct Outcome {
    bool matched = false;
    std::uint64_t serial = 0;
    std::string commit;
  };
  Outcome out = e.pairing_slot().with([&](std::optional<PairingSession>& slot) {
    Outcome o;
    if (!slot || !slot->is_creator() || slot->stage != stage::code) return o;
    if (m.code == slot->code && now < slot->expires_at) {
      o.matched = true;
      o.serial = slot->serial;
      slot->link = link;
      o.commit = identity::pairing_commitment(slot->nonce, e.identity().public_key);
      return o;
    }
    if (++slot->misses > kMaxCodeMisses) slot->fail(kExpired);
    return o;
  });
  if (!out.matched) {
    answer(link, miss_step());
    e.mark_changed();
    return;
  }
  (void)e.pairing_transport().queue_signaling_message(json{{"t", "pair-cancel"}});
  take_knock(e, m, link, out.serial, out.commit);
}

}  // namespace

void handle_pairing(Engine& e, const json& message, const LinkHandle& link) {
  if (!link) return;
  const auto m = read_pairing_message(message);
  if (!m) return;
  const auto& own = e.identity();
  switch (m->type) {
    case PairingMessageType::knock:
      if (m->code) {
        code_knock(e, *m, link);
      } else {
        nearby_knock(e, *m, link);
      }
      return;
    case PairingMessageType::found:
      update_pairing(e, [&](PairingSession& s) -> std::optional<StepMessages> {
        if (s.link != link || s.is_creator() || s.peer || s.finished()) return std::nullopt;
        return s.verify_identity(own, *m->peer, m->commit);
      });
      return;
    case PairingMessageType::msg: {
      const auto step = read_step(m->data);
      update_pairing(e, [&](PairingSession& s) -> std::optional<StepMessages> {
        if (s.link != link || !step) return std::nullopt;
        if (step->kind == StepKind::miss) {
          s.miss_seen = true;
          return std::nullopt;  // read by the search; nothing shown changes
        }
        if (step->kind == StepKind::reject && !s.peer) return s.fail(kRejected);
        return s.handle_step(own, m->data);
      });
      return;
    }
    default:
      return;  // server-only messages mean nothing on a LAN link
  }
}

void pairing_link_lost(Engine& e, const LinkHandle& link) {
  if (!link) return;
  update_pairing(e, [&](PairingSession& s) -> std::optional<StepMessages> {
    if (s.link != link) return std::nullopt;
    return s.fail(kConnection);
  });
}

// ------------------------------------------------------------ the LAN code search

void spawn_pairing_task(const std::shared_ptr<Engine>& e, std::string code, std::uint64_t serial) {
  boost::asio::co_spawn(boost::asio::make_strand(e->executor()), pairing_task(e, std::move(code), serial),
                        boost::asio::detached);
}

boost::asio::awaitable<void> pairing_task(std::shared_ptr<Engine> e, std::string code, std::uint64_t serial) {
  const std::vector<std::string> ids = e->nearby().with([](const auto& map) {
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& [id, peer] : map) out.push_back(id);
    return out;
  });
  const std::string knock = text_of(knock_message(e->self_info(), code));

  for (const auto& id : ids) {
    LinkHandle link = co_await e->pairing_transport().lan_route_to_peer(id);
    if (!link) continue;
    // Checked and stored under one lock: a session started since the check
    // can never be handed this link.
    const bool stored = e->pairing_slot().with([&](std::optional<PairingSession>& slot) {
      if (!slot || slot->serial != serial || !slot->joiner_starting()) return false;
      slot->link = link;
      slot->miss_seen = false;
      return true;
    });
    if (!stored) co_return;
    link->send(knock);

    for (int i = 0; i < kKnockChecks; ++i) {
      // The awaited value in a variable: g++ 12 miscompiles a co_await
      // inside a negated if followed by co_return.
      const bool slept = co_await e->clock().sleep_for(kKnockCheckInterval);
      if (!slept) co_return;
      enum class Next { wait, end, skip };
      const Next next = e->pairing_slot().with([&](const std::optional<PairingSession>& slot) {
        if (!slot || slot->serial != serial || !slot->joiner_starting()) return Next::end;
        return slot->miss_seen ? Next::skip : Next::wait;
      });
      if (next == Next::end) co_return;
      if (next == Next::skip) break;
    }
  }

  const bool none_nearby = e->nearby().with([](const auto& map) { return map.empty(); });
  update_pairing(
      *e,
      [none_nearby](PairingSession& s) -> std::optional<StepMessages> {
        if (!s.joiner_starting()) return std::nullopt;
        return s.fail(none_nearby ? kOffline : kPairInvalid);
      },
      serial);
}

}  // namespace kovalin::pairing
