#include "commands/pairing_actions.hpp"

#include "commands/args.hpp"
#include "common/log.hpp"
#include "pairing/service.hpp"

namespace kovalin::commands::pairing_actions {

using Json = nlohmann::json;

boost::asio::awaitable<Reply> start(const ActionCall& call) {
  call.engine->pairing().create_pairing();
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> join(const ActionCall& call) {
  call.engine->pairing().join_pairing(arg_text(call.args, "input"));
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> pair_nearby(const ActionCall& call) {
  co_await call.engine->pairing().pair_nearby(arg_text(call.args, "id"));
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> confirm(const ActionCall& call) {
  call.engine->pairing().confirm_pairing(arg_bool(call.args, "yes"));
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> close(const ActionCall& call) {
  call.engine->pairing().close_pairing();
  co_return Json(nullptr);
}

// Revoking is final here whether or not the device hears of it. The signed
// "unpair" to the device goes out once signals can be sent.
boost::asio::awaitable<Reply> revoke_device(const ActionCall& call) {
  if (auto forgot = call.engine->forget_device(arg_text(call.args, "id")); !forgot) {
    log::get("kovalin::commands")->info("deviceRevoke: {}", forgot.error().text());
  }
  co_return Json(nullptr);
}

}  // namespace kovalin::commands::pairing_actions
