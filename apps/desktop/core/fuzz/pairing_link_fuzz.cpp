// Pairing input and pairing messages are read from whatever a user pastes
// or a peer sends: reading must never crash, and what is accepted must have
// the form the rest of the pairing relies on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/encoding.hpp"
#include "pairing/link.hpp"
#include "pairing/messages.hpp"
#include "protocol/strict_json.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_input(std::string_view text) {
  using namespace kovalin::pairing;
  const auto input = read_pairing_input(text);
  if (!input) return;
  require(is_pairing_code(input->code));
  require(input->expected_peer.has_value() == input->qr_secret.has_value());
  if (!input->expected_peer) return;
  require(kovalin::is_lower_hex(*input->expected_peer, kDeviceIdLength));
  require(input->qr_secret->size() >= kMinLinkSecret && input->qr_secret->size() <= kMaxLinkSecret);
  require(input->qr_secret->find('.') == std::string::npos);
  // A link written from what was read reads back the same.
  const auto again =
      read_pairing_input(pairing_link_text("https://x.example/", input->code, *input->expected_peer, *input->qr_secret));
  require(again && *again == *input);
}

void check_message(std::string_view text) {
  using namespace kovalin::pairing;
  const auto message = parse_pairing_message(text);
  if (!message) return;
  if (message->type == PairingMessageType::knock || message->type == PairingMessageType::found ||
      message->type == PairingMessageType::request)
    require(message->peer.has_value());
  if (message->type != PairingMessageType::msg) return;
  const auto step = read_step(message->data);
  if (!step) return;
  require(read_step(write_step(*step)) == *step);
  (void)kovalin::protocol::write_generic(lan_step_message(write_step(*step)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_input(text);
  check_message(text);
  return 0;
}
