#include "engine/ui_snapshot.hpp"

#include "session/session.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

#include "engine/engine.hpp"
#include "validation/utf8.hpp"

namespace kovalin::engine {

namespace {

constexpr std::string_view kConnecting = "connecting";
constexpr std::string_view kDirect = "direct";
constexpr std::string_view kRelay = "relay";

// The C.UTF-8 character classes of glibc carry the Unicode case mapping; a
// locale object of its own keeps the process locale untouched. Without it
// only ASCII letters are lowered.
locale_t utf8_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Stable sort of `list` by precomputed keys, so each key is built once.
template <class T, class Key, class Less>
void sort_by_key(std::vector<T>& list, Key key, Less less) {
  using K = decltype(key(list.front()));
  if (list.size() < 2) return;
  std::vector<K> keys;
  keys.reserve(list.size());
  for (const auto& e : list) keys.push_back(key(e));
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); });
  std::vector<T> sorted;
  sorted.reserve(list.size());
  for (std::size_t i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  const locale_t loc = utf8_ctype();
  std::string out;
  out.reserve(text.size());
  validation::Utf8Reader reader(text);
  char32_t cp;
  while (reader.next(cp)) {
    if (reader.last_was_invalid()) {
      // Ill-formed bytes are kept as they are.
      out.append(text.substr(reader.start(), reader.pos() - reader.start()));
    } else if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp + ('a' - 'A')) : static_cast<char>(cp);
    } else {
      if (loc != static_cast<locale_t>(nullptr)) {
        const wint_t lower = towlower_l(static_cast<wint_t>(cp), loc);
        if (lower <= 0x10FFFF && !(lower >= 0xD800 && lower <= 0xDFFF)) cp = static_cast<char32_t>(lower);
      }
      validation::append_utf8(out, cp);
    }
  }
  return out;
}

LinkMap link_map(const session::SessionMap& sessions) {
  LinkMap links;
  for (const auto& [key, session] : sessions) {
    std::string_view word;
    switch (session->state()) {
      case session::SessionState::Connecting:
        word = kConnecting;
        break;
      case session::SessionState::Open:
        word = session->relay() ? kRelay : kDirect;
        break;
      case session::SessionState::Closed:
        continue;
    }
    auto [it, inserted] = links.try_emplace(session->peer_device(), word);
    if (!inserted && it->second == kConnecting) it->second = word;
  }
  return links;
}

std::vector<protocol::DeviceView> trusted_device_views(const TrustedMap& trusted, const OnlineSet& online,
                                                       const NearbyMap& nearby, const LinkMap& links) {
  std::vector<protocol::DeviceView> views;
  views.reserve(trusted.size());
  for (const auto& [id, d] : trusted) {
    protocol::DeviceView v;
    v.id = d.id;
    v.name = d.name;
    v.type = d.type;
    v.os = d.os;
    if (nearby.contains(id)) {
      v.via = "lan";
    } else if (online.contains(id)) {
      v.via = "internet";
    }
    const auto link = links.find(id);
    v.online = v.via.has_value() || link != links.end();
    v.lastSeen = d.last_seen;
    v.trusted = true;
    v.autoReceive = d.auto_receive;
    v.verified = d.verified;
    if (link != links.end()) v.link = std::string(link->second);
    views.push_back(std::move(v));
  }
  sort_by_key(
      views, [](const protocol::DeviceView& v) { return std::pair<bool, std::string>(!v.online, unicode_lower(v.name)); },
      std::less<>{});
  return views;
}

std::vector<protocol::DeviceView> nearby_device_views(const NearbyMap& nearby, const TrustedMap& trusted,
                                                      std::int64_t now) {
  std::vector<protocol::DeviceView> views;
  views.reserve(4);
  for (const auto& [id, p] : nearby) {
    if (trusted.contains(id)) continue;
    protocol::DeviceView v;
    v.id = p.id;
    v.name = p.name;
    v.type = p.type;
    v.os = p.os;
    v.online = true;
    v.via = "lan";
    v.lastSeen = now;
    views.push_back(std::move(v));
  }
  std::stable_sort(views.begin(), views.end(), [](const protocol::DeviceView& a, const protocol::DeviceView& b) {
    return std::tie(a.name, a.id) < std::tie(b.name, b.id);
  });
  return views;
}

void sort_transfer_views(std::vector<model::TransferRecord>& list) {
  std::stable_sort(list.begin(), list.end(), [](const model::TransferRecord& a, const model::TransferRecord& b) {
    return a.created_at > b.created_at;
  });
}

protocol::UiState Engine::snapshot() {
  protocol::UiState s;

  // Settings: a copy under the read side.
  s.settings = settings();

  // Presence: online, and nearby while online is still held.
  OnlineSet online;
  NearbyMap nearby;
  online_.with([&](const OnlineSet& o) {
    online = o;
    nearby_.with([&](const NearbyMap& n) { nearby = n; });
  });

  LinkMap links = sessions().with([](const session::SessionMap& m) { return link_map(m); });
  TrustedMap trusted = trusted_devices();

  // Joined with every lock released.
  s.devices = trusted_device_views(trusted, online, nearby, links);
  s.nearby = nearby_device_views(nearby, trusted, clock_->wall_millis());

  s.transfers = transfers_.with([](const TransferTable& table) {
    std::vector<model::TransferRecord> out;
    out.reserve(table.size());
    // `record` takes the handle's mutex: doneBytes from the live counter,
    // capped at the total, and the estimate of time left.
    for (const auto& [id, handle] : table) out.push_back(handle->record());
    return out;
  });
  sort_transfer_views(s.transfers);

  // Pending approvals (in map order) are read here, after the transfers,
  // once the engine keeps them; until then the list stays empty.
  s.pairing = pairing_view();
  s.staged = staged();
  s.share = share_info();

  s.self = protocol::SelfInfo{identity_.id, s.settings.deviceName, config_.device_type, config_.os,
                              std::string(KOVALIN_VERSION)};
  // The rules, then the two status words while the rules are still held.
  rules_.with([&](const std::vector<protocol::Rule>& rules) {
    s.autoSend.reserve(rules.size());
    for (const auto& r : rules) s.autoSend.push_back(protocol::RuleView{r.id, r.folder, r.device, r.on, r.error});
    signaling_status_.with([&](model::SignalingStatus signaling) {
      s.signaling = model::name(signaling);
      lan_status_.with([&](model::LanStatus lan) { s.lan = model::name(lan); });
    });
  });
  s.historyRev = history_rev_.load();
  return s;
}

}  // namespace kovalin::engine
