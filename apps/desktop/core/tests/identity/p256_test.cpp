/*
 * Checks P-256 keys, signatures and point parsing against published vectors and against OpenSSL.
 * Interoperability is tested both ways: openssl_verifies takes signatures made by SigningKey, and
 * openssl_sign makes signatures for verify_p256_signature. The two helpers convert between the raw
 * form used here, r and s as 32 bytes each, and the DER form that OpenSSL expects. The remaining
 * tests walk the limits of accepted scalars, the accepted and refused encodings of a public key,
 * and malformed signatures.
 */
#include "identity/p256.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <string>

#include "common/digest.hpp"
#include "common/encoding.hpp"

namespace kovalin::identity {
namespace {

// RFC 6979 appendix A.2.5 (P-256).
constexpr const char* kRfcScalar = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// Coordinates of the public point that belongs to kRfcScalar; with the byte 04 in front they form
// the 65-byte uncompressed key.
constexpr const char* kRfcUx = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
constexpr const char* kRfcUy = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
// n - x: the same point mirrored (its Y is the larger root).
constexpr const char* kRfcScalarNegated = "36505626BA458AEA94A3DEA8984E296C6E9636D2702F0372782F6897EA53BE30";
constexpr const char* kOrder = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// ASSERT macros need a function returning void, so a bad literal is reported with EXPECT and the
// helper goes on with an empty vector.
Bytes unhex(std::string_view hex) {
  auto b = hex_decode(hex);
  EXPECT_TRUE(b) << hex;
  return b.value_or(Bytes{});
}

// For valid scalars only: the EXPECT records a failure but does not stop the dereference after it.
SigningKey key_from_hex(std::string_view hex) {
  auto key = SigningKey::from_bytes(unhex(hex));
  EXPECT_TRUE(key);
  return std::move(*key);
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Verifies with OpenSSL alone, from the RFC's published public point, so the
// check does not depend on our own verification code.
bool openssl_verifies(std::span<const std::uint8_t> point, std::string_view message, const RawSignature& raw) {
  // A writable array, because OSSL_PARAM takes a non-const char pointer even for input. The length
  // 0 passed below tells OpenSSL to measure the string itself.
  char group[] = SN_X9_62_prime256v1;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()),
                                        point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY_CTX* ictx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ictx), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ictx, &pkey, EVP_PKEY_PUBLIC_KEY, params), 1);
  EVP_PKEY_CTX_free(ictx);

  ECDSA_SIG* sig = ECDSA_SIG_new();
  // set0 hands both numbers over to sig, so freeing sig frees them too and they must not be freed
  // separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, which is why it is released with OPENSSL_free
  // further down.
  int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey), 1);
  int ok = EVP_DigestVerify(md, der, static_cast<std::size_t>(der_len),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  EVP_PKEY_free(pkey);
  // The call returns 0 for a mismatch and may return a negative value for other errors, so a plain
  // truth test would take an error for success.
  return ok == 1;
}

TEST(P256Sign, ReproducesRfc6979Vectors) {
  struct Case {
    const char* message;
    const char* r;
    const char* s;
  };
  const Case cases[] = {
      {"sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {"test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
  };
  const SigningKey key = key_from_hex(kRfcScalar);
  const Bytes rfc_point = unhex(std::string("04") + kRfcUx + kRfcUy);
  // Settles the public point first; if the scalar were read wrongly, the signature comparisons
  // below would say little.
  ASSERT_EQ(Bytes(key.public_point().begin(), key.public_point().end()), rfc_point);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const RawSignature sig = key.sign(bytes_of(c.message));
    // r and s are joined without separators. The s of the second vector starts with 01, and each
    // number keeps its full 64 digits.
    EXPECT_EQ(hex_lower(sig), hex_lower(unhex(std::string(c.r) + c.s)));
    EXPECT_TRUE(openssl_verifies(rfc_point, c.message, sig));
  }
}

TEST(P256Sign, IsDeterministicAndVerifies) {
  const SigningKey key = SigningKey::generate();
  const std::string public_key = base64url_encode(key.public_point());
  const std::string a = base64url_encode(key.sign(bytes_of("message")));
  EXPECT_EQ(a, base64url_encode(key.sign(bytes_of("message"))));
  // Changing one letter of the message must change the signature.
  EXPECT_NE(a, base64url_encode(key.sign(bytes_of("messagf"))));
  EXPECT_EQ(a.size(), 86u);
  EXPECT_TRUE(verify_p256_signature(public_key, "message", a));
}

TEST(P256Key, AcceptsOnlyValidScalars) {
  const std::string n = kOrder;
  struct Case {
    const char* name;
    std::string hex;
    bool accepted;
  };
  // Two digits make a byte, so cutting 2, 16 or 18 digits leaves 31, 24 or 23 bytes. Lengths 24 to
  // 32 pass if the value is between 1 and n - 1. The 33-byte row has a valid value behind a zero
  // byte and is still refused, so length is judged apart from value.
  const Case cases[] = {
      {"32 bytes", kRfcScalar, true},
      {"31 bytes", std::string(kRfcScalar).substr(2), true},
      {"24 bytes", std::string(kRfcScalar).substr(16), true},
      {"n - 1", "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550", true},
      {"one", std::string(62, '0') + "01", true},
      {"empty", "", false},
      {"23 bytes", std::string(kRfcScalar).substr(18), false},
      {"33 bytes", std::string("00") + kRfcScalar, false},
      {"zero", std::string(64, '0'), false},
      {"zero, 24 bytes", std::string(48, '0'), false},
      {"n", n, false},
      {"n + 1", "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632552", false},
      {"all ones", std::string(64, 'F'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SigningKey::from_bytes(unhex(c.hex)).has_value(), c.accepted);
  }
  // A short form is the same scalar with zero bytes in front.
  auto short_key = SigningKey::from_bytes(unhex(std::string(kRfcScalar + 16)));
  auto padded = SigningKey::from_bytes(unhex(std::string(16, '0') + (kRfcScalar + 16)));
  ASSERT_TRUE(short_key && padded);
  EXPECT_EQ(short_key->public_point(), padded->public_point());
}

TEST(P256Key, MovedFromKeyHoldsNoScalar) {
  SigningKey a = key_from_hex(kRfcScalar);
  SigningKey b = std::move(a);
  EXPECT_EQ(hex_lower(b.secret_bytes()), hex_lower(unhex(kRfcScalar)));
  // The move must wipe its source, leaving 32 zero bytes, so that the secret does not stay in two
  // places.
  EXPECT_EQ(hex_lower(a.secret_bytes()), std::string(64, '0'));  // NOLINT(bugprone-use-after-move)
}

// A signature made by OpenSSL with a random nonce, for interoperability.
struct OpensslSigned {
  std::string public_key;
  std::string signature;
};
OpensslSigned openssl_sign(std::string_view message) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  std::array<std::uint8_t, 65> point{};
  std::size_t len = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &len), 1);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey), 1);
  // Large enough: each DER integer takes at most 2 + 33 bytes for P-256, and the sequence header
  // adds 2, which makes 72.
  std::array<unsigned char, 80> der{};
  // Holds the buffer size going in and the real signature length coming out; DER length varies
  // from one signature to the next.
  std::size_t der_len = der.size();
  EXPECT_EQ(EVP_DigestSign(md, der.data(), &der_len, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()),
            1);
  // d2i moves the pointer it is given past the parsed bytes, so it gets a copy.
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len));
  RawSignature raw{};
  // DER drops leading zero bytes, so r or s can be shorter than 32. The padded write restores the
  // fixed width; without it a short number would be out of place in the raw form. The numbers
  // still belong to sig and are copied out before it is freed.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  return {base64url_encode(std::span(point).first(len)), base64url_encode(raw)};
}

TEST(P256Verify, AcceptsOpensslSignatures) {
  // A random nonce means a different signature on each run, so this checks verification on values
  // that our own signer did not produce.
  const auto s = openssl_sign("interop");
  EXPECT_TRUE(verify_p256_signature(s.public_key, "interop", s.signature));
  EXPECT_FALSE(verify_p256_signature(s.public_key, "interoq", s.signature));
}

TEST(P256Verify, RefusesEverythingButTheRightSignature) {
  const SigningKey key = key_from_hex(kRfcScalar);
  const SigningKey other = SigningKey::generate();
  const SigningKey mirrored = key_from_hex(kRfcScalarNegated);
  const std::string message = "signed message";
  const RawSignature raw = key.sign(bytes_of(message));
  const std::string good = base64url_encode(raw);
  const std::string pub = base64url_encode(key.public_point());

  // Joins r and s into the raw layout and encodes it, so that one half can be replaced while the
  // other stays genuine.
  auto with_r_s = [&](const Bytes& r, const Bytes& s) {
    Bytes b = r;
    b.insert(b.end(), s.begin(), s.end());
    return base64url_encode(b);
  };
  const Bytes r(raw.begin(), raw.begin() + 32), s(raw.begin() + 32, raw.end());
  const Bytes zero(32, 0), order = unhex(kOrder), ones(32, 0xff);
  std::string flipped_sig = good;
  flipped_sig[10] = flipped_sig[10] == 'A' ? 'B' : 'A';
  std::string flipped_msg = message;
  flipped_msg[0] ^= 0x01;
  Bytes point(key.public_point().begin(), key.public_point().end());
  Bytes compressed(point.begin(), point.begin() + 33);
  // The low bit of the last byte is the parity of Y. The RFC's Y ends in 99, which is odd, so the
  // tag becomes 0x03.
  compressed[0] = static_cast<std::uint8_t>(0x02 | (point[64] & 1));
  Bytes x_only = compressed;
  // The tag 0x05 carries no parity; this form stands for the smaller of the two roots, which for
  // this key is its own Y.
  x_only[0] = 0x05;
  Bytes hybrid = point;
  // A hybrid key has both coordinates and a parity tag, here 0x07. Tag and parity agree, so it is
  // the form itself that must be refused.
  hybrid[0] = static_cast<std::uint8_t>(0x06 | (point[64] & 1));
  Bytes off_curve = point;
  // Only two values of Y fit a given X, and they add up to the field prime; changing the low bit
  // gives neither of them.
  off_curve[64] ^= 0x01;
  const Bytes infinity{0x00};

  struct Case {
    const char* name;
    std::string public_key;
    std::string message;
    std::string signature;
    bool valid;
  };
  // The valid rows come first, so the refusals cannot be explained by a broken fixture. Among the
  // lengths, 84 characters decode to 63 bytes, 85 is a length no base64 text can have, and 87 is
  // one character too many for 64 bytes. The values r and s must lie in 1 to n - 1, which the rows
  // with 0, n and all ones step outside.
  const Case cases[] = {
      {"the signature", pub, message, good, true},
      {"compressed key", base64url_encode(compressed), message, good, true},
      {"x-only key, smaller root", base64url_encode(x_only), message, good, true},
      {"wrong key", base64url_encode(other.public_point()), message, good, false},
      {"mirrored key", base64url_encode(mirrored.public_point()), message, good, false},
      {"flipped message bit", pub, flipped_msg, good, false},
      {"changed signature", pub, message, flipped_sig, false},
      {"r = 0", pub, message, with_r_s(zero, s), false},
      {"s = 0", pub, message, with_r_s(r, zero), false},
      {"r = n", pub, message, with_r_s(order, s), false},
      {"s = n", pub, message, with_r_s(r, order), false},
      {"r all ones", pub, message, with_r_s(ones, s), false},
      {"85 characters", pub, message, good.substr(0, 85), false},
      {"87 characters", pub, message, good + "A", false},
      {"84 characters", pub, message, good.substr(0, 84), false},
      {"padded signature", pub, message, good + "==", false},
      {"'+' in signature", pub, message, std::string(good).replace(0, 1, "+"), false},
      {"empty signature", pub, message, "", false},
      {"key not base64url", pub.substr(0, 86) + "=", message, good, false},
      {"key off the curve", base64url_encode(off_curve), message, good, false},
      {"hybrid key", base64url_encode(hybrid), message, good, false},
      {"point at infinity", base64url_encode(infinity), message, good, false},
      {"empty key", "", message, good, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_p256_signature(c.public_key, c.message, c.signature), c.valid);
  }
}

TEST(P256Verify, XOnlyKeyTakesTheSmallerRoot) {
  // The mirrored key shares X but has the larger Y, so its X alone names the
  // other point and its own signatures do not verify under that form.
  const SigningKey key = key_from_hex(kRfcScalar);
  const SigningKey mirrored = key_from_hex(kRfcScalarNegated);
  // The first 33 bytes are the tag 0x04 and X, so the two keys differ only in Y.
  ASSERT_TRUE(std::equal(key.public_point().begin(), key.public_point().begin() + 33,
                         mirrored.public_point().begin()));
  // Built from the mirrored key's X, yet it must parse to the other key, the one with the smaller
  // Y.
  Bytes x_only(mirrored.public_point().begin(), mirrored.public_point().begin() + 33);
  x_only[0] = 0x05;
  const auto parsed = parse_public_point(x_only);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, key.public_point());
  const std::string sig = base64url_encode(mirrored.sign(bytes_of("m")));
  // Shows that the signature is good under the full key, so the refusal on the next line is due to
  // the key form alone.
  EXPECT_TRUE(verify_p256_signature(base64url_encode(mirrored.public_point()), "m", sig));
  EXPECT_FALSE(verify_p256_signature(base64url_encode(x_only), "m", sig));
}

}  // namespace
}  // namespace kovalin::identity
