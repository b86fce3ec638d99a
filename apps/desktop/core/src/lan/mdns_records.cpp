/*
 * Builds the mDNS responses for one advertised service and keeps the records heard about services
 * of one type, turning changes in them into events. The query path, the announcement and the
 * goodbye all draw on the same ordered record list. On the browser side messages pass a filter
 * into the cache, and comparing what it now resolves to with what was last reported yields the
 * events. Time comes in as a parameter, so expiry and due questions happen only when the caller
 * asks for them.
 */
#include "lan/mdns_records.hpp"

#include <algorithm>
#include <set>

namespace kovalin::lan {

namespace {

using namespace std::chrono_literals;

bool is_type(const dns::Question& q, std::uint16_t type) { return q.type == type || q.type == dns::kTypeAny; }

bool same_record(const dns::Record& a, const dns::Record& b) {
  return a.type == b.type && dns::same_name(a.name, b.name) && dns::same_data(a.data, b.data);
}

// The suffix must follow a dot and at least one more character: "a._x._tcp.local." ends with
// "_x._tcp.local.", while "_x._tcp.local." itself does not.
bool ends_with_name(std::string_view name, std::string_view suffix) {
  const std::string n = dns::name_key(name), s = dns::name_key(suffix);
  return n.size() > s.size() + 1 && n.ends_with(s) && n[n.size() - s.size() - 1] == '.';
}

std::map<std::string, std::string> txt_map(const dns::Txt& txt) {
  std::map<std::string, std::string> out;
  for (const auto& s : txt) {
    const auto eq = s.find('=');
    std::string key = s.substr(0, eq);
    if (key.empty()) continue;
    out.emplace(std::move(key), eq == std::string::npos ? std::string() : s.substr(eq + 1));
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------ responder

std::vector<dns::Record> Responder::all_records(const std::vector<Ipv4>& addresses, std::uint32_t ttl_scale) const {
  const auto& a = advert_;
  const std::string full = a.full_name();
  dns::Txt txt;
  for (const auto& [k, v] : a.txt) txt.push_back(k + "=" + v);
  // The order matters to answer and goodbye: PTR, SRV and TXT sit at 0, 1 and 2 and the
  // enumeration PTR is last, while the A records between them vary in number and may be absent.
  std::vector<dns::Record> out;
  // Both PTR records carry false where the others carry true: other devices may answer under the
  // same PTR names, whereas the SRV, TXT and A names belong to this device.
  out.push_back({a.type, dns::kTypePtr, dns::kClassIn, false, kServiceTtl * ttl_scale, dns::Ptr{full}});
  out.push_back({full, dns::kTypeSrv, dns::kClassIn, true, kHostTtl * ttl_scale, dns::Srv{0, 0, a.port, a.host}});
  out.push_back({full, dns::kTypeTxt, dns::kClassIn, true, kServiceTtl * ttl_scale, std::move(txt)});
  for (const auto& ip : addresses) out.push_back({a.host, dns::kTypeA, dns::kClassIn, true, kHostTtl * ttl_scale, ip});
  out.push_back(
      {std::string(kServiceEnumeration), dns::kTypePtr, dns::kClassIn, false, kServiceTtl * ttl_scale, dns::Ptr{a.type}});
  return out;
}

std::optional<dns::Message> Responder::answer(const dns::Message& query, const std::vector<Ipv4>& addresses) const {
  if (query.is_response()) return std::nullopt;
  const auto records = all_records(addresses, 1);
  const auto& ptr = records[0];
  const auto& srv = records[1];
  const auto& txt = records[2];
  const auto& enumeration = records.back();
  std::vector<dns::Record> answers, extra;
  auto host_addresses = [&](std::vector<dns::Record>& into) {
    for (const auto& r : records)
      if (r.type == dns::kTypeA) into.push_back(r);
  };
  const std::string full = advert_.full_name();
  for (const auto& q : query.questions) {
    if (dns::same_name(q.name, advert_.type) && is_type(q, dns::kTypePtr)) {
      answers.push_back(ptr);
      extra.push_back(srv);
      extra.push_back(txt);
      host_addresses(extra);
    } else if (dns::same_name(q.name, kServiceEnumeration) && is_type(q, dns::kTypePtr)) {
      answers.push_back(enumeration);
    } else if (dns::same_name(q.name, full)) {
      // Two separate ifs, so that an ANY question on the instance name gets both SRV and TXT.
      if (is_type(q, dns::kTypeSrv)) {
        answers.push_back(srv);
        host_addresses(extra);
      }
      if (is_type(q, dns::kTypeTxt)) answers.push_back(txt);
    } else if (dns::same_name(q.name, advert_.host) && is_type(q, dns::kTypeA)) {
      host_addresses(answers);
    }
  }
  // What the asker already holds with at least half its life left is not sent.
  auto known = [&](const dns::Record& r) {
    // For a TTL of 120 a listed copy at 60 or more suppresses the answer, one at 59 does not.
    return std::any_of(query.answers.begin(), query.answers.end(),
                       [&](const dns::Record& k) { return same_record(k, r) && k.ttl >= r.ttl / 2; });
  };
  std::erase_if(answers, known);
  // Suppression looks at the answers alone, so extras are never sent on their own.
  if (answers.empty()) return std::nullopt;
  dns::Message m;
  m.flags = dns::kFlagResponse;
  // Two questions can select the same record, for instance PTR and ANY on the type. The extras are
  // checked against the finished answers too, so this loop has to run first.
  for (auto& r : answers)
    if (std::none_of(m.answers.begin(), m.answers.end(), [&](const auto& x) { return same_record(x, r); }))
      m.answers.push_back(std::move(r));
  for (auto& r : extra) {
    auto dup = [&](const auto& x) { return same_record(x, r); };
    if (std::none_of(m.answers.begin(), m.answers.end(), dup) &&
        std::none_of(m.additionals.begin(), m.additionals.end(), dup))
      m.additionals.push_back(std::move(r));
  }
  return m;
}

dns::Message Responder::announcement(const std::vector<Ipv4>& addresses) const {
  dns::Message m;
  m.flags = dns::kFlagResponse;
  m.answers = all_records(addresses, 1);
  return m;
}

dns::Message Responder::goodbye(const std::vector<Ipv4>& addresses) const {
  dns::Message m;
  m.flags = dns::kFlagResponse;
  m.answers = all_records(addresses, 0);
  // Relies on all_records putting the enumeration PTR last.
  m.answers.pop_back();  // the type stays enumerable for other instances
  return m;
}

// ------------------------------------------------------------ browser cache

const std::vector<BrowserCache::Cached>* BrowserCache::find(const std::string& name, std::uint16_t type) const {
  // An emptied list can stay in the map until expire removes it, so it counts as not found;
  // callers may therefore use back() on the result.
  auto it = cache_.find({dns::name_key(name), type});
  return it == cache_.end() || it->second.empty() ? nullptr : &it->second;
}

bool BrowserCache::wanted(const dns::Record& r) const {
  switch (r.type) {
    // Owner name and target are both checked, so a PTR that points outside the type is not cached.
    // Addresses fall to the default because a host name does not show the type; apply admits them
    // in its second pass.
    case dns::kTypePtr: return dns::same_name(r.name, type_) && ends_with_name(std::get<dns::Ptr>(r.data).target, type_);
    case dns::kTypeSrv:
    case dns::kTypeTxt: return ends_with_name(r.name, type_);
    default: return false;
  }
}

void BrowserCache::insert(const dns::Record& r, MdnsTime now) {
  auto& list = cache_[{dns::name_key(r.name), r.type}];
  // Entries received within the last second are spared, because one message may bring several
  // records of the same name, such as a host with two A records, and the second must not cut off
  // the first.
  if (r.cache_flush) {
    // This sender owns the name: older data of others goes within a second.
    for (auto& c : list)
      if (c.received + 1s < now && !dns::same_data(c.record.data, r.data)) c.expires = std::min(c.expires, now + 1s);
  }
  for (auto& c : list) {
    if (!dns::same_data(c.record.data, r.data)) continue;
    if (r.ttl == 0) {
      // The minimum keeps a repeated goodbye from pushing the end further out. Setting refreshes
      // to 4 stops refresh questions for a record that is being withdrawn.
      c.expires = std::min(c.expires, now + 1s);
      c.refreshes = 4;
    } else {
      c.record = r;
      c.received = now;
      c.expires = now + std::chrono::seconds(r.ttl);
      c.refreshes = 0;
    }
    return;
  }
  if (r.ttl == 0) return;
  list.push_back({r, now, now + std::chrono::seconds(r.ttl), 0});
  trim();
}

// insert adds one record at a time, so one pass is normally enough. The record dropped may be the
// one just added, if it ends soonest.
void BrowserCache::trim() {
  while (size() > kMaxCachedRecords) {
    // Drop the record nearest its end.
    std::vector<Cached>* oldest_list = nullptr;
    std::size_t oldest = 0;
    for (auto& [k, list] : cache_)
      for (std::size_t i = 0; i < list.size(); ++i)
        if (!oldest_list || list[i].expires < (*oldest_list)[oldest].expires) {
          oldest_list = &list;
          oldest = i;
        }
    oldest_list->erase(oldest_list->begin() + static_cast<std::ptrdiff_t>(oldest));
  }
}

std::size_t BrowserCache::size() const {
  std::size_t n = 0;
  for (const auto& [k, list] : cache_) n += list.size();
  return n;
}

std::vector<BrowseEvent> BrowserCache::apply(const dns::Message& response, MdnsTime now) {
  if (!response.is_response()) return {};
  std::vector<const dns::Record*> all;
  for (const auto* section : {&response.answers, &response.additionals})
    for (const auto& r : *section) all.push_back(&r);
  // Services go in before addresses, whatever their order in the message: an A record may stand
  // ahead of the SRV that names its host, and in a single pass it would be dropped.
  for (const auto* r : all)
    if (wanted(*r)) insert(*r, now);
  // Addresses only of hosts that a cached service points at.
  std::set<std::string> hosts;
  for (const auto& [k, list] : cache_)
    if (k.second == dns::kTypeSrv)
      for (const auto& c : list) hosts.insert(dns::name_key(std::get<dns::Srv>(c.record.data).target));
  for (const auto* r : all)
    if ((r->type == dns::kTypeA || r->type == dns::kTypeAaaa) && hosts.contains(dns::name_key(r->name)))
      insert(*r, now);
  return reconcile();
}

std::vector<BrowseEvent> BrowserCache::expire(MdnsTime now) {
  for (auto it = cache_.begin(); it != cache_.end();) {
    std::erase_if(it->second, [&](const Cached& c) { return c.expires <= now; });
    it = it->second.empty() ? cache_.erase(it) : std::next(it);
  }
  return reconcile();
}

// Needs SRV, TXT and an address of either family; once any of these is lost, reconcile reports the
// instance as removed.
std::optional<ResolvedService> BrowserCache::resolve(const std::string& instance) const {
  const auto* srv = find(instance, dns::kTypeSrv);
  const auto* txt = find(instance, dns::kTypeTxt);
  if (!srv || !txt) return std::nullopt;
  // back() is the data added last; renewing an older entry does not move it to the end.
  const auto& s = std::get<dns::Srv>(srv->back().record.data);
  ResolvedService out{instance, s.target, s.port, txt_map(std::get<dns::Txt>(txt->back().record.data)), {}, false};
  if (const auto* a = find(s.target, dns::kTypeA))
    for (const auto& c : *a) out.ipv4.push_back(std::get<Ipv4>(c.record.data));
  out.ipv6 = find(s.target, dns::kTypeAaaa) != nullptr;
  if (out.ipv4.empty() && !out.ipv6) return std::nullopt;
  return out;
}

// Removals are pushed before resolutions, and reported_ changes along with each event, so a second
// call on an unchanged cache yields nothing. An instance that went away and returns is reported
// anew because its entry was erased.
std::vector<BrowseEvent> BrowserCache::reconcile() {
  std::vector<BrowseEvent> events;
  std::map<std::string, std::string> instances;  // key -> name as announced
  if (const auto* ptrs = find(type_, dns::kTypePtr))
    for (const auto& c : *ptrs) {
      const auto& target = std::get<dns::Ptr>(c.record.data).target;
      instances.emplace(dns::name_key(target), target);
    }
  for (auto it = reported_.begin(); it != reported_.end();) {
    if (instances.contains(it->first) && resolve(instances[it->first])) {
      ++it;
      continue;
    }
    events.push_back(RemovedService{it->second.full_name});
    it = reported_.erase(it);
  }
  for (const auto& [key, name] : instances) {
    auto r = resolve(name);
    if (!r) continue;
    auto it = reported_.find(key);
    if (it != reported_.end() && it->second == *r) continue;
    reported_.insert_or_assign(key, *r);
    events.push_back(std::move(*r));
  }
  return events;
}

std::optional<BrowserCache::Query> BrowserCache::due_questions(MdnsTime now) {
  Query q;
  auto ask = [&](const std::string& name, std::uint16_t type) {
    for (const auto& x : q.questions)
      if (x.type == type && dns::same_name(x.name, name)) return;
    q.questions.push_back({name, type, false});
  };
  if (!next_browse_) next_browse_ = now;
  if (now >= *next_browse_) {
    ask(type_, dns::kTypePtr);
    if (const auto* ptrs = find(type_, dns::kTypePtr))
      for (const auto& c : *ptrs) {
        const auto life = c.expires - c.received;
        // For a PTR with a TTL of 4500 the listing stops once 2250 seconds or less are left, so
        // that responders answer again and renew the entry.
        if (c.expires - now <= life / 2) continue;
        dns::Record known = c.record;
        known.ttl = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(c.expires - now).count());
        q.known_answers.push_back(std::move(known));
      }
    // The gaps between browse questions are 1, 2, 4, 8, 16, 32 and then 60 seconds, provided the
    // caller polls often enough.
    next_browse_ = now + browse_interval_;
    browse_interval_ = std::min<std::chrono::seconds>(browse_interval_ * 2, 60s);
  }
  // Instances that lack records: ask for them, once a second at most.
  auto asked_recently = [&](const std::string& key) {
    auto it = asked_.find(key);
    if (it != asked_.end() && now < it->second) return true;
    // The stored time is when the name may be asked again, and the check itself sets it. Callers
    // test for a missing record first, so that only a real question starts the pause.
    asked_[key] = now + 1s;
    return false;
  };
  if (const auto* ptrs = find(type_, dns::kTypePtr)) {
    for (const auto& c : *ptrs) {
      const auto& instance = std::get<dns::Ptr>(c.record.data).target;
      const auto* srv = find(instance, dns::kTypeSrv);
      const auto* txt = find(instance, dns::kTypeTxt);
      if ((!srv || !txt) && !asked_recently(dns::name_key(instance))) {
        if (!srv) ask(instance, dns::kTypeSrv);
        if (!txt) ask(instance, dns::kTypeTxt);
      }
      if (srv) {
        const auto& host = std::get<dns::Srv>(srv->back().record.data).target;
        if (!find(host, dns::kTypeA) && !find(host, dns::kTypeAaaa) && !asked_recently(dns::name_key(host)))
          ask(host, dns::kTypeA);
      }
    }
  }
  // Names of vanished instances would pile up here; clearing costs at most a question repeated
  // within the second.
  if (asked_.size() > kMaxCachedRecords) asked_.clear();
  // Refresh what is about to run out.
  constexpr double kSteps[] = {0.80, 0.85, 0.90, 0.95};
  for (auto& [key, list] : cache_) {
    for (auto& c : list) {
      if (c.refreshes >= 4) continue;
      const double life = std::chrono::duration<double>(c.expires - c.received).count();
      const double gone = std::chrono::duration<double>(now - c.received).count();
      // For a TTL of 120 the questions fall due at 96, 102, 108 and 114 seconds. A call that comes
      // late, say at 110, moves refreshes from 0 to 3 and asks once; the next is then due at 114.
      if (life <= 0 || gone < kSteps[c.refreshes] * life) continue;
      while (c.refreshes < 4 && gone >= kSteps[c.refreshes] * life) ++c.refreshes;
      ask(c.record.name, c.record.type);
    }
  }
  if (q.questions.empty()) return std::nullopt;
  return q;
}

// Cached records and the pauses in asked_ stay; only the browse schedule returns to its start.
void BrowserCache::restart_browse(MdnsTime now) {
  next_browse_ = now;
  browse_interval_ = 1s;
}

}  // namespace kovalin::lan
