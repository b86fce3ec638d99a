/*
 * Runs a DTLS session in memory: receive_datagram() feeds the memory BIO in_, OpenSSL processes
 * it, and records leave through a custom write BIO that calls send_datagram_. state_ goes from New
 * through Handshaking to Connected and ends in Closed or Failed; it decides whether a datagram
 * drives advance_handshake() or read_records(). Connected is reached only after the peer's
 * certificate digest matched the one setup() parsed. OpenSSL's retransmission timer is mirrored on
 * the loop, where timer_generation_ turns outdated tasks into no-ops. After a callback state_ is
 * read again, because it may have changed.
 */
#include "rtc/dtls_transport.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <chrono>

#include "rtc/event_loop.hpp"
#include "rtc/log.hpp"

namespace kovalin::rtc {
namespace {

// AEAD suites only: they fit kDtlsRecordOverhead and every WebRTC stack
// offers at least the first.
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";
// Offered although no media flows: some peers derive SRTP keys
// unconditionally after the handshake and fail without a profile.
constexpr const char* kSrtpProfiles = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";

// Reports the oldest queued error and drops the rest. SSL_get_error() looks at this per-thread
// queue, so leftovers could make a later, harmless result look like a failure.
std::string openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Names match in any case. Null means unsupported, which certificate_digest() and setup() turn
// into errors.
const EVP_MD* digest_for(std::string_view algorithm) {
  std::string lower(algorithm);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "sha-256") return EVP_sha256();
  if (lower == "sha-384") return EVP_sha384();
  if (lower == "sha-512") return EVP_sha512();
  return nullptr;
}

// Handshake retransmissions start at 250 ms (OpenSSL's default is 1 s) and
// double up to 8 s; OpenSSL gives up after 12 of them.
unsigned int retransmit_timer(SSL*, unsigned int previous_us) {
  // OpenSSL passes 0 for the first timeout. The waits then run 250 ms, 500 ms, 1 s, 2 s, 4 s, 8 s
  // and stay at 8 s.
  if (previous_us == 0) return 250'000;
  return std::min(previous_us * 2, 8'000'000u);
}

BIO_METHOD* datagram_out_method();

}  // namespace

Result<Certificate> Certificate::generate() {
  std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return fail(Error::message("certificate", openssl_error()));
  std::shared_ptr<X509> x(X509_new(), X509_free);
  if (!x) return fail(Error::message("certificate", openssl_error()));

  // The rtc library stands alone, so it draws from OpenSSL directly.
  std::uint8_t serial_bytes[8];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return fail(Error::message("certificate", openssl_error()));
  // Done before the hex loop below, so the common name shows the same 16 digits as the serial
  // number.
  serial_bytes[0] &= 0x7f;  // positive
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  bool ok = serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x.get()));
  BN_free(serial);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string cn;
  for (std::uint8_t b : serial_bytes) {
    cn.push_back(kHex[b >> 4]);
    cn.push_back(kHex[b & 15]);
  }
  X509_NAME* name = X509_get_subject_name(x.get());
  // Version 2 encodes X.509 v3. The start lies a day back so that a peer with a slow clock still
  // finds the certificate valid. Issuer equals subject because it is self-signed, and signing
  // comes last since the signature covers all the other fields.
  ok = ok && X509_set_version(x.get(), 2) &&
       X509_gmtime_adj(X509_getm_notBefore(x.get()), -24 * 3600) &&
       X509_gmtime_adj(X509_getm_notAfter(x.get()), 30L * 24 * 3600) &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                  -1, -1, 0) &&
       X509_set_issuer_name(x.get(), name) && X509_set_pubkey(x.get(), key.get()) &&
       X509_sign(x.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return fail(Error::message("certificate", openssl_error()));
  return Certificate{std::move(x), std::move(key)};
}

// Gives an empty string when the digest cannot be computed, so callers have to check for that.
std::string Certificate::fingerprint() const {
  auto digest = certificate_digest(x509.get(), "sha-256");
  return digest ? "sha-256 " + *digest : std::string();
}

Result<std::string> certificate_digest(X509* cert, std::string_view algorithm) {
  const EVP_MD* md = digest_for(algorithm);
  if (!md) return fail(Error::message("fingerprint", "unsupported algorithm"));
  if (!cert) return fail(Error::message("fingerprint", "no certificate"));
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!X509_digest(cert, md, buf, &len)) return fail(Error::message("fingerprint", openssl_error()));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(len * 3);
  // The colon goes before each pair but the first: 32 bytes of SHA-256 give 32 * 3 - 1 = 95
  // characters, the length setup() demands of the remote digest.
  for (unsigned int i = 0; i < len; ++i) {
    if (i) out.push_back(':');
    out.push_back(kHex[buf[i] >> 4]);
    out.push_back(kHex[buf[i] & 15]);
  }
  return out;
}

namespace {

// Write side of the SSL object: each BIO_write from the DTLS record layer is
// exactly one datagram, handed straight to the transport's send function.
int out_write(BIO* bio, const char* data, int len) {
  // Reports the full length even when no send function is set. To OpenSSL the datagram has left,
  // and a lost handshake flight is repeated by the retransmission timer.
  if (len <= 0) return 0;
  auto* send = static_cast<DtlsTransport::SendDatagram*>(BIO_get_data(bio));
  if (send && *send) (*send)(std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len)));
  return len;
}
// Flush has to report success, because the handshake flushes after each flight and would otherwise
// take the write as unfinished.
long out_ctrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DGRAM_SET_CONNECTED:
    case BIO_CTRL_DGRAM_SET_PEER:
    case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT:
      return 1;
    default:
      return 0;  // nothing pending, no MTU query, no extra overhead
  }
}
int out_create(BIO* bio) {
  // OpenSSL refuses to write to a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* datagram_out_method() {
  // Built once on first use, which C++ makes thread-safe for a local static, then shared by all
  // transports and never freed.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc-dtls-out");
    BIO_meth_set_write(m, out_write);
    BIO_meth_set_ctrl(m, out_ctrl);
    BIO_meth_set_create(m, out_create);
    return m;
  }();
  return method;
}

}  // namespace

DtlsTransport::DtlsTransport(std::shared_ptr<EventLoop> loop, bool client_role, SendDatagram send,
                             Callbacks callbacks)
    : loop_(std::move(loop)),
      client_role_(client_role),
      send_datagram_(std::move(send)),
      callbacks_(std::move(callbacks)) {}

DtlsTransport::~DtlsTransport() {
  // Runs before the members are destroyed, so send_datagram_ outlives the write BIO that points to
  // it.
  if (ssl_) SSL_free(ssl_);  // frees both BIOs
  if (ctx_) SSL_CTX_free(ctx_);
}

Result<std::shared_ptr<DtlsTransport>> DtlsTransport::create(std::shared_ptr<EventLoop> loop, bool client_role,
                                                             Certificate local, std::string expected_remote_fingerprint,
                                                             SendDatagram send_datagram, Callbacks callbacks) {
  std::shared_ptr<DtlsTransport> t(
      new DtlsTransport(std::move(loop), client_role, std::move(send_datagram), std::move(callbacks)));
  // When setup fails halfway, dropping t runs the destructor, which frees whatever ctx_ and ssl_
  // already hold.
  if (auto s = t->setup(local, std::move(expected_remote_fingerprint)); !s) return fail(s.error());
  return t;
}

Status DtlsTransport::setup(const Certificate& local, std::string expected) {
  // "sha-256 AB:CD:…": algorithm, one space, hex pairs; compared upper-case.
  auto space = expected.find(' ');
  if (space == std::string::npos) return fail(Error::message("dtls", "malformed remote fingerprint"));
  expected_algorithm_ = expected.substr(0, space);
  expected_digest_ = expected.substr(space + 1);
  while (!expected_digest_.empty() && expected_digest_.front() == ' ') expected_digest_.erase(0, 1);
  std::ranges::transform(expected_digest_, expected_digest_.begin(), [](unsigned char c) { return std::toupper(c); });
  const EVP_MD* md = digest_for(expected_algorithm_);
  // The length must fit the algorithm: "sha-256" needs 95 characters. Only the length is checked
  // here; wrong characters simply never match in check_peer().
  if (!md || expected_digest_.size() != static_cast<std::size_t>(EVP_MD_get_size(md)) * 3 - 1)
    return fail(Error::message("dtls", "malformed remote fingerprint"));
  if (!local.x509 || !local.key) return fail(Error::message("dtls", "no local certificate"));

  ctx_ = SSL_CTX_new(DTLS_method());
  if (!ctx_) return fail(Error::message("dtls", openssl_error()));
  // Mind the last call: SSL_CTX_set_tlsext_use_srtp() returns 0 on success, unlike the others.
  bool ok = SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION) && SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION) &&
            SSL_CTX_use_certificate(ctx_, local.x509.get()) == 1 && SSL_CTX_use_PrivateKey(ctx_, local.key.get()) == 1 &&
            SSL_CTX_check_private_key(ctx_) == 1 && SSL_CTX_set_cipher_list(ctx_, kCipherList) == 1 &&
            SSL_CTX_set1_groups_list(ctx_, "X25519:P-256") == 1 && SSL_CTX_set_tlsext_use_srtp(ctx_, kSrtpProfiles) == 0;
  if (!ok) return fail(Error::message("dtls", openssl_error()));
  // In the server role this makes OpenSSL request a client certificate and fail without one;
  // otherwise the fingerprint check would not run.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // The only trust decision is the fingerprint check; chains are irrelevant.
  SSL_CTX_set_cert_verify_callback(
      ctx_, [](X509_STORE_CTX* store, void* arg) { return verify_callback(store, arg); }, this);
  // Without the MTU query OpenSSL keeps the value given to SSL_set_mtu() below; the write BIO
  // could not answer such a query anyway.
  SSL_CTX_set_options(ctx_, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
  SSL_CTX_set_read_ahead(ctx_, 1);

  ssl_ = SSL_new(ctx_);
  if (!ssl_) return fail(Error::message("dtls", openssl_error()));
  in_ = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(datagram_out_method());
  if (!in_ || !out) {
    // Neither BIO belongs to ssl_ yet, so both are freed here. BIO_free() accepts null, which
    // covers the one that failed.
    BIO_free(in_);
    BIO_free(out);
    in_ = nullptr;
    return fail(Error::message("dtls", openssl_error()));
  }
  BIO_set_mem_eof_return(in_, -1);  // empty means "wait for more", not EOF
  // The BIO keeps the address of the member, not a copy, so the transport must stay where it is in
  // memory; it is neither copyable nor movable.
  BIO_set_data(out, &send_datagram_);
  SSL_set_bio(ssl_, in_, out);
  SSL_set_mtu(ssl_, kDtlsMtu);
  DTLS_set_timer_cb(ssl_, retransmit_timer);
  if (client_role_) SSL_set_connect_state(ssl_);
  else SSL_set_accept_state(ssl_);
  return {};
}

int DtlsTransport::verify_callback(void* store_ctx, void* arg) {
  auto* self = static_cast<DtlsTransport*>(arg);
  X509* cert = X509_STORE_CTX_get0_cert(static_cast<X509_STORE_CTX*>(store_ctx));
  return self->check_peer(cert) ? 1 : 0;
}

// Both sides are upper-case by now, so a plain comparison is enough. A digest that cannot be
// computed counts as a mismatch. advance_handshake() reads both flags, one to allow Connected, the
// other to name the cause of a failure.
bool DtlsTransport::check_peer(X509* cert) {
  auto digest = certificate_digest(cert, expected_algorithm_);
  peer_verified_ = digest && *digest == expected_digest_;
  fingerprint_mismatch_ = !peer_verified_;
  if (!peer_verified_) logger().warn("dtls: peer certificate does not match the remote fingerprint");
  return peer_verified_;
}

void DtlsTransport::start() {
  assert(loop_->on_loop_thread());
  if (state_ != State::New) return;
  state_ = State::Handshaking;
  // A server has nothing to send yet, so this call just ends up waiting for the ClientHello.
  advance_handshake();
}

// OpenSSL 3.0 stops reading for good after an encrypted record shorter than
// its cipher's nonce and tag, so such datagrams never reach it; no peer
// sends them (even an alert is longer).
bool DtlsTransport::acceptable(std::span<const std::uint8_t> datagram) const {
  std::size_t min_encrypted = 16;  // any AEAD tag
  if (state_ == State::Connected) {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
    if (cipher && std::string_view(SSL_CIPHER_get_name(cipher)).find("GCM") != std::string_view::npos)
      min_encrypted = 8 + 16;  // explicit nonce + tag
  }
  // Walks all records, as one bad one discards the whole datagram. The 13-byte header holds the
  // epoch at offset 3 and the length at offset 11. Epoch 0 is unencrypted and has no minimum; with
  // GCM, a record of length 20 in epoch 1 is refused because 20 < 24.
  for (std::size_t at = 0; at < datagram.size();) {
    if (datagram.size() - at < 13) return false;
    std::size_t epoch = static_cast<std::size_t>(datagram[at + 3]) << 8 | datagram[at + 4];
    std::size_t length = static_cast<std::size_t>(datagram[at + 11]) << 8 | datagram[at + 12];
    if (at + 13 + length > datagram.size()) return false;
    if (epoch != 0 && length > 0 && length < min_encrypted) return false;
    at += 13 + length;
  }
  return true;
}

void DtlsTransport::receive_datagram(std::span<const std::uint8_t> datagram) {
  assert(loop_->on_loop_thread());
  if (state_ == State::New) start();
  // start() may have failed just above, so the state is tested afresh.
  if (state_ != State::Handshaking && state_ != State::Connected) return;
  if (datagram.empty() || !acceptable(datagram)) return;
  // A memory BIO is a byte stream without datagram borders. That is why one datagram at a time is
  // written and fully dealt with before the next.
  BIO_write(in_, datagram.data(), static_cast<int>(datagram.size()));
  if (state_ == State::Handshaking) advance_handshake();
  else read_records();
  // Whatever OpenSSL did not take (a record it rejected) must not linger
  // and be glued to the next datagram.
  if (in_ && BIO_ctrl_pending(in_) > 0 && (state_ == State::Handshaking || state_ == State::Connected))
    (void)BIO_reset(in_);
}

void DtlsTransport::advance_handshake() {
  int r = SSL_do_handshake(ssl_);
  if (r == 1) {
    // Set only by the certificate callback, so a handshake that somehow finished without running
    // it is refused.
    if (!peer_verified_) return fail_with(Error::message("dtls", "peer certificate not checked"));
    // Has to precede on_connected, since send() refuses data in any other state and the handler
    // may want to send at once.
    state_ = State::Connected;
    logger().debug("dtls: connected as {} with {}", client_role_ ? "client" : "server", SSL_get_cipher_name(ssl_));
    schedule_timer();  // the last flight may still need retransmitting
    if (callbacks_.on_connected) callbacks_.on_connected();
    if (state_ == State::Connected) read_records();  // data may follow the Finished in the same datagram
    return;
  }
  int err = SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    schedule_timer();
    return;
  }
  // A rejected certificate surfaces as an ordinary handshake error, so the flag is tested first to
  // report the real reason.
  if (fingerprint_mismatch_) return fail_with(Error::message("dtls", "remote fingerprint mismatch"));
  fail_with(Error::message("dtls", "handshake failed: " + openssl_error()));
}

void DtlsTransport::read_records() {
  // Larger than the 16 KiB a record can carry, so one read takes a whole payload and on_data gets
  // it in one piece.
  std::uint8_t buf[16 * 1024 + 256];
  while (state_ == State::Connected) {
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n > 0) {
      if (callbacks_.on_data) callbacks_.on_data(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
      continue;
    }
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
    if (err == SSL_ERROR_ZERO_RETURN) {
      state_ = State::Closed;
      ++timer_generation_;
      // Taken out before the callbacks are cleared, so the handler still runs, and no other
      // callback can follow it.
      auto on_closed = std::move(callbacks_.on_closed);
      callbacks_ = {};
      if (on_closed) on_closed();
      return;
    }
    return fail_with(Error::message("dtls", "record layer failed: " + openssl_error()));
  }
  // Reading can also process repeated handshake messages, so the timer may have changed.
  schedule_timer();
}

Status DtlsTransport::send(std::span<const std::uint8_t> data) {
  assert(loop_->on_loop_thread());
  if (state_ != State::Connected) return fail(Error::message("dtls", "not connected"));
  // Empty input succeeds without a record, because SSL_write() has no defined behaviour for zero
  // bytes.
  if (data.empty()) return {};
  // Data is not split across records. With GCM a payload of up to 1200 - 37 = 1163 bytes keeps the
  // datagram within kDtlsMtu. A failed write is only reported; the state stays Connected.
  int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  if (n == static_cast<int>(data.size())) return {};
  auto e = Error::message("dtls", "write failed: " + openssl_error());
  return std::unexpected(std::move(e));
}

void DtlsTransport::close() {
  if (state_ == State::Closed || state_ == State::Failed) return;
  // Sends our close_notify and does not wait for the peer's, so the result is ignored and any
  // error it queued is cleared.
  if (state_ == State::Connected) (void)SSL_shutdown(ssl_);
  ERR_clear_error();
  state_ = State::Closed;
  ++timer_generation_;
  callbacks_ = {};
}

void DtlsTransport::fail_with(Error error) {
  // Keeps on_failed to a single call and silent after close().
  if (state_ == State::Failed || state_ == State::Closed) return;
  state_ = State::Failed;
  ++timer_generation_;
  ERR_clear_error();
  logger().debug("{}", error.text());
  auto on_failed = std::move(callbacks_.on_failed);
  callbacks_ = {};
  if (on_failed) on_failed(std::move(error));
}

void DtlsTransport::schedule_timer() {
  timeval tv{};
  // No timer is running once the handshake has nothing left to repeat, so nothing is posted.
  if (DTLSv1_get_timeout(ssl_, &tv) != 1) return;
  auto delay = std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
  // Tasks on the loop are not cancelled, they go stale: if task 4 is pending and a datagram leads
  // to task 5, task 4 finds a different number in on_timer() and returns.
  std::uint64_t generation = ++timer_generation_;
  std::weak_ptr<DtlsTransport> weak = weak_from_this();
  loop_->post_at(EventLoop::Clock::now() + std::chrono::duration_cast<EventLoop::Clock::duration>(delay),
                 [weak, generation] {
                   if (auto self = weak.lock()) self->on_timer(generation);
                 });
}

void DtlsTransport::on_timer(std::uint64_t generation) {
  if (generation != timer_generation_) return;
  if (state_ != State::Handshaking && state_ != State::Connected) return;
  // Resends the last flight if its time is up and does nothing if called early. A negative result
  // means that OpenSSL gave up.
  if (DTLSv1_handle_timeout(ssl_) < 0) return fail_with(Error::message("dtls", "handshake timed out"));
  schedule_timer();
}

}  // namespace kovalin::rtc
