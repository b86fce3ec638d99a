/*
 * Exercises loading of a device identity from its two homes, a key file in the data folder and a
 * platform credential store. Most tests build a fresh TempDir and a FakeStore, call
 * load_device_identity, then inspect the returned id, the file on disk and the store's counters.
 * Together they pin an order: an existing key file decides alone, then the store is asked, and a
 * newly made key goes to the file when the store cannot keep it. Repeated loads in one folder show
 * that the identity survives a restart, and the first two tests cover key derivation and id
 * checking without any storage.
 */
#include "identity/identity.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/encoding.hpp"
#include "common/log.hpp"
#include "common/temp_dir.hpp"
#include "platform/app_id.hpp"
#include "platform/credential_store.hpp"

namespace kovalin::identity {
namespace {

namespace fs = std::filesystem;

// RFC 6979 A.2.5 key; its public point is the one the RFC publishes, so the
// expected texts below were derived from the RFC's Ux, Uy alone.
constexpr std::string_view kKnownScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
constexpr std::string_view kKnownPublicKey =
    "BGD-1LolWp0xyWHrdMY1bWjASbiSO2H6bOZpYi5g8p-2eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk";
constexpr std::string_view kKnownId = "b18b86ce1389e46de87aa4a5131ce83c";
// The group order n of P-256. A private scalar has to lie in 1 to n - 1, so n itself is the
// smallest value that is too large.
constexpr std::string_view kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Meant for the literals in this file: the result is unwrapped without a check, so the argument
// must be valid hex.
Bytes unhex(std::string_view hex) { return hex_decode(hex).value(); }

// Gives each test its own folder. key_file() merely names the path the loader uses, so a test
// decides whether anything exists there before the load.
class TempDir : public kovalin::testing::TempDir {
 public:
  TempDir() : kovalin::testing::TempDir("kovalin-identity") {}
  fs::path key_file() const { return path() / kKeyFileName; }
};

// Truncates an existing file. The stream closes when the function returns, so a stat or load right
// after it sees the bytes.
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::optional<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nothing, while an empty file gives an empty vector; the
  // tests rely on telling the two apart.
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A credential store whose every answer the test chooses; it records what
// was asked of it.
struct FakeStore final : platform::CredentialStore {
  bool opens = true;
  std::optional<Bytes> secret;  // nothing: "not found"
  // Takes effect even when a secret is present, which models a store that holds a key but cannot
  // hand it over.
  bool read_fails = false;
  bool write_fails = false;
  bool write_corrupts = false;  // keeps the old secret, or stores something else
  // Counts attempts, failed ones included, so zero proves that the loader did not turn to the
  // store at all.
  int opened = 0;
  // Counts refused writes as well as successful ones.
  int writes = 0;
  std::string service, account;

  // Holds no data of its own: it works on the FakeStore by reference, so what one entry writes is
  // there for the next one opened, and the store must outlive its entries.
  struct Entry final : platform::CredentialEntry {
    FakeStore& store;
    explicit Entry(FakeStore& s) : store(s) {}
    Result<platform::SecretBytes> read() override {
      if (store.read_fails) return fail(Error("dbus: the service vanished"));
      // A distinct error for an empty store. The loader must tell it from other read failures,
      // since an empty store may be written to and an unreadable one must be left alone.
      if (!store.secret) return fail(platform::kSecretNotFound);
      return platform::SecretBytes(*store.secret);
    }
    Status write(std::span<const std::uint8_t> bytes) override {
      ++store.writes;
      if (store.write_fails) return fail(Error("write refused"));
      // A corrupting write still reports success, so the damage can be noticed only by reading the
      // entry back.
      store.secret = store.write_corrupts ? Bytes(32, 0x11) : Bytes(bytes.begin(), bytes.end());
      return {};
    }
  };

  Result<std::unique_ptr<platform::CredentialEntry>> open(std::string_view s, std::string_view a) override {
    ++opened;
    service = s;
    account = a;
    if (!opens) return fail(Error("no session bus"));
    return std::make_unique<Entry>(*this);
  }
};

// An uncompressed point is 65 bytes, or 520 bits, which takes 87 base64url characters without
// padding. Its first byte 0x04 has the top six bits 000001, and value 1 is the letter B.
void expect_well_formed(const DeviceIdentity& identity) {
  EXPECT_TRUE(is_lower_hex(identity.id, 32)) << identity.id;
  EXPECT_EQ(identity.public_key.size(), 87u);
  EXPECT_EQ(identity.public_key.front(), 'B');
  EXPECT_EQ(device_id_from_public_key(identity.public_key).value(), identity.id);
}

TEST(DeviceIdentity, KnownScalarGivesItsIdAndPublicKey) {
  auto key = SigningKey::from_bytes(unhex(kKnownScalar));
  ASSERT_TRUE(key);
  const DeviceIdentity identity = DeviceIdentity::from_key(std::move(*key));
  EXPECT_EQ(identity.public_key, kKnownPublicKey);
  EXPECT_EQ(identity.id, kKnownId);
  EXPECT_EQ(device_id_from_public_key(kKnownPublicKey).value(), kKnownId);

  // A signature is 64 raw bytes, or 512 bits, hence 86 characters. Signing twice gives the same
  // text because RFC 6979 derives the nonce from the key and message instead of drawing it at
  // random.
  const std::string sig = sign_with_identity(identity, "hello");
  EXPECT_EQ(sig.size(), 86u);
  EXPECT_EQ(sig, sign_with_identity(identity, "hello"));
  EXPECT_TRUE(verify_p256_signature(identity.public_key, "hello", sig));
}

TEST(DeviceIdentity, DeviceIdRefusesWhatIsNotAnUncompressedKey) {
  const Bytes point = base64url_decode(kKnownPublicKey).value();
  // 33 bytes is the length of a compressed point, a tag and X alone. It names a valid form of key,
  // yet the id is defined over the 65-byte form.
  Bytes compressed(point.begin(), point.begin() + 33);
  compressed[0] = 0x02;
  Bytes wrong_tag = point;
  wrong_tag[0] = 0x05;
  const Bytes short_key(point.begin(), point.end() - 1);
  struct Case {
    const char* name;
    std::string text;
    std::string_view error;
  };
  // The expected errors separate two stages: text that does not decode, and text that decodes to
  // the wrong bytes. Empty text decodes to zero bytes and so fails at the second stage. Adding two
  // characters to 87 gives 89, which is 4 * 22 + 1, a length that no base64 text can have.
  const Case cases[] = {
      {"33-byte compressed key", base64url_encode(compressed), kBadPublicKey},
      {"65 bytes not starting 0x04", base64url_encode(wrong_tag), kBadPublicKey},
      {"64 bytes", base64url_encode(short_key), kBadPublicKey},
      {"empty", "", kBadPublicKey},
      {"padded", std::string(kKnownPublicKey) + "=", kBadBase64url},
      {"standard alphabet", "+" + std::string(kKnownPublicKey.substr(1)), kBadBase64url},
      {"one character over", std::string(kKnownPublicKey) + "AA", kBadBase64url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = device_id_from_public_key(c.text);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), c.error);
  }
}

TEST(LoadIdentity, FileModeCreatesAnOwnerOnlyKeyFileAndReusesIt) {
  TempDir dir;
  FakeStore store;
  auto first = load_device_identity(dir.path(), false, &store);
  ASSERT_TRUE(first) << first.error().text();
  expect_well_formed(*first);
  // A store is passed in, but with the flag false it must not be opened.
  EXPECT_EQ(store.opened, 0);

  const auto bytes = read_file(dir.key_file());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 32u);
  // lstat does not follow links, so a symlink to a regular file would fail the check below. The
  // mask 07777 also covers the setuid, setgid and sticky bits.
  struct stat st {};
  ASSERT_EQ(::lstat(dir.key_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto second = load_device_identity(dir.path(), false, &store);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(read_file(dir.key_file()), bytes);
}

TEST(LoadIdentity, ModeIsOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // With a umask of 0 nothing is removed from the requested mode, so 0600 has to come from the
  // loader itself. The umask belongs to the whole process and is put back before the first ASSERT,
  // which could leave the test early.
  const mode_t old = ::umask(0);
  auto identity = load_device_identity(dir.path(), false);
  ::umask(old);
  ASSERT_TRUE(identity);
  struct stat st {};
  ASSERT_EQ(::stat(dir.key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(LoadIdentity, ExistingKeyFileWinsOverTheStore) {
  TempDir dir;
  write_file(dir.key_file(), unhex(kKnownScalar));
  FakeStore store;
  // Scalar 1 is a valid key, so a loader that preferred the store would return another id here
  // instead of an error.
  store.secret = unhex("0000000000000000000000000000000000000000000000000000000000000001");
  auto identity = load_device_identity(dir.path(), true, &store);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->id, kKnownId);
  EXPECT_EQ(store.opened, 0);
}

TEST(LoadIdentity, ShortKeyFileIsReadWithZerosInFront) {
  TempDir dir;
  // Replaces the first byte of the known scalar with 00. The file gets the remaining 62 digits, 31
  // bytes, and must give the same id as the full 32 bytes with the zero in front.
  const std::string scalar31 = "00" + std::string(kKnownScalar.substr(2));
  write_file(dir.key_file(), unhex(scalar31.substr(2)));
  auto identity = load_device_identity(dir.path(), false);
  ASSERT_TRUE(identity) << identity.error().text();
  auto key = SigningKey::from_bytes(unhex(scalar31));
  ASSERT_TRUE(key);
  EXPECT_EQ(identity->id, DeviceIdentity::from_key(std::move(*key)).id);
  EXPECT_EQ(read_file(dir.key_file())->size(), 31u);  // not rewritten
}

TEST(LoadIdentity, DamagedKeyFileIsRefusedAndLeftAsItWas) {
  const std::string n_plus_1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552";
  struct Case {
    const char* name;
    Bytes content;
  };
  // Some entries fail by length and others by value. 24 zero bytes have an accepted length but
  // hold the scalar 0, and the text form is 64 hex characters, so 64 bytes instead of 32.
  const Case cases[] = {
      {"empty", {}},
      {"23 bytes", Bytes(23, 0x42)},
      {"33 bytes", Bytes(33, 0x42)},
      {"10 bytes", Bytes(10, 0x42)},
      {"much too long", Bytes(4096, 0x42)},
      {"zero", Bytes(32, 0)},
      {"zero, 24 bytes", Bytes(24, 0)},
      {"the group order", unhex(kOrder)},
      {"above the order", unhex(n_plus_1)},
      {"all ones", Bytes(32, 0xff)},
      {"text form of a key", Bytes(kKnownScalar.begin(), kKnownScalar.end())},
  };
  // Both modes must refuse. With the store on, a damaged file must not be treated as a missing
  // one, or the device would quietly get a new identity.
  for (bool use_store : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (use_store ? ", store on" : ", file mode"));
      TempDir dir;
      write_file(dir.key_file(), c.content);
      struct stat before {};
      ASSERT_EQ(::stat(dir.key_file().c_str(), &before), 0);
      FakeStore store;
      auto identity = load_device_identity(dir.path(), use_store, &store);
      ASSERT_FALSE(identity);
      EXPECT_EQ(identity.error().text(), kKeyFileDamaged);
      EXPECT_EQ(read_file(dir.key_file()), c.content);
      struct stat after {};
      ASSERT_EQ(::stat(dir.key_file().c_str(), &after), 0);
      // Equal content alone would not notice a file that was deleted and written again; the inode
      // number does.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(store.opened, 0);
    }
  }
}

TEST(LoadIdentity, UnreadableKeyFileNameIsNeverReplaced) {
  // A folder where the key file should be cannot be read; creating the file
  // then fails because the name exists, and that error ends the load.
  TempDir dir;
  fs::create_directory(dir.key_file());
  FakeStore store;
  // With the store out of reach the loader has to fall back to creating the file, which is the
  // step under test.
  store.opens = false;
  auto identity = load_device_identity(dir.path(), true, &store);
  ASSERT_FALSE(identity);
  EXPECT_NE(identity.error().text().find(dir.key_file().string()), std::string::npos) << identity.error().text();
  EXPECT_TRUE(fs::is_directory(dir.key_file()));
  EXPECT_TRUE(fs::is_empty(dir.key_file()));
}

TEST(LoadIdentity, SymlinkInPlaceOfTheKeyFileIsNotFollowed) {
  TempDir dir;
  const fs::path target = dir.path() / "elsewhere";
  fs::create_symlink(target, dir.key_file());  // dangling: reading fails
  auto identity = load_device_identity(dir.path(), false);
  ASSERT_FALSE(identity);
  // A create that followed the link would have made the target, so its absence shows that the link
  // was not written through.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(dir.key_file()));
}

TEST(LoadIdentity, MissingDataFolderIsAnError) {
  TempDir dir;
  auto identity = load_device_identity(dir.path() / "absent", false);
  ASSERT_FALSE(identity);
  EXPECT_NE(identity.error().text().find("identity.key"), std::string::npos) << identity.error().text();
}

TEST(LoadIdentity, EmptyStoreGetsANewKeyAndNoFile) {
  TempDir dir;
  FakeStore store;
  auto first = load_device_identity(dir.path(), true, &store);
  ASSERT_TRUE(first) << first.error().text();
  expect_well_formed(*first);
  EXPECT_EQ(store.service, platform::kApplicationId);
  EXPECT_EQ(store.account, "device-identity");
  ASSERT_TRUE(store.secret);
  EXPECT_EQ(store.secret->size(), 32u);
  // A copy on disk would take precedence over the store at the next start.
  EXPECT_FALSE(fs::exists(dir.key_file()));

  auto second = load_device_identity(dir.path(), true, &store);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  // The second load read the stored key; one more write would mean that a key was generated again.
  EXPECT_EQ(store.writes, 1);
}

TEST(LoadIdentity, StoredKeyIsLoaded) {
  TempDir dir;
  FakeStore store;
  store.secret = unhex(kKnownScalar);
  auto identity = load_device_identity(dir.path(), true, &store);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->id, kKnownId);
  EXPECT_EQ(store.writes, 0);
  EXPECT_FALSE(fs::exists(dir.key_file()));
}

TEST(LoadIdentity, UnusableStoreSendsANewKeyToTheFile) {
  struct Case {
    const char* name;
    void (*setup)(FakeStore&);
    bool entry_kept;  // the stored value must stay as it was
  };
  // In the first four cases the store is closed to us or already holds something, so no write may
  // be tried. In the last two it is empty and a write is tried, but the key counts as stored only
  // if it reads back unchanged.
  const Case cases[] = {
      {"store cannot be opened", [](FakeStore& s) { s.opens = false; }, true},
      {"entry holds 10 bytes", [](FakeStore& s) { s.secret = Bytes(10, 0x42); }, true},
      {"entry holds zero", [](FakeStore& s) { s.secret = Bytes(32, 0); }, true},
      {"read fails", [](FakeStore& s) { s.read_fails = true; s.secret = Bytes(32, 0x42); }, true},
      {"write refused", [](FakeStore& s) { s.write_fails = true; }, false},
      {"reads back something else", [](FakeStore& s) { s.write_corrupts = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeStore store;
    c.setup(store);
    const auto before = store.secret;
    auto identity = load_device_identity(dir.path(), true, &store);
    ASSERT_TRUE(identity) << identity.error().text();
    const auto file = read_file(dir.key_file());
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 32u);
    // The key in the file must not also sit in the store. This holds for an empty store too, as
    // nothing compares unequal to a value.
    EXPECT_NE(store.secret, file);
    if (c.entry_kept) {
      EXPECT_EQ(store.secret, before);
      EXPECT_EQ(store.writes, 0);
    }
    // Later starts take the file, even with the store working again.
    FakeStore healthy;
    auto again = load_device_identity(dir.path(), true, &healthy);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, identity->id);
    EXPECT_EQ(healthy.opened, 0);
  }
}

TEST(LoadIdentity, KeyNeverReachesTheLog) {
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  auto logger = log::get("kovalin_core::identity");
  // The logger is shared beyond this test, so the sink and the level are undone below, before any
  // ASSERT can return. A sink left behind would write to a stream that no longer exists.
  logger->sinks().push_back(sink);
  const auto old_level = logger->level();
  logger->set_level(spdlog::level::trace);

  TempDir dir;
  FakeStore failing;
  // A refused write leads the loader through both the store and the file path, so the messages of
  // each are captured.
  failing.write_fails = true;
  auto from_file = load_device_identity(dir.path(), true, &failing);
  TempDir dir2;
  FakeStore store;
  auto from_store = load_device_identity(dir2.path(), true, &store);

  logger->set_level(old_level);
  logger->sinks().pop_back();
  ASSERT_TRUE(from_file && from_store);
  const std::string text = captured.str();
  EXPECT_FALSE(text.empty());  // the test would prove nothing otherwise
  // Searches for each key in the two text forms, hex and base64url, that this test can compute
  // from the scalar.
  for (const DeviceIdentity* identity : {&*from_file, &*from_store}) {
    const auto scalar = identity->signing_key.secret_bytes();
    EXPECT_EQ(text.find(hex_lower(scalar)), std::string::npos);
    EXPECT_EQ(text.find(base64url_encode(scalar)), std::string::npos);
  }
}

}  // namespace
}  // namespace kovalin::identity
