/*
 * Issues certificates whose names, validity and signer a test can choose, and leaves them as files
 * for a server to load. Construction makes the CA key and certificate and writes ca.pem; after
 * that each leaf gets a fresh key, is built by make_cert and is written by save. Without an issuer
 * make_cert signs a certificate with its own key, which serves both the CA and the self-signed
 * leaf. One counter supplies the serial numbers and the file names. The folder belongs to the
 * caller and must already exist.
 */
#pragma once
// Certificates for the TLS cases, made with OpenSSL in a temporary folder:
// a test CA and leaves it signs (names, IP entries, validity chosen per
// case), plus a self-signed leaf. Files are PEM; each leaf has its own key.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace kovalin::signaling::test {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Paths only: the key and certificate objects behind them are freed once saved.
struct Issued {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class TestPki {
 public:
  explicit TestPki(std::filesystem::path dir) : dir_(std::move(dir)) {
    ca_key_ = new_key();
    // No issuer is passed, so the CA signs itself; it is valid from now for an hour.
    ca_cert_ = make_cert("KOVALIN Test CA", "", ca_key_.get(), nullptr, nullptr, 0, 3600, true);
    write_cert(ca_cert_.get(), dir_ / "ca.pem");
  }

  std::filesystem::path ca() const { return dir_ / "ca.pem"; }

  // A leaf signed by the CA; `sans` in OpenSSL's form ("DNS:localhost,IP:127.0.0.1").
  Issued leaf(const std::string& name, const std::string& sans, long from_s = -60, long to_s = 3600) {
    Key key = new_key();
    Cert cert = make_cert(name, sans, key.get(), ca_cert_.get(), ca_key_.get(), from_s, to_s, false);
    return save(name, cert.get(), key.get());
  }
  Issued self_signed(const std::string& name, const std::string& sans) {
    Key key = new_key();
    // The null issuer makes this leaf its own signer, so trusting the test CA does not cover it.
    Cert cert = make_cert(name, sans, key.get(), nullptr, nullptr, -60, 3600, false);
    return save(name, cert.get(), key.get());
  }

 private:
  static Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("EVP_EC_gen");
    return key;
  }

  static void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // A self-signed certificate stands in as its own issuer, since extensions may be built from
    // the issuer's data.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("extension " + value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }

  Cert make_cert(const std::string& name, const std::string& sans, EVP_PKEY* key, X509* issuer,
                 EVP_PKEY* issuer_key, long from_s, long to_s, bool ca) {
    Cert cert(X509_new());
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial_);
    // Both limits are seconds from now: -7200 and -3600 give a certificate that expired an hour
    // ago, while the default -60 starts it a minute back.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_s);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_s);
    X509_set_pubkey(cert.get(), key);
    // Points into the certificate, so it must not be freed, and later entries change the
    // certificate directly.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    if (ca) {
      add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
      add_ext(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
      add_ext(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
      // Host names and IP addresses go here; the common name set above is only a label next to it.
      if (!sans.empty()) add_ext(cert.get(), issuer, NID_subject_alt_name, sans);
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256())) throw std::runtime_error("X509_sign");
    return cert;
  }

  static void write_cert(X509* cert, const std::filesystem::path& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || !PEM_write_X509(f, cert)) throw std::runtime_error("write " + path.string());
    std::fclose(f);
  }

  Issued save(const std::string& name, X509* cert, EVP_PKEY* key) {
    // make_cert has already advanced the counter, so this is the serial of the certificate being
    // saved. The CA took 1, so a first leaf called localhost becomes localhost-2, and a second of
    // the same name gets its own files.
    const std::string stem = name + "-" + std::to_string(serial_);
    Issued out{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
    write_cert(cert, out.cert);
    FILE* f = std::fopen(out.key.c_str(), "w");
    // No cipher is given, so the key is written unencrypted and the server can load it without a
    // password.
    if (!f || !PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr))
      throw std::runtime_error("write key");
    std::fclose(f);
    return out;
  }

  std::filesystem::path dir_;
  Key ca_key_;
  Cert ca_cert_;
  long serial_ = 0;
};

}  // namespace kovalin::signaling::test
