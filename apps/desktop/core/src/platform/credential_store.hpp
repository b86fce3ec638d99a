#pragma once
// The OS credential store, seen as entries named by (service, account) that
// each hold one secret byte string.
//
// Contract:
// - `CredentialStore::open` reaches the store and names one entry; it fails
//   when the store cannot be used at all (no service, no session bus,
//   timed out). Opening never creates anything.
// - `CredentialEntry::read` returns the secret, the error code
//   `kSecretNotFound` when the entry holds none, or another error.
// - `CredentialEntry::write` creates or replaces the entry's secret.
// - Every call returns within the implementation's own time limit; none
//   throws. An entry is used by one thread at a time.
// Secrets travel in `SecretBytes`, which overwrites its bytes when it dies.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kovalin::platform {

inline constexpr Errc kSecretNotFound = Errc::not_found;

// Owned secret bytes, cleansed on destruction and on move. Not printable.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::span<const std::uint8_t> view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  void wipe();
  std::vector<std::uint8_t> bytes_;
};

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual Result<SecretBytes> read() = 0;
  virtual Status write(std::span<const std::uint8_t> secret) = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account) = 0;
};

// The store of this OS: the Secret Service through libsecret.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace kovalin::platform
