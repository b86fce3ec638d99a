// The responder's answers and the browser cache, without a network: a
// message in, events and questions out, on a clock the test moves.
#include "lan/mdns_records.hpp"

#include <gtest/gtest.h>

namespace kovalin::lan {
namespace {

using namespace std::chrono_literals;
using dns::Message;

const std::string kFull = "kovalin-0123456789ab._kovalin._tcp.local.";
const std::string kHost = "kovalin-0123456789ab.local.";

ServiceAdvert advert(std::uint16_t port = 4000) {
  return {"kovalin-0123456789ab", std::string(kServiceType), kHost, port,
          {{"v", "1"}, {"id", "0123456789abcdef0123456789abcdef"}, {"name", "Laptop"}}};
}
Ipv4 ip(const char* s) { return boost::asio::ip::make_address_v4(s); }
Message query(std::string name, std::uint16_t type) {
  Message q;
  q.questions.push_back({std::move(name), type, false});
  return q;
}
// What goes over the wire, read back.
Message wire(const Message& m) { return *dns::parse(dns::encode(m)); }

TEST(MdnsResponder, AnswersItsOwnQuestionsOnly) {
  Responder r(advert());
  const std::vector<Ipv4> addrs = {ip("10.0.0.2"), ip("10.0.0.3")};
  struct Case {
    const char* name;
    Message q;
    std::size_t answers, additionals;
  } cases[] = {
      {"browse", query("_KOVALIN._tcp.local.", dns::kTypePtr), 1, 4},
      {"service enumeration", query("_services._dns-sd._udp.local.", dns::kTypePtr), 1, 0},
      {"SRV", query(kFull, dns::kTypeSrv), 1, 2},
      {"ANY of the instance", query(kFull, dns::kTypeAny), 2, 2},
      {"host A", query(kHost, dns::kTypeA), 2, 0},
      {"host AAAA", query(kHost, dns::kTypeAaaa), 0, 0},
      {"another service", query("_http._tcp.local.", dns::kTypePtr), 0, 0},
  };
  for (const auto& c : cases) {
    auto a = r.answer(wire(c.q), addrs);
    if (c.answers == 0) {
      EXPECT_FALSE(a) << c.name;
      continue;
    }
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->answers.size(), c.answers) << c.name;
    EXPECT_EQ(a->additionals.size(), c.additionals) << c.name;
    EXPECT_TRUE(a->is_response());
    EXPECT_TRUE(a->questions.empty());
  }
  // A response is never answered.
  Message resp = query("_kovalin._tcp.local.", dns::kTypePtr);
  resp.flags = dns::kFlagResponse;
  EXPECT_FALSE(r.answer(resp, addrs));
}

TEST(MdnsResponder, SuppressesKnownAnswersWithHalfTheirLifeLeft) {
  Responder r(advert());
  auto q = query(std::string(kServiceType), dns::kTypePtr);
  q.answers.push_back({std::string(kServiceType), dns::kTypePtr, dns::kClassIn, false, kServiceTtl / 2, dns::Ptr{kFull}});
  EXPECT_FALSE(r.answer(wire(q), {ip("10.0.0.2")}));
  q.answers[0].ttl = kServiceTtl / 2 - 1;
  EXPECT_TRUE(r.answer(wire(q), {ip("10.0.0.2")}));
}

TEST(MdnsResponder, GoodbyeZeroesEveryRecordOfTheService) {
  Responder r(advert());
  auto bye = r.goodbye({ip("10.0.0.2")});
  ASSERT_EQ(bye.answers.size(), 4u);  // PTR, SRV, TXT, A
  for (const auto& rec : bye.answers) EXPECT_EQ(rec.ttl, 0u);
}

struct CacheTest : ::testing::Test {
  BrowserCache cache;
  MdnsTime t0 = MdnsTime{} + 1000s;
  std::vector<BrowseEvent> apply(const Message& m, std::chrono::seconds at) { return cache.apply(wire(m), t0 + at); }
};

TEST_F(CacheTest, ResolvesOnAnnouncementAndRemovesASecondAfterTheGoodbye) {
  Responder r(advert());
  auto events = apply(r.announcement({ip("10.0.0.2"), ip("127.0.0.1")}), 0s);
  ASSERT_EQ(events.size(), 1u);
  const auto& res = std::get<ResolvedService>(events[0]);
  EXPECT_TRUE(dns::same_name(res.full_name, kFull));
  EXPECT_EQ(res.port, 4000);
  EXPECT_EQ(res.txt.at("id"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(res.ipv4, (std::vector<Ipv4>{ip("10.0.0.2"), ip("127.0.0.1")}));
  // The same again changes nothing.
  EXPECT_TRUE(apply(r.announcement({ip("10.0.0.2"), ip("127.0.0.1")}), 1s).empty());

  EXPECT_TRUE(apply(r.goodbye({ip("10.0.0.2")}), 2s).empty());
  EXPECT_TRUE(cache.expire(t0 + 2s + 500ms).empty());
  events = cache.expire(t0 + 3s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(dns::same_name(std::get<RemovedService>(events[0]).full_name, kFull));
}

TEST_F(CacheTest, ANewPortOrTxtIsReportedAgainAndAnExpiredHostRemovesTheService) {
  apply(Responder(advert(4000)).announcement({ip("10.0.0.2")}), 0s);
  // The newest SRV counts at once; the cache-flush bit drops the old one a
  // second later, which changes nothing more.
  auto events = apply(Responder(advert(4001)).announcement({ip("10.0.0.2")}), 5s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ResolvedService>(events[0]).port, 4001);
  EXPECT_TRUE(cache.expire(t0 + 7s).empty());
  // Nobody refreshes the host's address: at its TTL the service goes.
  events = cache.expire(t0 + 5s + std::chrono::seconds(kHostTtl));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<RemovedService>(events[0]));
}

TEST_F(CacheTest, IgnoresRecordsOfOtherServicesAndQueries) {
  ServiceAdvert other = advert();
  other.type = "_http._tcp.local.";
  EXPECT_TRUE(apply(Responder(other).announcement({ip("10.0.0.2")}), 0s).empty());
  auto q = Responder(advert()).announcement({ip("10.0.0.2")});
  q.flags = 0;  // a query carrying known answers
  EXPECT_TRUE(apply(q, 0s).empty());
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(CacheTest, AsksForWhatIsMissingAndRefreshesBeforeExpiry) {
  // First call: the browse query at once, then after 1 s, 2 s, 4 s.
  auto q = cache.due_questions(t0);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->questions.size(), 1u);
  EXPECT_EQ(q->questions[0].type, dns::kTypePtr);
  EXPECT_FALSE(q->questions[0].unicast_response);
  EXPECT_FALSE(cache.due_questions(t0 + 500ms));
  EXPECT_TRUE(cache.due_questions(t0 + 1s));
  EXPECT_FALSE(cache.due_questions(t0 + 2s));
  EXPECT_TRUE(cache.due_questions(t0 + 3s));

  // Only a PTR arrived: ask for SRV and TXT, then the host's address.
  Message ptr_only;
  ptr_only.flags = dns::kFlagResponse;
  ptr_only.answers.push_back({std::string(kServiceType), dns::kTypePtr, dns::kClassIn, false, 100, dns::Ptr{kFull}});
  cache.apply(wire(ptr_only), t0 + 3s);
  q = cache.due_questions(t0 + 3s + 100ms);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->questions.size(), 2u);
  EXPECT_EQ(q->questions[0].type, dns::kTypeSrv);
  EXPECT_EQ(q->questions[1].type, dns::kTypeTxt);

  // The PTR (TTL 100 s) is asked for again at 80 s.
  auto refresh = cache.due_questions(t0 + 3s + 81s);
  ASSERT_TRUE(refresh);
  bool asked_ptr = false;
  for (const auto& x : refresh->questions) asked_ptr |= x.type == dns::kTypePtr;
  EXPECT_TRUE(asked_ptr);
}

}  // namespace
}  // namespace kovalin::lan
