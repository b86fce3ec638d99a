/*
 * Builds the engine and keeps its three views of the state in step: the tables in memory, the
 * database, and the watchers that wait for changes. Settings and device changes go to the database
 * first and to memory after that; a transfer's status changes in memory first and is then saved.
 * Watchers are told last, through revision counters that carry no state, so they read what they
 * need once woken. Events are separate, one-off messages for the user. Code that needs a table's
 * entries for longer work copies them out under the lock and works on the copy.
 */
#include "engine/engine.hpp"

#include "session/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <openssl/ssl.h>

#include <system_error>

#include "common/log.hpp"
#include "engine/autosend_rules.hpp"
#include "pairing/service.hpp"
#include "protocol/strict_json.hpp"
#include "validation/text.hpp"

namespace kovalin::engine {

namespace {

auto logger() { return log::get("kovalin_core::engine"); }

// The stored settings row, or the defaults when it is missing or does not
// read (the row itself is left as it is).
protocol::Settings settings_from_row(const std::optional<std::string>& row) {
  if (!row) return protocol::settings_default();
  auto read = protocol::settings_visitor(*row);
  if (!read) {
    logger()->info("settings: stored row unreadable, using defaults: {}", read.error().detail);
    return protocol::settings_default();
  }
  return std::move(*read);
}

// A Linux path may hold bytes that are not UTF-8, while the settings are stored as JSON text,
// which has to be UTF-8.
std::string path_text(const std::filesystem::path& p) {
  // Converted now rather than at the first write: the folder the engine uses
  // must not change under it when an unrelated setting is saved.
  return validation::to_valid_utf8(p.string());
}

std::unordered_map<std::string, model::TrustedDevice> map_by_id(std::vector<model::TrustedDevice> list) {
  std::unordered_map<std::string, model::TrustedDevice> map;
  for (auto& d : list) {
    // Rows written before texts were cleaned are shown only cleaned.
    d.name = validation::clean_display_text(d.name, "");
    d.type = validation::clean_display_text(d.type, "");
    d.os = validation::clean_display_text(d.os, "");
    // The id is copied out because the record that holds it is moved into the map in the same
    // call. If an id came twice, the later record would win.
    std::string id = d.id;
    map.insert_or_assign(std::move(id), std::move(d));
  }
  return map;
}

// Decides whether update_settings also wakes the network watchers. A new setting that affects
// connections has to be added here, or a change to it reaches only the general watchers; a new
// receiveDir, for example, does not count.
bool network_settings_differ(const protocol::Settings& a, const protocol::Settings& b) {
  return a.deviceName != b.deviceName || a.signalingUrl != b.signalingUrl || a.lanDiscovery != b.lanDiscovery ||
         a.visible != b.visible || a.internetTransfer != b.internetTransfer;
}

// What pairing sees of the engine.
class EnginePairingHost final : public pairing::PairingHost {
 public:
  explicit EnginePairingHost(Engine& engine) : e_(engine) {}

  const identity::DeviceIdentity& identity() const override { return e_.identity(); }
  protocol::PeerInfo self_info() const override { return e_.self_info(); }
  std::string pairing_web_address() const override { return e_.config().pairing_web_address; }

  std::vector<std::string> nearby_device_ids() const override {
    // The ids are copied under the lock, so the caller gets a snapshot that can be out of date by
    // the time it is used.
    return e_.nearby().with([](const auto& map) {
      std::vector<std::string> out;
      out.reserve(map.size());
      for (const auto& [id, peer] : map) out.push_back(id);
      return out;
    });
  }
  bool lan_pairing_usable() const override { return e_.lan_status() == model::LanStatus::on && e_.settings().visible; }
  // The approvals part comes with the incoming-transfer code; until then
  // none can wait.
  std::size_t pending_approvals() const override { return 0; }

  void trust_paired_device(const protocol::PeerInfo& peer, std::string_view verified) override {
    e_.trust_device(peer, verified);
  }
  void pairing_changed() override { e_.mark_changed(); }
  void pair_request(std::string_view peer_name) override {
    e_.emit(EngineEvent::notice("pairRequest", peer_name, ""));
  }

  const Clock& clock() const override { return e_.clock(); }
  boost::asio::any_io_executor executor() const override { return e_.executor(); }

 private:
  // A plain reference is enough: the engine owns this object through pairing_host_, so the host
  // does not outlive it.
  Engine& e_;
};

// The default route: the signaling outbound queue; no LAN links until the
// LAN service provides them.
class SignalingOnlyTransport final : public pairing::PairingTransport {
 public:
  explicit SignalingOnlyTransport(Engine& engine) : e_(engine) {}
  bool queue_signaling_message(nlohmann::json message) override { return e_.queue_signaling_message(std::move(message)); }
  boost::asio::awaitable<pairing::LinkHandle> lan_route_to_peer(std::string) override { co_return nullptr; }

 private:
  Engine& e_;
};

}  // namespace

// ------------------------------------------------------------ construction

Result<std::shared_ptr<Engine>> Engine::create(EngineConfig config, Runtime& runtime, EngineDeps deps) {
  // 1. The TLS library's default provider for the whole process; a second
  //    call changes nothing.
  OPENSSL_init_ssl(0, nullptr);

  // 2. The data folder with its parents.
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  // A folder that already exists leaves ec clear, so only a real failure ends the start-up here.
  if (ec) return fail(Error::message(config.data_dir.string(), ec.message()));

  // 3. Device identity.
  auto identity = identity::load_device_identity(config.data_dir, config.use_credential_store, deps.credentials);
  if (!identity) return fail(identity.error());

  // 4. The store.
  auto clock = deps.clock ? deps.clock : system_clock();
  auto db = db::Db::open(config.data_dir / "kovalin.db", clock);
  if (!db) return fail(db.error());

  // 5.-7. Settings: a database error fails; an unreadable row gives defaults.
  auto row = db->get_setting("settings");
  if (!row) return fail(row.error());
  protocol::Settings settings = settings_from_row(*row);
  // Empty values are filled in memory only. The stored row changes at the next update_settings,
  // which writes the whole record. Normalizing comes after this, so the filled-in values pass
  // through it too.
  if (settings.deviceName.empty()) settings.deviceName = config.default_device_name;
  if (settings.receiveDir.empty()) settings.receiveDir = path_text(config.default_receive_dir);
  protocol::normalize_settings(settings);

  // 8. Trusted devices.
  auto trusted = db->trusted_devices();
  if (!trusted) return fail(trusted.error());

  // 9. Auto-send rules: always a list.
  auto rules = load_autosend_rules(*db);

  // 10. Unfinished transfers; all but pending ones come back interrupted.
  auto transfers = load_active_transfers(*db, clock->monotonic());
  if (!transfers) return fail(transfers.error());

  // 11.-14. The parts; the watches come before the bus (member order).
  auto engine = std::make_shared<Engine>(Private{}, std::move(config), std::move(*identity), std::move(*db),
                                         std::move(settings), map_by_id(std::move(*trusted)), std::move(rules),
                                         std::move(*transfers), runtime, std::move(clock));

  engine->session_signal_ = std::move(deps.session_signal);
  // The parts from here on refer back to the engine, so they can be made only once it exists. The
  // host must come before the pairing service, which is given a reference to it.
  engine->pairing_host_ = std::make_unique<EnginePairingHost>(*engine);
  std::shared_ptr<pairing::PairingTransport> transport = deps.pairing_transport;
  // A ready transport wins over the factory. The signaling-only route is used when neither is
  // given, and also when the factory returns null.
  if (!transport && deps.lan_pairing_transport) transport = deps.lan_pairing_transport(*engine);
  if (!transport) transport = std::make_shared<SignalingOnlyTransport>(*engine);
  // The second argument points to the host but shares ownership of the engine. Whoever holds it
  // keeps the whole engine alive, and with it the host.
  engine->pairing_ = std::make_shared<pairing::PairingService>(
      *engine->pairing_host_, std::shared_ptr<pairing::PairingHost>(engine, engine->pairing_host_.get()),
      std::move(transport));
  // Takes the clock from the engine because the local pointer was moved into the constructor
  // above.
  engine->session_host_ = std::make_shared<EngineSessionHost>(engine, engine->clock_, engine->executor_,
                                                              *engine->blocking_, std::move(deps.signal_route));
  engine->lan_addresses_ = std::move(deps.lan_addresses);

  // 15. The four detached tasks, in this order.
  if (!deps.start_tasks) return engine;
  // Each on a strand of its own: a task's racing waits (tick || wake-up)
  // must not complete on two runtime threads at once.
  auto strand = [&] { return boost::asio::make_strand(runtime.executor()); };
  // Nobody waits for these tasks, and detached drops their outcome, an exception included. A task
  // therefore has to report its own failures.
  boost::asio::co_spawn(strand(), signaling_service_loop(engine), boost::asio::detached);
  boost::asio::co_spawn(strand(), deps.lan_service ? deps.lan_service(engine) : lan_service_loop(engine),
                        boost::asio::detached);
  boost::asio::co_spawn(strand(), queue_worker(engine), boost::asio::detached);
  boost::asio::co_spawn(strand(), autosend_task(engine), boost::asio::detached);
  return engine;
}

// Only stores what create() has prepared, so the steps that can fail are over before an engine
// exists. blocking_ keeps an address obtained from the runtime, so that object must outlive the
// engine. Members are initialized in the order the class declares them, whatever the order of this
// list.
Engine::Engine(Private, EngineConfig config, identity::DeviceIdentity identity, db::Db db,
               protocol::Settings settings, std::unordered_map<std::string, model::TrustedDevice> trusted,
               std::vector<protocol::Rule> rules, TransferTable transfers, Runtime& runtime,
               std::shared_ptr<Clock> clock)
    : config_(std::move(config)),
      identity_(std::move(identity)),
      clock_(std::move(clock)),
      executor_(runtime.executor()),
      blocking_(&runtime.blocking()),
      db_(LockRank::db, std::move(db)),
      settings_(std::move(settings)),
      trusted_(LockRank::trusted, std::move(trusted)),
      transfers_(LockRank::transfers, std::move(transfers)),
      rules_(LockRank::rules, std::move(rules)) {}

Engine::~Engine() = default;

// ------------------------------------------------------------ events

void Engine::emit(EngineEvent event) { events_.send(std::move(event)); }

void Engine::toast(std::string_view level, std::string_view code) { emit(EngineEvent::toast(level, code)); }

Broadcast<EngineEvent>::Receiver Engine::subscribe() { return events_.subscribe(); }

Watch<std::uint64_t>::Receiver Engine::subscribe_changes() { return state_rev_.subscribe(); }

Watch<std::uint64_t>::Receiver Engine::subscribe_network() { return network_rev_.subscribe(); }

// The number only has to move. Callers change the state first and call this afterwards, so that a
// woken watcher reads the new state.
void Engine::mark_changed() {
  state_rev_.modify([](std::uint64_t& v) { ++v; });
}

void Engine::bump_network_rev() {
  network_rev_.modify([](std::uint64_t& v) { ++v; });
}

void Engine::bump_history_rev() {
  // Raised before the general signal, so a watcher woken by mark_changed already sees the new
  // history number.
  history_rev_.fetch_add(1);
  mark_changed();
}

void Engine::set_signaling_status(model::SignalingStatus status) {
  signaling_status_.with([&](model::SignalingStatus& w) { w = status; });
  mark_changed();
}

void Engine::set_lan_status(model::LanStatus status) {
  lan_status_.with([&](model::LanStatus& w) { w = status; });
  mark_changed();
}

model::SignalingStatus Engine::signaling_status() const {
  return signaling_status_.with([](model::SignalingStatus w) { return w; });
}

model::LanStatus Engine::lan_status() const {
  return lan_status_.with([](model::LanStatus w) { return w; });
}

// ------------------------------------------------------------ settings

protocol::Settings Engine::settings() const {
  // Readers share this lock and leave with a copy, so a settings record is never seen half changed
  // and the caller holds no lock while using it.
  std::shared_lock lock(settings_mutex_);
  return settings_;
}

std::filesystem::path Engine::receive_dir() const { return std::filesystem::path(settings().receiveDir); }

Result<protocol::Settings> Engine::update_settings(const nlohmann::json& patch) {
  // The whole update under one mutex: two updates that both copied the old
  // record would otherwise lose one patch, and the later database write
  // could differ from the later swap.
  std::lock_guard serial(settings_update_);
  const protocol::Settings old = settings();
  auto next = protocol::settings_from_map(old, patch);
  if (!next) return fail(next.error());
  // The address is checked only when the patch changes it, so an update to some other setting is
  // not refused because of the address already stored.
  if (next->signalingUrl != old.signalingUrl && !validation::is_secure_ws_url(next->signalingUrl)) {
    return fail(Errc::insecure_url);
  }
  const std::string text = protocol::settings_to_json(*next);
  // Saved before the swap in memory: if the write fails, the caller gets the error and the engine
  // keeps running on the old settings.
  if (auto saved = db_.with([&](db::Db& db) { return db.put_setting("settings", text); }); !saved) {
    return fail(saved.error());
  }
  const bool network = network_settings_differ(old, *next);
  {
    // The inner block ends the lock before the watchers are told, since one that reacts by calling
    // settings() needs this mutex. The record is copied in, not moved, because it is also the
    // return value.
    std::unique_lock lock(settings_mutex_);
    settings_ = *next;
  }
  if (network) bump_network_rev();
  queue_wake_.notify_one();
  mark_changed();
  return std::move(*next);
}

// ------------------------------------------------------------ trusted devices

void Engine::trust_device(const protocol::PeerInfo& peer, std::string_view verified) {
  model::PairedPeer paired{peer.deviceId, peer.publicKey, validation::clean_display_text(peer.name, ""),
                        validation::clean_display_text(peer.type, ""), validation::clean_display_text(peer.os, "")};
  // If this write fails, the function stops before the reload and the toast, so the user is not
  // told of a pairing that was not stored.
  auto stored = db_.with([&](db::Db& db) { return db.upsert_trusted_device(paired, verified); });
  if (!stored) {
    logger()->error("trust: {}", stored.error().text());
    return;
  }
  reload_trusted_devices();
  toast("success", "paired");
}

void Engine::reload_trusted_devices() {
  auto list = db_.with([](db::Db& db) { return db.trusted_devices(); });
  // A failed read counts as an empty list, so no device is trusted in memory until a later reload
  // succeeds. The map is built before the lock is taken, which keeps the locked part down to one
  // move.
  auto map = map_by_id(list ? std::move(*list) : std::vector<model::TrustedDevice>{});
  trusted_.with([&](auto& t) { t = std::move(map); });
  // Must follow the swap, because the presence list is read from the trusted map. This is how a
  // newly paired device gets into the list and a forgotten one drops out.
  send_presence_list();
  mark_changed();
}

Status Engine::set_device_alias(std::string_view device_id, std::string_view alias) {
  std::string cleaned = validation::clean_display_text(alias, "");
  auto done = db_.with([&](db::Db& db) {
    // An alias with nothing left after cleaning is stored as null, which removes it. The view
    // points into cleaned, which therefore has to live until the call returns.
    return db.set_alias(device_id, cleaned.empty() ? std::nullopt : std::optional<std::string_view>(cleaned));
  });
  if (!done) return fail(done.error());
  reload_trusted_devices();
  return {};
}

Status Engine::set_auto_receive(std::string_view device_id, bool on) {
  auto done = db_.with([&](db::Db& db) { return db.set_auto_receive(device_id, on); });
  if (!done) return fail(done.error());
  reload_trusted_devices();
  return {};
}

Status Engine::forget_device(std::string_view device_id) {
  // Copied first, because the caller's view may point into a record that one of the later steps
  // removes.
  const std::string id(device_id);
  // 1. The trust. A failure is reported once every other step has run: the
  //    device is cut off now, but its row would bring the trust back.
  auto deleted = db_.with([&](db::Db& db) { return db.forget_trusted_device(id); });
  if (!deleted) logger()->error("forget: {}", deleted.error().text());

  // 2. Sessions with the device, closed outside the map's lock.
  auto doomed = sessions().with([&](const session::SessionMap& m) {
    std::vector<std::shared_ptr<session::Session>> out;
    for (const auto& [key, s] : m) {
      if (s->peer_device() == id) out.push_back(s);
    }
    return out;
  });
  for (auto& s : doomed) s->close();

  // 3.-6. Presence, LAN route and approvals of this run.
  online_.with([&](auto& set) { set.erase(id); });
  remove_device_autosend_rules(*this, id);
  lan_routes_.with([&](LanRouteMap& m) { m.erase(id); });
  approved_peers_.with([&](auto& set) { set.erase(id); });

  // 7. Every transfer with the device.
  auto ids = transfers_.with([&](const TransferTable& t) {
    std::vector<std::string> out;
    for (const auto& [tid, h] : t) {
      if (h->peer_id == id) out.push_back(tid);
    }
    return out;
  });
  for (const auto& tid : ids) cancel_transfer(tid);

  // 8.
  reload_trusted_devices();
  if (!deleted) return fail(deleted.error());
  return {};
}

// Updates the time in memory only for a device that is in the trusted map. It does not call
// mark_changed, so a new last-seen time alone wakes no watcher, and a failed write is ignored.
void Engine::touch_device(std::string_view device_id) {
  const std::int64_t now = clock_->wall_millis();
  trusted_.with([&](auto& t) {
    if (auto it = t.find(std::string(device_id)); it != t.end()) it->second.last_seen = now;
  });
  (void)db_.with([&](db::Db& db) { return db.touch_device(device_id); });
}

bool Engine::is_peer_reachable(std::string_view device_id) {
  const std::string id(device_id);
  if (online_.with([&](const auto& s) { return s.contains(id); })) return true;
  if (nearby_.with([&](const auto& m) { return m.contains(id); })) return true;
  // An entry in the route map is not enough: its link may be null or already closed, and neither
  // counts as reachable. The three sources are checked one after the other, each under its own
  // lock, so the answer can be out of date at once.
  return lan_routes_.with([&](const LanRouteMap& m) {
    auto it = m.find(id);
    return it != m.end() && it->second && !it->second->is_closed();
  });
}

void Engine::close_all_sessions() {
  for (auto& s : sessions().take_all()) s->close();
}

protocol::PeerInfo Engine::self_info() const {
  // The values are given by position, so their order must match the fields of PeerInfo. The name
  // is read from the settings on each call, so a rename shows in the next message.
  return {identity_.id, identity_.public_key, settings().deviceName, config_.device_type, config_.os};
}

std::unordered_map<std::string, model::TrustedDevice> Engine::trusted_devices() const {
  return trusted_.with([](const auto& t) { return t; });
}

void Engine::set_nearby(NearbyPeer peer) {
  // Announced texts are shown, stored and notified: clean them once, here.
  peer.name = validation::clean_display_text(peer.name, "");
  peer.type = validation::clean_display_text(peer.type, "");
  peer.os = validation::clean_display_text(peer.os, "");
  nearby_.with([&](auto& m) { m.insert_or_assign(peer.id, std::move(peer)); });
}

bool Engine::queue_signaling_message(nlohmann::json message, std::optional<std::string_view> to) {
  // The queue pointer is copied out, so the send runs without this lock and the queue stays alive
  // during it. With no queue the answer is false; a message for a given device is also turned down
  // while that device is not in the online set.
  auto tx = signaling_tx_.with([](const auto& q) { return q; });
  if (!tx) return false;
  if (to && !online_.with([&](const auto& s) { return s.contains(std::string(*to)); })) return false;
  return tx->send(std::move(message));
}

void Engine::send_presence_list() {
  // Starting from json::array() makes an empty list go out as [] and not as null. The message
  // names the full set of trusted ids and not a difference, as in
  // {"t":"presence","ids":["a","b"]}. If it cannot be queued it is dropped, since the result is
  // not looked at.
  nlohmann::json ids = nlohmann::json::array();
  trusted_.with([&](const auto& t) {
    for (const auto& [id, d] : t) ids.push_back(id);
  });
  queue_signaling_message({{"t", "presence"}, {"ids", std::move(ids)}});
}

// ------------------------------------------------------------ pairing

std::optional<protocol::PairingView> Engine::pairing_view() const { return pairing_->pairing_view(); }

// ------------------------------------------------------------ transfers

std::shared_ptr<TransferHandle> Engine::find_transfer(std::string_view id) {
  // The shared pointer keeps the handle usable after the lock is released, even if the transfer
  // leaves the table. An unknown id gives null.
  return transfers_.with([&](const TransferTable& t) -> std::shared_ptr<TransferHandle> {
    auto it = t.find(std::string(id));
    return it == t.end() ? nullptr : it->second;
  });
}

std::vector<std::shared_ptr<TransferHandle>> Engine::transfer_handles() {
  return transfers_.with([](const TransferTable& t) {
    std::vector<std::shared_ptr<TransferHandle>> out;
    out.reserve(t.size());
    for (const auto& [id, h] : t) out.push_back(h);
    return out;
  });
}

void Engine::cancel_transfer(std::string_view id) {
  auto handle = find_transfer(id);
  if (!handle) return;
  // Sent before started is read: if a task is running, the value is already there for it to see,
  // and returning is enough.
  handle->control.send(kControlCancel);
  if (handle->started.load()) return;  // the running task ends it on seeing the value
  // For a transfer without a running task the status is changed here. If the change is refused, as
  // the transition rules may do, the partial files are left alone.
  if (set_transfer_status(*handle, model::TransferStatus::Cancelled, std::nullopt)) remove_partial_files(id);
}

// Checks and applies the change under the handle's lock, copies the record, and does the saving
// and notifying after the lock is released. Returns false only when the transition is refused.
// True also covers a call that had nothing to change and one whose save failed, which is logged
// while memory keeps the new status.
bool Engine::set_transfer_status(TransferHandle& handle, model::TransferStatus next, std::optional<std::string_view> error) {
  using model::TransferStatus;
  // The monotonic time measures how long the transfer runs, since a change of the system clock
  // does not affect it. The wall time is for the stored start and end.
  const auto mono = clock_->monotonic();
  const std::int64_t wall = clock_->wall_millis();
  model::TransferRecord copy;
  bool user_paused = false;
  {
    bool same = false;
    bool refused = false;
    TransferStatus old{};
    handle.with([&](TransferHandle::Live& l) {
      old = l.record.status;
      // Repeating the current status does nothing unless it brings an error text. With one, the
      // call goes on without the transition check, so a second Failed is stored and announced
      // again with the new text.
      if (next == old && !error) {
        same = true;
        return;
      }
      if (next != old && !can_change_to(old, next)) {
        refused = true;
        return;
      }
      l.record.status = next;
      // Counts active time only. Say a transfer runs from second 10, stops at 14, runs again from
      // 20, starts verifying at 25 and completes at 26. Verifying does not stop the clock, so
      // active_time is 4 + 6 = 10 seconds. started_at is set on the first run only, so the span
      // from start to completion includes the pauses.
      if (next == TransferStatus::Transferring) {
        if (!l.running_since) {
          l.running_since = mono;
          if (!l.record.started_at) l.record.started_at = wall;
        }
      } else if (next != TransferStatus::Verifying && l.running_since) {
        l.active_time += mono - *l.running_since;
        l.running_since.reset();
      }
      // A change that brings no error clears the text left by an earlier one.
      l.record.error = error ? std::optional<std::string>(*error) : std::nullopt;
      // The stored progress is capped at the total: a counter of 1050 on a transfer of 1000 bytes
      // is saved as 1000.
      l.record.done_bytes = std::min(handle.done_counter.load(), l.record.total_size);
      if (model::is_finished(next)) {
        if (next == TransferStatus::Completed) {
          l.record.verification = "verified";
          l.record.done_bytes = l.record.total_size;
          handle.done_counter.store(l.record.total_size);
        }
        l.record.completed_at = wall;
        const double secs = std::chrono::duration<double>(l.active_time).count();
        // A transfer cancelled before it ever ran has no active time; the test avoids a division
        // by zero and gives 0. With 10 active seconds and 50000000 moved bytes the result is
        // 5000000 bytes per second.
        l.record.avg_speed = secs > 0 ? static_cast<double>(l.moved_bytes) / secs : 0;
        l.record.speed = 0;
      } else {
        l.record.completed_at.reset();
      }
      // Copied under the lock, so that the saved record and the pause flag belong to the same
      // moment.
      copy = l.record;
      user_paused = l.user_paused;
    });
    if (same) return true;
    if (refused) {
      log::get("kovalin_core::transfer::manager")
          ->warn("refused {} -> {}", model::name(old), model::name(next));
      return false;
    }
  }
  auto saved = db_.with([&](db::Db& db) { return db.update_transfer(copy, user_paused); });
  if (!saved) log::get("kovalin_core::transfer::manager")->error("save: {}", saved.error().text());
  switch (next) {
    case TransferStatus::Interrupted:
      emit(EngineEvent::notice("interrupted", copy.name, copy.peer_name));
      break;
    case TransferStatus::Completed:
      emit(EngineEvent::notice(handle.is_send ? "sent" : "received", copy.name, copy.peer_name));
      // Raised directly and not through bump_history_rev, because mark_changed below already wakes
      // the watchers once for this change. Interrupted is announced but leaves the history number
      // alone, as the transfer is not finished; Cancelled does the reverse.
      history_rev_.fetch_add(1);
      break;
    case TransferStatus::Failed:
      emit(EngineEvent::notice("failed", copy.name, copy.peer_name));
      history_rev_.fetch_add(1);
      break;
    case TransferStatus::Cancelled:
      history_rev_.fetch_add(1);
      break;
    default:
      break;
  }
  // Comes after the save, so a watcher that reads the database on waking finds the new row if the
  // write succeeded.
  mark_changed();
  return true;
}

}  // namespace kovalin::engine
