// ICE server entries from "welcome": what the WebRTC stack may be handed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/ice_server.hpp"

namespace kovalin::protocol {
namespace {

TEST(BuildIceServer, KeepsOnlyUsableUrlsAndTextCredentials) {
  struct Case {
    const char* name;
    const char* element;
    // Empty when no usable URL remains; the entry is then dropped whole, even if it has
    // credentials.
    std::optional<IceServer> expected;
  };
  // A URL is dropped if it begins with turns: or contains transport=tcp, in exactly this case, so
  // TURNS:t stays. A nested list is skipped, not flattened, and credentials that are not text
  // become empty strings without costing the entry.
  const std::vector<Case> cases = {
      {"one STUN text", R"({"urls":"stun:s.example:3478"})", IceServer{{"stun:s.example:3478"}, "", ""}},
      {"TCP relay dropped", R"({"urls":["turn:t?transport=tcp","turn:t"],"username":"u","credential":"p"})",
       IceServer{{"turn:t"}, "u", "p"}},
      {"TLS relay only", R"({"urls":["turns:t"]})", std::nullopt},
      {"transport=tcp anywhere", R"({"urls":["stun:a","turn:b?x=1&transport=tcp"]})", IceServer{{"stun:a"}, "", ""}},
      {"case is exact", R"({"urls":["TURNS:t","turn:t?transport=TCP"]})",
       IceServer{{"TURNS:t", "turn:t?transport=TCP"}, "", ""}},
      {"non-text urls skipped", R"({"urls":[1,null,"stun:a",["stun:b"]]})", IceServer{{"stun:a"}, "", ""}},
      {"numeric credentials", R"({"urls":"stun:a","username":1,"credential":false})", IceServer{{"stun:a"}, "", ""}},
      {"urls an object", R"({"urls":{"u":"stun:a"}})", std::nullopt},
      {"no urls", R"({"username":"u"})", std::nullopt},
      {"empty list", R"({"urls":[]})", std::nullopt},
      {"not an object", R"("stun:a")", std::nullopt},
  };
  // EXPECT lets the remaining rows run after a mismatch. An element that is not valid JSON would
  // throw in parse and end the test.
  for (const Case& c : cases) EXPECT_EQ(build_ice_server(nlohmann::json::parse(c.element)), c.expected) << c.name;
}

}  // namespace
}  // namespace kovalin::protocol
