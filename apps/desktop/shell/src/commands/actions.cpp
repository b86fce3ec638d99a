/*
 * Holds the table that maps action names to coroutine handlers, along with the few handlers that
 * need nothing but the engine. A lookup yields a table entry, and the caller runs its handler with
 * an `ActionCall`. Handlers read their arguments through the lenient readers, pass them to the
 * engine and turn the outcome into a `Reply`. The pairing, share and transfer handlers come from
 * their own headers.
 */
#include "commands/actions.hpp"

#include <algorithm>
#include <array>

#include "commands/args.hpp"
#include "commands/pairing_actions.hpp"
#include "commands/share_actions.hpp"
#include "commands/transfer_actions.hpp"
#include "protocol/ui_state.hpp"

namespace kovalin::commands {

namespace {

using Json = nlohmann::json;

boost::asio::awaitable<Reply> state(const ActionCall& call) {
  co_return protocol::ui_state_to_value(call.engine->snapshot());
}

// "settings": the receive folder changes only through its chooser.
boost::asio::awaitable<Reply> settings(const ActionCall& call) {
  // `arg_value` returns a copy, so erasing the key leaves the caller's arguments intact. The
  // object test is needed because the JSON library throws when a key is erased from another type;
  // a missing patch therefore reaches the engine as null.
  Json patch = arg_value(call.args, "patch");
  if (patch.is_object()) patch.erase("receiveDir");
  auto r = call.engine->update_settings(patch);
  if (!r) co_return Reply(fail(r.error()));
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> device_auto(const ActionCall& call) {
  // A missing or non-boolean `on` reads as false, so {"id": "x"} asks for auto-receive to be
  // switched off.
  co_return null_or(call.engine->set_auto_receive(arg_text(call.args, "id"), arg_bool(call.args, "on")));
}

boost::asio::awaitable<Reply> device_rename(const ActionCall& call) {
  // A missing or non-string `name` reaches the engine as empty text, just like an explicit "".
  co_return null_or(call.engine->set_device_alias(arg_text(call.args, "id"), arg_text(call.args, "name")));
}

namespace ta = transfer_actions;
namespace pa = pairing_actions;
namespace sa = share_actions;

// An action becomes available by replacing its null with a handler; the lookup needs no change.
// The order matters to `actions()`, which exposes the table as it stands.
constexpr std::array kActions = {
    Action{"state", state},
    Action{"stage", ta::stage},
    Action{"unstage", ta::unstage},
    Action{"clearStaged", ta::clear_staged},
    Action{"pickFiles", nullptr},
    Action{"pickFolder", nullptr},
    Action{"sendStaged", nullptr},
    Action{"pause", ta::pause},
    Action{"resume", nullptr},
    Action{"cancel", ta::cancel},
    Action{"approve", nullptr},
    Action{"decline", nullptr},
    Action{"settings", settings},
    Action{"chooseReceiveDir", nullptr},
    Action{"copyText", nullptr},
    Action{"copyPath", nullptr},
    Action{"openFile", nullptr},
    Action{"showInFolder", nullptr},
    Action{"openReceivedFolder", nullptr},
    Action{"openTransferFolder", nullptr},
    Action{"storage", nullptr},
    Action{"clearTemp", nullptr},
    Action{"received", ta::received},
    Action{"renameFile", ta::rename_file},
    Action{"deleteFile", ta::delete_file},
    Action{"history", ta::history},
    Action{"clearHistory", ta::clear_history},
    Action{"deleteHistory", ta::delete_history},
    Action{"exportCsv", nullptr},
    Action{"startPairing", pa::start},
    Action{"joinPairing", pa::join},
    Action{"pairNearby", pa::pair_nearby},
    Action{"confirmPairing", pa::confirm},
    Action{"closePairing", pa::close},
    Action{"deviceAuto", device_auto},
    Action{"deviceRename", device_rename},
    Action{"deviceRevoke", pa::revoke_device},
    Action{"addAutoSend", nullptr},
    Action{"setAutoSend", nullptr},
    Action{"removeAutoSend", nullptr},
    Action{"startShare", sa::start_share},
    Action{"stopShare", sa::stop_share},
    Action{"diagnostics", nullptr},
};

}  // namespace

std::span<const Action> actions() { return kActions; }

// Entries with a null handler are returned too, so a caller must test `handler` before calling it.
// The pointer refers to the static table and stays valid for the whole run.
const Action* find_action(std::string_view name) {
  auto it = std::find_if(kActions.begin(), kActions.end(), [&](const Action& a) { return a.name == name; });
  return it == kActions.end() ? nullptr : &*it;
}

}  // namespace kovalin::commands
