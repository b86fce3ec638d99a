#pragma once
// The one shared engine: all state of the running program, one lock per
// part, built once by `Engine::create` and shared by every task, command
// handler and tray handler until the process ends.
//
// Locks (see lock_rank.hpp for the order): every part has its own; the
// operations here take at most one engine lock at a time, never across a
// co_await, a timer or a pool hop. `update_settings` also holds the
// settings-update mutex for its whole run, so two updates never interleave.
// A holder that failed leaves the data as it was and the lock usable.
//
// Failures: operations that can fail return `Result`/`Status` whose text is
// a short code for input faults ("insecure-url") or the database error.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "db/db.hpp"
#include "runtime/broadcast.hpp"
#include "engine/config.hpp"
#include "engine/events.hpp"
#include "runtime/lock_rank.hpp"
#include "runtime/notify.hpp"
#include "engine/presence.hpp"
#include "runtime/queue.hpp"
#include "runtime/runtime.hpp"
#include "engine/session_host.hpp"
#include "engine/staging.hpp"
#include "engine/transfer_handle.hpp"
#include "runtime/watch.hpp"
#include "identity/identity.hpp"
#include "model/status_words.hpp"
#include "protocol/envelope.hpp"
#include "protocol/peer.hpp"
#include "protocol/rule.hpp"
#include "protocol/settings.hpp"
#include "protocol/ui_state.hpp"
#include "share/state.hpp"

namespace kovalin::platform {
class CredentialStore;
}
namespace kovalin::pairing {
class PairingHost;
class PairingService;
class PairingTransport;
}  // namespace kovalin::pairing

namespace kovalin::engine {

inline constexpr std::size_t kEventBusSlots = 256;
// How far the wall clock must move between two queue-worker wakes to count
// as the machine having slept.
inline constexpr std::int64_t kSleepJumpMs = 20'001;

class Engine;
// Handles one verified session signal; its error is only logged.
using SessionSignalHandler =
    std::function<boost::asio::awaitable<Status>(std::shared_ptr<Engine>, protocol::Envelope)>;

// What construction needs beside the configuration. Tests inject a fake
// clock and credential store; the defaults are the machine's.
struct EngineDeps {
  std::shared_ptr<Clock> clock;                     // null: the system clocks
  platform::CredentialStore* credentials = nullptr;  // null: the system store, if used
  bool start_tasks = true;                           // false: unit tests drive the engine alone
  // null: the signaling outbound queue and no LAN links
  std::shared_ptr<pairing::PairingTransport> pairing_transport = nullptr;
  // null: session signals go nowhere
  std::shared_ptr<SignalRoute> signal_route = nullptr;
  // The LAN side, which is built above the engine (lan/engine_hooks.hpp):
  // its supervisor in place of the idle stand-in, and a pairing transport
  // with real LAN links (used when `pairing_transport` is null).
  std::function<boost::asio::awaitable<void>(std::shared_ptr<Engine>)> lan_service = nullptr;
  std::function<std::shared_ptr<pairing::PairingTransport>(Engine&)> lan_pairing_transport = nullptr;
  // Where session signals from peers go (offer, answer, ice, bye); null:
  // nowhere, the routes log and drop them.
  SessionSignalHandler session_signal = nullptr;
  // This machine's LAN addresses for the web share, best first (the LAN
  // side provides them, share/lan_hook.hpp); null: none, so no share starts.
  std::function<std::vector<share::LanAddress>()> lan_addresses = nullptr;
};

// The engine is the web share's host (share/state.hpp): the share reaches
// settings, clock, pool, addresses and the history only through it.
class Engine : public std::enable_shared_from_this<Engine>, public share::ShareHost {
  struct Private {};

 public:
  // Builds the engine in a fixed order and spawns its four long-running
  // tasks on `runtime`; returns once they are spawned. Each failing step
  // ends construction with that step's own error.
  static Result<std::shared_ptr<Engine>> create(EngineConfig config, Runtime& runtime, EngineDeps deps = {});

  Engine(Private, EngineConfig config, identity::DeviceIdentity identity, db::Db db, protocol::Settings settings,
         std::unordered_map<std::string, model::TrustedDevice> trusted, std::vector<protocol::Rule> rules,
         TransferTable transfers, Runtime& runtime, std::shared_ptr<Clock> clock);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  const EngineConfig& config() const { return config_; }
  const identity::DeviceIdentity& identity() const { return identity_; }
  const Clock& clock() const override { return *clock_; }
  boost::asio::any_io_executor executor() const override { return executor_; }
  BlockingPool& blocking() { return *blocking_; }

  // ---- events, revisions, status words
  void emit(EngineEvent event);
  void toast(std::string_view level, std::string_view code);
  Broadcast<EngineEvent>::Receiver subscribe();
  // Has seen the current version: its first wait lasts until the next change.
  Watch<std::uint64_t>::Receiver subscribe_changes();
  Watch<std::uint64_t>::Receiver subscribe_network();
  void mark_changed() override;
  void bump_network_rev();
  void bump_history_rev();
  std::uint64_t history_rev() const { return history_rev_.load(); }
  void set_signaling_status(model::SignalingStatus status);
  void set_lan_status(model::LanStatus status);
  model::SignalingStatus signaling_status() const;
  model::LanStatus lan_status() const;
  Notify& queue_wake() { return queue_wake_; }

  // ---- settings
  protocol::Settings settings() const override;
  std::filesystem::path receive_dir() const;
  Result<protocol::Settings> update_settings(const nlohmann::json& patch);

  // ---- trusted devices and presence
  void trust_device(const protocol::PeerInfo& peer, std::string_view verified);
  void reload_trusted_devices();
  Status set_device_alias(std::string_view device_id, std::string_view alias);
  Status set_auto_receive(std::string_view device_id, bool on);
  // Ends the pairing and drops what the engine holds for the device. The
  // steps after a failed delete still run; the failure is then returned.
  Status forget_device(std::string_view device_id);
  void touch_device(std::string_view device_id);
  bool is_peer_reachable(std::string_view device_id);
  void close_all_sessions();
  protocol::PeerInfo self_info() const;
  std::unordered_map<std::string, model::TrustedDevice> trusted_devices() const;

  // ---- the presence parts, kept by the LAN and signaling code
  Guarded<std::unordered_set<std::string>>& online() { return online_; }
  Guarded<std::unordered_map<std::string, NearbyPeer>>& nearby() { return nearby_; }
  Guarded<LanRouteMap>& lan_routes() { return lan_routes_; }
  Guarded<LanDialMap>& lan_dialing() { return lan_dialing_; }
  const SessionSignalHandler& session_signal_handler() const { return session_signal_; }
  Guarded<std::optional<QueueSender<nlohmann::json>>>& signaling_tx() { return signaling_tx_; }
  Guarded<std::vector<IceServer>>& ice_servers() { return ice_servers_; }
  Guarded<std::unordered_set<std::string>>& approved_peers() { return approved_peers_; }
  Guarded<std::vector<protocol::Rule>>& rules() { return rules_; }
  // The session registry (keyed by peer and sid) and what sessions ask of
  // the engine; `create_peer_connection` enters sessions, `Session::close`
  // takes them out.
  session::SessionRegistry& sessions() { return session_host_->sessions(); }
  const std::shared_ptr<EngineSessionHost>& session_host() const { return session_host_; }

  // Enters peer presence texts already cleaned for display.
  void set_nearby(NearbyPeer peer);
  // Queues a message for the signaling server; false when no connection is
  // up, or `to` is given and not online.
  bool queue_signaling_message(nlohmann::json message, std::optional<std::string_view> to = std::nullopt);
  // Tells the signaling server which ids to report presence for.
  void send_presence_list();

  // ---- transfers
  std::shared_ptr<TransferHandle> find_transfer(std::string_view id);
  std::vector<std::shared_ptr<TransferHandle>> transfer_handles();
  // Asks the task running the transfer to cancel; a transfer no task runs is
  // stored "cancelled" at once.
  void cancel_transfer(std::string_view id);
  // The one way a transfer's status changes: checked against the transition
  // table, timestamps and counts kept consistent, saved, announced. False
  // when the table refuses the change.
  bool set_transfer_status(TransferHandle& handle, model::TransferStatus next, std::optional<std::string_view> error);

  // Enters a handle into the transfer table (replacing one of the same id).
  void add_transfer(std::shared_ptr<TransferHandle> handle);
  // Saves the record with `done_bytes` from the counter; marks the state
  // changed. A failed save is dropped.
  void persist_transfer(TransferHandle& handle);
  // Marks the transfer paused by the user and tells its task; the task moves
  // it to "paused". An unknown id does nothing.
  void pause_transfer(std::string_view id);
  // A speed sample of every handle; true when any view may have changed.
  bool sample_speeds();
  // Drops the transfer's chunk rows and, for an incoming one, deletes its
  // partial folder in the background. Failures are ignored.
  void remove_partial_files(std::string_view id);

  // ---- retries (retry.hpp)
  // Plans the next attempt after the back-off and marks it "interrupted".
  void schedule_retry(TransferHandle& handle, std::optional<std::string_view> error);
  // The peer was seen: its waiting transfers become due within 300 ms.
  void resume_peer_transfers(std::string_view peer_id);
  // The peer asks for one outgoing transfer to be retried now.
  void poke_transfer(std::string_view from, std::string_view id);

  // ---- received files (received_files.hpp); keys and names are untrusted
  Result<std::filesystem::path> received_file_path(std::string_view key);
  boost::asio::awaitable<Status> rename_received_file(std::string key, std::string new_name);
  boost::asio::awaitable<Status> delete_received_file(std::string key);
  boost::asio::awaitable<Result<std::vector<model::ReceivedFile>>> received_files();

  // ---- staging (staging.hpp)
  // Measures and stages each path; a path that fails costs only itself (an
  // error toast with its code). Fails only when the blocking job does.
  boost::asio::awaitable<Status> stage_paths(std::vector<std::filesystem::path> paths);
  // Removes the item with that id, or every item without one.
  void unstage(std::optional<std::string_view> id);
  std::vector<StagedItem> staged() const;

  // ---- history (history.hpp)
  Result<std::vector<model::TransferRow>> query_history(std::string_view search, std::string_view direction,
                                                     std::string_view status);
  // Hides one finished transfer or all, purges what no received file needs,
  // drops the finished handles concerned.
  Status clear_history(std::optional<std::string_view> id);
  // The unfiltered history as CSV bytes.
  Result<std::string> export_history_csv();

  // ---- the UI state snapshot (ui_snapshot.hpp: what it locks, in which order)
  protocol::UiState snapshot();

  // ---- pairing: the one attempt (pairing/service.hpp)
  pairing::PairingService& pairing() { return *pairing_; }
  // Null while no attempt is stored.
  std::optional<protocol::PairingView> pairing_view() const;

  // ---- the LAN web share (share_host.cpp): the one current share
  // The running share's view for the UI; none while no share runs.
  std::optional<protocol::ShareInfo> share_info();
  // Takes the current share out, tells its server to stop, marks the state
  // changed; without a share only the last.
  void stop_share();
  // This engine as the host a new share keeps (weakly).
  std::shared_ptr<share::ShareHost> share_host() { return shared_from_this(); }
  bool post_blocking(std::move_only_function<void()> job) override;
  std::vector<share::LanAddress> lan_addresses() override;
  share::ShareSlot& share_slot() override { return share_slot_; }
  std::optional<std::uint64_t> available_space(const std::filesystem::path& path) override;
  // The history record of a browser upload, its live handle, the
  // "received" notice and the history revision.
  Status record_upload(const share::BrowserUpload& upload) override;

  // ---- the store, for operations that need it directly
  template <class F>
  decltype(auto) with_db(F&& f) {
    return db_.with(std::forward<F>(f));
  }

 private:
  const EngineConfig config_;
  const identity::DeviceIdentity identity_;
  std::shared_ptr<Clock> clock_;
  boost::asio::any_io_executor executor_;
  BlockingPool* blocking_;

  Watch<std::uint64_t> network_rev_{0};
  Watch<std::uint64_t> state_rev_{0};
  Broadcast<EngineEvent> events_{kEventBusSlots};

  Guarded<db::Db> db_;
  // Serialises whole settings updates (UI and tray may race).
  RankedMutex settings_update_{LockRank::settings_update};
  mutable RankedSharedMutex settings_mutex_{LockRank::settings};
  protocol::Settings settings_;

  Guarded<std::unordered_map<std::string, model::TrustedDevice>> trusted_;
  Guarded<std::unordered_set<std::string>> online_{LockRank::online};
  Guarded<std::unordered_map<std::string, NearbyPeer>> nearby_{LockRank::nearby};
  Guarded<LanRouteMap> lan_routes_{LockRank::lan_routes};
  Guarded<LanDialMap> lan_dialing_{LockRank::lan_dialing};
  SessionSignalHandler session_signal_;  // set once, before the tasks start
  Guarded<std::optional<QueueSender<nlohmann::json>>> signaling_tx_{LockRank::signaling_tx};
  Guarded<std::vector<IceServer>> ice_servers_{LockRank::ice_servers};
  std::shared_ptr<EngineSessionHost> session_host_;
  Guarded<TransferTable> transfers_;
  Guarded<std::unordered_set<std::string>> approved_peers_{LockRank::approved_peers};
  Guarded<std::vector<StagedItem>> staged_{LockRank::staged};
  Guarded<std::vector<protocol::Rule>> rules_;

  Notify queue_wake_;
  Guarded<model::SignalingStatus> signaling_status_{LockRank::signaling_status, model::SignalingStatus::offline};
  Guarded<model::LanStatus> lan_status_{LockRank::lan_status, model::LanStatus::off};
  std::atomic<std::uint64_t> history_rev_{0};

  // pairing: the service and what it sees of the engine
  std::unique_ptr<pairing::PairingHost> pairing_host_;
  std::shared_ptr<pairing::PairingService> pairing_;

  share::ShareSlot share_slot_;
  std::function<std::vector<share::LanAddress>()> lan_addresses_;
};

// The long-running tasks, spawned in this order by `Engine::create`. Their
// work belongs to the discovery, signaling and transfer code; here each waits
// on its own trigger: the supervisors on the network revision, the queue
// worker on its 500 ms tick or `queue_wake` (sampling speeds, and closing
// every session and advancing the network revision when the wall clock
// leapt `kSleepJumpMs` or more since its last wake), the auto-send task on
// its 3 s scan interval.
boost::asio::awaitable<void> signaling_service_loop(std::shared_ptr<Engine> engine);
boost::asio::awaitable<void> lan_service_loop(std::shared_ptr<Engine> engine);
boost::asio::awaitable<void> queue_worker(std::shared_ptr<Engine> engine);
boost::asio::awaitable<void> autosend_task(std::shared_ptr<Engine> engine);

}  // namespace kovalin::engine
