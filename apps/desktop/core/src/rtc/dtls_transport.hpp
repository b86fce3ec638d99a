#pragma once
// DTLS 1.2 over whatever carries datagrams (the ICE transport, or an
// in-memory link in tests). OpenSSL works on memory only: datagrams come in
// through receive_datagram(), records leave through the send function, one
// datagram per call, never larger than kDtlsMtu.
//
// The peer's certificate is trusted only by its fingerprint from the remote
// description: self-signed is fine, anything whose digest differs fails the
// handshake, and no application byte is handed up before the check passed.
//
// Threading: create() on any thread; every other method only on `loop`, and
// every callback runs there. Handshake retransmissions run on timers of the
// loop that hold a weak reference, so dropping the last owner stops them.
// After close() no callback runs again.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/error.hpp"

struct x509_st;
struct evp_pkey_st;
struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

namespace kovalin::rtc {

class EventLoop;

// Largest datagram DTLS writes (handshake flights are fragmented to fit).
inline constexpr std::size_t kDtlsMtu = 1200;
// Bytes a record adds to its payload with the AEAD suites we offer
// (13 header + 8 explicit nonce + 16 tag).
inline constexpr std::size_t kDtlsRecordOverhead = 37;

// A self-signed ECDSA P-256 certificate and its key; copies share both.
struct Certificate {
  static Result<Certificate> generate();
  // "sha-256 AB:CD:…", as a=fingerprint carries it.
  std::string fingerprint() const;

  std::shared_ptr<x509_st> x509;
  std::shared_ptr<evp_pkey_st> key;
};

// Digest text of a certificate for a fingerprint algorithm ("sha-256",
// "sha-384", "sha-512"): upper-case hex pairs joined by colons.
Result<std::string> certificate_digest(x509_st* cert, std::string_view algorithm);

class DtlsTransport : public std::enable_shared_from_this<DtlsTransport> {
 public:
  using SendDatagram = std::function<void(std::span<const std::uint8_t>)>;
  struct Callbacks {
    std::function<void()> on_connected;           // handshake done, fingerprint matched
    std::function<void(Error)> on_failed;         // handshake or record failure; final
    std::function<void(std::span<const std::uint8_t>)> on_data;  // one record's payload
    std::function<void()> on_closed;              // the peer sent close_notify; final
  };

  // `client_role`: a=setup:active (we send the ClientHello). Fails when the
  // fingerprint text cannot be parsed or OpenSSL cannot be set up.
  static Result<std::shared_ptr<DtlsTransport>> create(std::shared_ptr<EventLoop> loop, bool client_role,
                                                       Certificate local,
                                                       std::string expected_remote_fingerprint,
                                                       SendDatagram send_datagram, Callbacks callbacks);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // Begins the handshake (the client sends its first flight). A datagram
  // that arrives first starts it too.
  void start();
  // One datagram from the peer; anything but DTLS is the caller's to filter.
  void receive_datagram(std::span<const std::uint8_t> datagram);
  // One record; fails before the handshake is done and after close.
  Status send(std::span<const std::uint8_t> data);
  // Sends close_notify when connected; idempotent; no callback afterwards.
  void close();

  bool connected() const { return state_ == State::Connected; }
  bool client_role() const { return client_role_; }

 private:
  enum class State { New, Handshaking, Connected, Failed, Closed };
  DtlsTransport(std::shared_ptr<EventLoop> loop, bool client_role, SendDatagram send, Callbacks callbacks);

  Status setup(const Certificate& local, std::string expected_fingerprint);
  bool acceptable(std::span<const std::uint8_t> datagram) const;
  void advance_handshake();
  void read_records();
  void schedule_timer();
  void on_timer(std::uint64_t generation);
  void fail_with(Error error);
  bool check_peer(x509_st* cert);

  static int verify_callback(void* store_ctx, void* arg);

  std::shared_ptr<EventLoop> loop_;
  bool client_role_;
  SendDatagram send_datagram_;
  Callbacks callbacks_;
  State state_ = State::New;
  std::string expected_algorithm_;
  std::string expected_digest_;
  bool peer_verified_ = false;
  bool fingerprint_mismatch_ = false;
  ssl_ctx_st* ctx_ = nullptr;
  ssl_st* ssl_ = nullptr;
  bio_st* in_ = nullptr;  // owned by ssl_ once attached
  std::uint64_t timer_generation_ = 0;
};

}  // namespace kovalin::rtc
