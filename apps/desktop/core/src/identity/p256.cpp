/*
 * Creates and checks P-256 private scalars, signs with deterministic ECDSA and verifies
 * signatures, on top of OpenSSL. Signing works on big numbers directly, with the nonce drawn from
 * `NonceGenerator`, while verification hands the key and a DER form of the signature to the EVP
 * interface. Both share the read-only constants from `curve()`. Failed OpenSSL steps while signing
 * abort through `must`, whereas malformed keys and signatures from outside come back as an empty
 * optional or false.
 */
#include "identity/p256.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/digest.hpp"
#include "common/encoding.hpp"
#include "common/random.hpp"

namespace kovalin::identity {
namespace {

// Clears every number on release, so one `Bn` type serves secret and public values alike.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// Allocation failures leave nothing sensible to return from code that
// cannot fail; stop rather than sign with half-built values.
template <class T>
T* must(T* p) {
  if (!p) std::abort();
  return p;
}
// For OpenSSL calls that report success as exactly 1; zero and negative results both abort. Calls
// that return a pointer pick the template above instead.
void must(int ok) {
  if (ok != 1) std::abort();
}

// A BIGNUM for secret values: constant-time flag set, cleared when freed.
Bn secret_bn() {
  Bn b(must(BN_secure_new()));
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  return b;
}
Bn public_bn() { return Bn(must(BN_new())); }
BnCtx new_ctx() { return BnCtx(must(BN_CTX_secure_new())); }

// Constants computed once and then only read. `order` is borrowed from `group`, so the destructor
// does not free it; the other pointers are owned. `order_minus_2` is the exponent for inverting
// modulo n, and `order_mont` holds the precomputed values for Montgomery products.
struct Curve {
  EC_GROUP* group;
  const BIGNUM* order;
  BIGNUM* order_minus_2;
  BIGNUM* field;
  BN_MONT_CTX* order_mont;
  std::array<std::uint8_t, kScalarSize> order_bytes{};

  Curve() {
    group = must(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    order = EC_GROUP_get0_order(group);
    BnCtx ctx = new_ctx();
    order_minus_2 = must(BN_dup(order));
    must(BN_sub_word(order_minus_2, 2));
    field = must(BN_new());
    must(EC_GROUP_get_curve(group, field, nullptr, nullptr, ctx.get()));
    order_mont = must(BN_MONT_CTX_new());
    must(BN_MONT_CTX_set(order_mont, order, ctx.get()));
    // Big-endian copy of n at the scalar's width, so `is_valid_scalar` can compare byte by byte
    // without a BIGNUM.
    if (BN_bn2binpad(order, order_bytes.data(), kScalarSize) != static_cast<int>(kScalarSize)) std::abort();
  }
  ~Curve() {
    BN_MONT_CTX_free(order_mont);
    BN_free(field);
    BN_free(order_minus_2);
    EC_GROUP_free(group);
  }
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;
};

const Curve& curve() {
  // A function-local static is built on first use, and the language makes concurrent first calls
  // wait for it.
  static const Curve c;
  return c;
}

// 0 < x < n, in time independent of x's value.
bool is_valid_scalar(std::span<const std::uint8_t, kScalarSize> x) {
  const auto& n = curve().order_bytes;
  unsigned borrow = 0;
  unsigned any = 0;
  for (std::size_t i = kScalarSize; i-- > 0;) {
    // Subtracts n from x starting at the last, least significant byte. For 0x10 - 0x20 the
    // unsigned result wraps to 0xfffffff0, whose bit 8 is the borrow; 0x20 - 0x10 leaves that bit
    // clear.
    unsigned diff = static_cast<unsigned>(x[i]) - n[i] - borrow;
    borrow = (diff >> 8) & 1;
    any |= x[i];
  }
  // A final borrow means x < n: x = n - 1 borrows at the lowest byte and carries it to the top,
  // while x = n never borrows. The plain & evaluates both sides, so no branch depends on the
  // scalar.
  return (borrow == 1) & (any != 0);
}

// Pads with leading zeros to the full width. A plain conversion would drop them and shift the
// fields of a signature or point.
void write_bn(const BIGNUM* b, std::uint8_t* out) {
  if (BN_bn2binpad(b, out, kScalarSize) != static_cast<int>(kScalarSize)) std::abort();
}

// Multiplies the curve's generator by the scalar. The caller must have validated it, since zero
// would give the point at infinity, which has no 65-byte form and would abort.
PublicPoint point_of(std::span<const std::uint8_t, kScalarSize> scalar) {
  const Curve& c = curve();
  BnCtx ctx = new_ctx();
  Bn d = secret_bn();
  must(BN_bin2bn(scalar.data(), kScalarSize, d.get()));
  Point p(must(EC_POINT_new(c.group)));
  must(EC_POINT_mul(c.group, p.get(), d.get(), nullptr, nullptr, ctx.get()));
  PublicPoint out{};
  if (EC_POINT_point2oct(c.group, p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) !=
      out.size())
    std::abort();
  return out;
}

// RFC 6979 section 3.2 for qlen = hlen = 256: each candidate is one HMAC
// block, so bits2int is the identity on it.
class NonceGenerator {
 public:
  NonceGenerator(std::span<const std::uint8_t, kScalarSize> x, std::span<const std::uint8_t, 32> h1) {
    v_.fill(0x01);
    k_.fill(0x00);
    // Holds V (32 bytes), a separator byte, the key (32) and the reduced message hash (32), 97
    // bytes in all. Key and hash stay in place for both rounds; only V and the separator change.
    std::array<std::uint8_t, 32 + 1 + kScalarSize + 32> seed{};
    std::memcpy(seed.data() + 33, x.data(), kScalarSize);
    std::memcpy(seed.data() + 33 + kScalarSize, h1.data(), 32);
    for (std::uint8_t sep : {std::uint8_t{0x00}, std::uint8_t{0x01}}) {
      std::memcpy(seed.data(), v_.data(), 32);
      seed[32] = sep;
      assign(k_, hmac_sha256(k_, seed));
      assign(v_, hmac_sha256(k_, v_));
    }
    OPENSSL_cleanse(seed.data(), seed.size());
  }
  ~NonceGenerator() {
    OPENSSL_cleanse(k_.data(), k_.size());
    OPENSSL_cleanse(v_.data(), v_.size());
  }
  NonceGenerator(const NonceGenerator&) = delete;
  NonceGenerator& operator=(const NonceGenerator&) = delete;

  // The next candidate T (step h.2).
  const std::array<std::uint8_t, 32>& next() {
    assign(v_, hmac_sha256(k_, v_));
    return v_;
  }
  // Step h.3, after a candidate was refused.
  void reseed() {
    std::array<std::uint8_t, 33> buf{};
    std::memcpy(buf.data(), v_.data(), 32);
    buf[32] = 0x00;
    assign(k_, hmac_sha256(k_, buf));
    assign(v_, hmac_sha256(k_, v_));
    OPENSSL_cleanse(buf.data(), buf.size());
  }

 private:
  // Takes the digest by value and wipes that copy, so the HMAC output passed in does not linger
  // here after it is stored.
  static void assign(std::array<std::uint8_t, 32>& to, Sha256Digest from) {
    std::memcpy(to.data(), from.data(), 32);
    OPENSSL_cleanse(from.data(), from.size());
  }
  std::array<std::uint8_t, 32> k_{};
  std::array<std::uint8_t, 32> v_{};
};

}  // namespace

std::optional<SigningKey> SigningKey::from_bytes(std::span<const std::uint8_t> bytes) {
  // Accepts 24 to 32 bytes and aligns them to the right, as a big-endian number with its leading
  // zeros left out: 31 bytes start at offset 1. An empty or longer input gives nothing.
  if (bytes.size() < 24 || bytes.size() > kScalarSize) return std::nullopt;
  SigningKey key;
  std::memcpy(key.scalar_.data() + (kScalarSize - bytes.size()), bytes.data(), bytes.size());
  if (!is_valid_scalar(key.scalar_)) return std::nullopt;
  key.public_point_ = point_of(key.scalar_);
  return key;
}

SigningKey SigningKey::generate() {
  SigningKey key;
  // Draws again instead of reducing modulo n, which would make some scalars slightly more likely
  // than others.
  do random_bytes(key.scalar_);
  while (!is_valid_scalar(key.scalar_));
  key.public_point_ = point_of(key.scalar_);
  return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept : scalar_(other.scalar_), public_point_(other.public_point_) {
  // Leaves the source without its scalar, so only one object holds the key; the public point is
  // not secret and is not cleared.
  other.wipe();
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  if (this != &other) {
    scalar_ = other.scalar_;
    public_point_ = other.public_point_;
    other.wipe();
  }
  return *this;
}

SigningKey::~SigningKey() { wipe(); }

void SigningKey::wipe() { OPENSSL_cleanse(scalar_.data(), scalar_.size()); }

RawSignature SigningKey::sign(std::span<const std::uint8_t> message) const {
  const Curve& c = curve();
  BnCtx ctx = new_ctx();

  // e = H(m) mod n; its 32-byte form is bits2octets(h1).
  const Sha256Digest h = sha256(message);
  Bn e = public_bn();
  must(BN_bin2bn(h.data(), 32, e.get()));
  // One subtraction is enough: n is above 2^255, so a 256-bit hash is always below 2n.
  if (BN_cmp(e.get(), c.order) >= 0) must(BN_sub(e.get(), e.get(), c.order));
  std::array<std::uint8_t, 32> h1{};
  write_bn(e.get(), h1.data());

  Bn d = secret_bn();
  must(BN_bin2bn(scalar_.data(), kScalarSize, d.get()));
  Bn k = secret_bn(), kinv = secret_bn(), rd = secret_bn(), sum = secret_bn(), tmp = secret_bn();
  Bn r = public_bn(), s = public_bn(), x = public_bn();
  Point big_r(must(EC_POINT_new(c.group)));

  RawSignature out{};
  NonceGenerator nonces(scalar_, h1);
  // Each `continue` below runs `reseed` first, which the nonce scheme requires after a refused
  // candidate. The same key and message therefore walk the same candidates and end in the same
  // signature.
  for (;; nonces.reseed()) {
    const auto& t = nonces.next();
    if (!is_valid_scalar(t)) continue;
    must(BN_bin2bn(t.data(), 32, k.get()));

    // r = (kG).x mod n
    must(EC_POINT_mul(c.group, big_r.get(), k.get(), nullptr, nullptr, ctx.get()));
    must(EC_POINT_get_affine_coordinates(c.group, big_r.get(), x.get(), nullptr, ctx.get()));
    must(BN_nnmod(r.get(), x.get(), c.order, ctx.get()));
    if (BN_is_zero(r.get())) continue;

    // k^-1 by Fermat, in constant time.
    must(BN_mod_exp_mont_consttime(kinv.get(), k.get(), c.order_minus_2, c.order, ctx.get(), c.order_mont));
    // s = k^-1 (e + r d) mod n, through Montgomery products (a·bR·R^-1).
    must(BN_to_montgomery(tmp.get(), r.get(), c.order_mont, ctx.get()));
    // With tmp = rR, the product tmp·d·R^-1 is plain r·d, so only one factor has to be converted
    // to Montgomery form.
    must(BN_mod_mul_montgomery(rd.get(), tmp.get(), d.get(), c.order_mont, ctx.get()));
    // This quick addition needs both inputs already below n: `rd` comes reduced from the product,
    // and `e` was reduced above.
    must(BN_mod_add_quick(sum.get(), rd.get(), e.get(), c.order));
    must(BN_to_montgomery(tmp.get(), sum.get(), c.order_mont, ctx.get()));
    must(BN_mod_mul_montgomery(s.get(), tmp.get(), kinv.get(), c.order_mont, ctx.get()));
    if (BN_is_zero(s.get())) continue;

    write_bn(r.get(), out.data());
    write_bn(s.get(), out.data() + kScalarSize);
    break;
  }
  OPENSSL_cleanse(h1.data(), h1.size());
  return out;
}

// Normalises the accepted encodings to the 65-byte uncompressed form. Each length test comes
// before the look at the first byte, so empty input matches none of them and gives nothing.
std::optional<PublicPoint> parse_public_point(std::span<const std::uint8_t> sec1) {
  const Curve& c = curve();
  BnCtx ctx = new_ctx();
  Point p(must(EC_POINT_new(c.group)));
  const bool uncompressed = sec1.size() == 65 && sec1[0] == 0x04;
  const bool compressed = sec1.size() == 33 && (sec1[0] == 0x02 || sec1[0] == 0x03);
  const bool x_only = sec1.size() == 33 && sec1[0] == 0x05;
  PublicPoint out{};
  if (uncompressed || compressed) {
    // oct2point refuses coordinates outside the field and points off the curve.
    if (EC_POINT_oct2point(c.group, p.get(), sec1.data(), sec1.size(), ctx.get()) != 1) return std::nullopt;
    if (EC_POINT_is_at_infinity(c.group, p.get())) return std::nullopt;
    if (EC_POINT_point2oct(c.group, p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) !=
        out.size())
      return std::nullopt;
    return out;
  }
  if (!x_only) return std::nullopt;
  Bn x = public_bn(), y = public_bn(), neg_y = public_bn();
  must(BN_bin2bn(sec1.data() + 1, 32, x.get()));
  // The bare x form skips oct2point, so the field range is checked by hand here; an x with no
  // point on the curve fails in the next step.
  if (BN_cmp(x.get(), c.field) >= 0) return std::nullopt;
  if (EC_POINT_set_compressed_coordinates(c.group, p.get(), x.get(), 0, ctx.get()) != 1) return std::nullopt;
  must(EC_POINT_get_affine_coordinates(c.group, p.get(), nullptr, y.get(), ctx.get()));
  must(BN_sub(neg_y.get(), c.field, y.get()));
  // The x alone fits two points, y and p - y, and the smaller y is taken, whichever root OpenSSL
  // returned. With a toy field p = 23 and y = 16 the choice is 7.
  const BIGNUM* chosen = BN_cmp(y.get(), neg_y.get()) <= 0 ? y.get() : neg_y.get();
  out[0] = 0x04;
  std::memcpy(out.data() + 1, sec1.data() + 1, 32);
  write_bn(chosen, out.data() + 33);
  return out;
}

bool verify_p256_signature(std::string_view public_key, std::span<const std::uint8_t> message,
                           std::string_view signature) {
  const auto key_bytes = base64url_decode(public_key);
  if (!key_bytes) return false;
  auto point = parse_public_point(*key_bytes);
  if (!point) return false;
  const auto sig = base64url_decode(signature);
  if (!sig || sig->size() != kSignatureSize) return false;

  const Curve& c = curve();
  Bn r(BN_bin2bn(sig->data(), 32, nullptr));
  Bn s(BN_bin2bn(sig->data() + 32, 32, nullptr));
  if (!r || !s) return false;
  // Both halves must lie in 1 to n - 1; zero or anything from n upwards is refused before OpenSSL
  // sees the signature.
  for (const BIGNUM* v : {r.get(), s.get()})
    if (BN_is_zero(v) || BN_cmp(v, c.order) >= 0) return false;

  char group_name[] = SN_X9_62_prime256v1;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()),
      OSSL_PARAM_construct_end(),
  };
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> import(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!import || EVP_PKEY_fromdata_init(import.get()) != 1) return false;
  EVP_PKEY* raw_key = nullptr;
  if (EVP_PKEY_fromdata(import.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params) != 1) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw_key);

  std::unique_ptr<ECDSA_SIG, SigFree> ecdsa(ECDSA_SIG_new());
  if (!ecdsa || ECDSA_SIG_set0(ecdsa.get(), r.get(), s.get()) != 1) return false;
  // The set0 call takes ownership only when it succeeds, so the pointers are released after the
  // check; releasing earlier would leak them on failure, and not at all would free them twice.
  r.release();  // now owned by ecdsa
  s.release();
  unsigned char* der = nullptr;
  // Signatures travel as fixed-width r and s, but EVP_PKEY_verify expects DER. Passing a null
  // pointer makes OpenSSL allocate the buffer, which `der_owner` then frees.
  const int der_len = i2d_ECDSA_SIG(ecdsa.get(), &der);
  if (der_len <= 0) return false;
  std::unique_ptr<unsigned char, decltype([](unsigned char* p) { OPENSSL_free(p); })> der_owner(der);

  const Sha256Digest digest = sha256(message);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> vctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!vctx || EVP_PKEY_verify_init(vctx.get()) != 1) return false;
  // Takes the digest, not the message. Only 1 means valid: 0 is a mismatch and a negative value an
  // error, and both give false.
  return EVP_PKEY_verify(vctx.get(), der, static_cast<std::size_t>(der_len), digest.data(), digest.size()) == 1;
}

}  // namespace kovalin::identity
