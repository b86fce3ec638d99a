#pragma once
// Two complete stacks (SCTP over DTLS over the in-memory link), each on its
// own event loop, for the SCTP and data-channel tests.
#include <gtest/gtest.h>

#include "dtls_link.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/dtls_transport.hpp"
#include "rtc/sctp_transport.hpp"

namespace kovalin::rtc::test {

struct Stack {
  std::shared_ptr<EventLoop> loop;
  std::shared_ptr<DtlsTransport> dtls;
  std::shared_ptr<SctpTransport> sctp;
  Signal connected, closed;
  std::mutex mutex;
  std::vector<std::shared_ptr<DataChannel>> remote_channels;
  std::function<void(std::shared_ptr<DataChannel>)> on_channel;  // set before start
  std::string close_reason;
};

struct StackPair {
  Stack client, server;
  std::shared_ptr<Direction> to_server, to_client;

  explicit StackPair(SctpTransport::Options options = {}, Filter client_out = {}, Filter server_out = {}) {
    client.loop = std::make_shared<EventLoop>("sctp-client");
    server.loop = std::make_shared<EventLoop>("sctp-server");
    to_server = std::make_shared<Direction>(server.loop, std::move(client_out));
    to_client = std::make_shared<Direction>(client.loop, std::move(server_out));
    auto client_cert = Certificate::generate().value();
    auto server_cert = Certificate::generate().value();
    build(client, true, client_cert, server_cert.fingerprint(), to_server, options);
    build(server, false, server_cert, client_cert.fingerprint(), to_client, options);
    to_server->set_receiver([d = server.dtls](auto p) { d->receive_datagram(p); });
    to_client->set_receiver([d = client.dtls](auto p) { d->receive_datagram(p); });
  }
  ~StackPair() {
    to_server->clear_receiver();
    to_client->clear_receiver();
    for (Stack* s : {&client, &server}) {
      run_on(*s->loop, [s] {
        s->sctp->close();
        s->dtls->close();
        s->remote_channels.clear();
        s->sctp.reset();
        s->dtls.reset();
      });
      s->loop->stop();
    }
  }
  void start() {
    run_on(*server.loop, [&] { server.dtls->start(); });
    run_on(*client.loop, [&] { client.dtls->start(); });
  }
  bool wait_connected(std::chrono::milliseconds timeout) {
    return client.connected.wait(timeout) && server.connected.wait(timeout);
  }

 private:
  static void build(Stack& s, bool client_role, const Certificate& cert, std::string expected,
                    std::shared_ptr<Direction> out, SctpTransport::Options options) {
    options.client_role = client_role;
    SctpTransport::Callbacks scb;
    scb.on_connected = [&s] { s.connected.set(); };
    scb.on_closed = [&s](Error e) {
      {
        std::lock_guard lock(s.mutex);
        s.close_reason = e.text();
      }
      s.closed.set();
    };
    scb.on_data_channel = [&s](std::shared_ptr<DataChannel> ch) {
      {
        std::lock_guard lock(s.mutex);
        s.remote_channels.push_back(ch);
      }
      if (s.on_channel) s.on_channel(ch);
    };
    // Filled once the DTLS transport exists; SCTP sends nothing before start().
    auto weak_dtls = std::make_shared<std::weak_ptr<DtlsTransport>>();
    auto sctp = SctpTransport::create(
        s.loop, options,
        [weak_dtls](std::span<const std::uint8_t> p) {
          if (auto d = weak_dtls->lock()) (void)d->send(p);
        },
        std::move(scb));
    ASSERT_TRUE(sctp) << sctp.error().text();
    s.sctp = *sctp;
    std::weak_ptr<SctpTransport> weak_sctp = s.sctp;
    DtlsTransport::Callbacks dcb;
    dcb.on_connected = [weak_sctp] {
      if (auto t = weak_sctp.lock()) {
        EXPECT_TRUE(t->start());
      }
    };
    dcb.on_data = [weak_sctp](std::span<const std::uint8_t> p) {
      if (auto t = weak_sctp.lock()) t->receive_packet(p);
    };
    auto dtls = DtlsTransport::create(
        s.loop, client_role, cert, std::move(expected), [out](std::span<const std::uint8_t> d) { out->send(d); },
        std::move(dcb));
    ASSERT_TRUE(dtls) << dtls.error().text();
    s.dtls = *dtls;
    *weak_dtls = s.dtls;
  }
};

}  // namespace kovalin::rtc::test
