#pragma once
// Starting a share and its HTTP/1.1 server.
//
// Contract
//   - `start_web_share` stops the current share first, collects the files
//     on the blocking pool, binds the listener (the first free of ten fixed
//     ports, else one the system picks), makes the new share current and
//     spawns its server task. Errors: "nothing-staged", "share-port",
//     "share-no-network", the collection's codes, the local-address query's
//     text. On any error no share is current.
//   - The server task ends on a stop signal, after an hour without use and
//     with no request running (checked every 15 s), or on a listener error
//     (logged "share: ..."); it then clears the share from the slot when it
//     is still current. Requests already answering run to their end; later
//     requests on open connections fail the token check (404).
//   - One coroutine per connection, at most `max_connections` at a time
//     (more wait in the listen backlog). A request head must arrive within
//     `head_timeout` of connecting or of the last response and fit 16 KiB;
//     a body that moves nothing for `body_timeout` ends the connection.
//   - Logs name neither request targets nor tokens.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "share/state.hpp"

namespace kovalin::share {

inline constexpr std::uint16_t kFirstSharePort = 48620;
inline constexpr std::uint16_t kSharePortCount = 10;
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct ShareOptions {
  // Tests bind loopback here; the program listens on every IPv4 interface.
  boost::asio::ip::address_v4 bind_address = boost::asio::ip::address_v4::any();
  std::uint16_t first_port = kFirstSharePort;
  std::uint16_t port_count = kSharePortCount;
  std::chrono::milliseconds head_timeout{30'000};
  std::chrono::milliseconds body_timeout{60'000};
  std::size_t max_connections = 128;
  std::chrono::milliseconds expiry_poll{15'000};
};

boost::asio::awaitable<Status> start_web_share(std::shared_ptr<ShareHost> host,
                                               std::vector<std::filesystem::path> paths, bool upload,
                                               ShareOptions options = {});

}  // namespace kovalin::share
