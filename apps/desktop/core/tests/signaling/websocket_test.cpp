// The WebSocket client against the test signaling server on loopback: TLS
// acceptance, the hello round trip with a real device key, and how frames,
// faults and time limits end up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "client_harness.hpp"
#include "common/temp_dir.hpp"
#include "rtc/netns.hpp"
#include "server_process.hpp"
#include "test_pki.hpp"

namespace kovalin::signaling::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Points OpenSSL's default verify paths at one file for the test's length.
class TrustRoots {
 public:
  // The variables belong to the whole process, so an object must exist before the connection loads
  // its roots and stay until the attempt is over. The directory variable is redirected as well, or
  // roots from the system's default directory could still be found.
  TrustRoots(const std::filesystem::path& file, const std::filesystem::path& empty_dir) {
    save("SSL_CERT_FILE", saved_file_);
    save("SSL_CERT_DIR", saved_dir_);
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    ::setenv("SSL_CERT_DIR", empty_dir.c_str(), 1);
  }
  ~TrustRoots() {
    restore("SSL_CERT_FILE", saved_file_);
    restore("SSL_CERT_DIR", saved_dir_);
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    // The value is copied because the pointer from getenv may not survive the setenv that follows.
    // An unset variable leaves the slot empty.
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    // Unset and empty are different states, so a variable that did not exist before is removed
    // rather than set to an empty string.
    if (slot) ::setenv(name, slot->c_str(), 1);
    else ::unsetenv(name);
  }
  std::optional<std::string> saved_file_, saved_dir_;
};

class SignalingTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.path() / "empty");
    // A file that exists but holds no certificate, used as a root list that trusts nobody.
    std::ofstream(dir.path() / "no-roots.pem").close();
  }
  // Declared before pki, whose constructor already writes ca.pem into this folder; members are
  // built in this order and destroyed in reverse.
  testing::TempDir dir{"kovalin-signaling"};
  TestPki pki{dir.path()};
};

TEST_F(SignalingTls, AcceptsOnlyAVerifiedServerForTheAddressHost) {
  struct Case {
    const char* name;
    Issued cert;
    const char* host;
    bool trust_ca;
    bool connects;
  };
  // Each refused case departs from an accepted one in a single respect: the trusted root, the
  // name, the validity, the signer or the kind of address. In "IP host without IP SAN" the server
  // is the same loopback one, but a DNS entry for localhost does not cover a connection made by IP
  // address.
  const std::vector<Case> cases = {
      {"test CA", pki.leaf("localhost", "DNS:localhost"), "localhost", true, true},
      {"no CA", pki.leaf("localhost", "DNS:localhost"), "localhost", false, false},
      {"wrong name", pki.leaf("other.example", "DNS:other.example"), "localhost", true, false},
      {"expired", pki.leaf("localhost", "DNS:localhost", -7200, -3600), "localhost", true, false},
      {"self-signed leaf", pki.self_signed("localhost", "DNS:localhost"), "localhost", true, false},
      {"IP host without IP SAN", pki.leaf("localhost", "DNS:localhost"), "127.0.0.1", true, false},
      {"IP SAN", pki.leaf("loopback", "IP:127.0.0.1"), "127.0.0.1", true, true},
  };
  const auto id = new_identity();
  for (const Case& c : cases) {
    ServerProcess server({"--cert", c.cert.cert.string(), "--key", c.cert.key.string()});
    ASSERT_NE(server.port(), 0) << c.name;
    // Lives until the end of this round, so it covers the whole connection attempt and the next
    // case starts from the original environment.
    TrustRoots roots(c.trust_ca ? pki.ca() : dir.path() / "no-roots.pem", dir.path() / "empty");
    auto outcome = run_to_end([&]() -> asio::awaitable<Result<ServerMessage>> {
      auto client = co_await TestClient::open(server.url("wss", c.host));
      if (!client) co_return fail(client.error());
      auto reply = co_await client->greet(id, "Desk");
      co_return reply;
    }());
    if (c.connects) {
      ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().text();
      EXPECT_TRUE(std::holds_alternative<Welcome>(*outcome)) << c.name;
    } else {
      ASSERT_FALSE(outcome.has_value()) << c.name;
      // The prefix matters: a refused port or a timeout would also leave no value, and would then
      // pass for a rejected certificate.
      EXPECT_TRUE(outcome.error().text().starts_with("tls: ")) << c.name << ": " << outcome.error().text();
    }
  }
}

TEST_F(SignalingTls, NamesTheVerificationFailure) {
  // Two hours back to one hour back, so only the validity period is wrong; the name and the signer
  // would both pass.
  Issued expired = pki.leaf("localhost", "DNS:localhost", -7200, -3600);
  ServerProcess server({"--cert", expired.cert.string(), "--key", expired.key.string()});
  ASSERT_NE(server.port(), 0);
  TrustRoots roots(pki.ca(), dir.path() / "empty");
  auto opened = run_to_end([&]() -> asio::awaitable<std::string> {
    auto client = co_await TestClient::open(server.url("wss", "localhost"));
    co_return client ? std::string("connected") : client.error().text();
  }());
  // Compared in full, unlike in the table test, so that the reason for the refusal is known to
  // reach the caller and not just the fact of it.
  EXPECT_EQ(opened, "tls: certificate has expired");
}

TEST(SignalingHello, RealKeyIsWelcomedWithTheConfiguredIceServers) {
  // The client keeps only part of this list. The first entry loses its TCP transport URL and keeps
  // the stun one and the plain turn one with the credentials; the second has only a turns URL, so
  // the whole entry disappears and one server remains.
  const json ice = json::parse(R"([{"urls":["stun:s.test:3478","turn:t.test?transport=tcp","turn:t.test"],
                                   "username":"u","credential":"secret"},{"urls":"turns:only.test"}])");
  ServerProcess server({"--ice-servers", ice.dump()});
  ASSERT_NE(server.port(), 0);
  const auto id = new_identity();
  auto reply = run_to_end([&]() -> asio::awaitable<Result<ServerMessage>> {
    auto client = co_await TestClient::open(server.url());
    if (!client) co_return fail(client.error());
    auto r = co_await client->greet(id, "Desk");
    co_return r;
  }());
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  ASSERT_TRUE(std::holds_alternative<Welcome>(*reply));
  EXPECT_EQ(std::get<Welcome>(*reply).ice_servers,
            (std::vector<protocol::IceServer>{{{"stun:s.test:3478", "turn:t.test"}, "u", "secret"}}));
}

TEST(SignalingHello, ServerRefusesAHelloSignedWithAnotherKey) {
  ServerProcess server({});
  ASSERT_NE(server.port(), 0);
  const auto id = new_identity();
  const auto other = new_identity();
  auto reply = run_to_end([&]() -> asio::awaitable<Result<ServerMessage>> {
    auto client = co_await TestClient::open(server.url());
    if (!client) co_return fail(client.error());
    auto challenge = co_await client->next();
    if (!challenge) co_return fail(challenge.error());
    Hello hello = answer_challenge(id, self_of(id, "Desk"), std::get<Challenge>(*challenge).nonce);
    // The hello still carries the id and public key of the first device; only the signature is
    // swapped for one made by the other device over the same nonce. The fields are therefore well
    // formed and the server can object only by verifying.
    hello.sig = answer_challenge(other, self_of(other, "Desk"), std::get<Challenge>(*challenge).nonce).sig;
    (void)co_await client->send(hello);
    auto r = co_await client->next();
    co_return r;
  }());
  // A refusal is still a message that was read and decoded, so the result has a value and the
  // refusal shows in its type.
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  ASSERT_TRUE(std::holds_alternative<ServerError>(*reply));
  EXPECT_EQ(std::get<ServerError>(*reply).refusal_reason(), R"(refused: "bad-hello")");
}

// What reaches the reader after "welcome" when the server misbehaves.
TEST(SignalingFrames, ServerFaultsEndUpAsFramesOrErrors) {
  struct Case {
    const char* fault;
    const char* expected;  // "text:<data>", "binary", "error:<prefix>", or "none"
  };
  // Expected values are prefixes, so the oversize case fixes the read stage of the error and not
  // the wording after it. A frame that is not JSON still counts as delivered at this level,
  // because decoding happens above it.
  const std::vector<Case> cases = {
      {"raw:not json", "text:not json"},
      {"binary", "binary"},
      {"oversize", "error:read: "},
      {"replaced", R"(text:{"code":"replaced","t":"error"})"},
  };
  const auto id = new_identity();
  for (const Case& c : cases) {
    ServerProcess server({"--fault", c.fault});
    ASSERT_NE(server.port(), 0) << c.fault;
    auto seen = run_to_end([&]() -> asio::awaitable<std::string> {
      auto client = co_await TestClient::open(server.url());
      if (!client) co_return "open failed: " + client.error().text();
      auto welcome = co_await client->greet(id, "Desk");
      if (!welcome || !std::holds_alternative<Welcome>(*welcome)) co_return std::string("no welcome");
      // Reads the raw frame: next would skip the binary one and turn the text that is not JSON
      // into a decoding error.
      auto in = co_await client->read_within(5s);
      if (!in) co_return "error:" + in.error().text();
      co_return in->text ? "text:" + in->data : std::string("binary");
    }());
    // The output is cut at 200 characters, since an oversize frame that did get through would
    // flood the log.
    EXPECT_TRUE(seen.starts_with(c.expected)) << c.fault << ": " << seen.substr(0, 200);
  }
}

TEST(SignalingFrames, RefusedHelloIsAnErrorThenTheEndOfTheStream) {
  ServerProcess server({"--fault", "refuse-hello"});
  ASSERT_NE(server.port(), 0);
  const auto id = new_identity();
  auto ends = run_to_end([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto client = co_await TestClient::open(server.url());
    // The empty list differs from the two expected entries, so a failed open still fails the test.
    if (!client) co_return out;
    auto reply = co_await client->greet(id, "Desk");
    if (reply && std::holds_alternative<ServerError>(*reply))
      out.push_back(std::get<ServerError>(*reply).refusal_reason());
    // The refusal has been consumed by greet, so this read sees what follows it. An orderly end
    // gives "closed"; "more" would mean that the server kept talking, and kNoMessage that it left
    // the connection open.
    auto end = co_await client->read_within(5s);
    out.push_back(end ? std::string("more") : end.error().text());
    co_return out;
  }());
  EXPECT_EQ(ends, (std::vector<std::string>{R"(refused: "refused")", "closed"}));
}

TEST(SignalingFrames, SilentServerSendsNoChallenge) {
  ServerProcess server({"--fault", "silence"});
  ASSERT_NE(server.port(), 0);
  auto first = run_to_end([&]() -> asio::awaitable<std::string> {
    // The open itself succeeds, which shows that the silence begins only after the WebSocket
    // handshake.
    auto client = co_await TestClient::open(server.url());
    if (!client) co_return client.error().text();
    // Waits 300 ms rather than the usual 5 s, because here running into the limit is the expected
    // result.
    auto in = co_await client->read_within(300ms);
    co_return in ? std::string("a message") : in.error().text();
  }());
  EXPECT_EQ(first, kNoMessage);
}

// A listener that takes the TCP connection and never says a word.
TEST(SignalingConnect, GivesUpAfterItsTimeLimit) {
  asio::io_context io;
  // Port 0 lets the system pick a free one, which is read back below.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(acceptor.local_endpoint().port());
  asio::ip::tcp::socket held(io);
  // The accepted socket is held and left unused. A wss attempt then waits in the TLS handshake and
  // a ws attempt for the answer to its upgrade request, so both have to be ended by the time
  // limit.
  acceptor.async_accept(held, [](const boost::system::error_code&) {});
  for (std::string scheme : {"wss", "ws"}) {
    // Two layers: the outer optional tells whether connect finished at all, the inner Result how
    // it ended.
    std::optional<Result<std::unique_ptr<WsConnection>>> out;
    const auto started = std::chrono::steady_clock::now();
    // Spawned on this context instead of through run_to_end, because the pending accept is served
    // by the same one.
    asio::co_spawn(io, WsConnection::connect(scheme + "://127.0.0.1:" + port + "/", system_clock(), 300ms),
                   [&](std::exception_ptr, Result<std::unique_ptr<WsConnection>> r) { out = std::move(r); });
    // A context that ran out of work in the previous round stays stopped, and would run nothing
    // without this call.
    io.restart();
    // Runs one handler at a time until connect reports. If nothing happens for 5 s the count is 0
    // and the loop ends, so a hanging connect fails the check below instead of blocking the test.
    while (!out && io.run_one_for(5s) > 0) {
    }
    ASSERT_TRUE(out.has_value()) << scheme;
    ASSERT_FALSE(out->has_value()) << scheme;
    EXPECT_EQ(out->error().text(), "timed out") << scheme;
    // Ten times the limit, to leave room for a slow machine while still catching a connect that
    // ignores its timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << scheme;
    // The socket must be closed before it can take the next connection, which the accept below
    // prepares for the second scheme.
    held.close();
    acceptor.async_accept(held, [](const boost::system::error_code&) {});
  }
}

TEST(SignalingConnect, ClosedPortIsAConnectError) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(probe.local_endpoint().port());
  // Binding first and closing again yields a port that was free a moment ago, so a connection to
  // it should be refused at once.
  probe.close();
  auto r = run_to_end(WsConnection::connect("ws://127.0.0.1:" + port + "/", system_clock()));
  ASSERT_FALSE(r.has_value());
  // Only the stage is checked, as the rest of the text depends on the operating system.
  EXPECT_TRUE(r.error().text().starts_with("connect: ")) << r.error().text();
}

// Inside a namespace with nothing but loopback, an attempt that reached the
// network would fail otherwise than with the address refusal.
TEST(SignalingConnect, PublicPlainAddressIsRefusedBeforeAnyNetworkActivity) {
  // Starts the disabled test below by its full name, so the two have to be renamed together.
  rtc::test::run_in_namespace("signaling-insecure", "SignalingConnect.DISABLED_InsideRefusesPublicPlain", 1);
}

// The DISABLED_ prefix keeps GoogleTest from running this in an ordinary run, and the skip covers
// a run that includes disabled tests outside the namespace.
TEST(SignalingConnect, DISABLED_InsideRefusesPublicPlain) {
  if (!rtc::test::inside_namespace()) GTEST_SKIP() << "runs only inside its namespace";
  // Four ways to be refused with the same text: plain ws to a public IP address, plain ws to a
  // host name, a scheme that is not a WebSocket one even on loopback, and wss with a user name in
  // the address. Plain ws to loopback is accepted, as the other tests rely on it.
  for (std::string address : {"ws://203.0.113.9/", "ws://example.test:8080/", "http://127.0.0.1/", "wss://u@h/"}) {
    auto r = run_to_end(WsConnection::connect(address, system_clock()));
    ASSERT_FALSE(r.has_value()) << address;
    EXPECT_EQ(r.error().text(), kInsecureAddress) << address;
  }
}

}  // namespace
}  // namespace kovalin::signaling::test
