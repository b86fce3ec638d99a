#pragma once
// Re-runs one test of this executable inside a network namespace the outer
// test creates (loopback only) and deletes, so the inner test's traffic, and
// any rule it sets, stay inside. Skips cleanly without the rights or tools.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kovalin::rtc::test {

// The inner test sees this variable; outside a namespace it skips.
inline constexpr const char* kInsideNamespaceEnv = "KOVALIN_RTC_IN_NETNS";

inline bool inside_namespace() { return std::getenv(kInsideNamespaceEnv) != nullptr; }

inline int run(const std::string& command, std::string* output = nullptr) {
  FILE* f = ::popen((command + " 2>&1").c_str(), "r");
  if (!f) return -1;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
    if (output) output->append(buf.data(), n);
  int status = ::pclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Namespace {
  std::string name;
  bool created = false;
  explicit Namespace(const std::string& tag) : name("kovalin-" + tag + "-" + std::to_string(::getpid())) {
    created = run("ip netns add " + name) == 0;
    if (created && run("ip netns exec " + name + " ip link set lo up") != 0) {
      run("ip netns del " + name);
      created = false;
    }
  }
  ~Namespace() {
    if (created) run("ip netns del " + name);
  }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;
};

// Runs the tests matching `filter` (usually DISABLED_ ones) in a fresh
// namespace and expects them all to pass. Call from the outer test body.
inline void run_in_namespace(const std::string& tag, const std::string& filter, int expected_tests) {
  if (::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "needs ip (iproute2)";
  Namespace ns(tag);
  if (!ns.created) GTEST_SKIP() << "cannot create a network namespace (needs CAP_SYS_ADMIN)";
  std::string out;
  int rc = run("ip netns exec " + ns.name + " env " + kInsideNamespaceEnv + "=1 /proc/" + std::to_string(::getpid()) +
                   "/exe --gtest_also_run_disabled_tests --gtest_filter='" + filter + "'",
               &out);
  EXPECT_EQ(rc, 0) << out;
  std::string passed = "[  PASSED  ] " + std::to_string(expected_tests) + " test";
  EXPECT_NE(out.find(passed), std::string::npos) << out;
}

}  // namespace kovalin::rtc::test
