#include <openssl/x509_vfy.h>

#include <boost/asio/ip/address.hpp>

#include "signaling/websocket_connection.hpp"

namespace kovalin::signaling::detail {

namespace {

// Fresh per connection, so the trust roots are read as they stand now.
Result<std::unique_ptr<ssl::context>> client_tls_context() {
  std::unique_ptr<ssl::context> ctx;
  try {
    ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return fail(Error::message("tls", e.what()));
  }
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(native) != 1) return fail(Error::message("tls", "no trust roots"));
  return ctx;
}

}  // namespace

// Names the server for SNI and for the certificate check. An IP literal is
// checked against the certificate's IP entries and sent without SNI, which
// cannot carry an address.
Status bind_server_name(SSL* ssl, const validation::WsUrl& url) {
  error_code ec;
  (void)asio::ip::make_address(url.host, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1)
      return fail(Error::message("tls", "bad address"));
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1 || SSL_set1_host(ssl, url.host.c_str()) != 1)
    return fail(Error::message("tls", "bad host name"));
  return {};
}

Error tls_error(SSL* ssl, const error_code& ec, SteadyTime deadline) {
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK && !timed_out(ec, deadline))
    return Error::message("tls", X509_verify_cert_error_string(verified));
  return step_error("tls", ec, deadline);
}

asio::awaitable<Result<std::unique_ptr<WsConnection>>> open_tls(std::shared_ptr<const Clock> clock,
                                                               validation::WsUrl url, SteadyTime deadline) {
  auto tls = client_tls_context();
  if (!tls) co_return fail(std::move(tls.error()));
  auto opened = co_await open_connection<TlsStream>(std::move(clock), std::move(*tls), std::move(url), deadline);
  co_return opened;
}

}  // namespace kovalin::signaling::detail
