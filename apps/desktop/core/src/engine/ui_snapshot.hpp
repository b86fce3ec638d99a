#pragma once
// Assembly of the UI state snapshot. `Engine::snapshot` (defined in
// ui_snapshot.cpp) builds a detached `UiState` from the engine's parts; the
// joins and orders it uses are the pure functions below, so tests and the
// benchmark can drive them on plain copies.
//
// Locking of `Engine::snapshot`: each part is read under its own lock, held
// only while that part is copied or turned into views, one lock at a time
// except these nestings, always in this order: online then nearby; sessions
// then a session's state lock; transfers then a handle's mutex; rules then
// signaling_status then lan_status. `online`, `nearby` and `trusted` are
// copied whole and joined after their locks are gone, so the LAN and
// signaling tasks wait only for a copy. The result is a series of
// consistent copies of single parts, not one atomic picture: every change
// marks the state changed, so the next snapshot shows what this one missed.
// It never fails and changes nothing in the engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/records.hpp"
#include "engine/presence.hpp"
#include "session/registry.hpp"
#include "protocol/ui_views.hpp"

namespace kovalin::engine {

using TrustedMap = std::unordered_map<std::string, model::TrustedDevice>;
using NearbyMap = std::unordered_map<std::string, NearbyPeer>;
using OnlineSet = std::unordered_set<std::string>;

// Peer device id to its link word: "connecting", "direct" or "relay".
using LinkMap = std::unordered_map<std::string, std::string_view>;

// The link words of `sessions`, walked in map order: a connecting session
// gives "connecting", an open one "relay" or "direct" by its relay flag, a
// closed one nothing. An open session's word replaces "connecting"; among
// several open sessions to one peer the first one met stays. Reads each
// session's state under its own lock; the caller holds the map's.
LinkMap link_map(const session::SessionMap& sessions);

// One view per trusted device: seen on the LAN gives "lan", else announced
// online "internet", else no `via`; online when seen or linked. Sorted
// stably: online before offline, then by the Unicode lowercase forms of the
// names in byte order.
std::vector<protocol::DeviceView> trusted_device_views(const TrustedMap& trusted, const OnlineSet& online,
                                                       const NearbyMap& nearby, const LinkMap& links);

// One view per LAN device that is not trusted, seen at `now`. Sorted
// stably by name, then id, both in plain byte order.
std::vector<protocol::DeviceView> nearby_device_views(const NearbyMap& nearby, const TrustedMap& trusted,
                                                      std::int64_t now);

// Newest `created_at` first, stably.
void sort_transfer_views(std::vector<model::TransferRecord>& list);

// The lowercase form of a UTF-8 text, code point by code point (Unicode
// simple case mapping); ill-formed bytes are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace kovalin::engine
