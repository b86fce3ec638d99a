// Server messages as a hostile signaling server may send them: any text is
// decoded; what decodes must keep the records' promises (bounded payloads,
// only usable ICE URLs, refusal reasons that are JSON, pairing traffic that
// survives being written back out).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/strict_json.hpp"
#include "signaling/messages.hpp"

using namespace kovalin;
using namespace kovalin::signaling;

namespace {

void check(const ServerMessage& m) {
  if (auto* s = std::get_if<RelayedSignal>(&m)) {
    if (s->payload.size() > kMaxSignalPayload) __builtin_trap();
  } else if (auto* w = std::get_if<Welcome>(&m)) {
    for (const auto& server : w->ice_servers) {
      if (server.urls.empty()) __builtin_trap();
      for (const auto& url : server.urls)
        if (url.starts_with("turns:") || url.find("transport=tcp") != std::string::npos) __builtin_trap();
    }
  } else if (auto* e = std::get_if<ServerError>(&m)) {
    const std::string reason = e->refusal_reason();
    if (!reason.starts_with("refused: ")) __builtin_trap();
    if (!protocol::parse_generic(std::string_view(reason).substr(9))) __builtin_trap();
  } else if (auto* p = std::get_if<PairingTraffic>(&m)) {
    auto again = decode_server_message(write_client_message(PairingOut{p->message}));
    if (!again || !std::holds_alternative<PairingTraffic>(*again)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = decode_server_message(text);
  if (decoded) check(*decoded);
  (void)type_name(decoded ? *decoded : ServerMessage{Ignored{}});
  return 0;
}
