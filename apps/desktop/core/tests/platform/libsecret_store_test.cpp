#include "platform/libsecret_store.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "common/encoding.hpp"
#include "common/random.hpp"

namespace kovalin::platform {
namespace {

using namespace std::chrono_literals;

// A service name of its own, so the test never touches the program's entry;
// the written entry has a fixed account, so repeated runs replace one item.
constexpr std::string_view kTestService = "id.kovalin.test";

TEST(LibsecretStore, FailsWithinItsTimeLimitOrRoundTripsASecret) {
  LibsecretCredentialStore store(3s);
  const auto started = std::chrono::steady_clock::now();
  auto entry = store.open(kTestService, "device-identity-test");
  // Without a Secret Service the open must fail, and in bounded time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s + 2s);
  if (!entry) GTEST_SKIP() << "no Secret Service reachable: " << entry.error().text();

  Bytes secret(32);
  random_bytes(secret);
  ASSERT_TRUE((*entry)->write(secret));
  auto back = (*entry)->read();
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(Bytes(back->view().begin(), back->view().end()), secret);

  auto missing = store.open(kTestService, "absent-" + random_hex_id(8));
  ASSERT_TRUE(missing);
  auto nothing = (*missing)->read();
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().is(kSecretNotFound)) << nothing.error().text();
}

}  // namespace
}  // namespace kovalin::platform
