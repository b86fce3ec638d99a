#pragma once
// This device's lasting P-256 identity.
//
// `DeviceIdentity` is built once, by `load_device_identity` on the engine's
// construction path, and is read-only afterwards; it is move-only because it
// owns the private key. Only `id` and `public_key` may leave it: the key is
// never logged, shown or sent.
//
// Storage of the 32-byte big-endian scalar, in order of precedence:
//   1. "identity.key" in the data directory, when it can be read (a
//      damaged one is an error, never replaced);
//   2. the credential store entry (service kApplicationId, account
//      "device-identity"), when `use_credential_store` is set;
//   3. a new "identity.key", created owner-only (0600) with
//      O_EXCL|O_NOFOLLOW and flushed with its folder.
// Failures are values: "identity.key is damaged", or a file-system error
// message naming the path. The credential store's own failures are never
// returned; they only send the key to the file (and are logged).
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "identity/p256.hpp"

namespace kovalin::platform {
class CredentialStore;
}

namespace kovalin::identity {

inline constexpr std::string_view kKeyFileName = "identity.key";
inline constexpr std::string_view kCredentialAccount = "device-identity";
inline constexpr std::string_view kKeyFileDamaged = code_text(Errc::key_file_damaged);
inline constexpr std::string_view kBadPublicKey = code_text(Errc::bad_public_key);
// The error of a text that is not canonical Base64url.
inline constexpr std::string_view kBadBase64url = code_text(Errc::bad_base64url);

struct DeviceIdentity {
  std::string id;          // 32 lowercase hex digits
  std::string public_key;  // Base64url of the 65-byte uncompressed point (87 characters)
  SigningKey signing_key;

  static DeviceIdentity from_key(SigningKey key);
};

// Lowercase hex of the first 16 bytes of SHA-256 over the decoded 65-byte
// key; kBadBase64url when the text does not decode, kBadPublicKey when it is
// not 65 bytes starting with 0x04 (the point is not checked).
Result<std::string> device_id_from_public_key(std::string_view public_key);

// Base64url of r || s (86 characters); deterministic for a key and message.
std::string sign_with_identity(const DeviceIdentity& identity, std::span<const std::uint8_t> message);
inline std::string sign_with_identity(const DeviceIdentity& identity, std::string_view message) {
  return sign_with_identity(identity, bytes_of(message));
}

// Loads or creates the identity. `store` is the credential store to use when
// `use_credential_store` is set; null means the system's (libsecret), made
// only if it is needed. Runs once, before any task exists; may block up to
// the credential store's time limit.
Result<DeviceIdentity> load_device_identity(const std::filesystem::path& data_dir, bool use_credential_store,
                                            platform::CredentialStore* store = nullptr);

// The engine's call: `EngineConfig::data_dir` and `use_credential_store`.
inline Result<DeviceIdentity> load_or_create_identity(const std::filesystem::path& data_dir,
                                                      bool use_credential_store) {
  return load_device_identity(data_dir, use_credential_store);
}

}  // namespace kovalin::identity
