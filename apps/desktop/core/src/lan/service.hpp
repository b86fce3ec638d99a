#pragma once
// The LAN service: while `lanDiscovery` is on, one instance runs the mDNS
// browser for `_kovalin._tcp.local.` and, when `visible` is on, a TCP
// listener on all IPv4 interfaces advertised under that type; devices it
// resolves fill the engine's nearby map, admitted inbound connections
// become LAN links (link.hpp).
//
// Contract
//   - `lan_service_loop` is the supervisor task for the engine's life: it
//     sets the LAN status ("off", "on" once an instance started, "error"
//     after one failed, logged as "lan: <error>" at warn level under
//     kovalin_core::lan), restarts the instance at once on every
//     settings-change signal and 15 s after a failure, and clears the
//     nearby map after every instance. An instance's end sends the mDNS
//     goodbyes and closes the listener; accepted links run on.
//   - Admission, per instance: at most 32 inbound connections in their
//     handshake or running; per source address at most 60 connections in a
//     window that starts with the first and lasts 60 s (`lan_rate_check`).
//     A refused connection is closed at once, nothing sent. The admission
//     map and the set of announced devices live as long as the supervisor.
//   - `handle_resolved` takes a device into the nearby map only with a TXT
//     `id` of 32 hex digits other than this device's, `v` "1" and at least
//     one IPv4 address (loopback ones last); its `name`, `os` and `type`
//     are cleaned for display ("KOVALIN", "?" and "" when nothing is left).
//     The map holds at most 200 devices. A trusted device is touched and
//     has its transfers resumed on every resolution; an untrusted one
//     raises "newDevice" once per run.
//   - Locks: each engine part is taken alone and briefly; the admission map
//     and the announced set have their own mutex. No lock across a wait.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "engine/engine.hpp"
#include "lan/mdns_records.hpp"

namespace kovalin::lan {

using engine::Engine;
using NearbyMap = std::unordered_map<std::string, engine::NearbyPeer>;

inline constexpr std::size_t kMaxNearby = 200;
inline constexpr int kMaxInboundConnections = 32;
inline constexpr std::uint32_t kMaxConnectionsPerWindow = 60;
inline constexpr std::chrono::seconds kAdmissionWindow{60};
inline constexpr std::size_t kAdmissionPruneAbove = 1000;
inline constexpr std::chrono::seconds kRestartDelay{15};

struct AdmissionEntry {
  std::uint32_t count = 0;
  std::optional<Clock::TimePoint> window_start;
};
using LanAdmissionMap = std::unordered_map<boost::asio::ip::address, AdmissionEntry>;

// What outlives instances: the admission map and the announced devices.
struct LanServiceState {
  std::mutex mutex;
  LanAdmissionMap admission;
  std::unordered_set<std::string> announced;
};

boost::asio::awaitable<void> lan_service_loop(std::shared_ptr<Engine> engine);

// One instance; ends only with an error (or, dropped, with nothing).
boost::asio::awaitable<std::optional<Error>> run_lan_service(std::shared_ptr<Engine> engine, bool visible,
                                                             std::shared_ptr<LanServiceState> state);

// Counts one attempt from `source` and answers whether it is admitted. The
// caller holds the map's mutex.
bool lan_rate_check(LanAdmissionMap& map, const boost::asio::ip::address& source, Clock::TimePoint now);
void prune_lan_rate_map(LanAdmissionMap& map, Clock::TimePoint now);

void remove_nearby_service(NearbyMap& map, std::string_view full_name);

void handle_resolved(Engine& engine, LanServiceState& state, const ResolvedService& service);
void handle_removed(Engine& engine, const RemovedService& service);

// The advertised record of this device on `port`.
ServiceAdvert own_advert(const Engine& engine, std::uint16_t port);

}  // namespace kovalin::lan
