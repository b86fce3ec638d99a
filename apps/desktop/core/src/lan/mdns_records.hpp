#pragma once
// The two halves of our mDNS/DNS-SD service without the network: the
// responder's answers for one advertised service and the browser's cache of
// one service type. `Mdns` (mdns.hpp) feeds them datagrams and sends what
// they return.
//
// Contract
//   - `Responder` owns the records of one service instance: PTR (service
//     type -> instance), SRV (instance -> host, port), TXT, the host's A
//     records for the addresses it is given per call, and the DNS-SD
//     enumeration PTR. `answer` yields a response for the questions it
//     owns, minus the answers the query already lists with at least half
//     their TTL (known-answer suppression), or nothing; `announcement` and
//     `goodbye` (every record with TTL 0) are unsolicited responses.
//   - `BrowserCache` keeps the PTR, SRV, TXT and address records of one
//     service type with their TTLs. `apply` and `expire` yield the events
//     for what changed: `ResolvedService` when an instance has SRV, TXT and
//     at least one address and differs from what was last reported,
//     `RemovedService` when a reported instance lost its PTR or SRV (a
//     goodbye, TTL 0, takes effect one second later, as RFC 6762 asks).
//     `due_questions` yields the queries to send now: the browse query on a
//     doubling interval up to a minute, questions for instances that lack
//     records, and refreshes at 80/85/90/95 % of a record's TTL.
//   - The cache is bounded (`kMaxCachedRecords`); records beyond it are
//     dropped, oldest first. Neither class locks or does I/O.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lan/addresses.hpp"
#include "lan/dns.hpp"

namespace kovalin::lan {

using MdnsTime = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kServiceType = "_kovalin._tcp.local.";
inline constexpr std::string_view kServiceEnumeration = "_services._dns-sd._udp.local.";
inline constexpr std::uint32_t kHostTtl = 120;
inline constexpr std::uint32_t kServiceTtl = 4500;
inline constexpr std::size_t kMaxCachedRecords = 4096;

struct ServiceAdvert {
  std::string instance;  // one label, "kovalin-0123456789ab"
  std::string type = std::string(kServiceType);
  std::string host;  // "kovalin-0123456789ab.local."
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;

  std::string full_name() const { return dns::escape_label(instance) + "." + type; }
};

struct ResolvedService {
  std::string full_name;
  std::string host;
  std::uint16_t port = 0;
  // TXT keys as sent (the first of a repeated key wins); a key without "="
  // has an empty value.
  std::map<std::string, std::string> txt;
  std::vector<Ipv4> ipv4;
  bool ipv6 = false;

  bool operator==(const ResolvedService&) const = default;
};

struct RemovedService {
  std::string full_name;
  bool operator==(const RemovedService&) const = default;
};

using BrowseEvent = std::variant<ResolvedService, RemovedService>;

class Responder {
 public:
  explicit Responder(ServiceAdvert advert) : advert_(std::move(advert)) {}
  const ServiceAdvert& advert() const { return advert_; }

  std::optional<dns::Message> answer(const dns::Message& query, const std::vector<Ipv4>& addresses) const;
  dns::Message announcement(const std::vector<Ipv4>& addresses) const;
  dns::Message goodbye(const std::vector<Ipv4>& addresses) const;

 private:
  std::vector<dns::Record> all_records(const std::vector<Ipv4>& addresses, std::uint32_t ttl_scale) const;
  ServiceAdvert advert_;
};

class BrowserCache {
 public:
  explicit BrowserCache(std::string type = std::string(kServiceType)) : type_(std::move(type)) {}

  std::vector<BrowseEvent> apply(const dns::Message& response, MdnsTime now);
  std::vector<BrowseEvent> expire(MdnsTime now);
  // The questions to ask now and the PTR answers this device already knows.
  struct Query {
    std::vector<dns::Question> questions;
    std::vector<dns::Record> known_answers;
  };
  std::optional<Query> due_questions(MdnsTime now);
  // Forget the browse back-off: ask again soon (a new interface came up).
  void restart_browse(MdnsTime now);
  std::size_t size() const;

 private:
  struct Cached {
    dns::Record record;
    MdnsTime received;
    MdnsTime expires;
    int refreshes = 0;  // refresh queries sent for this record
  };
  using Key = std::pair<std::string, std::uint16_t>;  // name key, type
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<std::string>()(k.first) ^ k.second; }
  };

  bool wanted(const dns::Record& r) const;
  void insert(const dns::Record& r, MdnsTime now);
  std::vector<BrowseEvent> reconcile();
  std::optional<ResolvedService> resolve(const std::string& instance) const;
  const std::vector<Cached>* find(const std::string& name, std::uint16_t type) const;
  void trim();

  std::string type_;
  std::unordered_map<Key, std::vector<Cached>, KeyHash> cache_;
  std::map<std::string, ResolvedService> reported_;  // by name key
  std::map<std::string, MdnsTime> asked_;            // instance or host key -> last question
  std::optional<MdnsTime> next_browse_;
  std::chrono::seconds browse_interval_{1};
};

}  // namespace kovalin::lan
