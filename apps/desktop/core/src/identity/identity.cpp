/*
 * Finds this device's P-256 key or makes a new one, and derives the device id and public key text
 * from it. The load tries the key file, then the credential store if asked to, and last creates a
 * key file; a damaged key file or a failed creation ends it with an error. Trouble with the store
 * only gives an empty result, which sends the load on to the file. Every path that succeeds ends
 * in `DeviceIdentity::from_key`, so the id, the public key text and the signing key belong
 * together.
 */
#include "identity/identity.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/digest.hpp"
#include "common/encoding.hpp"
#include "common/log.hpp"
#include "platform/app_id.hpp"
#include "platform/credential_store.hpp"

namespace kovalin::identity {
namespace {

auto logger() { return log::get("kovalin_core::identity"); }

// Hashes the 65-byte encoded point, not its Base64url text, and keeps half of the 32-byte digest:
// 16 bytes become 32 hex digits.
std::string device_id_of(std::span<const std::uint8_t> encoded_point) {
  const Sha256Digest digest = sha256(encoded_point);
  return hex_lower(std::span(digest).first(16));
}

// Owns one descriptor and closes it once; copying is deleted because two owners would close the
// same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error that close itself may return.
  int close() {
    int rc = ::close(fd_);
    // Forgotten even when close fails, so the destructor cannot close a number that may by then
    // belong to another file.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Takes the error number by value, so the string building here cannot change it before strerror
// reads it.
Error fs_error(std::string_view what, const std::filesystem::path& path, int err) {
  return Error::message(std::string(what) + " " + path.string(), std::strerror(err));
}

// The file's bytes, or nothing when it cannot be read for any reason. Reads
// at most one byte more than a key can have: anything longer is damaged.
std::optional<platform::SecretBytes> read_key_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::array<std::uint8_t, kScalarSize + 1> buf{};
  std::size_t got = 0;
  // A 32-byte file fills 32 of the 33 bytes and then meets end of file. A 40-byte file stops at
  // 33, a length that `SigningKey::from_bytes` refuses.
  while (got < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      OPENSSL_cleanse(buf.data(), buf.size());
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  platform::SecretBytes out(std::span(buf.data(), got));
  OPENSSL_cleanse(buf.data(), buf.size());
  return out;
}

// Repeats until all bytes are taken: if the first write accepts 20 of 32, the next one gets the
// remaining 12. Zero accepted bytes count as an error, as the loop might otherwise never end.
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error(std::strerror(errno)));
    if (n == 0) return fail(Error("write accepted no bytes"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_folder(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(fs_error("opening", dir, errno));
  // Some file systems cannot sync a folder; the file itself is on disk.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(fs_error("flushing", dir, errno));
  return {};
}

// Creates the key file with create-new semantics, owner-only; a file left
// half-written by a failure is removed, so the next start is not refused
// as damaged.
Result<DeviceIdentity> create_key_file(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kKeyFileName;
  SigningKey key = SigningKey::generate();
  // O_EXCL makes an existing name fail here, so a key file that could not be read is never
  // overwritten. The early return also skips the unlink below, which may only remove a file this
  // call created.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(fs_error("creating", path, errno));

  // Gathers every failure after creation into one result, so a single place cleans up. The mode is
  // set before any key byte is written, and the data is flushed before the folder entry that names
  // it.
  auto written = [&]() -> Status {
    // The umask may only narrow the mode; make it exactly owner read/write.
    if (::fchmod(fd.get(), 0600) != 0) return fail(fs_error("setting the mode of", path, errno));
    if (auto w = write_all(fd.get(), key.secret_bytes()); !w)
      return fail(Error::message("writing " + path.string(), w.error().text()));
    if (::fsync(fd.get()) != 0) return fail(fs_error("flushing", path, errno));
    if (fd.close() != 0) return fail(fs_error("closing", path, errno));
    return sync_folder(data_dir);
  }();
  // A failed folder flush lands here too, although the file is complete by then: the key is not
  // returned, so its file must not stay behind.
  if (!written) {
    ::unlink(path.c_str());
    return fail(written.error());
  }
  DeviceIdentity identity = DeviceIdentity::from_key(std::move(key));
  logger()->info("created a new device identity {} in {}", identity.id, path.string());
  return identity;
}

// Step through the credential store; nothing means "use the key file".
std::optional<DeviceIdentity> load_from_store(platform::CredentialStore& store) {
  auto entry = store.open(platform::kApplicationId, kCredentialAccount);
  if (!entry) {
    logger()->warn("credential store unavailable ({}); using {}", entry.error().text(), kKeyFileName);
    return std::nullopt;
  }
  auto stored = (*entry)->read();
  if (stored) {
    // A damaged entry is left as it is; only the empty result tells the caller to use the file.
    if (auto key = SigningKey::from_bytes(stored->view())) return DeviceIdentity::from_key(std::move(*key));
    logger()->warn("credential store holds a damaged device key; using {}", kKeyFileName);
    return std::nullopt;
  }
  // Only a clear "not found" may lead to a new key. After any other read error the store may still
  // hold a key, and writing would replace it.
  if (!stored.error().is(Errc::not_found)) {
    logger()->warn("credential store read failed ({}); using {}", stored.error().text(), kKeyFileName);
    return std::nullopt;
  }

  SigningKey key = SigningKey::generate();
  if (auto w = (*entry)->write(key.secret_bytes()); !w) {
    logger()->warn("credential store write failed ({}); using {}", w.error().text(), kKeyFileName);
    return std::nullopt;
  }
  // Reads the entry back before relying on it: a store that accepts a write but does not keep it
  // would give the device a new id at the next start.
  auto back = (*entry)->read();
  if (!back || !equal_constant_time(back->view(), key.secret_bytes())) {
    logger()->warn("credential store did not return the key it was given; using {}", kKeyFileName);
    return std::nullopt;
  }
  DeviceIdentity identity = DeviceIdentity::from_key(std::move(key));
  logger()->info("created a new device identity {} in the credential store", identity.id);
  return identity;
}

}  // namespace

DeviceIdentity DeviceIdentity::from_key(SigningKey key) {
  std::string public_key = base64url_encode(key.public_point());
  std::string id = device_id_of(key.public_point());
  return DeviceIdentity{std::move(id), std::move(public_key), std::move(key)};
}

Result<std::string> device_id_from_public_key(std::string_view public_key) {
  const auto bytes = base64url_decode(public_key);
  if (!bytes) return fail(Errc::bad_base64url);
  // The size is tested first, so an empty result is refused before its first byte is read.
  if (bytes->size() != kPublicPointSize || (*bytes)[0] != 0x04) return fail(Errc::bad_public_key);
  return device_id_of(*bytes);
}

std::string sign_with_identity(const DeviceIdentity& identity, std::span<const std::uint8_t> message) {
  return base64url_encode(identity.signing_key.sign(message));
}

Result<DeviceIdentity> load_device_identity(const std::filesystem::path& data_dir, bool use_credential_store,
                                            platform::CredentialStore* store) {
  if (auto file = read_key_file(data_dir / kKeyFileName)) {
    auto key = SigningKey::from_bytes(file->view());
    // Stops here instead of trying the store or a new file, since either could silently give the
    // device another id.
    if (!key) return fail(Errc::key_file_damaged);
    return DeviceIdentity::from_key(std::move(*key));
  }
  if (use_credential_store) {
    // Declared outside the inner block so that the system store outlives the `load_from_store`
    // call that uses it through `store`.
    std::unique_ptr<platform::CredentialStore> system_store;
    if (!store) {
      system_store = platform::make_system_credential_store();
      store = system_store.get();
    }
    if (auto identity = load_from_store(*store)) return std::move(*identity);
  }
  return create_key_file(data_dir);
}

}  // namespace kovalin::identity
