#pragma once
// Our mDNS/DNS-SD responder and browser on one UDP socket (IPv4).
//
// Contract
//   - `Mdns::start` binds 0.0.0.0 on the mDNS port with SO_REUSEADDR and
//     SO_REUSEPORT, so it shares the port with a running avahi-daemon or a
//     second instance; multicast loop is on (instances on one host hear each
//     other) and the group 224.0.0.251 is joined on every IPv4 interface that
//     is up and multicast-capable, re-checked every few seconds. It fails
//     only when the socket cannot be made or bound.
//   - A datagram to a shared port reaches one socket only, so queries never
//     ask for unicast replies and answers always go by multicast, on the
//     interface the query came in on, with that interface's addresses as
//     the host's A records. A legacy query (source port not the mDNS port)
//     is answered by unicast to its sender, as DNS expects.
//   - `publish` announces the service at once and twice more a second apart;
//     `browse` starts querying for a service type. Events of the browser
//     arrive in order on the queue `start` returns; it closes when the
//     socket fails or `stop` runs.
//   - `stop` sends the goodbyes (every record with TTL 0) on every interface
//     and closes the socket before it returns; it is idempotent.
//   - Thread safety: every call may come from any thread. One internal
//     mutex guards the socket, the timers and both record sets; it is a
//     leaf lock, taken in completion handlers and the calls above only,
//     never across a wait.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/error.hpp"
#include "runtime/queue.hpp"
#include "lan/mdns_records.hpp"

namespace kovalin::lan {

inline constexpr std::uint16_t kMdnsPort = 5353;

struct MdnsOptions {
  std::uint16_t port = kMdnsPort;
};

class Mdns : public std::enable_shared_from_this<Mdns> {
  struct Private {};

 public:
  struct Started {
    std::shared_ptr<Mdns> mdns;
    engine::QueueReceiver<BrowseEvent> events;
  };
  static Result<Started> start(const boost::asio::any_io_executor& ex, MdnsOptions options = {});

  Mdns(Private, const boost::asio::any_io_executor& ex, MdnsOptions options);
  ~Mdns();

  void browse(std::string type);
  void publish(ServiceAdvert advert);
  void stop();

 private:
  struct Interface {
    int index = 0;
    std::string name;
    std::vector<Ipv4> addresses;
  };

  Status open();
  void arm_read();
  void on_readable(const boost::system::error_code& ec);
  void arm_tick();
  void on_tick(const boost::system::error_code& ec);
  void handle(std::span<const std::uint8_t> data, int ifindex, const boost::asio::ip::udp::endpoint& from);
  void scan_interfaces();
  const Interface* interface(int index) const;
  void send_multicast(const dns::Message& m, const Interface& itf);
  void send_all(const dns::Message& m);
  void push(std::vector<BrowseEvent> events);
  void fail_locked();

  const MdnsOptions options_;
  std::mutex mutex_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer tick_;
  bool stopped_ = false;
  std::vector<Interface> interfaces_;
  std::set<int> joined_;
  MdnsTime next_scan_{};
  std::optional<Responder> responder_;
  std::vector<MdnsTime> announce_at_;
  std::optional<BrowserCache> cache_;
  std::optional<engine::QueueSender<BrowseEvent>> events_;
};

}  // namespace kovalin::lan
