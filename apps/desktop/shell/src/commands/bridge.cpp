#include "commands/bridge.hpp"

#include <algorithm>
#include <array>

namespace kovalin::commands {

std::string ui_error_text(std::string_view message) {
  if (message.size() < 40 && message.find(' ') == std::string_view::npos) return std::string(message);
  return "error";
}

bool is_known_action(std::string_view name) {
  static constexpr std::array<std::string_view, 43> kActions = {
      "state", "stage", "unstage", "clearStaged", "pickFiles", "pickFolder", "sendStaged",
      "pause", "resume", "cancel", "approve", "decline",
      "settings", "chooseReceiveDir", "copyText", "copyPath", "openFile", "showInFolder",
      "openReceivedFolder", "openTransferFolder",
      "storage", "clearTemp", "received", "renameFile", "deleteFile", "history", "clearHistory",
      "deleteHistory", "exportCsv",
      "startPairing", "joinPairing", "pairNearby", "confirmPairing", "closePairing", "deviceAuto",
      "deviceRename", "deviceRevoke",
      "addAutoSend", "setAutoSend", "removeAutoSend", "startShare", "stopShare",
      "diagnostics"};
  return std::find(kActions.begin(), kActions.end(), name) != kActions.end();
}

}  // namespace kovalin::commands
