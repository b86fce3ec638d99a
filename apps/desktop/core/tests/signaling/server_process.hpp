#pragma once
// The test signaling server (tools/signaling-server) as a child process on
// loopback, stopped by its own pid when the object goes.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rtc/child_process.hpp"

namespace kovalin::signaling::test {

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> options) {
    std::vector<std::string> args{std::string(KOVALIN_SOURCE_DIR) + "/tools/signaling-server/kovalin-signaling-server"};
    args.insert(args.end(), options.begin(), options.end());
    child_ = std::make_unique<rtc::test::ChildProcess>(std::move(args));
    auto line = child_->read_line(std::chrono::seconds(20));
    if (line && line->starts_with("ready ")) port_ = std::stoi(line->substr(6));
  }

  // 0 when the server did not start.
  int port() const { return port_; }
  std::string url(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port_) + "/";
  }

 private:
  std::unique_ptr<rtc::test::ChildProcess> child_;
  int port_ = 0;
};

}  // namespace kovalin::signaling::test
