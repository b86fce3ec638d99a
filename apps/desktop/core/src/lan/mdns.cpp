/*
 * Runs an mDNS responder and a service browser over one UDP socket, driven by two waits that
 * re-arm themselves: one for readable data, one for a short timer. Incoming responses feed the
 * browser cache, whose events go to the queue handed out by `start`; incoming queries go to the
 * responder, whose reply leaves on the interface they came in on. The timer rescans interfaces,
 * sends due announcements and browse questions, and expires cached records. The private helpers
 * expect the mutex to be held by their caller. Stopping and socket failure are both final.
 */
#include "lan/mdns.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>


namespace kovalin::lan {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// Announcements and questions are checked once per tick, so they can leave up to about this much
// later than their due time.
constexpr auto kTick = 250ms;
constexpr auto kScanInterval = 5s;
const Ipv4 kGroup = asio::ip::make_address_v4("224.0.0.251");

MdnsTime now() { return std::chrono::steady_clock::now(); }

int set_int(int fd, int level, int opt, int value) { return ::setsockopt(fd, level, opt, &value, sizeof value); }

}  // namespace

Result<Mdns::Started> Mdns::start(const asio::any_io_executor& ex, MdnsOptions options) {
  // Arming the waits calls `shared_from_this`, so the object must already belong to a shared
  // pointer. The `Private` argument keeps outside code from constructing one directly.
  auto m = std::make_shared<Mdns>(Private{}, ex, options);
  if (auto s = m->open(); !s) return fail(s.error());
  auto [tx, rx] = engine::make_unbounded_queue<BrowseEvent>();
  {
    // Once a wait is armed its handler may run on another thread, so the rest of the setup is done
    // under the lock.
    std::lock_guard lock(m->mutex_);
    m->events_ = std::move(tx);
    m->scan_interfaces();
    m->arm_read();
    m->arm_tick();
  }
  return Started{m, std::move(rx)};
}

Mdns::Mdns(Private, const asio::any_io_executor& ex, MdnsOptions options)
    : options_(options), socket_(ex), tick_(ex) {}

// Armed waits hold shared pointers to this object, so dropping the caller's pointer does not end
// the loops. It takes `stop` or a socket failure to get here.
Mdns::~Mdns() {
  boost::system::error_code ec;
  socket_.close(ec);
}

Status Mdns::open() {
  boost::system::error_code ec;
  socket_.open(udp::v4(), ec);
  if (ec) return fail(Error::message("mdns socket", ec.message()));
  const int fd = socket_.native_handle();
  // The reuse options only help if set before the bind, which would otherwise fail when another
  // process already holds the port.
  set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  set_int(fd, SOL_SOCKET, SO_REUSEPORT, 1);
  // Makes each datagram carry the index of the interface it arrived on, which the responder needs
  // to choose its addresses.
  set_int(fd, IPPROTO_IP, IP_PKTINFO, 1);
  set_int(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
  set_int(fd, IPPROTO_IP, IP_MULTICAST_TTL, 255);
  set_int(fd, IPPROTO_IP, IP_TTL, 255);
  socket_.bind(udp::endpoint(asio::ip::address_v4::any(), options_.port), ec);
  if (ec) return fail(Error::message("mdns bind", ec.message()));
  socket_.non_blocking(true, ec);
  return {};
}

void Mdns::browse(std::string type) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  // A second call replaces the cache, so one service type is browsed at a time.
  cache_.emplace(std::move(type));
  cache_->restart_browse(now());
  // Moving the expiry cancels the pending wait, so a new one must be armed or the timer loop would
  // end here.
  tick_.expires_after(0ms);  // ask at once
  arm_tick();
}

void Mdns::publish(ServiceAdvert advert) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  responder_.emplace(std::move(advert));
  const auto t = now();
  // Kept in ascending order, because the tick handler looks only at the front.
  announce_at_ = {t, t + 1s, t + 2s};
  tick_.expires_after(0ms);
  arm_tick();
}

void Mdns::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  if (responder_) {
    // The goodbyes need the socket, so they go out before it is closed.
    for (const auto& itf : interfaces_) send_multicast(responder_->goodbye(itf.addresses), itf);
  }
  boost::system::error_code ec;
  socket_.close(ec);
  tick_.cancel();
  events_.reset();
}

// ------------------------------------------------------------ loops

void Mdns::arm_read() {
  // Waits for readability instead of receiving, because the interface index is only available
  // through `recvmsg`.
  socket_.async_wait(udp::socket::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& ec) { self->on_readable(ec); });
}

void Mdns::on_readable(const boost::system::error_code& ec) {
  std::lock_guard lock(mutex_);
  // Tested before the error code: closing the socket in `stop` also completes this wait with an
  // error, and that is not a failure.
  if (stopped_) return;
  if (ec) return fail_locked();
  // The cap keeps a flood of datagrams from holding the mutex without end. What is left over makes
  // the next wait complete at once.
  for (int burst = 0; burst < 64; ++burst) {
    // The extra byte makes an oversized datagram recognisable: one byte over the limit reads as
    // `kMaxMessage + 1` instead of passing for a full-sized message.
    std::array<std::uint8_t, dns::kMaxMessage + 1> buf;
    sockaddr_in from{};
    std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const auto n = ::recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      // These report trouble with an earlier send, not with the socket, so reading goes on.
      if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
      return fail_locked();
    }
    // Stays 0 if no packet info came along. No interface has that index, so a query is then left
    // unanswered, while a response is still used.
    int ifindex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        ifindex = info.ipi_ifindex;
      }
    }
    // Oversized or cut datagrams are not read at all.
    if ((msg.msg_flags & MSG_TRUNC) || static_cast<std::size_t>(n) > dns::kMaxMessage) continue;
    const udp::endpoint sender(Ipv4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
    handle({buf.data(), static_cast<std::size_t>(n)}, ifindex, sender);
  }
  arm_read();
}

void Mdns::arm_tick() {
  tick_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->on_tick(ec); });
}

void Mdns::on_tick(const boost::system::error_code& ec) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  if (ec == asio::error::operation_aborted) return;  // re-armed by whoever moved it
  const auto t = now();
  // Scanning first lets the announcements and questions below reach interfaces that have just come
  // up.
  if (t >= next_scan_) scan_interfaces();
  if (responder_) {
    // A late tick sends everything that is due: with times 0, 1 and 2 s, a first tick at 1.2 s
    // sends two announcements and leaves one.
    while (!announce_at_.empty() && announce_at_.front() <= t) {
      announce_at_.erase(announce_at_.begin());
      for (const auto& itf : interfaces_) send_multicast(responder_->announcement(itf.addresses), itf);
    }
  }
  if (cache_) {
    push(cache_->expire(t));
    if (auto q = cache_->due_questions(t)) {
      dns::Message m;
      m.questions = std::move(q->questions);
      m.answers = std::move(q->known_answers);
      send_all(m);
    }
  }
  tick_.expires_after(kTick);
  arm_tick();
}

void Mdns::handle(std::span<const std::uint8_t> data, int ifindex, const udp::endpoint& from) {
  auto message = dns::parse(data);
  if (!message) return;  // hostile or foreign: dropped without a word
  if (message->is_response()) {
    if (from.port() != options_.port) return;  // not an mDNS responder
    if (cache_) push(cache_->apply(*message, now()));
    return;
  }
  if (!responder_) return;
  const Interface* itf = interface(ifindex);
  if (!itf) return;
  auto reply = responder_->answer(*message, itf->addresses);
  if (!reply) return;
  if (from.port() != options_.port) {
    // A plain DNS client asking the group: it hears only a unicast reply
    // that echoes its id and questions.
    reply->id = message->id;
    reply->questions = message->questions;
    for (auto* section : {&reply->answers, &reply->additionals})
      for (auto& r : *section) {
        // The flush bit belongs to mDNS and means nothing to a plain DNS client. The TTL is capped
        // because such a client will not hear later updates: 120 becomes 10, while 5 stays 5.
        r.cache_flush = false;
        r.ttl = std::min<std::uint32_t>(r.ttl, 10);
      }
    const auto bytes = dns::encode(*reply);
    boost::system::error_code ec;
    socket_.send_to(asio::buffer(bytes), from, 0, ec);
    return;
  }
  send_multicast(*reply, *itf);
}

// ------------------------------------------------------------ interfaces and sending

void Mdns::scan_interfaces() {
  next_scan_ = now() + kScanInterval;
  // Keyed by index because the system lists an interface once per address; the entries merge into
  // one with several addresses.
  std::map<int, Interface> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
      if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
      const int index = static_cast<int>(::if_nametoindex(i->ifa_name));
      if (index == 0) continue;
      auto& itf = found[index];
      itf.index = index;
      itf.name = i->ifa_name;
      itf.addresses.push_back(Ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr)));
    }
    ::freeifaddrs(list);
  }
  bool added = false;
  // Rebuilt from scratch, so if the listing failed there are no interfaces to send on until a
  // later scan succeeds.
  interfaces_.clear();
  for (auto& [index, itf] : found) {
    if (!joined_.contains(index)) {
      ip_mreqn req{};
      req.imr_multiaddr.s_addr = htonl(kGroup.to_uint());
      req.imr_ifindex = index;
      const int rc = ::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req);
      // EADDRINUSE means the socket is already a member, for instance when an index was dropped
      // from `joined_` and came back. That counts as joined.
      if (rc != 0 && errno != EADDRINUSE) continue;
      joined_.insert(index);
      added = true;
    }
    interfaces_.push_back(std::move(itf));
  }
  // Interfaces that went away leave the group with them.
  std::erase_if(joined_, [&](int index) { return !found.contains(index); });
  // Peers on a new interface have heard nothing yet, so browsing restarts and the service is
  // announced once more, unless announcements are still pending and will cover it.
  if (added && !interfaces_.empty()) {
    if (cache_) cache_->restart_browse(now());
    if (responder_ && announce_at_.empty()) announce_at_ = {now()};
  }
}

// The pointer is valid only until the next scan rebuilds the list, so it must not be kept past the
// lock.
const Mdns::Interface* Mdns::interface(int index) const {
  for (const auto& itf : interfaces_)
    if (itf.index == index) return &itf;
  return nullptr;
}

void Mdns::send_multicast(const dns::Message& m, const Interface& itf) {
  ip_mreqn req{};
  req.imr_ifindex = itf.index;
  // The outgoing interface is a setting of the whole socket, so choosing it and sending must
  // happen under one hold of the mutex.
  if (::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof req) != 0) return;
  const auto bytes = dns::encode(m);
  boost::system::error_code ec;
  socket_.send_to(asio::buffer(bytes), udp::endpoint(kGroup, options_.port), 0, ec);
}

void Mdns::send_all(const dns::Message& m) {
  for (const auto& itf : interfaces_) send_multicast(m, itf);
}

void Mdns::push(std::vector<BrowseEvent> events) {
  if (!events_) return;
  for (auto& e : events) (void)events_->send(std::move(e));
}

// Used where the mutex is already held; calling `stop` there would lock it a second time. No
// goodbyes are sent, as the socket has failed.
void Mdns::fail_locked() {
  stopped_ = true;
  boost::system::error_code ec;
  socket_.close(ec);
  tick_.cancel();
  events_.reset();
}

}  // namespace kovalin::lan
